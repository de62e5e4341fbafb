# Compiles and links every ```cpp block of README.md, so that none stops compiling unseen.
#
# The rule, for whoever writes such a block:
#   - A block with a line starting "int main(" or "QUENDRIX_PLUGIN_INIT(" is a whole source
#     file, compiled as written (linked as a program, or as a plug-in).
#   - Any other block is a fragment, the body of a function. A fragment with #include lines
#     is compiled on its own, with only those headers (moved above the function). The others
#     are compiled together in one file, after every public header of Quendrix (those
#     outside detail/), `using namespace Quendrix;` and snippet_names.h, which gives the names
#     they use without making them (db, driver, ...).
#   - The HTML comment "<!-- not compiled -->" on the line before a block leaves it out.
# Compiler messages name README.md's lines. Nothing is run.
#
# cmake -DREADME=<README.md> -DHEADERS=<dir of Quendrix's headers> -DNAMES=<snippet_names.h>
#       -DWORK_DIR=<dir> -DCXX=<compiler> [-DLAUNCHER=<compiler launcher>]
#       -DFLAGS=<compile and link flags: a|b|...> -DWARNINGS=<a|b|...> -DINCLUDES=<a|b|...>
#       -DIMPLICIT_INCLUDES=<the compiler's own: a|b|...> -DLIB_DIR=<dir of the modules>
#       -DMODULES=<a|b|...> -P compile_snippets.cmake
foreach(var FLAGS WARNINGS INCLUDES IMPLICIT_INCLUDES MODULES)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()
# The compiler's own directories stay out of -I, where they would change its search order.
list(REMOVE_DUPLICATES INCLUDES)
list(REMOVE_ITEM INCLUDES ${IMPLICIT_INCLUDES})
list(TRANSFORM INCLUDES PREPEND "-I")
list(TRANSFORM MODULES PREPEND "-lquendrix-")

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# README.md as a list of lines. Its semicolons and brackets would split or join list items,
# so they travel as control characters and are put back when a file is written.
string(ASCII 1 semicolon)
string(ASCII 2 open_bracket)
string(ASCII 3 close_bracket)
file(READ ${README} text)
string(REPLACE ";" "${semicolon}" text "${text}")
string(REPLACE "[" "${open_bracket}" text "${text}")
string(REPLACE "]" "${close_bracket}" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

function(write_source path content)
  string(REPLACE "${semicolon}" ";" content "${content}")
  string(REPLACE "${open_bracket}" "[" content "${content}")
  string(REPLACE "${close_bracket}" "]" content "${content}")
  file(WRITE ${path} "${content}")
endfunction()

# Every public header, for the fragments compiled together.
file(GLOB_RECURSE headers RELATIVE ${HEADERS}/.. ${HEADERS}/*.h)
list(FILTER headers EXCLUDE REGEX "/detail/")
list(SORT headers)
set(together "")
foreach(header IN LISTS headers)
  string(APPEND together "#include \"${header}\"\n")
endforeach()
string(APPEND together "using namespace Quendrix;\n#include \"${NAMES}\"\n\n")

set(sources "")          # source|kind, kind being program or plugin
set(in_block FALSE)
set(in_other_block FALSE)
set(skip FALSE)
set(previous "")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(in_block)
    if(line MATCHES "^```")
      set(in_block FALSE)
      if(skip)
        set(skip FALSE)
      elseif(body MATCHES "(^|\n)(int main\\(|QUENDRIX_PLUGIN_INIT\\()")
        set(source ${WORK_DIR}/block_${first}.cpp)
        write_source(${source} "#line ${first} \"${README}\"\n${body}")
        if(body MATCHES "(^|\n)int main\\(")
          list(APPEND sources "${source}|program")
        else()
          list(APPEND sources "${source}|plugin")
        endif()
      elseif(includes)
        set(source ${WORK_DIR}/block_${first}.cpp)
        write_source(${source}
          "${includes}\nvoid readme_block_${first}() {\n#line ${first} \"${README}\"\n${fragment}}\n\nint main() {}\n")
        list(APPEND sources "${source}|program")
      else()
        string(APPEND together
          "void readme_block_${first}() {\n#line ${first} \"${README}\"\n${fragment}}\n\n")
      endif()
    else()
      string(APPEND body "${line}\n")
      # A fragment's #include lines go above its function; a blank line keeps the numbering.
      if(line MATCHES "^#include")
        string(APPEND includes "${line}\n")
        string(APPEND fragment "\n")
      else()
        string(APPEND fragment "${line}\n")
      endif()
    endif()
  elseif(in_other_block)
    if(line MATCHES "^```")
      set(in_other_block FALSE)
    endif()
  elseif(line MATCHES "^```cpp")
    set(in_block TRUE)
    math(EXPR first "${number} + 1")
    set(body "")
    set(fragment "")
    set(includes "")
    string(STRIP "${previous}" marker)
    if(marker STREQUAL "<!-- not compiled -->")
      set(skip TRUE)
    endif()
  elseif(line MATCHES "^```")
    set(in_other_block TRUE)
  endif()
  set(previous "${line}")
endforeach()
if(in_block OR in_other_block)
  message(FATAL_ERROR "${README}: a code block is not closed")
endif()
string(APPEND together "int main() {}\n")
write_source(${WORK_DIR}/fragments.cpp "${together}")
list(PREPEND sources "${WORK_DIR}/fragments.cpp|program")

set(failures "")
foreach(entry IN LISTS sources)
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 kind)
  string(REGEX REPLACE "\\.cpp$" "" output ${source})
  execute_process(
    COMMAND ${LAUNCHER} ${CXX} -std=c++20 -fPIC ${FLAGS} ${WARNINGS} ${INCLUDES} -c ${source} -o ${output}.o
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(rc EQUAL 0)
    if(kind STREQUAL "plugin")
      set(link -shared -Wl,-z,defs -o ${output}.so)
    else()
      set(link -o ${output})
    endif()
    execute_process(
      COMMAND ${CXX} ${FLAGS} ${output}.o -L${LIB_DIR} ${MODULES} -Wl,-rpath,${LIB_DIR} ${link}
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT rc EQUAL 0)
    string(APPEND failures "${source}:\n${out}${err}\n")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "README.md's C++ blocks that do not build:\n${failures}")
endif()
list(LENGTH sources count)
message(STATUS "README.md's C++ blocks build (${count} files)")
