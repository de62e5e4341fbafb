# Shared build settings and the helper that declares one module (deliverable).

add_library(quendrix_warnings INTERFACE)
target_compile_options(quendrix_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${QUENDRIX_WERROR}>:-Werror>)

if(QUENDRIX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUENDRIX_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz programs add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every module registers itself here so tests and examples can link the whole library.
define_property(GLOBAL PROPERTY QUENDRIX_MODULES
  BRIEF_DOCS "All Quendrix library modules" FULL_DOCS "All Quendrix library modules")

# quendrix_module(<name> [PLUGIN] SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# Declares the module <name> as a shared library (or, with PLUGIN, a MODULE library that
# is reached only through the loader). LINKS lists the modules and third-party targets
# it links against; core is always linked.
function(quendrix_module name)
  cmake_parse_arguments(M "PLUGIN" "" "SOURCES;LINKS;PRIVATE_LINKS" ${ARGN})
  if(M_PLUGIN)
    add_library(${name} MODULE ${M_SOURCES})
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${name}")
  else()
    add_library(${name} SHARED ${M_SOURCES})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "quendrix-${name}")
    set_property(GLOBAL APPEND PROPERTY QUENDRIX_MODULES ${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${M_LINKS} PRIVATE ${M_PRIVATE_LINKS} quendrix_warnings)
  if(NOT name STREQUAL "core")
    target_link_libraries(${name} PUBLIC core)
  endif()
endfunction()
