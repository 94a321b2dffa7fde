# The host library on its own, with the core module and the test plug-ins.
add_executable(host_library_tests support/CoreModule.cpp host/HostLibraryTest.cpp)
target_include_directories(host_library_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(host_library_tests PRIVATE appcore_host appcore_platform gtest_main)
add_dependencies(host_library_tests AppCore tp_silent tp_registers tp_nostartup hard_throws)
gtest_discover_tests(host_library_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})

if(NOT WIN32)
  # The dynamic symbol tables of the core and the loop library.
  add_test(NAME ElfExports COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DCORE=$<TARGET_FILE:AppCore>
    -DLOOP=$<TARGET_FILE:AppLoop> -DAPPLOOP_H=${PROJECT_SOURCE_DIR}/loop/include/AppLoop.h
    -P ${CMAKE_CURRENT_SOURCE_DIR}/support/CheckElfExports.cmake)
  # The core leaves the process at its unload: in a host that only dlopens
  # it, and in one that links libAppLoop and runs its loop.
  foreach(kind dlopen loop)
    add_executable(core_unload_host_${kind} host/CoreUnloadHost.cpp)
    target_include_directories(core_unload_host_${kind} PRIVATE ${APPCORE_TEST_INCLUDE})
    target_link_libraries(core_unload_host_${kind} PRIVATE AppCore::headers ${CMAKE_DL_LIBS})
    add_dependencies(core_unload_host_${kind} AppCore tp_A_chain tp_C tp_silent)
    add_test(NAME CoreUnload.${kind} COMMAND core_unload_host_${kind})
    set_tests_properties(CoreUnload.${kind} PROPERTIES TIMEOUT 120)
  endforeach()
  target_link_libraries(core_unload_host_loop PRIVATE AppLoop)
  target_compile_definitions(core_unload_host_loop PRIVATE CORE_HOST_RUNS_LOOP)
endif()
