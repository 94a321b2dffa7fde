# Checks the dynamic symbol tables of the Linux libraries with NM (nm -D):
# libAppCore.so defines exactly Instance_CreateIAppCore and
# Instance_DestroyIAppCore, and libAppLoop.so exactly the AppLoop_ functions
# that APPLOOP_H (AppLoop.h) declares, each under its plain name. Anything
# more, such as a standard-library template instance, would let other modules
# bind to the library and keep it loaded after its dlclose.
#   -DNM=<nm> -DCORE=<libAppCore.so> -DLOOP=<libAppLoop.so> -DAPPLOOP_H=<AppLoop.h>
cmake_minimum_required(VERSION 3.19)

# The names of the symbols that file defines in its dynamic symbol table.
function(defined file out)
  execute_process(COMMAND ${NM} -D --defined-only --format=posix ${file}
    OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NM} -D ${file} failed: ${err}")
  endif()
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "^[^ ]+" name "${line}")
    list(APPEND names "${name}")
  endforeach()
  list(SORT names)
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

function(expect file expected)
  defined(${file} names)
  get_filename_component(shown ${file} NAME)
  if(NOT names STREQUAL expected)
    set(extra ${names})
    set(missing ${expected})
    if(expected)
      list(REMOVE_ITEM extra ${expected})
    endif()
    if(names)
      list(REMOVE_ITEM missing ${names})
    endif()
    message(FATAL_ERROR "${shown} defines [${extra}] beyond its API and lacks [${missing}]")
  endif()
  list(LENGTH names count)
  message(STATUS "${shown} defines exactly its ${count} functions")
endfunction()

expect(${CORE} "Instance_CreateIAppCore;Instance_DestroyIAppCore")

file(READ ${APPLOOP_H} header)
string(REGEX MATCHALL "APPLOOP_API[^;(]*[ *](AppLoop_[A-Za-z0-9_]+)[ ]*\\(" declarations "${header}")
set(api "")
foreach(declaration IN LISTS declarations)
  string(REGEX MATCH "AppLoop_[A-Za-z0-9_]+[ ]*\\($" name "${declaration}")
  string(REGEX REPLACE "[ ]*\\($" "" name "${name}")
  list(APPEND api ${name})
endforeach()
list(LENGTH api count)
if(count LESS 10)
  message(FATAL_ERROR "read only ${count} AppLoop_ declarations from ${APPLOOP_H}")
endif()
list(SORT api)
expect(${LOOP} "${api}")
