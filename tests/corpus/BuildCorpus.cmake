# Builds the corpus project (CMakeLists.txt here) in its shared tree, one
# caller at a time: the native and the sanitizer trees all call it.
#   cmake -DSOURCE=<this folder> -DROOT=<source tree> -DBINARY=<corpus tree> -P BuildCorpus.cmake
file(MAKE_DIRECTORY ${BINARY})
file(LOCK ${BINARY}/.lock GUARD PROCESS TIMEOUT 1800)
if(NOT EXISTS ${BINARY}/CMakeCache.txt)
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -DAPPCORE_SOURCE_DIR=${ROOT}
    OUTPUT_QUIET RESULT_VARIABLE status)
  if(status)
    message(FATAL_ERROR "the corpus of plug-ins cannot be configured")
  endif()
endif()
# As many jobs as CMAKE_BUILD_PARALLEL_LEVEL says, or two; the caller's make
# has no job server to share with a command of a custom target.
set(ENV{MAKEFLAGS} "")
set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
if(NOT jobs)
  set(jobs 2)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --parallel ${jobs} RESULT_VARIABLE status)
if(status)
  message(FATAL_ERROR "the corpus of plug-ins does not build")
endif()
