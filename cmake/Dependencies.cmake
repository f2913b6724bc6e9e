# Third-party libraries. On Linux all come from the system (see scripts/deps);
# on Windows from vcpkg (vcpkg.json, through its toolchain file in the
# "windows" presets), except Qt, which comes from the Qt installer
# (CMAKE_PREFIX_PATH, from QTDIR in the presets).
if(WIN32)
  # An installation on Windows is one folder with murmo.exe at its root
  # (cmake/Packaging.cmake); Qt's deployment reads where executables and
  # their DLLs go from here, so it is set before Qt is found.
  set(CMAKE_INSTALL_BINDIR ".")
endif()
find_package(Threads REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Core Gui Widgets Network Test)
find_package(spdlog REQUIRED)
find_package(nlohmann_json 3.11 REQUIRED)
find_package(simdjson 3 REQUIRED)
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
find_package(CURL 7.80 REQUIRED)
if(WIN32)
  # The installer's deployment of Qt (qt_generate_deploy_app_script with
  # OUTPUT_SCRIPT) needs Qt 6.5.
  if(Qt6_VERSION VERSION_LESS 6.5)
    message(FATAL_ERROR "The Windows build needs Qt 6.5 or newer (found ${Qt6_VERSION})")
  endif()
  # PortAudio is the microphone layer on every system. vcpkg installs its
  # CMake package; the name of its target has changed between releases of the
  # port. src/audio links the name pkg-config gives it on Linux.
  find_package(portaudio CONFIG REQUIRED)
  foreach(candidate IN ITEMS portaudio::portaudio portaudio PortAudio::PortAudio portaudio_static)
    if(TARGET ${candidate})
      add_library(PkgConfig::PORTAUDIO INTERFACE IMPORTED)
      target_link_libraries(PkgConfig::PORTAUDIO INTERFACE ${candidate})
      break()
    endif()
  endforeach()
  if(NOT TARGET PkgConfig::PORTAUDIO)
    message(FATAL_ERROR "The portaudio package was found but none of its known targets")
  endif()
else()
  find_package(PkgConfig REQUIRED)
  # PortAudio is the microphone layer on every system.
  pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
endif()
if(UNIX AND NOT APPLE)
  pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
  pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)
  pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
  pkg_check_modules(XI REQUIRED IMPORTED_TARGET xi)
  pkg_check_modules(XTST REQUIRED IMPORTED_TARGET xtst)
  # The session bus: desktop notifications.
  find_package(Qt6 6.4 REQUIRED COMPONENTS DBus)
endif()

if(MURMO_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(MURMO_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
