# cmake -D SOURCE_DIR=... -D BINARY_DIR=... -D CC=... -D CXX=... -P fuzz/Build.cmake
# Configures the fuzz preset into BINARY_DIR with the given compilers and builds the fuzz
# targets (the fuzz_build test of fuzz/Regression.cmake).
foreach(var SOURCE_DIR BINARY_DIR CC CXX)
  if(NOT ${var})
    message(FATAL_ERROR "fuzz/Build.cmake needs -D ${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} --preset fuzz -S ${SOURCE_DIR} -B ${BINARY_DIR}
          -D CMAKE_C_COMPILER=${CC} -D CMAKE_CXX_COMPILER=${CXX}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring the fuzz build failed")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} --target fuzz -j4
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "building the fuzz targets failed")
endif()
