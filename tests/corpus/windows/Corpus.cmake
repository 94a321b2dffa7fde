# The Windows corpus: one small plug-in (CorpusPlugin.cpp) built by each
# compiler, linker and option in the table below, into bin/corpus-windows,
# with corpus.txt naming every file made. The test loads each through the
# bare loader in a child process (bare_load.exe) and through LoadPlugin.
#
# One line per variant: name|compiler|definitions|link options, where the
# compiler is gcc (MinGW g++ and ld.bfd), clang (clang for MinGW, linked by
# lld, with MinGW's headers and libraries) or msvc (clang in the MSVC ABI,
# linked by lld-link with no C runtime and no entry point: no MSVC library is
# needed). The link options may name @DELAYLIB@ (a delay-load library of
# shlwapi.dll) and end in "+overlay" (data appended after the image) or
# "+rc" (a resource section).
set(corpus_table
  "gcc|gcc||"
  "gcc_tls|gcc|CORPUS_TLS|"
  "gcc_delayload|gcc|CORPUS_DELAY|@DELAYLIB_Y@"
  "gcc_no_relocations|gcc||-Wl,--disable-dynamicbase,--disable-reloc-section"
  "gcc_resources|gcc||+rc"
  "gcc_align_64k|gcc||-Wl,--section-alignment,0x10000"
  "gcc_stripped|gcc||-s"
  "gcc_overlay|gcc||+overlay"
  "clang_lld|clang||"
  "clang_tls|clang|CORPUS_TLS|"
  "clang_delayload|clang|CORPUS_DELAY|@DELAYLIB@ -Wl,--delayload=shlwapi.dll"
  "clang_no_dynamicbase|clang||-Wl,--disable-dynamicbase"
  "clang_align_64k|clang||-Wl,--section-alignment=0x10000"
  "clang_stripped|clang||-s"
  "msvc|msvc||"
  "msvc_no_relocations|msvc||/DYNAMICBASE:NO /FIXED"
  "msvc_align_64k|msvc||/ALIGN:65536"
  "msvc_overlay|msvc||+overlay"
)
# Left out, for want of the MSVC runtime: TLS callbacks and delay-load imports
# in the MSVC ABI, whose TLS directory (_tls_used) and delay-load helper
# (__delayLoadHelper2) it provides. The delay-load variants for lld need
# llvm-dlltool's short import library; without it they are left out too.
# On x86, gcc_delayload is left out: the thunks that dlltool -y makes for it
# jump through a slot that nothing fills, and the call crashes.

set(corpus_dir ${CMAKE_BINARY_DIR}/bin/corpus-windows)
set(corpus_work ${CMAKE_CURRENT_BINARY_DIR}/corpus-windows)
set(corpus_src ${CMAKE_CURRENT_SOURCE_DIR}/corpus/windows)
file(MAKE_DIRECTORY ${corpus_dir} ${corpus_work})
find_program(APPCORE_CLANGXX NAMES clang++ REQUIRED)
find_program(APPCORE_LLD_LINK NAMES lld-link REQUIRED)
find_program(APPCORE_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15 llvm-dlltool-16)
get_filename_component(corpus_bin_dir ${CMAKE_CXX_COMPILER} DIRECTORY)
string(REGEX REPLACE "g\\+\\+(-posix)?$" "" corpus_prefix ${CMAKE_CXX_COMPILER})
set(corpus_dlltool ${corpus_prefix}dlltool)
set(corpus_windres ${CMAKE_RC_COMPILER})
if(NOT corpus_windres)
  set(corpus_windres ${corpus_prefix}windres)
endif()
if(APPCORE_WINDOWS_ARCH STREQUAL x64)
  set(corpus_arch x86_64)
  set(corpus_machine x64)
  set(corpus_dll_machine i386:x86-64)
  set(corpus_strcmpiw StrCmpIW)
else()
  set(corpus_arch i686)
  set(corpus_machine x86)
  set(corpus_dll_machine i386)
  # stdcall: the decorated name links, the bare one is imported (-k).
  set(corpus_strcmpiw StrCmpIW@8)
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name OUTPUT_VARIABLE corpus_libgcc
  OUTPUT_STRIP_TRAILING_WHITESPACE)
get_filename_component(corpus_gcc_dir "${corpus_libgcc}" DIRECTORY)
set(corpus_flags -std=c++17 -O2 -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}/include -I${PROJECT_BINARY_DIR}/include)
set(corpus_deps ${corpus_src}/CorpusPlugin.cpp ${PROJECT_SOURCE_DIR}/include/IAppCore.h)

# The delay-load libraries of shlwapi.dll: dlltool's for ld.bfd (its own
# thunks and MinGW's helper), llvm-dlltool's short import library for lld.
file(WRITE ${corpus_work}/shlwapi.def "LIBRARY shlwapi.dll\nEXPORTS\n${corpus_strcmpiw}\n")
add_custom_command(OUTPUT ${corpus_work}/libshlwapi_delay_y.a
  COMMAND ${corpus_dlltool} -k -d ${corpus_work}/shlwapi.def -y ${corpus_work}/libshlwapi_delay_y.a
  DEPENDS ${corpus_work}/shlwapi.def VERBATIM)
set(corpus_outputs "")
set(corpus_names "")
if(APPCORE_LLVM_DLLTOOL)
  add_custom_command(OUTPUT ${corpus_work}/shlwapi_short.lib
    COMMAND ${APPCORE_LLVM_DLLTOOL} -k -m ${corpus_dll_machine} -d ${corpus_work}/shlwapi.def
      -l ${corpus_work}/shlwapi_short.lib
    DEPENDS ${corpus_work}/shlwapi.def VERBATIM)
endif()
add_custom_command(OUTPUT ${corpus_work}/resources.o
  COMMAND ${corpus_windres} ${corpus_src}/CorpusResource.rc -O coff -o ${corpus_work}/resources.o
  DEPENDS ${corpus_src}/CorpusResource.rc VERBATIM)

foreach(row IN LISTS corpus_table)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 name)
  list(GET fields 1 compiler)
  list(GET fields 2 defs)
  list(GET fields 3 link)
  if(name STREQUAL "gcc_delayload" AND corpus_arch STREQUAL "i686")
    # dlltool's delay-load thunks for x86 call through an empty slot.
    continue()
  endif()
  set(extra_deps ${corpus_deps})
  if(link MATCHES "@DELAYLIB@" AND NOT APPCORE_LLVM_DLLTOOL)
    continue()  # no short import library without llvm-dlltool
  endif()
  if(link MATCHES "@DELAYLIB_Y@")
    list(APPEND extra_deps ${corpus_work}/libshlwapi_delay_y.a)
  endif()
  if(link MATCHES "@DELAYLIB@")
    list(APPEND extra_deps ${corpus_work}/shlwapi_short.lib)
  endif()
  string(REPLACE "@DELAYLIB_Y@" "${corpus_work}/libshlwapi_delay_y.a" link "${link}")
  string(REPLACE "@DELAYLIB@" "${corpus_work}/shlwapi_short.lib" link "${link}")
  set(overlay OFF)
  if(link MATCHES "\\+overlay")
    set(overlay ON)
    string(REPLACE "+overlay" "" link "${link}")
  endif()
  if(link MATCHES "\\+rc")
    string(REPLACE "+rc" "${corpus_work}/resources.o" link "${link}")
    list(APPEND extra_deps ${corpus_work}/resources.o)
  endif()
  separate_arguments(link UNIX_COMMAND "${link}")
  set(def_flags "")
  foreach(d IN LISTS defs)
    if(d)
      list(APPEND def_flags -D${d})
    endif()
  endforeach()
  set(out ${corpus_dir}/${name}.dll)
  set(built ${out})
  if(overlay)
    set(built ${corpus_work}/${name}_image.dll)
  endif()
  if(compiler STREQUAL "gcc")
    set(cmd ${CMAKE_CXX_COMPILER} ${corpus_flags} ${def_flags} -shared -static -o ${built}
      ${corpus_src}/CorpusPlugin.cpp ${link})
    set(cmds COMMAND ${cmd})
  elseif(compiler STREQUAL "clang")
    set(cmd ${APPCORE_CLANGXX} --target=${corpus_arch}-w64-mingw32 -fuse-ld=lld ${corpus_flags} ${def_flags}
      -shared -static -L${corpus_gcc_dir} -o ${built} ${corpus_src}/CorpusPlugin.cpp ${link})
    set(cmds COMMAND ${cmd})
  else()
    set(cmds
      COMMAND ${APPCORE_CLANGXX} --target=${corpus_arch}-pc-windows-msvc -fms-compatibility -fms-extensions
        -fno-exceptions -fno-rtti ${corpus_flags} ${def_flags} -c ${corpus_src}/CorpusPlugin.cpp
        -o ${corpus_work}/${name}.obj
      COMMAND ${APPCORE_LLD_LINK} /nologo /dll /noentry /nodefaultlib /machine:${corpus_machine}
        /out:${built} ${corpus_work}/${name}.obj ${link})
  endif()
  if(overlay)
    list(APPEND cmds COMMAND ${CMAKE_COMMAND} -DIN=${built} -DOUT=${out} -P ${corpus_src}/AppendOverlay.cmake)
  endif()
  add_custom_command(OUTPUT ${out} ${cmds} DEPENDS ${extra_deps} ${corpus_src}/AppendOverlay.cmake
    WORKING_DIRECTORY ${corpus_work} VERBATIM)
  list(APPEND corpus_outputs ${out})
  list(APPEND corpus_names ${name})
endforeach()
list(JOIN corpus_names "\n" corpus_list)
file(WRITE ${corpus_dir}/corpus.txt "${corpus_list}\n")

# A plug-in with a DLL of its own beside it, in a folder of their own: the
# DLL is found only by the search beside the plug-in.
set(corpus_lib_dir ${corpus_dir}/beside)
file(MAKE_DIRECTORY ${corpus_lib_dir})
add_custom_command(OUTPUT ${corpus_lib_dir}/corpus_lib.dll ${corpus_work}/libcorpus_lib.a
  COMMAND ${CMAKE_CXX_COMPILER} ${corpus_flags} -shared -static -o ${corpus_lib_dir}/corpus_lib.dll
    ${corpus_src}/CorpusLib.cpp -Wl,--out-implib,${corpus_work}/libcorpus_lib.a
  DEPENDS ${corpus_src}/CorpusLib.cpp VERBATIM)
add_custom_command(OUTPUT ${corpus_lib_dir}/corpus_with_lib.dll
  COMMAND ${CMAKE_CXX_COMPILER} ${corpus_flags} -DCORPUS_LIB -shared -static -o ${corpus_lib_dir}/corpus_with_lib.dll
    ${corpus_src}/CorpusPlugin.cpp ${corpus_work}/libcorpus_lib.a
  DEPENDS ${corpus_deps} ${corpus_work}/libcorpus_lib.a VERBATIM)
list(APPEND corpus_outputs ${corpus_lib_dir}/corpus_lib.dll ${corpus_lib_dir}/corpus_with_lib.dll)
add_custom_target(corpus_windows ALL DEPENDS ${corpus_outputs})

# The bare loader, and the test.
add_executable(bare_load ${corpus_src}/BareLoad.cpp)
target_link_options(bare_load PRIVATE -municode)
add_executable(corpus_tests support/CoreModule.cpp corpus/windows/CorpusTest.cpp)
target_include_directories(corpus_tests PRIVATE ${APPCORE_TEST_INCLUDE})
target_link_libraries(corpus_tests PRIVATE appcore_host appcore_platform gtest_main)
add_dependencies(corpus_tests AppCore corpus_windows bare_load)
gtest_discover_tests(corpus_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 300 ${APPCORE_WINE_FIXTURE})
