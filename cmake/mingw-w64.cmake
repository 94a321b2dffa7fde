# Cross build of the Windows modules with Debian's mingw-w64 (posix threads):
# x64 by default; mingw-w64-i686.cmake picks x86 and includes this file.
# Installed with the SDK (in <prefix>/lib/cmake/AppCore-windows-<arch>), it names the SDK's
# appcore-wine as the emulator when that runs this architecture, so that
# test discovery and ctest run the Windows programs under Wine; a project
# that sets CMAKE_CROSSCOMPILING_EMULATOR itself keeps its own. In this
# source tree it names none: cmake/Wine.cmake puts a runner in each tree.
if(NOT APPCORE_MINGW_TRIPLE)
  set(APPCORE_MINGW_TRIPLE x86_64-w64-mingw32)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
endif()
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${APPCORE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${APPCORE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${APPCORE_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${APPCORE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Installed, the package's config file lies beside this one.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR AND EXISTS ${CMAKE_CURRENT_LIST_DIR}/AppCoreConfig.cmake)
  if(APPCORE_MINGW_TRIPLE MATCHES "^i686")
    set(appcore_winearch win32)
  else()
    set(appcore_winearch win64)
  endif()
  foreach(up ../../.. ../../../..)
    get_filename_component(appcore_wine ${CMAKE_CURRENT_LIST_DIR}/${up}/bin/appcore-wine ABSOLUTE)
    if(EXISTS ${appcore_wine} AND EXISTS ${appcore_wine}-prefix)
      file(STRINGS ${appcore_wine}-prefix appcore_arch REGEX "^export WINEARCH=\"${appcore_winearch}\"$")
      if(appcore_arch)
        set(CMAKE_CROSSCOMPILING_EMULATOR ${appcore_wine})
        break()
      endif()
    endif()
  endforeach()
  unset(appcore_wine)
  unset(appcore_arch)
  unset(appcore_winearch)
endif()
