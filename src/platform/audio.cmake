# Sound output and other applications' volumes.
target_sources(murmo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sound_output.h ${CMAKE_CURRENT_LIST_DIR}/sound_output.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_volume.h ${CMAKE_CURRENT_LIST_DIR}/audio_volume.cpp)

if(WIN32)
  target_sources(murmo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/windows/sound_output_win.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windows/audio_volume_win.cpp)
  target_link_libraries(murmo_platform PRIVATE ole32 winmm)
elseif(UNIX AND NOT APPLE)
  target_sources(murmo_platform PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/linux/sound_output_pulse.cpp
    ${CMAKE_CURRENT_LIST_DIR}/linux/audio_volume_pulse.cpp)
  target_link_libraries(murmo_platform PRIVATE PkgConfig::LIBPULSE)
endif()
