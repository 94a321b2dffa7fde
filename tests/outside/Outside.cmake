# A plug-in and a host of their own, built against this tree once installed.
# Not in the sanitizer trees: an instrumented core cannot be loaded by the
# uninstrumented outside host.
if(NOT APPCORE_SANITIZE)
  set(args -DTREE=${CMAKE_BINARY_DIR} -DSOURCE=${CMAKE_CURRENT_LIST_DIR} -DWORK=${CMAKE_BINARY_DIR}/outside)
  if(CMAKE_CROSSCOMPILING)
    # The toolchain file as installed with the package, not this tree's.
    get_filename_component(toolchain ${CMAKE_TOOLCHAIN_FILE} NAME)
    list(APPEND args -DTOOLCHAIN=${toolchain} -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR}
      -DWINE=${APPCORE_WINE} -DWINESERVER=${APPCORE_WINESERVER})
  endif()
  add_test(NAME OutsideTree.PluginAndHostAgainstTheInstalledPackage
    COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_DIR}/RunOutside.cmake)
  set_tests_properties(OutsideTree.PluginAndHostAgainstTheInstalledPackage PROPERTIES TIMEOUT 300 ${APPCORE_WINE_FIXTURE})
endif()
