# Installation, the Debian package and the Windows installer.
#
# An installation keeps the layout of the build tree's bin/: one folder,
# lib/murmo/, holds the executable with its assets/ beside it, so the
# application finds its sounds and icon next to its own real path wherever it
# is installed. The rest is how a Linux desktop finds it: the murmo command
# on the PATH (a relative link into that folder), the menu entry and the icon
# of the hicolor theme. On Windows the folder is the installation's root
# (Program Files\MURMO), which also holds the DLLs murmo.exe loads
# (cmake/WindowsInstaller.cmake).
#
# Only the application is installed. The tests, the benchmarks and the
# stand-in have no install rules, so nothing of them reaches a package.

if(WIN32)
  set(MURMO_INSTALL_APP_DIR ".")
else()
  set(MURMO_INSTALL_APP_DIR "lib/murmo")
endif()

# The Windows installer's file name without ".exe": the self-update takes the
# ".exe" of a release naming "setup" and names its download so
# (src/update/installer_file.cpp; tests/checks compares the two).
set(MURMO_WINDOWS_INSTALLER_NAME "MURMO-Setup-${PROJECT_VERSION}")

if(WIN32 AND CMAKE_HOST_WIN32)
  # With the libraries from vcpkg it loads (the search follows their own
  # dependencies); Qt's come with Qt's deployment and the compiler's runtime
  # (msvcp140.dll, vcruntime140.dll) on its own (cmake/WindowsInstaller.cmake),
  # and the system's stay out. DLL names are matched in either case. (CMake
  # finds the dependencies of a build for Windows on Windows only.)
  set(murmo_vcpkg_bin "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/bin")
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    set(murmo_vcpkg_bin "${VCPKG_INSTALLED_DIR}/${VCPKG_TARGET_TRIPLET}/debug/bin")
  endif()
  install(TARGETS murmo
    RUNTIME_DEPENDENCIES
      PRE_EXCLUDE_REGEXES "^[Aa][Pp][Ii]-[Mm][Ss]-" "^[Ee][Xx][Tt]-[Mm][Ss]-" "^[Qq][Tt]6"
        "^[Mm][Ss][Vv][Cc][Pp][0-9]" "^[Vv][Cc][Rr][Uu][Nn][Tt][Ii][Mm][Ee][0-9]"
      POST_EXCLUDE_REGEXES "[/\\\\][Ss][Yy][Ss][Tt][Ee][Mm]32[/\\\\]"
      DIRECTORIES "${murmo_vcpkg_bin}"
    RUNTIME DESTINATION ${MURMO_INSTALL_APP_DIR})
else()
  install(TARGETS murmo RUNTIME DESTINATION ${MURMO_INSTALL_APP_DIR})
endif()
# From the sources, not from bin/assets: bin/ of a build tree may hold files
# of its own (scripts/run links a .env there).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/assets/ DESTINATION ${MURMO_INSTALL_APP_DIR}/assets)
# The fonts' licence files go with the Windows installation; a Debian
# package has them in its copyright file (packaging/linux/copyright).
if(WIN32)
  install(DIRECTORY ${MURMO_GENERATED_ASSETS_DIR}/ DESTINATION ${MURMO_INSTALL_APP_DIR}/assets)
else()
  install(DIRECTORY ${MURMO_GENERATED_ASSETS_DIR}/ DESTINATION ${MURMO_INSTALL_APP_DIR}/assets
    PATTERN "*-LICENSE.txt" EXCLUDE)
endif()
install(DIRECTORY ${MURMO_GENERATED_LOGOS_DIR}/ DESTINATION ${MURMO_INSTALL_APP_DIR})

if(WIN32)
  # Made on Windows only: Qt's deployment does not run on a cross build.
  if(CMAKE_HOST_WIN32)
    include(WindowsInstaller)
  endif()
  return()
endif()
if(NOT (UNIX AND NOT APPLE))
  return()
endif()

# The command on the PATH. The link is made here and installed as it is
# (install() copies a symbolic link as a link), relative so that it points
# into the same installation under any prefix and any DESTDIR.
set(murmo_command_link "${PROJECT_BINARY_DIR}/packaging/murmo")
set(murmo_command_target "../${MURMO_INSTALL_APP_DIR}/murmo")
set(murmo_command_current "")
if(IS_SYMLINK "${murmo_command_link}")
  file(READ_SYMLINK "${murmo_command_link}" murmo_command_current)
endif()
if(NOT murmo_command_current STREQUAL murmo_command_target)
  file(REMOVE "${murmo_command_link}")
  file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/packaging")
  file(CREATE_LINK "${murmo_command_target}" "${murmo_command_link}" SYMBOLIC)
endif()
install(FILES "${murmo_command_link}" DESTINATION bin)

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/murmo.desktop DESTINATION share/applications)

# What Debian wants in every package's doc folder: the copyright file, in
# the machine-readable format, and the package's changelog, compressed with
# gzip -9n (no name or time stamp in it, so it is the same for every build).
# The changelog's newest entry names the version; one that is not this
# project's is a mistake of whoever raised the version.
set(murmo_changelog "${PROJECT_SOURCE_DIR}/packaging/linux/changelog")
set(murmo_changelog_gz "${PROJECT_BINARY_DIR}/packaging/changelog.Debian.gz")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${murmo_changelog}")
file(STRINGS "${murmo_changelog}" murmo_changelog_top LIMIT_COUNT 1)
string(REPLACE "." "\\." murmo_version_pattern "${PROJECT_VERSION}")
if(NOT murmo_changelog_top MATCHES "^murmo \\(${murmo_version_pattern}\\) ")
  message(WARNING "packaging/linux/changelog does not begin with an entry for ${PROJECT_VERSION}: "
    "add one (dch -c packaging/linux/changelog -v ${PROJECT_VERSION}) before making a package")
endif()
find_program(MURMO_GZIP gzip REQUIRED)
file(MAKE_DIRECTORY "${PROJECT_BINARY_DIR}/packaging")
execute_process(COMMAND ${MURMO_GZIP} -9 -n -c "${murmo_changelog}"
  OUTPUT_FILE "${murmo_changelog_gz}"
  RESULT_VARIABLE murmo_gzip_failed)
if(murmo_gzip_failed)
  message(FATAL_ERROR "gzip could not compress ${murmo_changelog}")
endif()
install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/copyright "${murmo_changelog_gz}"
  DESTINATION share/doc/murmo)
install(FILES ${MURMO_APP_ICON_PNG}
  DESTINATION share/icons/hicolor/256x256/apps
  RENAME murmo.png)

# --- The Debian package ----------------------------------------------------

set(MURMO_PACKAGE_MAINTAINER "MURMO <contato@murmo.app>" CACHE STRING
  "Maintainer field of the Debian package (\"Name <address>\")")

# The architecture is asked once here, so that the file name the build knows
# (MURMO_DEB_FILE_NAME, for the tests) is the one cpack writes.
find_program(MURMO_DPKG dpkg)
if(MURMO_DPKG)
  execute_process(COMMAND ${MURMO_DPKG} --print-architecture
    OUTPUT_VARIABLE MURMO_DEB_ARCHITECTURE
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE murmo_dpkg_failed)
  if(murmo_dpkg_failed)
    unset(MURMO_DEB_ARCHITECTURE)
  endif()
endif()
if(MURMO_DEB_ARCHITECTURE)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${MURMO_DEB_ARCHITECTURE}")
  set(MURMO_DEB_FILE_NAME "murmo_${PROJECT_VERSION}_${MURMO_DEB_ARCHITECTURE}.deb")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME murmo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR MURMO)
set(CPACK_PACKAGE_CONTACT "${MURMO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL https://murmo.app)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any application")
set(CPACK_PACKAGE_DESCRIPTION
  "MURMO lives in the system tray. Hold the global hotkey (or press it once) in
any text field, speak and release: the recording is transcribed, optionally
corrected and shaped into short message blocks, and pasted into the window
that had the focus. Results are kept in an encrypted local history whose key
lives in the Secret Service. The interface speaks Brazilian Portuguese.

It needs an X11 desktop session and a PulseAudio-compatible sound server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Folders of the package are 0755 whatever the umask of whoever packs it.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
# A release package ships a stripped executable; a debug one keeps its
# symbols (the sanitizers' reports need them).
# (MURMO_PACKAGE_STRIPPED tells tests/package; CPack's module reuses
# CPACK_STRIP_FILES for the source archive.)
set(MURMO_PACKAGE_STRIPPED OFF)
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$")
  set(CPACK_STRIP_FILES ON)
  set(MURMO_PACKAGE_STRIPPED ON)
endif()

# Without a revision DEB-DEFAULT names the file murmo_<version>_<arch>.deb.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${MURMO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://murmo.app)
# dpkg-shlibdeps names the packages of every shared library the executable
# links (Qt, PortAudio, libsecret, libcurl, X11...). The project's own
# libraries are static, so there is nothing of ours for it to look for.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no shared library reveals: Qt loads its X11 platform plugin at run
# time, PortAudio reaches PulseAudio through ALSA's pulse plugin, and
# xdg-open opens web pages and hands a downloaded update to the desktop's
# package installer, the style sheet's check marks are SVG pictures drawn by
# Qt's SVG image plugin, the circled "i" of the info badges needs a font
# that has it, and the text font Manrope is the system's (fontconfig finds
# it; src/ui/app/fonts.cpp).
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins, libasound2-plugins, xdg-utils, libqt6svg6, fonts-symbola, qt6-translations-l10n, fonts-manrope")
# The encryption key and the session live in a Secret Service; without one
# MURMO starts but keeps dictation off.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

# "package_source" packs the checkout; build trees, git's files and a .env
# with keys stay out of it.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/[.]git$" "/build/" "/[.]env$")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CPackProjectConfig.cmake")

include(CPack)
