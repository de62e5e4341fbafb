# Shared build settings and the helper that declares one module (deliverable).
include(GNUInstallDirs)

add_library(quendrix_warnings INTERFACE)
target_compile_options(quendrix_warnings INTERFACE -Wall -Wextra -Wpedantic
  $<$<BOOL:${QUENDRIX_WERROR}>:-Werror>)

if(QUENDRIX_SANITIZE)
  set(QUENDRIX_SANITIZER_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined
                               -fno-omit-frame-pointer)
  add_compile_options(${QUENDRIX_SANITIZER_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()
if(QUENDRIX_SANITIZE_THREAD)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(QUENDRIX_FUZZ)
  # Coverage for libFuzzer in every library; the fuzz programs add the fuzzer's main.
  # No fake stack frames for use after return: with them, every call past the fake stack's
  # room searches it for a free frame, so the walks that go 1000 calls deep (a value that
  # holds itself, stopped at its nesting limit) spent most of the fuzzers' time there.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fsanitize-address-use-after-return=never -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Where modules go, in the build tree and installed (the installed tree mirrors the build
# tree under CMAKE_INSTALL_LIBDIR):
#   a shared module      lib/libquendrix-<name>.so
#   a plug-in (PLUGIN)   lib/quendrix/<source dir relative to the repository root>/<name>.so
# The loader's plug-in root is therefore always <directory of libquendrix-core.so>/quendrix.
set(QUENDRIX_LIBRARY_OUTPUT_DIR ${PROJECT_BINARY_DIR}/lib)
set(QUENDRIX_PLUGIN_OUTPUT_DIR ${QUENDRIX_LIBRARY_OUTPUT_DIR}/quendrix)
set(QUENDRIX_INSTALL_PLUGINDIR ${CMAKE_INSTALL_LIBDIR}/quendrix)

# Every shared module registers itself here: the installed package and the pkg-config
# file list them.
define_property(GLOBAL PROPERTY QUENDRIX_MODULES
  BRIEF_DOCS "The shared Quendrix modules" FULL_DOCS "The shared Quendrix modules, in declaration order")

# quendrix_module(<name> [PLUGIN] SOURCES ... [LINKS ...] [PRIVATE_LINKS ...])
# Declares the module <name> as a shared library libquendrix-<name>.so with the alias
# Quendrix::<name> (or, with PLUGIN, a MODULE library <name>.so that is reached only through
# the loader). core is always linked.
#   LINKS          modules and targets that this module's public headers include (their
#                  users need them too): linked PUBLIC.
#   PRIVATE_LINKS  modules and targets that only this module's sources use: linked PRIVATE.
# Modules link with -z defs: a symbol that none of them provides fails the link, so every
# module must declare what it uses (a module's PRIVATE_LINKS reach nobody else).
function(quendrix_module name)
  cmake_parse_arguments(PARSE_ARGV 1 M "PLUGIN" "" "SOURCES;LINKS;PRIVATE_LINKS")
  if(M_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "quendrix_module(${name}): unexpected arguments ${M_UNPARSED_ARGUMENTS}")
  endif()
  file(RELATIVE_PATH source_dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(M_PLUGIN)
    add_library(${name} MODULE ${M_SOURCES})
    # From the plug-in's directory back to the library directory, for the installed run path.
    file(RELATIVE_PATH to_libdir /${QUENDRIX_INSTALL_PLUGINDIR}/${source_dir} /${CMAKE_INSTALL_LIBDIR})
    string(REGEX REPLACE "/$" "" to_libdir "${to_libdir}")
    set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME "${name}"
      LIBRARY_OUTPUT_DIRECTORY ${QUENDRIX_PLUGIN_OUTPUT_DIR}/${source_dir}
      INSTALL_RPATH "$ORIGIN/${to_libdir}")
    install(TARGETS ${name} LIBRARY DESTINATION ${QUENDRIX_INSTALL_PLUGINDIR}/${source_dir})
  else()
    add_library(${name} SHARED ${M_SOURCES})
    add_library(Quendrix::${name} ALIAS ${name})
    set_target_properties(${name} PROPERTIES OUTPUT_NAME "quendrix-${name}" EXPORT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${QUENDRIX_LIBRARY_OUTPUT_DIR}
      INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${name} EXPORT QuendrixTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
    set_property(GLOBAL APPEND PROPERTY QUENDRIX_MODULES ${name})
  endif()
  target_include_directories(${name} PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
    $<BUILD_INTERFACE:${PROJECT_BINARY_DIR}/generated>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_link_libraries(${name} PUBLIC ${M_LINKS} PRIVATE ${M_PRIVATE_LINKS} quendrix_warnings)
  # Not in the fuzz build: clang leaves the sanitizer and libFuzzer symbols of a shared
  # library to the program that loads it.
  if(NOT QUENDRIX_FUZZ)
    target_link_options(${name} PRIVATE LINKER:-z,defs)
  endif()
  if(NOT name STREQUAL "core")
    target_link_libraries(${name} PUBLIC core)
  endif()
endfunction()
