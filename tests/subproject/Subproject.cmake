# AppCore taken into another project's build with FetchContent: a plug-in
# and a host built with the package's targets and functions, and nothing
# else of AppCore's. Not in the sanitizer trees, whose flags the other
# project does not share.
if(NOT APPCORE_SANITIZE)
  set(args -DSOURCE=${PROJECT_SOURCE_DIR} -DWORK=${CMAKE_BINARY_DIR}/subproject)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND args -DTOOLCHAIN=${CMAKE_TOOLCHAIN_FILE} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR})
  endif()
  add_test(NAME Subproject.PluginAndHostWithAppCoreFetched
    COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_DIR}/RunSubproject.cmake)
  set_tests_properties(Subproject.PluginAndHostWithAppCoreFetched PROPERTIES TIMEOUT 600 ${APPCORE_WINE_FIXTURE})
endif()
