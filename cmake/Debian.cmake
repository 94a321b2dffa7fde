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
set(APPCORE_DEB_DIR ${CMAKE_BINARY_DIR}/debian)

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
