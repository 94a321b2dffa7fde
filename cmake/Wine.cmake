# Running this build's Windows programs under Wine, each tree in a prefix of
# its own (<tree>/wineprefix): wine-prefix.sh makes the prefix and starts or
# stops its server, wine-run.sh runs a program in it and makes the prefix
# first when it is missing. x64 runs under wine64, x86 under the 32-bit
# loader in a win32 prefix.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(loader wine64)
  set(server wineserver64)
  set(APPCORE_WINEARCH win64)
else()
  set(loader wine)
  set(server wineserver32)
  set(APPCORE_WINEARCH win32)
endif()
find_program(APPCORE_WINE NAMES ${loader} PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(APPCORE_WINE NAMES ${loader})
find_program(APPCORE_WINESERVER NAMES ${server} wineserver PATHS /usr/lib/wine /usr/lib64/wine NO_DEFAULT_PATH)
find_program(APPCORE_WINESERVER NAMES ${server} wineserver)
if(NOT APPCORE_WINE OR NOT APPCORE_WINESERVER)
  message(STATUS "Wine (${loader}, ${server}) not found: the Windows programs cannot run here")
endif()

set(APPCORE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(APPCORE_WINE_PREFIX_SH ${CMAKE_BINARY_DIR}/wine-prefix.sh)
set(APPCORE_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
foreach(script wine-prefix.sh wine-run.sh)
  configure_file(${PROJECT_SOURCE_DIR}/tools/${script}.in ${CMAKE_BINARY_DIR}/${script} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
unset(loader)
unset(server)
