# The plug-in test kit, with a plug-in of its own
# (fixtures/plugins/KitPlugin.cpp) and one that leaves what it registered
# behind.
add_executable(testkit_tests testkit/TestKitTest.cpp)
target_link_libraries(testkit_tests PRIVATE appcore_testkit appcore_platform gtest_main)
add_dependencies(testkit_tests AppCore tp_kit leaky_plugin)
gtest_discover_tests(testkit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
