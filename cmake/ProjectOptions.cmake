# Settings shared by every target of the project: warnings, sanitizers and
# the strict Qt defines. Third-party code never links this target.
add_library(murmo_options INTERFACE)
add_library(murmo::options ALIAS murmo_options)

target_compile_features(murmo_options INTERFACE cxx_std_20)

if(MSVC)
  target_compile_options(murmo_options INTERFACE /W4 /permissive- /utf-8)
  if(MURMO_WERROR)
    target_compile_options(murmo_options INTERFACE /WX)
  endif()
else()
  target_compile_options(murmo_options INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
    -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
    -Wimplicit-fallthrough)
  if(MURMO_WERROR)
    target_compile_options(murmo_options INTERFACE -Werror)
  endif()
endif()

# Debian 12 ships Qt 6.4, where QT_NO_CONTEXTLESS_CONNECT (Qt 6.7) and
# QT_DISABLE_DEPRECATED_UP_TO (Qt 6.5) do nothing: there
# QT_DISABLE_DEPRECATED_BEFORE keeps deprecated API out (newer Qt reads UP_TO
# first), and the SourceRules.ContextlessConnect test (tests/checks) catches
# a connect without a context object.
target_compile_definitions(murmo_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_KEYWORDS
  QT_NO_FOREACH
  QT_USE_QSTRINGBUILDER
  QT_DISABLE_DEPRECATED_UP_TO=0x060000
  QT_DISABLE_DEPRECATED_BEFORE=0x060400)

if(WIN32)
  target_compile_definitions(murmo_options INTERFACE
    UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN NOGDI)
endif()

if(MURMO_SANITIZE)
  if(MSVC)
    message(FATAL_ERROR "MURMO_SANITIZE is only supported with GCC or Clang")
  endif()
  # Applied globally so that every object (including the tests' own) is
  # instrumented consistently.
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
