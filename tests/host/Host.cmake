# The host library on its own, with the core module and the test plug-ins.
add_executable(host_library_tests support/CoreModule.cpp host/HostLibraryTest.cpp)
target_include_directories(host_library_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(host_library_tests PRIVATE appcore_host appcore_platform gtest_main)
add_dependencies(host_library_tests AppCore tp_silent tp_registers tp_nostartup hard_throws)
gtest_discover_tests(host_library_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
