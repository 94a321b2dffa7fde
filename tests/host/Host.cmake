# End-to-end tests of the appcore host: they run the real program (under Wine
# for the Windows build) and read its JSON lines.
appcore_test_plugin(leaky_plugin SOURCE host/HostTestPlugin.cpp)
# Plug-ins that crash, abort, hang or throw in Dll_Startup, and while their
# library loads.
set(APPCORE_FAULT_PLUGINS)
foreach(fault crash abort hang throw)
  string(TOUPPER ${fault} FAULT)
  appcore_test_plugin(${fault}_startup_plugin SOURCE host/HostTestPlugin.cpp FAULT_${FAULT})
  appcore_test_plugin(${fault}_load_plugin SOURCE host/HostTestPlugin.cpp FAULT_${FAULT} AT_LOAD)
  list(APPEND APPCORE_FAULT_PLUGINS ${fault}_startup_plugin ${fault}_load_plugin)
endforeach()
# One that ends the process itself, as exit does, while it starts.
appcore_test_plugin(exit_startup_plugin SOURCE host/HostTestPlugin.cpp FAULT_EXIT)
list(APPEND APPCORE_FAULT_PLUGINS exit_startup_plugin)
# Two plug-ins whose starts ask for each other.
appcore_test_plugin(cycle_a SOURCE host/HostTestPlugin.cpp ASK_FOR="cycle_b")
appcore_test_plugin(cycle_b SOURCE host/HostTestPlugin.cpp ASK_FOR="cycle_a")

add_executable(host_tests host/HostTest.cpp)
target_include_directories(host_tests PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_definitions(host_tests PRIVATE APPCORE_EXE="$<TARGET_FILE_NAME:appcore>"
  PLUGIN_SUFFIX="${CMAKE_SHARED_MODULE_SUFFIX}")
target_link_libraries(host_tests PRIVATE appcore_platform appcore_json gtest_main)
add_dependencies(host_tests appcore AppCore leaky_plugin ${APPCORE_FAULT_PLUGINS} cycle_a cycle_b
  sample_greeter sample_chain sample_ticker)
gtest_discover_tests(host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120)
# The schema the records are validated against, where the tests find it
# under Wine too.
configure_file(${PROJECT_SOURCE_DIR}/docs/appcore-records.schema.json
  ${CMAKE_BINARY_DIR}/bin/appcore-records.schema.json COPYONLY)
