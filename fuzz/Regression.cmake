# The fuzz targets as a quick regression test of the ordinary builds. When a clang that
# builds them is installed (C++20 with std::source_location, and libFuzzer with the
# sanitizers: clang 16 from Debian's packages), one test configures the fuzz preset into
# <build>/fuzz and builds its targets, and one test per target runs it once over every
# seed of fuzz/corpus/<target>/. Without such a clang there are no fuzz tests.

# The targets: one per fuzz/fuzz_<name>.cpp.
file(GLOB quendrix_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/fuzz_*.cpp)
set(QUENDRIX_FUZZ_NAMES)
foreach(source ${quendrix_fuzz_sources})
  get_filename_component(name ${source} NAME_WE)
  string(REGEX REPLACE "^fuzz_" "" name ${name})
  list(APPEND QUENDRIX_FUZZ_NAMES ${name})
endforeach()

# Whether `cxx` compiles and links a fuzz target; the answer is cached per compiler.
function(quendrix_fuzz_compiler_works cxx result)
  set(probe_dir ${CMAKE_BINARY_DIR}/fuzz-probe)
  file(WRITE ${probe_dir}/probe.cpp [=[
#include <cstddef>
#include <cstdint>
#include <source_location>
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t size) {
    return size == 0 ? static_cast<int>(std::source_location::current().line()) * 0 : 0;
}
]=])
  execute_process(
    COMMAND ${cxx} -std=c++20 -fsanitize=fuzzer,address,undefined ${probe_dir}/probe.cpp -o ${probe_dir}/probe
    RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
  if(rc EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

# The first clang that works is kept in the cache; while none does (or the one kept is
# gone), every configure looks again, so installing one later is enough.
if(QUENDRIX_FUZZ_CXX AND NOT EXISTS "${QUENDRIX_FUZZ_CXX}")
  unset(QUENDRIX_FUZZ_CXX CACHE)
endif()
if(NOT QUENDRIX_FUZZ_CXX)
  foreach(candidate clang++-16 clang++-17 clang++-18 clang++-19 clang++)
    find_program(cxx NAMES ${candidate} NO_CACHE)
    if(NOT cxx)
      continue()
    endif()
    string(REGEX REPLACE "clang\\+\\+([^/]*)$" "clang\\1" cc "${cxx}")
    quendrix_fuzz_compiler_works(${cxx} works)
    if(works AND EXISTS "${cc}")
      set(QUENDRIX_FUZZ_CXX ${cxx} CACHE FILEPATH "C++ compiler of the fuzz build" FORCE)
      set(QUENDRIX_FUZZ_CC ${cc} CACHE FILEPATH "C compiler of the fuzz build" FORCE)
      break()
    endif()
  endforeach()
endif()

if(QUENDRIX_FUZZ_CXX)
  message(STATUS "Fuzz regression tests: built with ${QUENDRIX_FUZZ_CXX}")
  set(fuzz_dir ${CMAKE_BINARY_DIR}/fuzz)
  add_test(NAME fuzz_build
    COMMAND ${CMAKE_COMMAND} -D SOURCE_DIR=${PROJECT_SOURCE_DIR} -D BINARY_DIR=${fuzz_dir}
            -D CC=${QUENDRIX_FUZZ_CC} -D CXX=${QUENDRIX_FUZZ_CXX} -P ${PROJECT_SOURCE_DIR}/fuzz/Build.cmake)
  set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP fuzz_targets TIMEOUT 1800)
  foreach(name IN LISTS QUENDRIX_FUZZ_NAMES)
    file(GLOB seeds CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name}/*)
    # Each seed runs once; a crash, a leak, a sanitizer report or a run over 60 seconds
    # fails the test.
    # (Started through cmake -E env: the program exists only once fuzz_build has run.)
    add_test(NAME fuzz_${name} COMMAND ${CMAKE_COMMAND} -E env -- ${fuzz_dir}/fuzz/fuzz_${name} -timeout=60 ${seeds})
    set_tests_properties(fuzz_${name} PROPERTIES FIXTURES_REQUIRED fuzz_targets)
  endforeach()
else()
  message(STATUS "Fuzz regression tests: off (no clang builds the fuzz targets)")
endif()
