# Run-time assets that are not kept in the repository: they are drawn or
# taken from packages by the build, into MURMO_GENERATED_ASSETS_DIR, which the
# build copies next to the executable and the installation installs beside
# the committed assets/.
#
#   icons/app.png, icons/app.ico   drawn by tools/make_icon.py
#   fonts/Manrope-*.ttf            from the Debian package fonts-manrope
#   fonts/fa-solid-900.ttf         Font Awesome 5 Free Solid, from the npm
#                                  package @fortawesome/fontawesome-free
#   fonts/*-LICENSE.txt            the licences that go with them
#
# and, beside assets/ in MURMO_GENERATED_LOGOS_DIR, the side bar's logo in its
# two colours ("logos e files design/ui logos/*.png"), drawn by the same tool.

set(MURMO_GENERATED_ASSETS_DIR "${PROJECT_BINARY_DIR}/generated-assets")
set(murmo_fonts_dir "${MURMO_GENERATED_ASSETS_DIR}/fonts")
file(MAKE_DIRECTORY "${murmo_fonts_dir}" "${MURMO_GENERATED_ASSETS_DIR}/icons")

# --- Manrope ---------------------------------------------------------------
find_path(MURMO_MANROPE_DIR Manrope-Regular.ttf
  PATHS /usr/share/fonts/truetype/manrope /usr/share/fonts/opentype/manrope
  DOC "Folder of the Manrope font files (Debian: fonts-manrope)")
if(NOT MURMO_MANROPE_DIR)
  message(FATAL_ERROR "Manrope fonts not found: install the Debian package fonts-manrope (scripts/deps does) "
    "or set MURMO_MANROPE_DIR")
endif()
file(GLOB murmo_manrope_files "${MURMO_MANROPE_DIR}/Manrope-*.ttf")
file(COPY ${murmo_manrope_files} DESTINATION "${murmo_fonts_dir}")
set(murmo_manrope_copyright /usr/share/doc/fonts-manrope/copyright)
if(EXISTS "${murmo_manrope_copyright}")
  configure_file("${murmo_manrope_copyright}" "${murmo_fonts_dir}/Manrope-LICENSE.txt" COPYONLY)
endif()

# --- Font Awesome 5 Free (Solid) -------------------------------------------
# One pinned release of the npm package, checked against its known digest
# before anything of it is used; fetched once per build tree.
set(MURMO_FONTAWESOME_VERSION 5.15.4)
set(MURMO_FONTAWESOME_SHA256 6d890608585d48f50f6434a90ed3f581e76d360edb26800dba2f782ef3e77e11)
set(murmo_fa_download "${PROJECT_BINARY_DIR}/_downloads")
set(murmo_fa_tarball "${murmo_fa_download}/fortawesome-fontawesome-free-${MURMO_FONTAWESOME_VERSION}.tgz")
set(MURMO_FONTAWESOME_TARBALL "" CACHE FILEPATH
  "A copy of the npm package's tarball to use instead of fetching it")

if(MURMO_FONTAWESOME_TARBALL AND NOT EXISTS "${murmo_fa_tarball}")
  file(MAKE_DIRECTORY "${murmo_fa_download}")
  configure_file("${MURMO_FONTAWESOME_TARBALL}" "${murmo_fa_tarball}" COPYONLY)
endif()
if(EXISTS "${murmo_fa_tarball}")
  file(SHA256 "${murmo_fa_tarball}" murmo_fa_digest)
  if(NOT murmo_fa_digest STREQUAL MURMO_FONTAWESOME_SHA256)
    file(REMOVE "${murmo_fa_tarball}")
  endif()
endif()
if(NOT EXISTS "${murmo_fa_tarball}")
  find_program(MURMO_NPM npm)
  if(NOT MURMO_NPM)
    message(FATAL_ERROR "npm not found: it fetches the icon font @fortawesome/fontawesome-free "
      "(scripts/deps installs it), or give the package's tarball as MURMO_FONTAWESOME_TARBALL")
  endif()
  file(MAKE_DIRECTORY "${murmo_fa_download}")
  message(STATUS "Fetching @fortawesome/fontawesome-free@${MURMO_FONTAWESOME_VERSION}")
  execute_process(
    COMMAND ${MURMO_NPM} pack --silent --pack-destination "${murmo_fa_download}"
            "@fortawesome/fontawesome-free@${MURMO_FONTAWESOME_VERSION}"
    WORKING_DIRECTORY "${murmo_fa_download}"
    RESULT_VARIABLE murmo_npm_failed
    OUTPUT_QUIET
    ERROR_VARIABLE murmo_npm_error
    TIMEOUT 300)
  if(murmo_npm_failed OR NOT EXISTS "${murmo_fa_tarball}")
    message(FATAL_ERROR "Could not fetch @fortawesome/fontawesome-free@${MURMO_FONTAWESOME_VERSION}: "
      "${murmo_npm_error}")
  endif()
  file(SHA256 "${murmo_fa_tarball}" murmo_fa_digest)
  if(NOT murmo_fa_digest STREQUAL MURMO_FONTAWESOME_SHA256)
    file(REMOVE "${murmo_fa_tarball}")
    message(FATAL_ERROR "@fortawesome/fontawesome-free@${MURMO_FONTAWESOME_VERSION} does not have its "
      "known digest (got ${murmo_fa_digest}); refusing it")
  endif()
endif()
set(murmo_fa_unpacked "${murmo_fa_download}/fontawesome-free-${MURMO_FONTAWESOME_VERSION}")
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
