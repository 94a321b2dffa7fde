# The catalogue and the plug-in manager through the core module, with the
# test plug-ins of fixtures/plugins; a plug-in that imports a library beside
# itself.
add_executable(plugin_tests
  support/CoreModule.cpp
  plugins/ExitTest.cpp
  plugins/PluginDepsTest.cpp
  plugins/PluginLstTest.cpp
  plugins/PluginMagrTest.cpp)
target_include_directories(plugin_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_compile_definitions(plugin_tests PRIVATE DEPS_PLUGIN_FILE="$<TARGET_FILE_NAME:deps_plugin>"
  DEPS_HELPER_FILE="$<TARGET_FILE_NAME:deps_helper>")
if(WIN32)
  target_compile_definitions(plugin_tests PRIVATE DEPS_HOST_PLUGIN_FILE="$<TARGET_FILE_NAME:deps_host_plugin>"
    HOST_HELPER_FILE="$<TARGET_FILE_NAME:host_helper>")
endif()
target_link_libraries(plugin_tests PRIVATE appcore_host appcore_platform gtest_main)
add_dependencies(plugin_tests AppCore ${APPCORE_TEST_PLUGINS})
if(NOT WIN32)
  # Paths that the file system cannot spell, with the program that loads the
  # core beside itself from a folder whose name is not UTF-8.
  target_sources(plugin_tests PRIVATE plugins/PluginPathTest.cpp)
  add_executable(beside_program host/BesideProgram.cpp)
  target_link_libraries(beside_program PRIVATE appcore_host)
  add_dependencies(plugin_tests beside_program)
endif()
gtest_discover_tests(plugin_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
