# The platform layer's facilities, through their interface headers.
add_executable(platform_tests platform/ThreadSlotTest.cpp platform/TableMemoryTest.cpp)
target_link_libraries(platform_tests PRIVATE appcore_platform gtest_main)
gtest_discover_tests(platform_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
