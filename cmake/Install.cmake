# What `cmake --install` puts into a prefix: the SDK for hosts and plug-in
# authors.
#   include/AppCore/         the public headers (and IAppVersion.h); on
#                            Linux the loop library's AppLoop.h; the host
#                            library's host/
#   lib/ or bin/             the core module, the Linux loop library; the
#                            host library and the test kit's static libraries
#   bin/                     appcore; on Windows x86 the runtime DLLs
#   lib/cmake/AppCore/       the CMake package: AppCore::headers, ::core,
#                            ::loop (Linux), ::host, ::appcore, ::testkit (where
#                            GoogleTest's sources are), appcore_add_plugin,
#                            appcore_use_runtime, appcore_add_host; on
#                            Windows the mingw-w64 toolchain file of its
#                            architecture.
#                            On Windows lib/cmake/AppCore-windows-x64 (-x86).
#   lib/pkgconfig/appcore.pc for hosts that build without CMake
#   share/doc/AppCore/       the guide, the changelog, the licence, the
#                            samples' sources, a host to start from
#                            (examples/starter), the outside project
#                            (examples/outside); on Linux the folder has the
#                            name of the Debian package, libappcore-dev, the
#                            changelog is changelog.gz and the licence is in
#                            copyright (cmake/Debian.cmake)
#   share/man/man1/          Linux: appcore(1)
# On Linux lib/ is the multiarch folder (lib/x86_64-linux-gnu).
include(CMakePackageConfigHelpers)

set(CPACK_PACKAGE_CONTACT "AppCore maintainers <appcore@example.org>" CACHE STRING
  "Maintainer of the packages, as Name <address>")
# The Windows package has a folder of its own name, so that installing it
# into the prefix of the Linux one leaves that one be (find_package takes
# either name, and the version file turns away the other system's).
if(WIN32)
  set(APPCORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/AppCore-windows-${APPCORE_WINDOWS_ARCH})
else()
  set(APPCORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/AppCore)
endif()
if(WIN32)
  set(APPCORE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/AppCore)
  install(FILES LICENSE CHANGELOG.md DESTINATION ${APPCORE_DOC_DIR})
else()
  # The licence is in each package's copyright file there.
  include(cmake/Debian.cmake)
endif()

# The platform layer as the host library and the test kit link it.
set(APPCORE_INSTALL_TARGETS appcore_headers AppCore appcore appcore_platform)
# The plug-in test kit.
if(TARGET appcore_testkit)
  list(APPEND APPCORE_INSTALL_TARGETS appcore_testkit)
  install(FILES testkit/include/AppCoreTestKit.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/AppCore)
endif()
install(TARGETS ${APPCORE_INSTALL_TARGETS} EXPORT AppCoreTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/AppCore
  FILES_MATCHING PATTERN "*.h")
install(FILES ${PROJECT_BINARY_DIR}/include/IAppVersion.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/AppCore)
if(APPCORE_RUNTIME_DLLS)
  install(FILES ${APPCORE_RUNTIME_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(WIN32)
  # The licence notices of the toolchain's runtime that the Windows modules
  # contain (x64: libgcc, libstdc++ and winpthreads, linked statically; x86:
  # libstdc++) or that ships beside them (x86: libgcc_s_dw2-1.dll,
  # libwinpthread-1.dll): the copyright file of the Debian package each comes
  # from, in third-party/, with THIRD-PARTY.txt saying which is which.
  if(APPCORE_WINDOWS_ARCH STREQUAL "x64")
    set(parts "libgcc.a:GCC's runtime library (libgcc), linked into every module"
      "libstdc++.a:the GNU C++ library (libstdc++), linked into every module"
      "libwinpthread.a:winpthreads, the POSIX threads of mingw-w64, linked into every module")
  else()
    set(parts "libgcc_s_dw2-1.dll:GCC's runtime library, shipped as bin/libgcc_s_dw2-1.dll"
      "libwinpthread-1.dll:winpthreads, the POSIX threads of mingw-w64, shipped as bin/libwinpthread-1.dll"
      "libstdc++.a:the GNU C++ library (libstdc++), linked into every module")
  endif()
  set(notice "AppCore's Windows ${APPCORE_WINDOWS_ARCH} modules contain or come with parts of the runtime of\n"
    "the mingw-w64 toolchain they were built with, each under its own licence:\n")
  set(copyrights "")
  foreach(part IN LISTS parts)
    string(FIND "${part}" ":" colon)
    string(SUBSTRING "${part}" 0 ${colon} file)
    math(EXPR colon "${colon} + 1")
    string(SUBSTRING "${part}" ${colon} -1 what)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
      OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    get_filename_component(found "${found}" REALPATH)
    execute_process(COMMAND dpkg-query -S ${found} OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
    string(REGEX REPLACE ":.*" "" package "${owner}")
    if(NOT rc EQUAL 0 OR NOT EXISTS /usr/share/doc/${package}/copyright)
      message(FATAL_ERROR "no Debian package with a copyright file owns ${found}: the SDK cannot carry its licence")
    endif()
    string(APPEND notice "\n- ${what}:\n  ${file} from Debian's ${package};\n"
      "  its copyright and licence: third-party/${package}.copyright\n")
    list(APPEND copyrights ${package})
  endforeach()
  list(REMOVE_DUPLICATES copyrights)
  file(WRITE ${PROJECT_BINARY_DIR}/install/THIRD-PARTY.txt "${notice}")
  install(FILES ${PROJECT_BINARY_DIR}/install/THIRD-PARTY.txt DESTINATION ${APPCORE_DOC_DIR})
  foreach(package IN LISTS copyrights)
    install(FILES /usr/share/doc/${package}/copyright DESTINATION ${APPCORE_DOC_DIR}/third-party
      RENAME ${package}.copyright)
  endforeach()
  unset(parts)
  unset(notice)
  unset(copyrights)
endif()

# The package, installed and for the build tree as it stands.
install(EXPORT AppCoreTargets NAMESPACE AppCore:: DESTINATION ${APPCORE_CMAKE_DIR})
export(EXPORT AppCoreTargets NAMESPACE AppCore:: FILE ${PROJECT_BINARY_DIR}/AppCoreTargets.cmake)
set(APPCORE_CONFIG_BINDIR ${CMAKE_INSTALL_BINDIR})
configure_package_config_file(cmake/AppCoreConfig.cmake.in ${PROJECT_BINARY_DIR}/install/AppCoreConfig.cmake
  INSTALL_DESTINATION ${APPCORE_CMAKE_DIR}
  PATH_VARS APPCORE_CONFIG_BINDIR)
# The build tree is a package too (AppCore_DIR=<tree>), with its modules in bin/.
set(APPCORE_CONFIG_BINDIR bin)
configure_package_config_file(cmake/AppCoreConfig.cmake.in ${PROJECT_BINARY_DIR}/AppCoreConfig.cmake
  INSTALL_DESTINATION ${PROJECT_BINARY_DIR} INSTALL_PREFIX ${PROJECT_BINARY_DIR}
  PATH_VARS APPCORE_CONFIG_BINDIR)
configure_file(cmake/AppCorePlugin.cmake ${PROJECT_BINARY_DIR}/AppCorePlugin.cmake COPYONLY)
# Same major version, same system, same pointer size: a Windows package
# never serves a Linux build, an x86 one never an x64 build, nor the
# reverse; find_package's message then says which build the package is for
# (cmake/AppCoreConfigVersion.cmake.in).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/AppCoreSameMajorVersion.cmake
  COMPATIBILITY SameMajorVersion)
if(WIN32)
  set(APPCORE_PACKAGE_SYSTEM "Windows ${APPCORE_WINDOWS_ARCH}")
  # The toolchain file installed beside the package for its architecture.
  if(APPCORE_WINDOWS_ARCH STREQUAL "x64")
    set(APPCORE_TOOLCHAIN_FILE mingw-w64.cmake)
  else()
    set(APPCORE_TOOLCHAIN_FILE mingw-w64-i686.cmake)
  endif()
else()
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  set(APPCORE_PACKAGE_SYSTEM "${CMAKE_SYSTEM_NAME} (${bits}-bit)")
  set(APPCORE_TOOLCHAIN_FILE "")
endif()
configure_file(cmake/AppCoreConfigVersion.cmake.in ${PROJECT_BINARY_DIR}/AppCoreConfigVersion.cmake @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/install/AppCoreConfig.cmake ${PROJECT_BINARY_DIR}/AppCoreConfigVersion.cmake
  ${PROJECT_BINARY_DIR}/AppCoreSameMajorVersion.cmake cmake/AppCorePlugin.cmake DESTINATION ${APPCORE_CMAKE_DIR})
# The cross toolchain the Windows modules were built with, for plug-ins and
# hosts built the same way: only the one of the package's architecture, and
# none in the Linux package, with which neither would work. The x86 file,
# which includes the x64 one in the source tree, is installed as one file.
if(APPCORE_WINDOWS_ARCH STREQUAL "x64")
  install(FILES cmake/mingw-w64.cmake DESTINATION ${APPCORE_CMAKE_DIR})
elseif(APPCORE_WINDOWS_ARCH STREQUAL "x86")
  file(READ cmake/mingw-w64-i686.cmake x86_toolchain)
  file(READ cmake/mingw-w64.cmake common_toolchain)
  string(REPLACE "include(\${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)\n" "${common_toolchain}" x86_toolchain
    "${x86_toolchain}")
  if(x86_toolchain MATCHES "include\\(")
    message(FATAL_ERROR "cmake/mingw-w64-i686.cmake no longer includes cmake/mingw-w64.cmake as expected")
  endif()
  file(WRITE ${PROJECT_BINARY_DIR}/install/mingw-w64-i686.cmake "${x86_toolchain}")
  install(FILES ${PROJECT_BINARY_DIR}/install/mingw-w64-i686.cmake DESTINATION ${APPCORE_CMAKE_DIR})
  unset(x86_toolchain)
  unset(common_toolchain)
endif()

# pkg-config, relative to the .pc file's own folder so the prefix can move.
file(RELATIVE_PATH APPCORE_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" APPCORE_PC_TO_PREFIX "${APPCORE_PC_TO_PREFIX}")
if(WIN32)
  set(APPCORE_PC_LIBS "")
  set(APPCORE_PC_MODULE "\${prefix}/${CMAKE_INSTALL_BINDIR}/AppCore.dll")
else()
  set(APPCORE_PC_LIBS "-L\${libdir} -lAppLoop")
  set(APPCORE_PC_MODULE "\${libdir}/libAppCore.so.${PROJECT_VERSION_MAJOR}")
endif()
configure_file(cmake/appcore.pc.in ${PROJECT_BINARY_DIR}/appcore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/appcore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(FILES README.md docs/plugin-guide.md docs/host-guide.md docs/appcore.md docs/sdk.md docs/windows.md
  DESTINATION ${APPCORE_DOC_DIR})
# The API reference, where the tree makes it (docs/CMakeLists.txt).
if(TARGET apidocs)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/docs/api/html/ DESTINATION ${APPCORE_DOC_DIR}/api)
endif()
# The sample plug-ins as reading; sample_host stays behind, as it is built
# with this tree's own loader. The outside project builds as it is against
# the installed package: a plug-in, a host and a test-kit test.
install(DIRECTORY examples/ DESTINATION ${APPCORE_DOC_DIR}/examples
  FILES_MATCHING PATTERN "*.cpp" PATTERN "*.h" PATTERN "*.catalogue.in" PATTERN "sample_host.cpp" EXCLUDE
  PATTERN "starter" EXCLUDE)
# A host to start from, built against the installed package alone.
install(DIRECTORY examples/starter/ DESTINATION ${APPCORE_DOC_DIR}/examples/starter)
install(DIRECTORY tests/outside/ DESTINATION ${APPCORE_DOC_DIR}/examples/outside
  FILES_MATCHING PATTERN "CMakeLists.txt" PATTERN "*.cpp" PATTERN "*.h")
if(NOT WIN32)
  # Debian's stripping, once every file is in place (cmake/Debian.cmake).
  appcore_debian_strip()
endif()
