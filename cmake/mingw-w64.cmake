# Cross build of the Windows modules with Debian's mingw-w64 (posix threads):
# x64 by default; mingw-w64-i686.cmake picks x86 and includes this file.
# It names no emulator, so that it serves other projects too: this one runs
# its Windows programs through the Wine runner that cmake/Wine.cmake puts in
# each build tree, and a project of its own sets CMAKE_CROSSCOMPILING_EMULATOR
# (wine64, or wine for x86) if it wants one.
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
