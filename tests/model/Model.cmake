# The model of the contract and its runner: random programs run against the
# real core and the model, their traces compared.

# The scripted plug-in, under three file names.
foreach(file a b c)
  appcore_test_plugin(mp_${file} SOURCE model/ScriptPlugin.cpp)
endforeach()

add_library(model_runner STATIC
  model/ContractModel.cpp
  model/Interpreter.cpp
  model/Program.cpp
  model/RealCore.cpp
  model/Runner.cpp
  model/World.cpp)
target_include_directories(model_runner PUBLIC ${APPCORE_TEST_INCLUDE})
target_link_libraries(model_runner PUBLIC appcore_host appcore_platform)

# Core modules with one deliberate fault each, behind a test-only switch,
# built only here: the runner must tell each from the model.
# The order of the levels reversed; event 0 given twice; what a plug-in
# left behind swept when one spelling of its file goes while another is
# still loaded.
appcore_core_module(AppCore_fault_levels DEFINITIONS APPCORE_TEST_FAULT_LEVELS_REVERSED)
appcore_core_module(AppCore_fault_event0 DEFINITIONS APPCORE_TEST_FAULT_EVENT0_TWICE)
appcore_core_module(AppCore_fault_sweep DEFINITIONS APPCORE_TEST_FAULT_SWEEP_ANY_SPELLING)
set(model_faults "{\"AppCore_fault_levels\"}, {\"AppCore_fault_event0\"}, {\"AppCore_fault_sweep\"}")

# Seeds of the normal run, in blocks of 20, one test each: fewer where a
# module's load costs more.
if(WIN32 OR APPCORE_SANITIZE)
  set(model_blocks 5)
else()
  set(model_blocks 10)
endif()
add_executable(model_tests model/ModelTest.cpp)
target_link_libraries(model_tests PRIVATE model_runner gtest_main)
target_compile_definitions(model_tests PRIVATE MODEL_SEED_BLOCKS=${model_blocks} "MODEL_FAULTS=${model_faults}")
add_dependencies(model_tests AppCore AppCore_fault_levels AppCore_fault_event0 AppCore_fault_sweep mp_a mp_b mp_c
  tp_nostartup)
gtest_discover_tests(model_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 300 ${APPCORE_WINE_FIXTURE})

# Longer runs: `ctest -L model-long` (left out of the presets' runs) for
# APPCORE_MODEL_SECONDS, or build/<tree>/bin/model_run --seconds N.
set(APPCORE_MODEL_SECONDS 600 CACHE STRING "Time budget of the model-long test, in seconds")
add_executable(model_run model/ModelRun.cpp)
target_link_libraries(model_run PRIVATE model_runner)
add_dependencies(model_run AppCore mp_a mp_b mp_c tp_nostartup)
add_test(NAME ModelLong COMMAND model_run --isolate --seconds ${APPCORE_MODEL_SECONDS}
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set_tests_properties(ModelLong PROPERTIES LABELS model-long TIMEOUT 0 ${APPCORE_WINE_FIXTURE})

# libFuzzer over the same choices, where the compiler is clang (the fuzz
# preset; ./build.sh fuzz builds it when clang++ is installed).
if(NOT WIN32 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Coverage of the generator, the interpreter and the model steers the
  # fuzzer: the model's branches mirror the core's.
  target_compile_options(model_runner PRIVATE -fsanitize=fuzzer-no-link)
  add_executable(model_fuzz model/ModelFuzz.cpp)
  target_compile_options(model_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_options(model_fuzz PRIVATE -fsanitize=fuzzer)
  target_link_libraries(model_fuzz PRIVATE model_runner)
  add_dependencies(model_fuzz AppCore mp_a mp_b mp_c tp_nostartup)
endif()
