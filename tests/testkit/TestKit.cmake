# The plug-in test kit, with a plug-in of its own
# (fixtures/plugins/KitPlugin.cpp) and one that leaves what it registered
# behind.
add_executable(testkit_tests testkit/TestKitTest.cpp)
target_link_libraries(testkit_tests PRIVATE appcore_testkit appcore_platform gtest_main)
add_dependencies(testkit_tests AppCore tp_kit leaky_plugin)
gtest_discover_tests(testkit_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
# Reload's plug-ins: one that cleans up after itself, and two that leak.
appcore_test_plugin(reload_clean SOURCE testkit/ReloadPlugin.cpp)
appcore_test_plugin(reload_leaks_memory SOURCE testkit/ReloadPlugin.cpp LEAK_MEMORY)
appcore_test_plugin(reload_leaks_handle SOURCE testkit/ReloadPlugin.cpp LEAK_HANDLE)
add_dependencies(testkit_tests reload_clean reload_leaks_memory reload_leaks_handle)
