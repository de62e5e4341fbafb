# Installs the build in BUILD_DIR into WORK_DIR/prefix, then builds the project in
# PROJECT_DIR against it through find_package(Quendrix), and its main.cpp through
# pkg-config, and runs both. FLAGS are the compiler flags the build used that a user's
# program must share (the sanitizers).
# cmake -DBUILD_DIR=... -DPROJECT_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCXX=... [-DFLAGS=...] -P run.cmake
set(expected "0.1.0 QUENDRIX ALL d41d8cd98f00b204e9800998ecf8427e Mysql_Composer Query")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

function(expect_output what)
  string(STRIP "${output}" got)
  if(NOT got STREQUAL expected)
    message(FATAL_ERROR "${what} printed '${got}', expected '${expected}'")
  endif()
  message(STATUS "${what}: ${got}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
string(REPLACE ";" " " flags "${FLAGS}")

# find_package(Quendrix)
run(${CMAKE_COMMAND} -S ${PROJECT_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_CXX_COMPILER=${CXX} "-DCMAKE_CXX_FLAGS=${flags}"
    "-DCMAKE_EXE_LINKER_FLAGS=${flags}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
expect_output("find_package(Quendrix)")

# pkg-config
file(GLOB_RECURSE pc_file ${prefix}/*/quendrix.pc)
if(NOT pc_file)
  message(FATAL_ERROR "no quendrix.pc under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --cflags --libs quendrix)
separate_arguments(pc_flags UNIX_COMMAND "${output}")
run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} pkg-config --variable=libdir quendrix)
string(STRIP "${output}" libdir)
run(${CXX} -std=c++20 ${FLAGS} ${PROJECT_DIR}/main.cpp ${pc_flags} -Wl,-rpath,${libdir}
    -o ${WORK_DIR}/consumer-pkgconfig)
run(${WORK_DIR}/consumer-pkgconfig)
expect_output("pkg-config")
