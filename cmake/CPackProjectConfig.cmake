# Read by cpack for every generator it runs, after CPackConfig.cmake or
# CPackSourceConfig.cmake. The /usr prefix is the Debian package's; a source
# archive keeps the checkout's own layout.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  unset(CPACK_PACKAGING_INSTALL_PREFIX)
endif()
