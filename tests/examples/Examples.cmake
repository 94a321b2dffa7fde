# The samples as their users meet them: the sample plug-ins in the real core,
# tried with the test kit as their authors would, and the sample host run as
# a user runs it, its posted event arriving through the message loop (it
# exits with 1 when not).
add_executable(sample_tests examples/SamplesTest.cpp)
target_include_directories(sample_tests PRIVATE ${PROJECT_SOURCE_DIR}/examples)
target_link_libraries(sample_tests PRIVATE appcore_testkit gtest_main)
add_dependencies(sample_tests AppCore sample_greeter sample_chain sample_ticker)
gtest_discover_tests(sample_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})

set(sample_runner "")
if(WIN32)
  set(sample_runner ${CMAKE_CROSSCOMPILING_EMULATOR})
endif()
add_test(NAME SampleHost COMMAND ${sample_runner} $<TARGET_FILE:sample_host>
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(SampleHost PROPERTIES TIMEOUT 60 FAIL_REGULAR_EXPRESSION "post was refused|not delivered"
  ${APPCORE_WINE_FIXTURE})
