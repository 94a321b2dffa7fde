# The install rule that refuses a prefix holding the Windows SDK of the other
# architecture, with what to do instead. Included before any other install
# rule, so that it runs first and a refused install leaves the prefix as it
# was. Installing the same architecture again (an update) is allowed.
if(APPCORE_WINDOWS_ARCH STREQUAL "x64")
  set(other x86)
else()
  set(other x64)
endif()
install(CODE "
  set(appcore_prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  if(EXISTS \"\${appcore_prefix}/${CMAKE_INSTALL_LIBDIR}/cmake/AppCore-windows-${other}/AppCoreConfig.cmake\")
    message(FATAL_ERROR \"\${appcore_prefix} holds the AppCore SDK for Windows ${other} \"
      \"(${CMAKE_INSTALL_LIBDIR}/cmake/AppCore-windows-${other}); the ${APPCORE_WINDOWS_ARCH} one would overwrite \"
      \"its bin/AppCore.dll, bin/appcore.exe and ${CMAKE_INSTALL_LIBDIR}/*.a. Install each Windows architecture \"
      \"into a prefix of its own, e.g. cmake --install <tree> --prefix \${CMAKE_INSTALL_PREFIX}-${APPCORE_WINDOWS_ARCH}\")
  endif()
")
unset(other)
