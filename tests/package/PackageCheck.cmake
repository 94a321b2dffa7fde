# Helpers of the package checks (cmake -P scripts).

# package_run(<output var> <command>...): the command's standard output;
# the check fails with all it printed unless it succeeds.
function(package_run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command}: ${rc}\n${stdout}${stderr}")
  endif()
  set(${out} "${stdout}" PARENT_SCOPE)
endfunction()

# package_make(<output var> <generator> <extension> [<count>]): makes the
# tree's packages with cpack into a fresh ${WORK} and gives the files it made;
# the check fails unless it made exactly <count> (one unless given).
function(package_make out generator extension)
  set(expected 1)
  if(ARGC GREATER 3)
    set(expected ${ARGV3})
  endif()
  file(REMOVE_RECURSE ${WORK})
  file(MAKE_DIRECTORY ${WORK})
  package_run(log ${CPACK} -G ${generator} -B ${WORK} --config ${TREE}/CPackConfig.cmake)
  file(GLOB made ${WORK}/*.${extension})
  list(LENGTH made count)
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "cpack made ${count} .${extension} files, not ${expected}: ${made}\n${log}")
  endif()
  set(${out} ${made} PARENT_SCOPE)
endfunction()

# package_expect(<what> <listing var> <path>...): every path is in the
# listing (a list of paths); the check fails naming all that are missing.
function(package_expect what listing)
  set(missing "")
  foreach(path IN LISTS ARGN)
    if(NOT path IN_LIST ${listing})
      list(APPEND missing "${path}")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing "\n  " missing)
    list(JOIN ${listing} "\n  " held)
    message(FATAL_ERROR "${what} lacks\n  ${missing}\nIt holds\n  ${held}")
  endif()
endfunction()

# package_headers(<output var> <prefix> [<header name to leave out>...]): the
# public headers of the source tree as the package holds them, under <prefix>,
# with the version header that the build makes.
function(package_headers out prefix)
  file(GLOB headers RELATIVE ${SOURCE}/include ${SOURCE}/include/*.h)
  list(APPEND headers IAppVersion.h)
  if(ARGN)
    list(REMOVE_ITEM headers ${ARGN})
  endif()
  list(TRANSFORM headers PREPEND "${prefix}")
  set(${out} ${headers} PARENT_SCOPE)
endfunction()
