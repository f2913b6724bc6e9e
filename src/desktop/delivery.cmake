# Delivery of text into the focused window and launch at sign-in.
target_sources(murmo_desktop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/clipboard.h ${CMAKE_CURRENT_LIST_DIR}/clipboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/clipboard_manager.h ${CMAKE_CURRENT_LIST_DIR}/clipboard_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/window_manager.h ${CMAKE_CURRENT_LIST_DIR}/window_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/startup.h ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)
target_link_libraries(murmo_desktop PUBLIC Qt6::Gui)
