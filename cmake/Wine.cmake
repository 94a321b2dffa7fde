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

set(APPCORE_WINEPREFIX ${PROJECT_BINARY_DIR}/wineprefix)
set(APPCORE_WINE_PREFIX_SH ${PROJECT_BINARY_DIR}/wine-prefix.sh)
set(APPCORE_WINE_RUN ${PROJECT_BINARY_DIR}/wine-run.sh)

# configure_wine_scripts(folder prefix-script-name runner-name): the two
# scripts into folder, with the settings APPCORE_WINE_PREFIX_DIR (the
# prefix, as a shell word), APPCORE_WINE_PREFIX_CALL (the prefix script, as
# the runner calls it), APPCORE_WINE_OWNS_PREFIX (1: whatever lies there may
# be replaced), APPCORE_WINE_PREFIX_WHERE (a comment), APPCORE_WINE_RETRY_LOG
# (where runs once more are logged; empty: the program is never run twice)
# and APPCORE_WINE_RETRY_ABOUT (a comment) as set by the caller.
function(configure_wine_scripts folder prefix_name run_name)
  set(APPCORE_WINE_PREFIX_NAME ${prefix_name})
  set(APPCORE_WINE_RUN_NAME ${run_name})
  configure_file(${PROJECT_SOURCE_DIR}/tools/wine-prefix.sh.in ${folder}/${prefix_name} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${PROJECT_SOURCE_DIR}/tools/wine-run.sh.in ${folder}/${run_name} @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endfunction()

# The build tree's: its own prefix, which is never anyone else's.
set(APPCORE_WINE_PREFIX_DIR ${APPCORE_WINEPREFIX})
set(APPCORE_WINE_PREFIX_CALL ${APPCORE_WINE_PREFIX_SH})
set(APPCORE_WINE_OWNS_PREFIX 1)
set(APPCORE_WINE_PREFIX_WHERE "The prefix: ${APPCORE_WINEPREFIX}.")
# The test harness's runs a test once more when Wine itself failed it.
set(APPCORE_WINE_RETRY_LOG ${PROJECT_BINARY_DIR}/wine-retries.log)
set(APPCORE_WINE_RETRY_ABOUT "As this tree's test runner, it runs a program once more, with the trace
# on, when Wine itself failed: the program printed nothing (it never reached
# its main), or Wine was killed by a signal after GoogleTest had said every
# test passed. The second run's result stands unless it never started
# either; each such run is said on standard error and logged in
# ${APPCORE_WINE_RETRY_LOG}.")
configure_wine_scripts(${PROJECT_BINARY_DIR} wine-prefix.sh wine-run.sh)

# The SDK's, installed beside appcore.exe: appcore-wine (the runner, which
# the installed toolchain files name as the emulator) and appcore-wine-prefix,
# with a prefix per user and architecture unless APPCORE_WINEPREFIX names one,
# and never one that they did not make.
set(APPCORE_WINE_PREFIX_DIR "\${APPCORE_WINEPREFIX:-\${XDG_CACHE_HOME:-\$HOME/.cache}/appcore-wine/${APPCORE_WINEARCH}}")
set(APPCORE_WINE_PREFIX_CALL "\$(dirname \"\$0\")/appcore-wine-prefix")
set(APPCORE_WINE_OWNS_PREFIX 0)
set(APPCORE_WINE_PREFIX_WHERE "The prefix: $APPCORE_WINEPREFIX if set, else
#   \${XDG_CACHE_HOME:-~/.cache}/appcore-wine/${APPCORE_WINEARCH}.")
set(APPCORE_WINE_RETRY_LOG "")
set(APPCORE_WINE_RETRY_ABOUT "It never runs a program twice.")
configure_wine_scripts(${PROJECT_BINARY_DIR}/install appcore-wine-prefix appcore-wine)
install(PROGRAMS ${PROJECT_BINARY_DIR}/install/appcore-wine ${PROJECT_BINARY_DIR}/install/appcore-wine-prefix
  DESTINATION ${CMAKE_INSTALL_BINDIR})
unset(loader)
unset(server)
