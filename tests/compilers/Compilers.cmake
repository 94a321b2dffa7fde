# Plug-ins built by other compilers than the core's, so that only the binary
# contract joins them: CrossPlugin.cpp with clang for MinGW, and with clang in
# the MSVC ABI, linked by lld-link without any C runtime, on Windows; with
# clang and libc++ on Linux, where a host built the same way runs as well.
find_program(APPCORE_CLANGXX NAMES clang++ REQUIRED)
set(cross_dir ${CMAKE_CURRENT_SOURCE_DIR}/compilers)
set(cross_bin ${CMAKE_BINARY_DIR}/bin)
file(GLOB cross_headers ${PROJECT_SOURCE_DIR}/include/*.h ${PROJECT_SOURCE_DIR}/loop/include/*.h)
list(APPEND cross_headers ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/plugins/Probe.h)
set(cross_flags -std=c++17 -O2 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/include
  -I${PROJECT_SOURCE_DIR}/loop/include -I${PROJECT_BINARY_DIR}/include -I${APPCORE_TEST_INCLUDE})
set(cross_outputs "")

if(WIN32)
  # The clang plug-ins link their runtimes statically on x86 as well: no
  # exception of theirs crosses a module, so they need not share the
  # process's DWARF-2 unwinder.
  if(APPCORE_WINDOWS_ARCH STREQUAL x64)
    set(cross_arch x86_64)
    set(cross_machine x64)
  else()
    set(cross_arch i686)
    set(cross_machine x86)
  endif()
  set(cross_runtime -static)
  find_program(APPCORE_LLD_LINK NAMES lld-link REQUIRED)
  # The MSVC ABI: its own virtual tables, thiscall members on x86 and
  # -fms-compatibility, with the headers' layout checks on. No runtime at all,
  # so no entry point either: the plug-in needs none.
  add_custom_command(OUTPUT ${cross_bin}/cross_msvc.dll
    COMMAND ${APPCORE_CLANGXX} --target=${cross_arch}-pc-windows-msvc -fms-compatibility -fms-extensions
      -fno-exceptions -fno-rtti ${cross_flags} -DCROSS_ID="cross_msvc" -c ${cross_dir}/CrossPlugin.cpp
      -o cross_msvc.obj
    COMMAND ${APPCORE_LLD_LINK} /nologo /dll /noentry /nodefaultlib /machine:${cross_machine}
      /out:${cross_bin}/cross_msvc.dll cross_msvc.obj
    DEPENDS ${cross_dir}/CrossPlugin.cpp ${cross_headers}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} VERBATIM)
  # clang for MinGW, against the GCC toolchain's own runtime.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE cross_libgcc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(cross_gcc_dir "${cross_libgcc}" DIRECTORY)
  add_custom_command(OUTPUT ${cross_bin}/cross_clang.dll
    COMMAND ${APPCORE_CLANGXX} --target=${cross_arch}-w64-mingw32 ${cross_flags} -DCROSS_ID="cross_clang"
      -shared ${cross_runtime} -L${cross_gcc_dir} -o ${cross_bin}/cross_clang.dll ${cross_dir}/CrossPlugin.cpp
    DEPENDS ${cross_dir}/CrossPlugin.cpp ${cross_headers} VERBATIM)
  list(APPEND cross_outputs ${cross_bin}/cross_msvc.dll ${cross_bin}/cross_clang.dll)
else()
  set(cross_libcxx -stdlib=libc++ -fvisibility=hidden)
  add_custom_command(OUTPUT ${cross_bin}/cross_libcxx.so
    COMMAND ${APPCORE_CLANGXX} ${cross_libcxx} ${cross_flags} -DCROSS_ID="cross_libcxx" -fPIC -shared
      -o ${cross_bin}/cross_libcxx.so ${cross_dir}/CrossPlugin.cpp
    DEPENDS ${cross_dir}/CrossPlugin.cpp ${cross_headers} VERBATIM)
  list(APPEND cross_outputs ${cross_bin}/cross_libcxx.so)
endif()
# The sanitizers' core needs their runtime loaded first, which a host of
# another compiler cannot bring: the host runs in the plain native tree.
if(NOT WIN32 AND NOT APPCORE_SANITIZE)
  add_custom_command(OUTPUT ${cross_bin}/cross_host
    COMMAND ${APPCORE_CLANGXX} ${cross_libcxx} ${cross_flags} -o ${cross_bin}/cross_host ${cross_dir}/CrossHost.cpp
      -L$<TARGET_FILE_DIR:AppLoop> -lAppLoop -ldl -Wl,-rpath,$ORIGIN
    DEPENDS ${cross_dir}/CrossHost.cpp ${cross_headers} AppLoop VERBATIM)
  list(APPEND cross_outputs ${cross_bin}/cross_host)
  add_test(NAME CrossCompilers.ClangAndLibcxxHostAndPlugin COMMAND ${cross_bin}/cross_host)
  set_tests_properties(CrossCompilers.ClangAndLibcxxHostAndPlugin PROPERTIES TIMEOUT 60)
endif()
add_custom_target(cross_plugins ALL DEPENDS ${cross_outputs})
add_dependencies(cross_plugins AppCore)

add_executable(compilers_tests support/CoreModule.cpp compilers/CompilersTest.cpp)
target_include_directories(compilers_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(compilers_tests PRIVATE appcore_host appcore_platform gtest_main)
add_dependencies(compilers_tests AppCore cross_plugins)
gtest_discover_tests(compilers_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 120 ${APPCORE_WINE_FIXTURE})
