# Run-time assets that are not kept in the repository: they are drawn or
# taken from packages by the build, into MURMO_GENERATED_ASSETS_DIR, which the
# build copies next to the executable and the installation installs beside
# the committed assets/.
#
#   icons/app.png, icons/app.ico   drawn by tools/make_icon.py
#   fonts/manrope-*.otf            Windows only, from the npm package manrope
#                                  (the font's own release); on Linux the
#                                  application uses the system's Manrope, the
#                                  Debian package fonts-manrope, which the
#                                  Debian package depends on
#   fonts/fa-solid-900.ttf         Font Awesome 5 Free Solid, from the npm
#                                  package @fortawesome/fontawesome-free
#   fonts/*-LICENSE.txt            the licences that go with them
#
# and, beside assets/ in MURMO_GENERATED_LOGOS_DIR, the side bar's logo in its
# two colours ("logos e files design/ui logos/*.png"), drawn by the same tool.

set(MURMO_GENERATED_ASSETS_DIR "${PROJECT_BINARY_DIR}/generated-assets")
set(murmo_fonts_dir "${MURMO_GENERATED_ASSETS_DIR}/fonts")
file(MAKE_DIRECTORY "${murmo_fonts_dir}" "${MURMO_GENERATED_ASSETS_DIR}/icons")

# --- Fetching from npm ------------------------------------------------------
# One pinned release of an npm package as its tarball, checked against its
# known digest before anything of it is used; fetched once per build tree.
# TARBALL is where the tarball goes (the name npm pack gives it), COPY a copy
# of it to use instead of fetching (may be empty); the remaining arguments
# make the sentence on what it is and what to do without npm.
set(murmo_npm_download "${PROJECT_BINARY_DIR}/_downloads")
function(murmo_fetch_npm_package package version digest tarball copy)
  string(JOIN "" hint ${ARGN})
  if(copy AND NOT EXISTS "${tarball}")
    file(MAKE_DIRECTORY "${murmo_npm_download}")
    configure_file("${copy}" "${tarball}" COPYONLY)
  endif()
  if(EXISTS "${tarball}")
    file(SHA256 "${tarball}" got)
    if(NOT got STREQUAL digest)
      file(REMOVE "${tarball}")
    endif()
  endif()
  if(EXISTS "${tarball}")
    return()
  endif()
  if(WIN32)
    # Node.js installs npm as a batch file, which find_program finds only by
    # its whole name.
    find_program(MURMO_NPM NAMES npm.cmd npm)
  else()
    find_program(MURMO_NPM npm)
  endif()
  if(NOT MURMO_NPM)
    message(FATAL_ERROR "npm not found: it fetches ${hint}")
  endif()
  file(MAKE_DIRECTORY "${murmo_npm_download}")
  message(STATUS "Fetching ${package}@${version}")
  execute_process(
    COMMAND ${MURMO_NPM} pack --silent --pack-destination "${murmo_npm_download}" "${package}@${version}"
    WORKING_DIRECTORY "${murmo_npm_download}"
    RESULT_VARIABLE failed
    OUTPUT_QUIET
    ERROR_VARIABLE error
    TIMEOUT 300)
  if(failed OR NOT EXISTS "${tarball}")
    message(FATAL_ERROR "Could not fetch ${package}@${version}: ${error}")
  endif()
  file(SHA256 "${tarball}" got)
  if(NOT got STREQUAL digest)
    file(REMOVE "${tarball}")
    message(FATAL_ERROR "${package}@${version} does not have its known digest (got ${got}); refusing it")
  endif()
endfunction()

# --- Manrope ---------------------------------------------------------------
if(NOT WIN32)
  # The application finds it at run time through fontconfig; without it the
  # interface falls back to the theme's default font. Copies an earlier
  # build made are no longer shipped.
  file(GLOB murmo_stale_manrope "${murmo_fonts_dir}/Manrope-*" "${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/assets/fonts/Manrope-*")
  if(murmo_stale_manrope)
    file(REMOVE ${murmo_stale_manrope})
  endif()
  find_program(MURMO_FC_LIST fc-list)
  if(MURMO_FC_LIST)
    execute_process(COMMAND ${MURMO_FC_LIST} -q Manrope RESULT_VARIABLE murmo_no_manrope)
    if(murmo_no_manrope)
      message(WARNING "The font Manrope is not installed: the application will show the theme's default font "
        "(install the Debian package fonts-manrope; scripts/deps does)")
    endif()
  endif()
elseif(MURMO_MANROPE_DIR)
  file(GLOB murmo_manrope_files "${MURMO_MANROPE_DIR}/Manrope-*.ttf" "${MURMO_MANROPE_DIR}/manrope-*.otf")
  file(COPY ${murmo_manrope_files} DESTINATION "${murmo_fonts_dir}")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/Manrope-LICENSE.txt"
    "${murmo_fonts_dir}/Manrope-LICENSE.txt" COPYONLY)
else()
  # No system package has it on Windows: the npm package manrope holds the
  # font's own release as OpenType files, which the application loads from
  # assets/fonts (src/ui/app/fonts.cpp). It brings no licence file; the
  # font's copyright and licence are kept in packaging/windows/.
  set(MURMO_MANROPE_NPM_VERSION 2.0.0)
  set(MURMO_MANROPE_NPM_SHA256 6340425cbb542b68319c9aeff30b5bf3ad19b851c4155f473516c64e10e07ea1)
  set(MURMO_MANROPE_TARBALL "" CACHE FILEPATH
    "A copy of the npm package manrope's tarball to use instead of fetching it")
  set(murmo_manrope_tarball "${murmo_npm_download}/manrope-${MURMO_MANROPE_NPM_VERSION}.tgz")
  murmo_fetch_npm_package(manrope ${MURMO_MANROPE_NPM_VERSION} ${MURMO_MANROPE_NPM_SHA256}
    "${murmo_manrope_tarball}" "${MURMO_MANROPE_TARBALL}"
    "the text font manrope (install Node.js), or give the package's tarball as MURMO_MANROPE_TARBALL "
    "or a folder of the Manrope font files as MURMO_MANROPE_DIR")
  set(murmo_manrope_unpacked "${murmo_npm_download}/manrope-${MURMO_MANROPE_NPM_VERSION}")
  if(NOT EXISTS "${murmo_manrope_unpacked}/package/complete/manrope-regular.otf")
    file(REMOVE_RECURSE "${murmo_manrope_unpacked}")
    file(ARCHIVE_EXTRACT INPUT "${murmo_manrope_tarball}" DESTINATION "${murmo_manrope_unpacked}"
      PATTERNS "package/complete/*.otf")
  endif()
  file(GLOB murmo_manrope_files "${murmo_manrope_unpacked}/package/complete/manrope-*.otf")
  file(COPY ${murmo_manrope_files} DESTINATION "${murmo_fonts_dir}")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/Manrope-LICENSE.txt"
    "${murmo_fonts_dir}/Manrope-LICENSE.txt" COPYONLY)
endif()

# --- Font Awesome 5 Free (Solid) -------------------------------------------
set(MURMO_FONTAWESOME_VERSION 5.15.4)
set(MURMO_FONTAWESOME_SHA256 6d890608585d48f50f6434a90ed3f581e76d360edb26800dba2f782ef3e77e11)
set(murmo_fa_tarball "${murmo_npm_download}/fortawesome-fontawesome-free-${MURMO_FONTAWESOME_VERSION}.tgz")
set(MURMO_FONTAWESOME_TARBALL "" CACHE FILEPATH
  "A copy of the npm package's tarball to use instead of fetching it")
murmo_fetch_npm_package(@fortawesome/fontawesome-free ${MURMO_FONTAWESOME_VERSION} ${MURMO_FONTAWESOME_SHA256}
  "${murmo_fa_tarball}" "${MURMO_FONTAWESOME_TARBALL}"
  "the icon font @fortawesome/fontawesome-free (scripts/deps installs it), or give the package's tarball as "
  "MURMO_FONTAWESOME_TARBALL")
set(murmo_fa_unpacked "${murmo_npm_download}/fontawesome-free-${MURMO_FONTAWESOME_VERSION}")
if(NOT EXISTS "${murmo_fa_unpacked}/package/webfonts/fa-solid-900.ttf")
  file(REMOVE_RECURSE "${murmo_fa_unpacked}")
  file(ARCHIVE_EXTRACT INPUT "${murmo_fa_tarball}" DESTINATION "${murmo_fa_unpacked}"
    PATTERNS package/webfonts/fa-solid-900.ttf package/LICENSE.txt)
endif()
configure_file("${murmo_fa_unpacked}/package/webfonts/fa-solid-900.ttf" "${murmo_fonts_dir}/fa-solid-900.ttf" COPYONLY)
configure_file("${murmo_fa_unpacked}/package/LICENSE.txt" "${murmo_fonts_dir}/FontAwesome-LICENSE.txt" COPYONLY)

# --- The application icon --------------------------------------------------
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(MURMO_APP_ICON_PNG "${MURMO_GENERATED_ASSETS_DIR}/icons/app.png")
set(MURMO_APP_ICON_ICO "${MURMO_GENERATED_ASSETS_DIR}/icons/app.ico")
add_custom_command(
  OUTPUT "${MURMO_APP_ICON_PNG}" "${MURMO_APP_ICON_ICO}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/make_icon.py"
          --png "${MURMO_APP_ICON_PNG}" --ico "${MURMO_APP_ICON_ICO}"
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_icon.py"
  COMMENT "Drawing the application icon"
  VERBATIM)

# --- The side bar's logo ---------------------------------------------------
set(MURMO_GENERATED_LOGOS_DIR "${PROJECT_BINARY_DIR}/generated-logos")
set(murmo_logo_dir "${MURMO_GENERATED_LOGOS_DIR}/logos e files design/ui logos")
file(MAKE_DIRECTORY "${murmo_logo_dir}")
set(MURMO_LOGO_WHITE "${murmo_logo_dir}/logo_01-_icone-_branco-removebg-preview.png")
set(MURMO_LOGO_BLACK "${murmo_logo_dir}/logo_01-_icone_-_preto-removebg-preview.png")
add_custom_command(
  OUTPUT "${MURMO_LOGO_WHITE}" "${MURMO_LOGO_BLACK}"
  COMMAND Python3::Interpreter "${PROJECT_SOURCE_DIR}/tools/make_icon.py"
          --logo-white "${MURMO_LOGO_WHITE}" --logo-black "${MURMO_LOGO_BLACK}"
  DEPENDS "${PROJECT_SOURCE_DIR}/tools/make_icon.py"
  COMMENT "Drawing the side bar's logo"
  VERBATIM)

add_custom_target(murmo_generated_assets
  DEPENDS "${MURMO_APP_ICON_PNG}" "${MURMO_APP_ICON_ICO}" "${MURMO_LOGO_WHITE}" "${MURMO_LOGO_BLACK}")
