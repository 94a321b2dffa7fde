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

# A build for the other system turns the package away and says how to build
# for its own: a Linux project against this Windows package, a Windows one
# (the x64 toolchain) against this Linux package.
set(args -DTREE=${CMAKE_BINARY_DIR} -DWORK=${CMAKE_BINARY_DIR}/system-check)
if(WIN32)
  if(APPCORE_WINDOWS_ARCH STREQUAL "x64")
    set(toolchain mingw-w64.cmake)
  else()
    set(toolchain mingw-w64-i686.cmake)
  endif()
  list(APPEND args "-DEXPECT=built for Windows ${APPCORE_WINDOWS_ARCH}: configure with -DCMAKE_TOOLCHAIN_FILE=@PREFIX@/lib/cmake/AppCore-windows-${APPCORE_WINDOWS_ARCH}/${toolchain}")
else()
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  list(APPEND args -DTOOLCHAIN=${PROJECT_SOURCE_DIR}/cmake/mingw-w64.cmake
    "-DEXPECT=built for ${CMAKE_SYSTEM_NAME} (${bits}-bit): configure without a toolchain file")
endif()
add_test(NAME Package.OtherSystemTurnedAway COMMAND ${CMAKE_COMMAND} ${args} -P ${CMAKE_CURRENT_LIST_DIR}/CheckSystem.cmake)
set_tests_properties(Package.OtherSystemTurnedAway PROPERTIES TIMEOUT 180)
