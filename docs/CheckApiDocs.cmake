# Runs Doxygen for the API reference (cmake -P).
#   MODE=reference     the reference: no warning at all, and a page for each
#                      of HEADERS (comma-separated names) under OUTPUT/html
#   MODE=undocumented  the same settings with a header of one documented and
#                      one undocumented function added (written to WORK):
#                      Doxygen must fail, naming the undocumented one only
# DOXYGEN is the program, DOXYFILE the reference's configuration.

function(run_doxygen doxyfile)
  execute_process(COMMAND ${DOXYGEN} ${doxyfile}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(rc "${rc}" PARENT_SCOPE)
  set(log "${out}${err}" PARENT_SCOPE)
endfunction()

if(MODE STREQUAL "reference")
  # Apart from the build's own reference, which may be being installed.
  file(REMOVE_RECURSE ${OUTPUT})
  file(WRITE ${OUTPUT}/Doxyfile "@INCLUDE = ${DOXYFILE}\nOUTPUT_DIRECTORY = ${OUTPUT}\n")
  run_doxygen(${OUTPUT}/Doxyfile)
  if(NOT rc EQUAL 0 OR log MATCHES "(warning|error):")
    message(FATAL_ERROR "Doxygen ended with ${rc}; fix every warning:\n${log}")
  endif()
  string(REPLACE "," ";" headers "${HEADERS}")
  set(missing "")
  foreach(header IN LISTS headers)
    # Doxygen's file name for a page: '.' becomes "_8", '_' becomes "__".
    string(REPLACE "_" "__" page "${header}")
    string(REPLACE "." "_8" page "${page}")
    if(NOT EXISTS ${OUTPUT}/html/${page}.html)
      list(APPEND missing "${header} (${page}.html)")
    endif()
  endforeach()
  if(missing OR NOT EXISTS ${OUTPUT}/html/index.html)
    message(FATAL_ERROR "The reference has no page for: ${missing}")
  endif()
  message(STATUS "API reference: ${OUTPUT}/html/index.html")
elseif(MODE STREQUAL "undocumented")
  file(REMOVE_RECURSE ${WORK})
  file(WRITE ${WORK}/Probe.h [=[
/// @file
/// A public header whose second function lacks its documentation.

/// Documented.
int ProbeWithDocs();
int ProbeWithout();
]=])
  file(WRITE ${WORK}/Doxyfile "@INCLUDE = ${DOXYFILE}\nINPUT += ${WORK}/Probe.h\nOUTPUT_DIRECTORY = ${WORK}/out\n")
  run_doxygen(${WORK}/Doxyfile)
  if(rc EQUAL 0)
    message(FATAL_ERROR "Doxygen passed a header with an undocumented function:\n${log}")
  endif()
  if(NOT log MATCHES "ProbeWithout" OR log MATCHES "ProbeWithDocs")
    message(FATAL_ERROR "Doxygen failed, but not for the undocumented function alone:\n${log}")
  endif()
else()
  message(FATAL_ERROR "unknown MODE '${MODE}'")
endif()
