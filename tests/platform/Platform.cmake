# The platform layer's facilities, through their interface headers.
add_executable(platform_tests platform/ThreadSlotTest.cpp platform/TableMemoryTest.cpp)
target_link_libraries(platform_tests PRIVATE appcore_platform gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})

if(NOT WIN32)
  # A plug-in's file replaced while it loads; its own program, since it puts
  # a dlopen of its own in front of the system's.
  add_executable(replaced_file_tests platform/ReplacedFileTest.cpp)
  target_link_libraries(replaced_file_tests PRIVATE appcore_platform gtest_main)
  add_dependencies(replaced_file_tests tp_silent tp_registers)
  gtest_discover_tests(replaced_file_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120)
endif()
