# Rules over the project's own sources that the compiler does not enforce on
# every Qt we build with, or not at all (the layers of src/). One function per
# rule, murmo_rule_<name>; it reports each finding with murmo_report() and the
# run fails when anything was found.
#
#   cmake -DRULE=<name>[;<name>...] -DSOURCE_DIR=<checkout> -P check_sources.cmake
#
# ctest runs every rule as SourceRules.<name> (tests/checks/CMakeLists.txt).
cmake_minimum_required(VERSION 3.25)

# --- Helpers shared by the rules -------------------------------------------

# A finding: FILE is relative to SOURCE_DIR, LINE counts from 1.
function(murmo_report file line text)
  # One list item per finding.
  string(REPLACE ";" "," text "${text}")
  set_property(GLOBAL APPEND PROPERTY MURMO_FINDINGS "${file}:${line}: ${text}")
endfunction()

# The C++ sources under SOURCE_DIR/<folder>, sorted, as absolute paths.
function(murmo_sources out folder)
  file(GLOB_RECURSE files LIST_DIRECTORIES false
    "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp")
  list(SORT files)
  set(${out} "${files}" PARENT_SCOPE)
endfunction()

# The text of a source file with comments removed and string and character
# literals emptied ("" and ''), so that a rule matching code is never misled
# by prose. Line breaks are kept: a position still has its line number.
# KEEP_STRINGS leaves the string literals as they are (the names of #include
# "..." are string literals to the tokens below).
function(murmo_read_code out path)
  cmake_parse_arguments(ARG "KEEP_STRINGS" "" "" ${ARGN})
  file(READ "${path}" text)
  # List separators and escapes would break the token list below; they get
  # stand-ins that never occur in the sources and come back at the end.
  string(ASCII 28 semi)
  string(ASCII 29 open)
  string(ASCII 30 close)
  string(ASCII 31 bs)
  string(REPLACE "\\" "${bs}" text "${text}")
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  # Digit separators (2'097'152) are not character literals.
  string(REGEX REPLACE "([0-9])'([0-9A-Fa-f])" "\\1\\2" text "${text}")

  set(string_literal "\"(${bs}.|[^\"${bs}\n])*\"")
  set(char_literal "'(${bs}.|[^'${bs}\n])*'")
  set(line_comment "//[^\n]*")
  set(block_comment "/\\*([^*]|\\*+[^*/])*\\*+/")
  string(REGEX MATCHALL
    "${string_literal}|${char_literal}|${line_comment}|${block_comment}|[^\"'/]+|/"
    tokens "${text}")

  set(code "")
  foreach(token IN LISTS tokens)
    string(SUBSTRING "${token}" 0 2 head)
    if(head MATCHES "^\"")
      if(ARG_KEEP_STRINGS)
        string(APPEND code "${token}")
      else()
        string(APPEND code "\"\"")
      endif()
    elseif(head MATCHES "^'")
      string(APPEND code "''")
    elseif(head STREQUAL "//")
      # The line break after it is not part of the comment.
    elseif(head STREQUAL "/*")
      string(REGEX REPLACE "[^\n]" "" breaks "${token}")
      string(APPEND code " ${breaks}")
    else()
      string(APPEND code "${token}")
    endif()
  endforeach()

  string(REPLACE "${close}" "]" code "${code}")
  string(REPLACE "${open}" "[" code "${code}")
  string(REPLACE "${semi}" ";" code "${code}")
  string(REPLACE "${bs}" "\\" code "${code}")
  set(${out} "${code}" PARENT_SCOPE)
endfunction()

# The line number of character OFFSET of TEXT.
function(murmo_line_of out text offset)
  string(SUBSTRING "${text}" 0 ${offset} before)
  string(REGEX REPLACE "[^\n]" "" breaks "${before}")
  string(LENGTH "${breaks}" count)
  math(EXPR line "${count} + 1")
  set(${out} ${line} PARENT_SCOPE)
endfunction()

# TEXT's lines as list items. The list separator and square brackets come as
# the characters 28, 29 and 30, backslashes as 31 (the stand-ins of
# murmo_read_code); murmo_list_item_text() turns an item back into text.
function(murmo_split_lines out text)
  string(ASCII 28 semi)
  string(ASCII 29 open)
  string(ASCII 30 close)
  string(ASCII 31 bs)
  string(REPLACE "\\" "${bs}" text "${text}")
  string(REPLACE ";" "${semi}" text "${text}")
  string(REPLACE "[" "${open}" text "${text}")
  string(REPLACE "]" "${close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(${out} "${lines}" PARENT_SCOPE)
endfunction()

# A line of murmo_split_lines() as text, with "," for the list separator.
function(murmo_list_item_text out item)
  string(ASCII 28 semi)
  string(ASCII 29 open)
  string(ASCII 30 close)
  string(ASCII 31 bs)
  string(REPLACE "${close}" "]" item "${item}")
  string(REPLACE "${open}" "[" item "${item}")
  string(REPLACE "${semi}" "," item "${item}")
  string(REPLACE "${bs}" "\\" item "${item}")
  set(${out} "${item}" PARENT_SCOPE)
endfunction()

# The preprocessor directives of a source file outside comments, string
# literals kept, one list item "<line>:<directive>" each: the line is where
# the directive starts, a directive continued with backslashes comes joined
# into one line, and runs of blanks are one space. The directives keep the
# stand-ins of murmo_split_lines().
function(murmo_directives out path)
  murmo_read_code(code "${path}" KEEP_STRINGS)
  murmo_split_lines(lines "${code}")
  string(ASCII 31 bs)
  set(directives "")
  set(number 0)
  set(pending "")
  set(start 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(pending STREQUAL "")
      if(NOT line MATCHES "^[ \t]*#")
        continue()
      endif()
      set(start ${number})
    endif()
    if(line MATCHES "${bs}[ \t\r]*$")
      string(REGEX REPLACE "${bs}[ \t\r]*$" " " line "${line}")
      string(APPEND pending "${line}")
      continue()
    endif()
    string(APPEND pending "${line}")
    string(STRIP "${pending}" pending)
    string(REGEX REPLACE "[ \t\r]+" " " pending "${pending}")
    list(APPEND directives "${start}:${pending}")
    set(pending "")
  endforeach()
  if(NOT pending STREQUAL "")
    # Continued past the end of the file.
    string(STRIP "${pending}" pending)
    list(APPEND directives "${start}:${pending}")
  endif()
  set(${out} "${directives}" PARENT_SCOPE)
endfunction()

# The first ARGC arguments of the call whose "(" is at OPEN in CODE, split at
# the commas outside brackets, each trimmed. COUNT_OUT is how many arguments
# the call has, or ARGC + 1 when it has more than ARGC.
function(murmo_call_arguments args_out count_out code open argc)
  string(LENGTH "${code}" length)
  math(EXPR from "${open} + 1")
  set(args "")
  set(current "")
  set(depth 0)
  set(angle 0)
  set(previous "")
  set(count 0)
  set(i ${from})
  while(i LESS length)
    string(SUBSTRING "${code}" ${i} 1 c)
    math(EXPR i "${i} + 1")
    if(c MATCHES "^[][(){}]$")
      if(c STREQUAL "(" OR c STREQUAL "[" OR c STREQUAL "{")
        math(EXPR depth "${depth} + 1")
      elseif(depth EQUAL 0)
        # The ")" that ends the call.
        string(STRIP "${current}" current)
        if(NOT current STREQUAL "" OR count GREATER 0)
          list(APPEND args "${current}")
          math(EXPR count "${count} + 1")
        endif()
        break()
      else()
        math(EXPR depth "${depth} - 1")
      endif()
    elseif(depth EQUAL 0 AND c STREQUAL "<" AND previous MATCHES "^[A-Za-z0-9_]$")
      # Template arguments (qOverload<int, bool>) hold commas of their own.
      math(EXPR angle "${angle} + 1")
    elseif(depth EQUAL 0 AND angle GREATER 0 AND c STREQUAL ">" AND NOT previous STREQUAL "-")
      math(EXPR angle "${angle} - 1")
    elseif(depth EQUAL 0 AND angle EQUAL 0 AND c STREQUAL ",")
      string(STRIP "${current}" current)
      list(APPEND args "${current}")
      set(current "")
      math(EXPR count "${count} + 1")
      if(count EQUAL argc)
        math(EXPR count "${argc} + 1")
        break()
      endif()
      set(previous "${c}")
      continue()
    endif()
    # Brackets in the arguments would split the list; only what a rule looks
    # at (the start of an argument) needs them, so they are kept as words.
    if(c STREQUAL ";")
      string(APPEND current " ")
    elseif(c STREQUAL "[")
      string(APPEND current "<lambda>")
    elseif(c STREQUAL "]")
      string(APPEND current " ")
    elseif(c STREQUAL "\\")
      string(APPEND current " ")
    else()
      string(APPEND current "${c}")
    endif()
    if(NOT c MATCHES "^[ \t\r\n]$")
      set(previous "${c}")
    endif()
  endwhile()
  set(${args_out} "${args}" PARENT_SCOPE)
  set(${count_out} ${count} PARENT_SCOPE)
endfunction()

# --- Rules ------------------------------------------------------------------

# Every connect names a receiver or context object: without one the slot
# outlives its target and runs on whatever thread emits. Qt 6.7 refuses such a
# call at compile time (QT_NO_CONTEXTLESS_CONNECT); older Qt needs this check.
# Caught: a lambda as third argument, and a three-argument call whose third
# argument is a function (not SLOT(...) on an implicit receiver).
function(murmo_rule_ContextlessConnect)
  murmo_sources(files src)
  foreach(path IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
    murmo_read_code(code "${path}")
    set(offset 0)
    while(TRUE)
      string(SUBSTRING "${code}" ${offset} -1 rest)
      string(FIND "${rest}" "connect" found)
      if(found EQUAL -1)
        break()
      endif()
      math(EXPR at "${offset} + ${found}")
      math(EXPR offset "${at} + 7")
      # disconnect(, pa_context_connect(, connection: other names.
      if(at GREATER 0)
        math(EXPR before "${at} - 1")
        string(SUBSTRING "${code}" ${before} 1 c)
        if(c MATCHES "^[A-Za-z0-9_]$")
          continue()
        endif()
      endif()
      string(SUBSTRING "${code}" ${offset} 64 after)
      if(NOT after MATCHES "^([ \t\r\n]*)\\(")
        continue()
      endif()
      string(LENGTH "${CMAKE_MATCH_1}" spaces)
      math(EXPR open "${offset} + ${spaces}")
      murmo_call_arguments(args count "${code}" ${open} 3)
      list(LENGTH args known)
      if(known LESS 3)
        continue()
      endif()
      list(GET args 2 third)
      if(third MATCHES "^<lambda>")
        murmo_line_of(line "${code}" ${at})
        murmo_report("${name}" ${line} "connect with a lambda and no context object: pass the receiver (or this) before the lambda")
      elseif(count EQUAL 3 AND NOT third MATCHES "^(Q_)?(SLOT|SIGNAL)[ \t\r\n]*\\(")
        murmo_line_of(line "${code}" ${at})
        murmo_report("${name}" ${line} "connect of '${third}' with no context object: pass the receiver (or this) before it")
      endif()
    endwhile()
  endforeach()
endfunction()

# --- Layers -----------------------------------------------------------------

# The folders under src/, one layer each, lowest first, with the layers below
# it that its files may include. desktop and transcription sit side by side:
# neither includes the other. Each library links the layers its files include
# and exports only its own folder (src/CMakeLists.txt), so the build already
# refuses an include of a layer that is not linked; this table keeps the
# links pointing down. A layer may also be held to fewer layers than its
# links bring: ui links core alone, which brings every layer below it, and
# reaches them only through core's headers (its own files include base,
# storage and core).
set(MURMO_LAYERS
  "base:"
  "platform:base"
  "storage:base,platform"
  "audio:base,platform,storage"
  "desktop:base,platform,storage,audio"
  "transcription:base,platform,storage,audio"
  "backend:base,platform,storage,audio"
  "outbox:base,platform,storage,audio,backend"
  "update:base,platform"
  "core:base,platform,storage,audio,desktop,transcription,backend,outbox,update"
  "ui:base,storage,core")
# Folders of generated headers (murmo/version.h), open to every layer.
set(MURMO_GENERATED_INCLUDE_FOLDERS murmo)
# The first layer that may use Qt Widgets; the layers below it may not.
set(MURMO_FIRST_WIDGETS_LAYER core)

# LAYERS_OUT: every layer name, lowest first. ALLOWED_OUT: the layers that
# LAYER's files may include, itself among them; empty for an unknown layer.
function(murmo_layer_table layers_out allowed_out layer)
  set(layers "")
  set(allowed "")
  foreach(entry IN LISTS MURMO_LAYERS)
    string(REPLACE ":" ";" parts "${entry}")
    list(GET parts 0 name)
    list(APPEND layers ${name})
    if(name STREQUAL layer)
      string(REGEX REPLACE "^[^:]*:" "" allowed "${entry}")
      string(REPLACE "," ";" allowed "${allowed}")
      list(APPEND allowed ${name})
    endif()
  endforeach()
  set(${layers_out} "${layers}" PARENT_SCOPE)
  set(${allowed_out} "${allowed}" PARENT_SCOPE)
endfunction()

# The layer of a path relative to SOURCE_DIR: its folder right under src/,
# or nothing for a file directly in src/ (main.cpp, the executable's own).
function(murmo_layer_of out name)
  if(name MATCHES "^src/([^/]+)/")
    set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# A layer includes its own headers and those of the layers below it, never
# one above or beside it: for every file under src/<layer>/, each
# #include "<folder>/..." names an allowed layer of MURMO_LAYERS (or a folder
# of generated headers). A folder under src/ missing from the table is a
# finding too, so a new layer gets its place before it gets code.
function(murmo_rule_LayerIncludes)
  murmo_layer_table(layers unused "")
  string(JOIN ", " all_layers ${layers})
  murmo_sources(files src)
  foreach(path IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
    murmo_layer_of(layer "${name}")
    if(layer STREQUAL "")
      continue()
    endif()
    murmo_layer_table(layers allowed "${layer}")
    if(NOT layer IN_LIST layers)
      murmo_report("${name}" 1 "src/${layer}/ is not a layer of check_sources.cmake (${all_layers}): give it its place in MURMO_LAYERS")
      continue()
    endif()
    string(JOIN ", " allowed_text ${allowed})
    murmo_directives(directives "${path}")
    foreach(directive IN LISTS directives)
      if(NOT directive MATCHES "^([0-9]+):(# ?include ?\"(([^\"/]+)/[^\"]*)\")")
        continue()
      endif()
      set(line ${CMAKE_MATCH_1})
      murmo_list_item_text(text "${CMAKE_MATCH_2}")
      set(folder "${CMAKE_MATCH_4}")
      if(folder IN_LIST allowed OR folder IN_LIST MURMO_GENERATED_INCLUDE_FOLDERS)
        continue()
      endif()
      if(folder IN_LIST layers)
        murmo_report("${name}" ${line} "${text}: ${layer} may include ${allowed_text}, not ${folder}")
      else()
        murmo_report("${name}" ${line} "${text}: ${folder}/ is no layer (${all_layers}) and no folder of generated headers")
      endif()
    endforeach()
  endforeach()
endfunction()

# Operating-system code lives in src/platform/, behind an interface with one
# implementation per system (src/platform/linux, src/platform/windows). No
# conditional elsewhere tests a macro of the target system or of its
# compiler's system flavour. Compiler checks (__GNUC__, __has_feature) stay
# allowed.
set(MURMO_OS_MACROS
  _WIN32 _WIN64 WIN32 __WIN32__ _MSC_VER __MINGW32__ __MINGW64__ __CYGWIN__
  __linux__ __linux __gnu_linux__ __unix__ __unix __APPLE__ __MACH__
  __FreeBSD__ __OpenBSD__ __NetBSD__ __ANDROID__)
function(murmo_rule_OsCodeInPlatform)
  string(JOIN "|" macros ${MURMO_OS_MACROS})
  # Qt's own system macros count as well.
  set(os_macro "(^|[^A-Za-z0-9_])(${macros}|Q_OS_[A-Z0-9_]+|TARGET_OS_[A-Z0-9_]+)([^A-Za-z0-9_]|$)")
  murmo_sources(files src)
  foreach(path IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
    if(name MATCHES "^src/platform/")
      continue()
    endif()
    murmo_directives(directives "${path}")
    foreach(directive IN LISTS directives)
      if(NOT directive MATCHES "^([0-9]+):(# ?(if|ifdef|ifndef|elif|elifdef|elifndef)([^A-Za-z0-9_].*|$))")
        continue()
      endif()
      set(line ${CMAKE_MATCH_1})
      murmo_list_item_text(text "${CMAKE_MATCH_2}")
      if(text MATCHES "${os_macro}")
        murmo_report("${name}" ${line} "${text}: tests ${CMAKE_MATCH_2}: operating-system code belongs behind an interface in src/platform/")
      endif()
    endforeach()
  endforeach()
endfunction()

# Qt Widgets belongs to the layers from MURMO_FIRST_WIDGETS_LAYER up: below
# them no source includes a Widgets header (QtWidgets/..., QApplication,
# QWidget and the other classes listed here) and no CMakeLists.txt links
# Qt::Widgets. QGuiApplication and the rest of Qt Gui stay allowed.
set(MURMO_WIDGETS_HEADERS
  QApplication QWidget QMainWindow QDialog QDialogButtonBox QMessageBox
  QFileDialog QInputDialog QMenu QMenuBar QSystemTrayIcon QLabel QPushButton
  QToolButton QRadioButton QCheckBox QAbstractButton QLineEdit QTextEdit
  QPlainTextEdit QComboBox QSpinBox QSlider QProgressBar QGroupBox QFrame
  QScrollArea QTabWidget QStackedWidget QSplitter QListWidget QTreeWidget
  QTableWidget QListView QTreeView QTableView QLayout QBoxLayout QVBoxLayout
  QHBoxLayout QGridLayout QFormLayout QSizePolicy QStyle QStyleOption
  QToolTip QWidgetAction QStatusBar QToolBar QDockWidget QGraphicsView
  QGraphicsScene QKeySequenceEdit)
function(murmo_rule_NoWidgetsBelowCore)
  murmo_layer_table(layers unused "")
  list(FIND layers "${MURMO_FIRST_WIDGETS_LAYER}" first)
  if(first EQUAL -1)
    message(FATAL_ERROR "check_sources: ${MURMO_FIRST_WIDGETS_LAYER} is not in MURMO_LAYERS")
  endif()
  list(SUBLIST layers 0 ${first} below)
  string(JOIN "|" headers ${MURMO_WIDGETS_HEADERS})
  set(widgets_include "^([0-9]+):(# ?include ?[<\"]((QtWidgets(/[^>\"]*)?)|(${headers})(\\.h)?)[>\"])")
  foreach(layer IN LISTS below)
    murmo_sources(files src/${layer})
    foreach(path IN LISTS files)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
      murmo_directives(directives "${path}")
      foreach(directive IN LISTS directives)
        if(directive MATCHES "${widgets_include}")
          murmo_list_item_text(text "${CMAKE_MATCH_2}")
          murmo_report("${name}" ${CMAKE_MATCH_1} "${text}: Qt Widgets is for ${MURMO_FIRST_WIDGETS_LAYER} and the layers above it, not ${layer}")
        endif()
      endforeach()
    endforeach()
    # The build files of the layer, comments left out.
    file(GLOB_RECURSE build_files LIST_DIRECTORIES false
      "${SOURCE_DIR}/src/${layer}/CMakeLists.txt" "${SOURCE_DIR}/src/${layer}/*.cmake")
    list(SORT build_files)
    foreach(path IN LISTS build_files)
      file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
      file(READ "${path}" text)
      murmo_split_lines(lines "${text}")
      set(number 0)
      foreach(line IN LISTS lines)
        math(EXPR number "${number} + 1")
        string(REGEX REPLACE "#.*" "" line "${line}")
        if(line MATCHES "(Qt[56]?::Widgets)")
          murmo_report("${name}" ${number} "links ${CMAKE_MATCH_1}: Qt Widgets is for ${MURMO_FIRST_WIDGETS_LAYER} and the layers above it, not ${layer}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endfunction()

# An exception is handled where it is caught: a catch block with nothing in
# it (comments do not count) hides a failure from everyone. One that cannot do
# more says so in a log line, a counter or a fallback value.
function(murmo_rule_NoEmptyCatch)
  set(space "[ \t\r\n]*")
  murmo_sources(files src)
  foreach(path IN LISTS files)
    file(RELATIVE_PATH name "${SOURCE_DIR}" "${path}")
    murmo_read_code(code "${path}")
    set(rest "${code}")
    set(consumed 0)
    while(rest MATCHES "(^|[^A-Za-z0-9_])catch${space}\\(([^)]*)\\)${space}{${space}}")
      string(FIND "${rest}" "${CMAKE_MATCH_0}" at)
      math(EXPR offset "${consumed} + ${at}")
      murmo_line_of(line "${code}" ${offset})
      murmo_report("${name}" ${line} "catch (${CMAKE_MATCH_2}) {}: handle the error (log it, count it, fall back) or let it through")
      string(LENGTH "${CMAKE_MATCH_0}" length)
      math(EXPR skip "${at} + ${length}")
      string(SUBSTRING "${rest}" ${skip} -1 rest)
      math(EXPR consumed "${consumed} + ${skip}")
    endwhile()
  endforeach()
endfunction()

# --- Driver -----------------------------------------------------------------

if(NOT DEFINED SOURCE_DIR)
  get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
endif()
if(NOT DEFINED RULE OR RULE STREQUAL "")
  message(FATAL_ERROR "check_sources: name the rule with -DRULE=<name>")
endif()

foreach(rule IN LISTS RULE)
  if(NOT COMMAND murmo_rule_${rule})
    message(FATAL_ERROR "check_sources: no rule named '${rule}'")
  endif()
  cmake_language(CALL murmo_rule_${rule})
endforeach()

get_property(findings GLOBAL PROPERTY MURMO_FINDINGS)
list(LENGTH findings count)
if(count GREATER 0)
  foreach(finding IN LISTS findings)
    message(NOTICE "${finding}")
  endforeach()
  message(FATAL_ERROR "check_sources: ${RULE}: ${count} finding(s)")
endif()
message(STATUS "check_sources: ${RULE}: ok")
