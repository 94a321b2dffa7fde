# Hardening tests: bad input, stress and allocation faults on every platform;
# on Linux also the module reloaded a thousand times.
appcore_test_plugin(hard_plugin SOURCE hardening/HardPlugin.cpp HARD_STARTS)
appcore_test_plugin(hard_noexports SOURCE hardening/HardPlugin.cpp HARD_NO_STARTUP)
appcore_test_plugin(hard_throws SOURCE hardening/HardPlugin.cpp HARD_THROWS)
foreach(k 0 1 2)
  appcore_test_plugin(sp_${k} SOURCE hardening/StressPlugin.cpp STRESS_NAME=IAPP_TEXT\(\"sp_${k}\"\))
endforeach()

function(appcore_hard_tests name)
  add_executable(${name} support/CoreModule.cpp ${ARGN})
  target_include_directories(${name} PRIVATE ${APPCORE_TEST_INCLUDE})
  target_link_libraries(${name} PRIVATE appcore_host appcore_platform gtest_main)
  add_dependencies(${name} AppCore hard_plugin hard_noexports hard_throws sp_0 sp_1 sp_2)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 300 ${APPCORE_WINE_FIXTURE})
endfunction()

set(APPCORE_HARD_SOURCES hardening/BadInputTest.cpp hardening/StressTest.cpp hardening/CallbackStressTest.cpp)
if(NOT WIN32)
  list(APPEND APPCORE_HARD_SOURCES hardening/ReloadTest.cpp)
endif()
appcore_hard_tests(hardening_tests ${APPCORE_HARD_SOURCES})
# Damaged plug-in files; on Linux with mutants loaded in child processes.
if(WIN32)
  appcore_hard_tests(damaged_file_tests hardening/DamagedFileTest.cpp)
  # The bare loader in a child process, for what a damaged file does to it.
  add_dependencies(damaged_file_tests bare_load)
else()
  appcore_hard_tests(damaged_file_tests hardening/DamagedFileTest.cpp support/BareLoad.cpp)
  # The corpus's files are mutated too, and a plug-in with a library of its own.
  target_compile_definitions(damaged_file_tests PRIVATE APPCORE_ELF_CORPUS="${APPCORE_ELF_CORPUS_DIR}")
  add_dependencies(damaged_file_tests elf_corpus deps_plugin)
endif()

# The allocation faults. On Linux the test program's allocator serves the
# core module too; on Windows each module has its own, so the failing one
# goes into a variant of the core module.
if(WIN32)
  appcore_core_module(AppCoreFaults hardening/FaultAllocator.cpp)
  target_include_directories(AppCoreFaults PRIVATE ${APPCORE_TEST_INCLUDE})
  appcore_hard_tests(fault_tests hardening/FaultTest.cpp)
  add_dependencies(fault_tests AppCoreFaults)
else()
  # Its own binary: it replaces the global allocator.
  appcore_hard_tests(fault_tests hardening/FaultTest.cpp hardening/FaultAllocator.cpp)
endif()
# It reaches into the posted-work records of events/.
target_link_libraries(fault_tests PRIVATE appcore_internal)
