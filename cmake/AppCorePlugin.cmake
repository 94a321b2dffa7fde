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
include_guard(GLOBAL)

# Windows runtimes, as the core links its own modules: x64 static; x86 the
# one shared libgcc of the process, so that exceptions unwind across modules.
function(_appcore_windows_runtime target)
  if(WIN32 AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      target_link_options(${target} PRIVATE -static)
    else()
      target_link_options(${target} PRIVATE -static-libstdc++ -shared-libgcc)
    endif()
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
