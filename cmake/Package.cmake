# The packages that CPack makes of what cmake/Install.cmake installs:
#   Linux    appcore-sdk_<version>-1_<arch>.deb, installed under /usr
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
set(CPACK_PACKAGE_CONTACT "AppCore maintainers <appcore@example.org>" CACHE STRING
  "Maintainer of the packages, as Name <address>")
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
  set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/${APPCORE_WINDOWS_ARCH}")
  # The name is chosen when cpack runs, from the trees it was given.
  configure_file(${CMAKE_CURRENT_LIST_DIR}/PackageName.cmake.in ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake @ONLY)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  # One package for hosts and plug-in authors alike: the run-time libraries,
  # the tool and everything to build against them.
  set(CPACK_DEBIAN_PACKAGE_NAME appcore-sdk)
  set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends from the libraries the binaries link (dpkg-shlibdeps), and a
  # shlibs file for packages that link libAppLoop.so.1 in turn.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()

include(CPack)
