# The test plug-ins: variants of TestPlugin.cpp, named after what they do.
appcore_test_plugin(tp_registers PLUGIN_REGISTERS)
appcore_test_plugin(tp_silent)
appcore_test_plugin(tp_fails PLUGIN_STARTUP_RESULT=1)
appcore_test_plugin(tp_nostartup PLUGIN_NO_STARTUP)
appcore_test_plugin(tp_noshutdown PLUGIN_NO_SHUTDOWN)
appcore_test_plugin(tp_listens PLUGIN_LISTENS=3)
appcore_test_plugin(tp_selfquery PLUGIN_QUERIES_SELF PLUGIN_REGISTERS)
# Shutdown order: paths that differ only in the letter after "tp_"; the
# chain sorts before them all.
appcore_test_plugin(tp_A_chain PLUGIN_CHAINS)
appcore_test_plugin(tp_a)
appcore_test_plugin(tp_b)
appcore_test_plugin(tp_C)
# Threads: workers joined by the entry points; two plug-ins that need each
# other while they start.
appcore_test_plugin(tp_worker PLUGIN_REGISTERS PLUGIN_JOINS_WORKER)
appcore_test_plugin(tp_cycle_a PLUGIN_REGISTERS PLUGIN_NEEDS)
appcore_test_plugin(tp_cycle_b PLUGIN_REGISTERS PLUGIN_NEEDS)
# Keeps the services it got and uses them in Dll_Shutdown, with a listener
# and a worker that posts until Dll_Shutdown stops it.
appcore_test_plugin(tp_tidy PLUGIN_LISTENS=1 PLUGIN_KEEPS_SERVICES PLUGIN_POSTS)
# Leave their interface and listener behind, after a start that worked and
# after one that failed.
appcore_test_plugin(tp_leaky PLUGIN_REGISTERS PLUGIN_LISTENS=4 PLUGIN_LEAKS PLUGIN_FAILS_ON_REQUEST)
appcore_test_plugin(tp_leaky_fails PLUGIN_REGISTERS PLUGIN_LISTENS=4 PLUGIN_LEAKS PLUGIN_STARTUP_RESULT=1)
# Unloads itself from its own listener and its own completion callback.
appcore_test_plugin(tp_selfunload PLUGIN_UNLOADS_ITSELF)
# The same, leaving its interface behind, so that its unload announces it.
appcore_test_plugin(tp_selfunload_leaky PLUGIN_UNLOADS_ITSELF PLUGIN_REGISTERS PLUGIN_LEAKS)
# Calls into the core from a method the host calls; fires from a worker of
# its own; ends the process while it starts.
appcore_test_plugin(tp_firing PLUGIN_FIRES_FROM_METHOD)
appcore_test_plugin(tp_fires PLUGIN_FIRES)
appcore_test_plugin(tp_exits PLUGIN_EXITS)
# The test kit's plug-in.
appcore_test_plugin(tp_kit SOURCE plugins/KitPlugin.cpp)
# A plug-in that imports a library of its own, both in a folder of their own
# (bin/deps_plugins), which is neither the tests' folder nor the current one.
set(APPCORE_DEPS_DIR ${CMAKE_BINARY_DIR}/bin/deps_plugins)
add_library(deps_helper SHARED plugins/DepsHelper.cpp)
appcore_test_plugin(deps_plugin SOURCE plugins/DepsPlugin.cpp)
target_link_libraries(deps_plugin PRIVATE deps_helper)
set_target_properties(deps_helper PROPERTIES PREFIX "" IMPORT_PREFIX "")
foreach(target deps_helper deps_plugin)
  set_target_properties(${target} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${APPCORE_DEPS_DIR} RUNTIME_OUTPUT_DIRECTORY ${APPCORE_DEPS_DIR})
endforeach()
if(WIN32)
  # The plug-in that imports a library beside itself and one beside the host
  # (bin, the tests' folder): it loads only where a search that looks beside
  # the plug-in keeps the host's folder too.
  add_library(host_helper SHARED plugins/HostHelper.cpp)
  set_target_properties(host_helper PROPERTIES PREFIX "" IMPORT_PREFIX "")
  appcore_test_plugin(deps_host_plugin SOURCE plugins/DepsPlugin.cpp DEPS_USES_HOST_HELPER)
  target_link_libraries(deps_host_plugin PRIVATE deps_helper host_helper)
  set_target_properties(deps_host_plugin PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${APPCORE_DEPS_DIR} RUNTIME_OUTPUT_DIRECTORY ${APPCORE_DEPS_DIR})
else()
  # appcore_add_plugin's run path of $ORIGIN, and nothing else: in the build
  # tree CMake would add the helper's folder as an absolute path, which would
  # find the helper even for a copy of the plug-in without it.
  set_target_properties(deps_plugin PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  # The same plug-in built without appcore_add_plugin and without any run
  # path, beside the helper that its loader then does not find.
  add_library(deps_plugin_norpath MODULE plugins/DepsPlugin.cpp)
  target_include_directories(deps_plugin_norpath PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(deps_plugin_norpath PRIVATE AppCore::headers deps_helper)
  set_target_properties(deps_plugin_norpath PROPERTIES PREFIX "" INSTALL_RPATH "" SKIP_BUILD_RPATH ON
    LIBRARY_OUTPUT_DIRECTORY ${APPCORE_DEPS_DIR})
endif()
