# Rules over the project's own sources that the compiler does not enforce on
# every Qt we build with. One function per rule, murmo_rule_<name>; it reports
# each finding with murmo_report() and the run fails when anything was found.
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
function(murmo_read_code out path)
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
      string(APPEND code "\"\"")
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
