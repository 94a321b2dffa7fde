# End-to-end tests of the appcore host: they run the real program (under Wine
# for the Windows build) and read its JSON lines.
appcore_test_plugin(leaky_plugin SOURCE tool/HostTestPlugin.cpp)
# Plug-ins that crash, abort, hang or throw in Dll_Startup, and while their
# library loads.
set(APPCORE_FAULT_PLUGINS)
foreach(fault crash abort hang throw)
  string(TOUPPER ${fault} FAULT)
  appcore_test_plugin(${fault}_startup_plugin SOURCE tool/HostTestPlugin.cpp FAULT_${FAULT})
  appcore_test_plugin(${fault}_load_plugin SOURCE tool/HostTestPlugin.cpp FAULT_${FAULT} AT_LOAD)
  list(APPEND APPCORE_FAULT_PLUGINS ${fault}_startup_plugin ${fault}_load_plugin)
endforeach()
# One that ends the process itself, as exit does, while it starts.
appcore_test_plugin(exit_startup_plugin SOURCE tool/HostTestPlugin.cpp FAULT_EXIT)
list(APPEND APPCORE_FAULT_PLUGINS exit_startup_plugin)
# Two plug-ins whose starts ask for each other.
appcore_test_plugin(cycle_a SOURCE tool/HostTestPlugin.cpp ASK_FOR="cycle_b")
appcore_test_plugin(cycle_b SOURCE tool/HostTestPlugin.cpp ASK_FOR="cycle_a")

add_executable(host_tests tool/HostTest.cpp tool/ModuleHeaderTest.cpp tool/WatchTest.cpp tool/LiveProcess.cpp
  ${PROJECT_SOURCE_DIR}/tools/appcore/ModuleHeader.cpp ${PROJECT_SOURCE_DIR}/tools/appcore/DebugDirectory.cpp)
target_include_directories(host_tests PRIVATE ${PROJECT_SOURCE_DIR}/tools/appcore ${APPCORE_TEST_INCLUDE})
target_compile_definitions(host_tests PRIVATE APPCORE_EXE="$<TARGET_FILE_NAME:appcore>"
  PLUGIN_SUFFIX="${CMAKE_SHARED_MODULE_SUFFIX}" DEPS_PLUGIN_FILE="$<TARGET_FILE_NAME:deps_plugin>"
  DEPS_HELPER_FILE="$<TARGET_FILE_NAME:deps_helper>")
target_link_libraries(host_tests PRIVATE appcore_host appcore_platform appcore_json gtest_main)
add_dependencies(host_tests appcore AppCore leaky_plugin ${APPCORE_FAULT_PLUGINS} cycle_a cycle_b deps_plugin
  sample_greeter sample_chain sample_ticker)
if(WIN32)
  # The version resources, read back through version.dll.
  target_sources(host_tests PRIVATE tool/VersionResourceTest.cpp)
  target_compile_definitions(host_tests PRIVATE APPCORE_EXE_W=L"$<TARGET_FILE_NAME:appcore>")
  target_link_libraries(host_tests PRIVATE version)
  target_compile_definitions(host_tests PRIVATE DEPS_HOST_PLUGIN_FILE="$<TARGET_FILE_NAME:deps_host_plugin>"
    HOST_HELPER_FILE="$<TARGET_FILE_NAME:host_helper>")
  add_dependencies(host_tests deps_host_plugin)
else()
  add_dependencies(host_tests deps_plugin_norpath)
endif()
gtest_discover_tests(host_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
# The schema the records are validated against, where the tests find it
# under Wine too.
configure_file(${PROJECT_SOURCE_DIR}/docs/appcore-records.schema.json
  ${CMAKE_BINARY_DIR}/bin/appcore-records.schema.json COPYONLY)

# A sample plug-in built for the other Windows architecture, by the other
# compiler, for appcore to name as such. Without that compiler the test that
# uses it says it was skipped.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(other_arch x86)
    set(other_triple i686-w64-mingw32)
  else()
    set(other_arch x64)
    set(other_triple x86_64-w64-mingw32)
  endif()
  set(foreign sample_greeter_${other_arch}.dll)
  target_compile_definitions(host_tests PRIVATE OTHER_ARCH="${other_arch}" OTHER_ARCH_PLUGIN="${foreign}")
  find_program(APPCORE_OTHER_CXX ${other_triple}-g++-posix)
  file(GLOB APPCORE_PUBLIC_HEADERS ${PROJECT_SOURCE_DIR}/include/*.h)
  if(APPCORE_OTHER_CXX)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/bin/${foreign}
      COMMAND ${APPCORE_OTHER_CXX} -std=c++17 -O1 -shared -static
        -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_SOURCE_DIR}/examples
        ${PROJECT_SOURCE_DIR}/examples/sample_greeter.cpp -o ${CMAKE_BINARY_DIR}/bin/${foreign}
      DEPENDS ${PROJECT_SOURCE_DIR}/examples/sample_greeter.cpp ${PROJECT_SOURCE_DIR}/examples/SampleInterfaces.h
        ${APPCORE_PUBLIC_HEADERS}
      COMMENT "Building ${foreign} for Windows ${other_arch}" VERBATIM)
    add_custom_target(foreign_plugin DEPENDS ${CMAKE_BINARY_DIR}/bin/${foreign})
    add_dependencies(host_tests foreign_plugin)
  endif()
endif()

# The bash completion offers what the tool's help lists.
if(NOT WIN32)
  add_test(NAME Completion.MatchesTheHelp
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/CheckCompletion.sh $<TARGET_FILE:appcore>
      ${PROJECT_SOURCE_DIR}/tools/appcore/appcore-completion.bash)
endif()
# The manual page names every command, and its examples run.
if(NOT WIN32 AND TARGET appcore_man)
  add_test(NAME ManPage.NamesEveryCommandAndItsExamplesRun
    COMMAND ${CMAKE_COMMAND} -DAPPCORE=$<TARGET_FILE:appcore> -DPAGE=${CMAKE_BINARY_DIR}/man/appcore.1.gz
      -DMANUAL=${PROJECT_SOURCE_DIR}/docs/appcore.md -DMANPAGE_DIR=${PROJECT_SOURCE_DIR}/tools/appcore
      -P ${CMAKE_CURRENT_LIST_DIR}/CheckManPage.cmake)
  set_tests_properties(ManPage.NamesEveryCommandAndItsExamplesRun PROPERTIES TIMEOUT 120)
endif()

# The versions of one plug-in that the watch tests write over each other,
# and a plug-in whose start asks for it.
set(APPCORE_WATCH_PLUGINS)
foreach(v 1 2 3 4)
  set(fault)
  if(v EQUAL 3)
    set(fault START_FAILS)
  elseif(v EQUAL 4)
    set(fault START_CRASHES)
  endif()
  appcore_test_plugin(watched_v${v} SOURCE tool/WatchTestPlugin.cpp VERSION=${v} ${fault})
  list(APPEND APPCORE_WATCH_PLUGINS watched_v${v})
endforeach()
appcore_test_plugin(watched_user SOURCE tool/WatchTestPlugin.cpp VERSION=1 USER)
list(APPEND APPCORE_WATCH_PLUGINS watched_user)
add_dependencies(host_tests ${APPCORE_WATCH_PLUGINS})

# A version built by clang and lld with a program database, for watch to
# copy with it. Without clang the test that uses it says it was skipped.
if(WIN32)
  find_program(APPCORE_CLANGXX clang++)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(libgcc_dir "${libgcc}" DIRECTORY)
  if(APPCORE_CLANGXX AND EXISTS "${libgcc_dir}")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(pdb_triple x86_64-w64-mingw32)
    else()
      set(pdb_triple i686-w64-mingw32)
    endif()
    set(pdb_plugin ${CMAKE_BINARY_DIR}/bin/watched_pdb.dll)
    add_custom_command(OUTPUT ${pdb_plugin} ${CMAKE_BINARY_DIR}/bin/watched_pdb.pdb
      COMMAND ${APPCORE_CLANGXX} --target=${pdb_triple} -std=c++17 -O1 -shared -static -g -gcodeview -fuse-ld=lld
        -Wl,--pdb=${CMAKE_BINARY_DIR}/bin/watched_pdb.pdb -I${PROJECT_SOURCE_DIR}/include -DVERSION=1
        "-DPLUGIN_ID=\"watched_pdb\"" -L${libgcc_dir} ${CMAKE_CURRENT_LIST_DIR}/WatchTestPlugin.cpp -o ${pdb_plugin}
      DEPENDS ${CMAKE_CURRENT_LIST_DIR}/WatchTestPlugin.cpp ${APPCORE_PUBLIC_HEADERS}
      COMMENT "Building watched_pdb.dll with a program database" VERBATIM)
    add_custom_target(pdb_plugin DEPENDS ${pdb_plugin})
    add_dependencies(host_tests pdb_plugin)
    target_compile_definitions(host_tests PRIVATE PDB_PLUGIN="watched_pdb")
  endif()
endif()
