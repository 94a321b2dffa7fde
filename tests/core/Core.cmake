# The core object: its binary contract, its own services and its registry,
# through the module; its lock order and registry from within (core/); and
# foreign code calling back into it on several threads at once, where each
# wait ends or is refused (the lock hierarchy of core/Lock.h).
add_executable(core_tests
  support/CoreModule.cpp
  core/AbiTest.cpp
  core/CoreTest.cpp
  core/LockTest.cpp
  core/NoDeadlockTest.cpp
  core/OpenTableTest.cpp
  core/RegistryTest.cpp)
target_sources(core_tests PRIVATE ${PROJECT_SOURCE_DIR}/core/InterfaceMap.cpp)
target_include_directories(core_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(core_tests PRIVATE appcore_testkit appcore_host appcore_internal gtest_main)
add_dependencies(core_tests AppCore ${APPCORE_TEST_PLUGINS})
gtest_discover_tests(core_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
