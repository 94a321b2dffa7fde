# End-to-end tests of the appcore host: they run the real program (under Wine
# for the Windows build) and read its JSON lines.
appcore_test_plugin(leaky_plugin SOURCE host/HostTestPlugin.cpp)
appcore_test_plugin(throwing_plugin SOURCE host/HostTestPlugin.cpp THROW_IN_STARTUP)

add_executable(host_tests host/HostTest.cpp)
target_include_directories(host_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(host_tests PRIVATE APPCORE_EXE="$<TARGET_FILE_NAME:appcore>"
  PLUGIN_SUFFIX="${CMAKE_SHARED_MODULE_SUFFIX}")
target_link_libraries(host_tests PRIVATE appcore_platform appcore_json gtest_main)
add_dependencies(host_tests appcore AppCore leaky_plugin throwing_plugin
  sample_greeter sample_chain sample_ticker)
gtest_discover_tests(host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120)
