# The packages that cmake/Package.cmake describes, made by cpack from this
# tree and checked: the Debian packages natively, with lintian, the zip of the SDK in each
# Windows tree. Each check works in a scratch folder of its own in the tree.
if(APPCORE_SANITIZE)
  return()
endif()
if(WIN32)
  add_test(NAME Package.zip
    COMMAND ${CMAKE_COMMAND} -DTREE=${CMAKE_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
      -DARCH=${APPCORE_WINDOWS_ARCH} -DOBJDUMP=${CMAKE_OBJDUMP} -DCPACK=${CMAKE_CPACK_COMMAND}
      -DWORK=${CMAKE_BINARY_DIR}/package-check -P ${CMAKE_CURRENT_LIST_DIR}/CheckZip.cmake)
  set_tests_properties(Package.zip PROPERTIES TIMEOUT 180)
else()
  find_program(APPCORE_LINTIAN lintian REQUIRED)
  add_test(NAME Package.deb
    COMMAND ${CMAKE_COMMAND} -DTREE=${CMAKE_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR} -DVERSION=${PROJECT_VERSION}
      -DCPACK=${CMAKE_CPACK_COMMAND} -DLINTIAN=${APPCORE_LINTIAN} -DWORK=${CMAKE_BINARY_DIR}/package-check
      -P ${CMAKE_CURRENT_LIST_DIR}/CheckDeb.cmake)
  set_tests_properties(Package.deb PROPERTIES TIMEOUT 180)
endif()
