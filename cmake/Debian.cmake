# Debian's conventions for the Linux SDK (included by cmake/Install.cmake).
# The SDK comes as two packages, as Debian's rules for shared libraries ask:
#   libappcore<major>  the run-time libraries, libAppCore.so.<major> and
#                      libAppLoop.so.<major> (component runtime)
#   libappcore-dev     everything to build against them: the headers, the
#                      libraries' links, the CMake package, pkg-config, the
#                      test kit, appcore and its manual page, the documents
#                      (component dev, the default one)
# Each has a folder of documents of its own name, with its copyright and
# changelog.Debian.gz. cmake/Package.cmake makes the packages of them.
set(APPCORE_DEB_RUNTIME libappcore${PROJECT_VERSION_MAJOR})
set(APPCORE_DEB_DEV libappcore-dev)
set(APPCORE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${APPCORE_DEB_DEV})
set(APPCORE_DEB_DIR ${PROJECT_BINARY_DIR}/debian)

# copyright in Debian's machine-readable format, with the licence's text
# from LICENSE, each line indented and a blank line written as " .".
file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
string(STRIP "${licence}" licence)
string(REPLACE "\n\n" "\n.\n" licence "${licence}")
string(REPLACE "\n" "\n " licence " ${licence}")
file(WRITE ${APPCORE_DEB_DIR}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}
Upstream-Contact: ${CPACK_PACKAGE_CONTACT}

Files: *
Copyright: 2026 The AppCore developers
License: Expat
${licence}
")

# CHANGELOG.md as Debian names an upstream changelog, compressed.
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${APPCORE_DEB_DIR}/changelog COPYONLY)

# changelog.Debian: one entry for this version, pointing to that changelog.
# The date is the configuration's (or SOURCE_DATE_EPOCH's, for a
# reproducible package); gzip -n keeps the file's own time out.
string(TIMESTAMP date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE ${APPCORE_DEB_DIR}/changelog.Debian
"appcore (${PROJECT_VERSION}-1) unstable; urgency=medium

  * ${PROJECT_NAME} ${PROJECT_VERSION}: see changelog.gz in
    /usr/share/doc/${APPCORE_DEB_DEV} for what changed.

 -- ${CPACK_PACKAGE_CONTACT}  ${date}
")
execute_process(COMMAND gzip -9nf changelog.Debian changelog WORKING_DIRECTORY ${APPCORE_DEB_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip could not compress the changelogs in ${APPCORE_DEB_DIR}")
endif()
install(FILES ${APPCORE_DEB_DIR}/changelog.gz DESTINATION ${APPCORE_DOC_DIR})

foreach(component_package runtime:${APPCORE_DEB_RUNTIME} dev:${APPCORE_DEB_DEV})
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${APPCORE_DEB_DIR}/copyright ${APPCORE_DEB_DIR}/changelog.Debian.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# The libraries' symbols, for dpkg-shlibdeps of the packages built against
# them: the C functions each exports, from the version this package is made
# of. Their version scripts (core/Exports.map, loop/AppLoop.map) keep these
# the only symbols they export.
set(APPCORE_DEB_SYMBOLS_CORE Instance_CreateIAppCore Instance_DestroyIAppCore)
set(APPCORE_DEB_SYMBOLS_LOOP AppLoop_CreateWindow AppLoop_DefWindowProc AppLoop_DestroyWindow
  AppLoop_DispatchMessage AppLoop_FindWindow AppLoop_GetClassData AppLoop_GetClassProc AppLoop_GetEventFd
  AppLoop_GetMessage AppLoop_GetUserData AppLoop_GetWindowProc AppLoop_IsWindow AppLoop_KillTimer
  AppLoop_PeekMessage AppLoop_PostMessage AppLoop_PostQuitMessage AppLoop_RegisterClass AppLoop_SetClassData
  AppLoop_SetClassProc AppLoop_SetTimer AppLoop_SetUserData AppLoop_SetWindowProc AppLoop_UnregisterClass)
set(symbols "")
foreach(library Core:CORE Loop:LOOP)
  string(REPLACE ":" ";" library ${library})
  list(GET library 0 name)
  list(GET library 1 list)
  string(APPEND symbols "libApp${name}.so.${PROJECT_VERSION_MAJOR} ${APPCORE_DEB_RUNTIME} #MINVER#\n"
    "* Build-Depends-Package: ${APPCORE_DEB_DEV}\n")
  foreach(symbol IN LISTS APPCORE_DEB_SYMBOLS_${list})
    string(APPEND symbols " ${symbol}@Base ${PROJECT_VERSION}\n")
  endforeach()
endforeach()
file(WRITE ${APPCORE_DEB_DIR}/symbols "${symbols}")
unset(symbols)

# lintian's overrides. The tag that cannot apply to a package made outside
# Debian's archive: its changelog entry closes no bug of Debian's tracker,
# which only an upload to the archive has. And one that lintian's own
# description calls a possible false positive: the loop library is built
# with _FORTIFY_SOURCE like the rest, but each of its calls of a checked
# function has a size that the compiler proves safe, so none needed a check.
set(override_archive "# Made outside Debian's archive: no bug of its tracker to close.\n"
  "initial-upload-closes-no-bugs\n")
file(WRITE ${APPCORE_DEB_DIR}/lintian-override-${APPCORE_DEB_DEV} ${override_archive})
file(WRITE ${APPCORE_DEB_DIR}/lintian-override-${APPCORE_DEB_RUNTIME} ${override_archive}
  "# Built with _FORTIFY_SOURCE=2; every call it could check has a size known to be safe.\n"
  "hardening-no-fortify-functions [usr/${CMAKE_INSTALL_LIBDIR}/libAppLoop.so.${PROJECT_VERSION}]\n")
unset(override_archive)
foreach(component_package runtime:${APPCORE_DEB_RUNTIME} dev:${APPCORE_DEB_DEV})
  string(REPLACE ":" ";" component_package ${component_package})
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${APPCORE_DEB_DIR}/lintian-override-${package} DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
    RENAME ${package} COMPONENT ${component})
endforeach()

# The API reference, registered with doc-base.
file(WRITE ${APPCORE_DEB_DIR}/doc-base
"Document: ${APPCORE_DEB_DEV}
Title: AppCore API reference
Author: The AppCore developers
Abstract: The public headers of AppCore, the core module of plug-in
 applications: its interfaces, the plug-in entry points and the test kit.
Section: Programming/C++

Format: HTML
Index: /usr/${APPCORE_DOC_DIR}/api/index.html
Files: /usr/${APPCORE_DOC_DIR}/api/*.html
")
install(FILES ${APPCORE_DEB_DIR}/doc-base DESTINATION ${CMAKE_INSTALL_DATADIR}/doc-base RENAME ${APPCORE_DEB_DEV})

# Bound at load time, as Debian's hardening asks (the loader then resolves
# every symbol before the library runs).
foreach(target AppCore AppLoop appcore)
  target_link_options(${target} PRIVATE -Wl,-z,now)
endforeach()

# appcore_debian_strip(): what Debian's dh_strip removes besides the
# symbols that cpack's strip takes, for the files a package holds: the
# compilers' .comment and .note sections of the libraries and appcore, and
# the debugging information of the static libraries. Only when installing
# stripped (cpack, cmake --install --strip); called once every file is
# installed.
function(appcore_debian_strip)
  set(remove --remove-section=.comment --remove-section=.note)
  foreach(component_files
      "runtime:${CMAKE_INSTALL_LIBDIR}/libApp*.so.*.*"
      "dev:${CMAKE_INSTALL_BINDIR}/appcore;${CMAKE_INSTALL_LIBDIR}/*.a")
    string(REGEX REPLACE ":.*" "" component "${component_files}")
    string(REGEX REPLACE "^[a-z]+:" "" files "${component_files}")
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        foreach(pattern ${files})
          file(GLOB found \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${pattern}\")
          foreach(file IN LISTS found)
            if(IS_SYMLINK \"\${file}\")
              continue()
            endif()
            set(extra \"\")
            if(file MATCHES \"[.]a$\")
              set(extra --strip-debug --enable-deterministic-archives)
            endif()
            execute_process(COMMAND \"${CMAKE_STRIP}\" ${remove} \${extra} \"\${file}\" RESULT_VARIABLE rc)
            if(NOT rc EQUAL 0)
              message(FATAL_ERROR \"${CMAKE_STRIP} could not strip \${file}\")
            endif()
          endforeach()
        endforeach()
      endif()
    " COMPONENT ${component})
  endforeach()
endfunction()
