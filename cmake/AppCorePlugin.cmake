# appcore_add_plugin(<name> SOURCES <file>... [LINK <target>...] [OUTPUT_NAME <file name>])
#
# Builds an AppCore plug-in: a loadable module named <name> with no "lib"
# prefix (<name>.so, <name>.dll), linked against the public headers
# (AppCore::headers) and nothing of the core, with the flags the core's
# contract with plug-ins needs on each platform:
#   - hidden symbols, so that only Dll_Startup and Dll_Shutdown are exported
#     and two plug-ins never bind to each other's copies of a function;
#   - Linux: no GNU_UNIQUE symbols, which would keep dlclose from ever
#     unloading the module and running its static destructors; a run path of
#     $ORIGIN, so that a library shipped beside the plug-in is found;
#   - Windows x64: static runtimes, nothing to ship beside the plug-in;
#   - Windows x86: the one shared libgcc of the process (libgcc_s_dw2-1.dll),
#     so that exceptions thrown through the core unwind across modules.
# LINK adds libraries of the plug-in's own (PRIVATE). The variables
# CMAKE_LIBRARY_OUTPUT_DIRECTORY and the target's properties decide where it
# lands, as for any module.
#
# appcore_use_runtime(<target>...)
#
# Gives other targets of a plug-in's author, a library shipped beside the
# plug-in above all, the runtime linking that the core and the plug-ins have
# on this platform, so that exceptions and the C++ runtime behave across them
# as they do across the core's own modules:
#   - Windows x64: static runtimes (-static);
#   - Windows x86: the one shared libgcc of the process (-static-libstdc++
#     -shared-libgcc); AppCore_RUNTIME_DLLS ship beside the modules;
#   - Linux: no GNU_UNIQUE symbols, so that the library is unloaded with the
#     plug-in, and a run path of $ORIGIN, so that libraries beside it are
#     found.
# appcore_add_plugin gives it to each plug-in.
#
# appcore_add_host(<name> SOURCES <file>... [LINK <target>...])
#
# Builds a host program with the public headers, on Linux the message-loop
# library (AppCore::loop) and the dynamic loader, and on Windows the same
# runtime linking as the core's own modules, with the core module (and on x86
# the runtime DLLs it shares with every module) copied beside the program
# after each build, where a Windows host loads it from. The host loads the
# core module at run time (dlopen, LoadLibraryW).
#
# appcore_add_plugin_test(<name> SOURCES <file>... [PLUGINS <target>...]
#                         [LINK <target>...])
#
# Builds a GoogleTest test of plug-ins with the test kit (AppCore::testkit,
# AppCoreTestKit.h) and registers its tests with CTest, the same way on
# every platform:
#   - GoogleTest: GTest::gtest_main where find_package(GTest) finds it (not
#     in a cross build), else built from Debian's sources
#     (APPCORE_GTEST_SOURCE, /usr/src/googletest);
#   - the core module copied beside the test, so that TestKit::LoadCore()
#     finds it, and on Windows x86 the runtime DLLs (AppCore_RUNTIME_DLLS);
#   - the PLUGINS built before it;
#   - its tests found when CTest runs (gtest_discover_tests), on Windows
#     under CMAKE_CROSSCOMPILING_EMULATOR (Wine: the SDK's toolchain files
#     name appcore-wine). Call enable_testing()
#     first.
include_guard(GLOBAL)

# The Windows runtime rule, for the core's own modules and for every plug-in
# and host built with the functions here. x64: static runtimes, nothing to
# ship; exceptions still cross modules, since x64 unwinds through the
# system's tables. x86: this toolchain unwinds with DWARF-2 tables, which a
# static libgcc keeps for its own module only, so every module shares the
# one libgcc_s_dw2-1.dll of the process, and the libwinpthread-1.dll that it
# needs; both ship beside the host. Either way the C++ library is each
# module's own, so only pure interfaces and plain C types cross.
#
# Every module also says in its PE header that it needs Windows 8 (6.2) as
# the core does, which waits with WaitOnAddress: the operating system and
# subsystem versions, so that an older Windows refuses the file with its own
# message rather than failing on a missing import.
function(_appcore_windows_link_options out)
  set(options "")
  if(WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      set(options -static)
    else()
      set(options -static-libstdc++ -shared-libgcc)
    endif()
    set(major 6)
    set(minor 2)
    list(APPEND options -Wl,--major-os-version,${major},--minor-os-version,${minor}
      -Wl,--major-subsystem-version,${major},--minor-subsystem-version,${minor})
  endif()
  set(${out} ${options} PARENT_SCOPE)
endfunction()

# The runtime DLLs that ship beside the modules (x86 only).
function(_appcore_windows_runtime_dlls out)
  set(dlls "")
  if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(dlls libgcc_s_dw2-1.dll libwinpthread-1.dll)
  endif()
  set(${out} ${dlls} PARENT_SCOPE)
endfunction()

function(_appcore_windows_runtime target)
  _appcore_windows_link_options(options)
  if(options)
    target_link_options(${target} PRIVATE ${options})
  endif()
endfunction()

function(appcore_use_runtime)
  foreach(target IN LISTS ARGN)
    if(NOT TARGET ${target})
      message(FATAL_ERROR "appcore_use_runtime: ${target} is not a target")
    endif()
    if(WIN32)
      _appcore_windows_runtime(${target})
    else()
      if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${target} PRIVATE -fno-gnu-unique)
      endif()
      set_target_properties(${target} PROPERTIES BUILD_RPATH "\$ORIGIN" INSTALL_RPATH "\$ORIGIN")
    endif()
  endforeach()
endfunction()

# The checks both functions make of their parsed arguments (a macro, so that
# it sees the caller's name and arg_ variables).
macro(_appcore_check_arguments function)
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "${function}(${name}): no SOURCES given")
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "${function}(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT TARGET AppCore::headers)
    message(FATAL_ERROR "${function}(${name}): AppCore::headers is not defined; find_package(AppCore) first")
  endif()
endmacro()

function(appcore_add_plugin name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT_NAME" "SOURCES;LINK")
  _appcore_check_arguments(appcore_add_plugin)

  add_library(${name} MODULE ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE AppCore::headers ${arg_LINK})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  if(arg_OUTPUT_NAME)
    set_target_properties(${name} PROPERTIES OUTPUT_NAME ${arg_OUTPUT_NAME})
  endif()

  appcore_use_runtime(${name})
  if(NOT WIN32)
    find_package(Threads REQUIRED)
    target_link_libraries(${name} PRIVATE Threads::Threads)
  endif()
endfunction()

function(appcore_add_host name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
  _appcore_check_arguments(appcore_add_host)
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE AppCore::headers ${arg_LINK})
  # Where the core is built in the same project (AppCore taken in with
  # add_subdirectory or FetchContent), it is built before the host.
  if(TARGET AppCore::core)
    get_target_property(core AppCore::core ALIASED_TARGET)
    if(core)
      add_dependencies(${name} ${core})
    endif()
  endif()
  if(WIN32)
    _appcore_windows_runtime(${name})
    if(TARGET AppCore::core)
      add_custom_command(TARGET ${name} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:AppCore::core> ${AppCore_RUNTIME_DLLS}
          $<TARGET_FILE_DIR:${name}>
        VERBATIM)
    endif()
  else()
    target_link_libraries(${name} PRIVATE AppCore::loop ${CMAKE_DL_LIBS})
  endif()
endfunction()

# GoogleTest's main library for a test: the package where there is one,
# else built from the sources once.
function(_appcore_gtest_main out)
  if(TARGET GTest::gtest_main)
    set(${out} GTest::gtest_main PARENT_SCOPE)
    return()
  endif()
  if(NOT TARGET gtest_main AND NOT CMAKE_CROSSCOMPILING)
    find_package(GTest QUIET)
    if(TARGET GTest::gtest_main)
      set(${out} GTest::gtest_main PARENT_SCOPE)
      return()
    endif()
  endif()
  if(NOT TARGET gtest_main)
    set(APPCORE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources, where no GoogleTest package is found")
    if(NOT EXISTS ${APPCORE_GTEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "appcore_add_plugin_test: no GoogleTest package, nor its sources in "
        "${APPCORE_GTEST_SOURCE} (Debian's googletest); set APPCORE_GTEST_SOURCE")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${APPCORE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/appcore-googletest EXCLUDE_FROM_ALL)
  endif()
  set(${out} gtest_main PARENT_SCOPE)
endfunction()

function(appcore_add_plugin_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PLUGINS;LINK")
  _appcore_check_arguments(appcore_add_plugin_test)
  if(NOT TARGET AppCore::testkit)
    message(FATAL_ERROR "appcore_add_plugin_test(${name}): this AppCore package has no test kit")
  endif()
  _appcore_gtest_main(gtest_main)
  appcore_add_host(${name} SOURCES ${arg_SOURCES} LINK AppCore::testkit ${gtest_main} ${arg_LINK})
  if(arg_PLUGINS)
    add_dependencies(${name} ${arg_PLUGINS})
  endif()
  # The core beside the test, under the name LoadCore() looks for; on
  # Windows appcore_add_host put it there, with the x86 runtime.
  if(NOT WIN32)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:AppCore::core> $<TARGET_FILE_DIR:${name}>/libAppCore.so
      VERBATIM)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
