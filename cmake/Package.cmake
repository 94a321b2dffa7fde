# The packages that CPack makes of what cmake/Install.cmake installs:
#   Linux    libappcore1_<version>-1_<arch>.deb, the run-time libraries, and
#            libappcore-dev_<version>-1_<arch>.deb, the rest of the SDK
#            (cmake/Debian.cmake), installed under /usr
#   Windows  AppCore-<version>-windows-<arch>.zip, the SDK of this tree's
#            architecture in a folder x64/ or x86/, itself a prefix for
#            CMAKE_PREFIX_PATH.
# Both Windows architectures go into one AppCore-<version>-windows.zip
# when the x64 tree's cpack is given both trees:
#   cpack --config build/win/CPackConfig.cmake -D "CPACK_INSTALL_CMAKE_PROJECTS=
#     <x64 tree>;AppCore;ALL;/x64;<x86 tree>;AppCore;ALL;/x86"
# (the file name follows the architectures listed, see PackageName.cmake.in).
# The sanitizer trees make no package: their binaries need the sanitizers'
# runtimes and are not for shipping.
if(APPCORE_SANITIZE)
  return()
endif()

set(CPACK_PACKAGE_NAME AppCore)
set(CPACK_PACKAGE_VENDOR "AppCore")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
# Wrapped for dpkg, which shows the lines as they are.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "The SDK for hosts and plug-ins of AppCore, the core module of plug-in"
  "applications: the public headers, the core module, the appcore"
  "command-line host, a CMake package (find_package(AppCore),"
  "appcore_add_plugin) and a pkg-config file, the plug-in test kit, the guide"
  "for plug-in authors and the samples' sources.")
# Release packages: the installed targets without their debug information.
set(CPACK_STRIP_FILES ON)
# No source package: the repository is the source.
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/${APPCORE_WINDOWS_ARCH}")
  # The name is chosen when cpack runs, from the trees it was given.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/PackageName.cmake.in ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime dev)
  set(CPACK_DEBIAN_PACKAGE_SOURCE appcore)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${APPCORE_DEB_RUNTIME})
  set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${APPCORE_DEB_DEV})
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
  # CPack puts any summary but its default one in front of every package's
  # description; each package here has its own, the first line of its own.
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
  string(JOIN "\n" CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "core module of plug-in applications, run-time libraries"
    "AppCore is the core module of plug-in applications: an interface"
    "registry, events, a catalogue of plug-ins and a plug-in manager."
    "This package holds the core module, libAppCore.so.${PROJECT_VERSION_MAJOR}, and the message-loop"
    "library that hosts and the core share, libAppLoop.so.${PROJECT_VERSION_MAJOR}.")
  string(JOIN "\n" CPACK_COMPONENT_DEV_DESCRIPTION
    "core module of plug-in applications, development files"
    "The SDK for hosts and plug-ins of AppCore, the core module of plug-in"
    "applications: the public headers, the appcore command-line host, a"
    "CMake package (find_package(AppCore), appcore_add_plugin) and a"
    "pkg-config file, the plug-in test kit, the API reference, the guide"
    "for plug-in authors and the samples' sources.")
  # The development package: with the libraries of exactly this version.
  set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
  set(CPACK_COMPONENT_DEV_DEPENDS runtime)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the binaries link (dpkg-shlibdeps), and a
  # shlibs file for packages that link libAppLoop.so.1 in turn. appcore
  # links the loop library of the runtime package, whose staging folder
  # beside this one dpkg-shlibdeps searches too.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # And a symbols file of the libraries' functions (cmake/Debian.cmake).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${APPCORE_DEB_DIR}/symbols)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # CPack calls ldconfig from maintainer scripts; dpkg's trigger does it
  # instead (cmake/DebTrigger.cmake rebuilds the packages so).
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/DebTrigger.cmake)
endif()

include(CPack)
