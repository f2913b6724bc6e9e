# Debian's hardening flags (dpkg-buildflags with hardening=+all) for every
# object and program of a Linux build, the project's and the tests' alike:
#
#   -fstack-protector-strong             canaries in functions with arrays or
#                                        address-taken locals
#   -D_FORTIFY_SOURCE=2                  checked memcpy, snprintf... where the
#                                        size is known; only with optimisation
#                                        (glibc ignores it, with a warning,
#                                        at -O0) and not with the sanitizers,
#                                        whose own checks it gets in the way of
#   -Wformat -Werror=format-security     no printf with a format that is not
#                                        a literal
#   -Wl,-z,relro -Wl,-z,now              relocations resolved at start-up and
#                                        then made read-only
#   PIE (-fPIE / -pie)                   the executable loads at a random
#                                        address
#
# Not for MinGW (the Windows layer's cross build): its linker is not ELF's,
# and the stack protector would need libssp. MSVC has /GS and
# /DYNAMICBASE on by default.

if(NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "^(GNU|Clang)$"))
  return()
endif()

include(CheckPIESupported)
check_pie_supported(OUTPUT_VARIABLE murmo_pie_problem LANGUAGES CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make a position-independent executable: ${murmo_pie_problem}")
endif()
# Read when a target is made: this file comes before every add_subdirectory.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
if(NOT MURMO_SANITIZE)
  # -U first: a compiler or CPPFLAGS that defines it already is not
  # redefined (which warns).
  set(murmo_optimised "$<CONFIG:Release,RelWithDebInfo,MinSizeRel>")
  add_compile_options("$<${murmo_optimised}:-U_FORTIFY_SOURCE>" "$<${murmo_optimised}:-D_FORTIFY_SOURCE=2>")
endif()
add_link_options(LINKER:-z,relro LINKER:-z,now)
