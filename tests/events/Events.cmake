# The event manager through the core module, and its look-up by address on
# one of its own; the posted-event queue on a fake platform, and end to end
# through the core module's real window and the platform's message loop.
add_executable(event_tests
  support/CoreModule.cpp
  events/EventMagrExitTest.cpp
  events/EventMagrTest.cpp
  events/EventMagrWithinTest.cpp
  ${PROJECT_SOURCE_DIR}/events/EventMagr.cpp
  events/EventWndTest.cpp
  events/PostFifoTest.cpp
  events/PostedEventTest.cpp)
target_include_directories(event_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(event_tests PRIVATE appcore_host appcore_internal gtest_main)
add_dependencies(event_tests AppCore)
gtest_discover_tests(event_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
