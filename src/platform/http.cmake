# HTTP exchanges with the outside services: libcurl on every system.
target_sources(murmo_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/http_client.h
  ${CMAKE_CURRENT_LIST_DIR}/curl_http_client.cpp)
target_link_libraries(murmo_platform PRIVATE CURL::libcurl)
