# The installed package: the exported targets with a CMake config file, and a pkg-config
# file naming every shared module.
include(CMakePackageConfigHelpers)

set(QUENDRIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Quendrix)
install(EXPORT QuendrixTargets NAMESPACE Quendrix:: DESTINATION ${QUENDRIX_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/QuendrixConfig.cmake.in ${PROJECT_BINARY_DIR}/QuendrixConfig.cmake
  INSTALL_DESTINATION ${QUENDRIX_INSTALL_CMAKEDIR}
  PATH_VARS QUENDRIX_INSTALL_PLUGINDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QuendrixConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QuendrixConfig.cmake ${PROJECT_BINARY_DIR}/QuendrixConfigVersion.cmake
  DESTINATION ${QUENDRIX_INSTALL_CMAKEDIR})

get_property(quendrix_modules GLOBAL PROPERTY QUENDRIX_MODULES)
list(TRANSFORM quendrix_modules PREPEND "-lquendrix-" OUTPUT_VARIABLE QUENDRIX_PC_LIBS)
list(JOIN QUENDRIX_PC_LIBS " " QUENDRIX_PC_LIBS)
# Relocatable: the prefix is found from the file's own place.
file(RELATIVE_PATH QUENDRIX_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QUENDRIX_PC_TO_PREFIX "${QUENDRIX_PC_TO_PREFIX}")
configure_file(cmake/quendrix.pc.in ${PROJECT_BINARY_DIR}/quendrix.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quendrix.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
