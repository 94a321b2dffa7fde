# The Linux message-loop library, through its public header alone.
add_executable(apploop_tests loop/AppLoopTest.cpp)
target_link_libraries(apploop_tests PRIVATE AppLoop gtest_main)
gtest_discover_tests(apploop_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
