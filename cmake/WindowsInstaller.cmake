# The Windows installer, MURMO-Setup-<version>.exe, made by cpack's NSIS
# generator (scripts\package.ps1). Included by cmake/Packaging.cmake after
# the install rules of the application, its assets and its vcpkg DLLs.
#
# It installs into Program Files\MURMO: murmo.exe with assets\ beside it, the
# Qt DLLs and plugins (Qt's deployment script, which runs windeployqt on the
# installed executable, with a qt.conf), the DLLs from vcpkg and the MSVC
# runtime. It adds the Start menu shortcut "MURMO" and an uninstaller, and
# replaces an earlier installation: the earlier one is uninstalled first and
# a running murmo.exe is closed before its files are overwritten. The
# application starts the installer itself right before it quits (the
# self-update), with the installer's own path as its only argument, which
# NSIS ignores.

# Qt's libraries and plugins beside murmo.exe (CMAKE_INSTALL_BINDIR is "."
# for Windows, cmake/Dependencies.cmake). The compiler's runtime comes from
# InstallRequiredSystemLibraries below, without windeployqt's copy of
# vc_redist. Qt's translations go to "translations" beside it: the
# application loads the Portuguese one for Qt's own dialogs.
qt_generate_deploy_app_script(
  TARGET murmo
  OUTPUT_SCRIPT murmo_qt_deploy_script
  NO_COMPILER_RUNTIME)
install(SCRIPT "${murmo_qt_deploy_script}")

# The MSVC runtime DLLs (msvcp140.dll, vcruntime140*.dll...) beside the
# executable, so that a machine without the Visual C++ Redistributable runs
# it.
set(CMAKE_INSTALL_SYSTEM_RUNTIME_DESTINATION ".")
include(InstallRequiredSystemLibraries)

set(CPACK_GENERATOR NSIS)
set(CPACK_PACKAGE_NAME MURMO)
set(CPACK_PACKAGE_VENDOR MURMO)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voice dictation into any application")
set(CPACK_PACKAGE_HOMEPAGE_URL https://murmo.app)
set(CPACK_PACKAGE_FILE_NAME "${MURMO_WINDOWS_INSTALLER_NAME}")
# Program Files\MURMO, whatever the version: an update installs over the
# same folder, and the uninstall entry, found by this key, is one for all
# versions (the version-named defaults would keep one entry per version and
# never find the earlier one to uninstall).
set(CPACK_PACKAGE_INSTALL_DIRECTORY MURMO)
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY MURMO)
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME MURMO)
set(CPACK_NSIS_DISPLAY_NAME MURMO)
set(CPACK_NSIS_URL_INFO_ABOUT https://murmo.app)
# The Start menu shortcut "MURMO" to murmo.exe, which is at the root of the
# installation rather than in bin\.
set(CPACK_PACKAGE_EXECUTABLES murmo MURMO)
set(CPACK_NSIS_EXECUTABLES_DIRECTORY .)
# The icons of the installer and the uninstaller (drawn by the build,
# cmake/Assets.cmake) and of the entry in the installed programs (the one
# inside murmo.exe, src/CMakeLists.txt).
set(CPACK_NSIS_MUI_ICON "${MURMO_APP_ICON_ICO}")
set(CPACK_NSIS_MUI_UNIICON "${MURMO_APP_ICON_ICO}")
set(CPACK_NSIS_INSTALLED_ICON_NAME murmo.exe)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
# No licence page (cpack would show CMake's own licence text in it), and
# sharp text on screens scaled above 100%.
set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)

# A running murmo.exe keeps its files from being replaced or removed: it is
# asked to close, and ended if it is still there 3 seconds later. The same
# runs before the files are written and in the uninstaller (which the
# installer also runs first for an earlier installation).
set(murmo_nsis_close_running "
  nsExec::Exec 'taskkill /IM murmo.exe'
  Pop $0
  StrCmp $0 '0' 0 murmo_closed
  Sleep 3000
  nsExec::Exec 'taskkill /F /IM murmo.exe'
  Pop $0
  murmo_closed:
")
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "${murmo_nsis_close_running}")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "${murmo_nsis_close_running}")

include(CPack)
