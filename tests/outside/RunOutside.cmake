# Installs the build tree into a fresh prefix, builds the outside project
# against it and runs what it built: the host with the installed core, and
# the installed appcore's inspect on the outside plug-in. For Windows, all of
# it runs through the installed appcore-wine in a Wine prefix that it makes
# afresh, and the kit test through ctest with the emulator that the installed
# toolchain file names; then, with that prefix's null graphics driver taken
# away, appcore says why posted events cannot arrive.
#   cmake -DTREE=<build tree> -DSOURCE=<this folder> -DWORK=<scratch folder>
#         [-DTOOLCHAIN=<file name in the package>] [-DEMULATOR=<runner>
#          -DWINE=<loader> -DWINESERVER=<server>]
#         -P RunOutside.cmake
foreach(var TREE SOURCE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# The Wine prefix of this run, and its server, which is stopped on every
# way out so that no Wine process outlives the test.
set(wineprefix ${WORK}/wineprefix)
function(stop_wine)
  if(WINESERVER AND EXISTS ${wineprefix})
    execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wineprefix} ${WINESERVER} -k
      OUTPUT_QUIET ERROR_QUIET)
  endif()
endfunction()
function(fail text)
  stop_wine()
  message(FATAL_ERROR "${text}")
endfunction()

function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    fail("${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}${err}" PARENT_SCOPE)
endfunction()

# Windows programs under Wine take the files as Windows paths.
function(native_path path out)
  if(EMULATOR)
    string(REPLACE "/" "\\" path "${path}")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

stop_wine()
file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
if(EMULATOR)
  # A prefix that holds the SDK of the other Windows architecture is refused,
  # with what to do, before anything of this one lands in it.
  if(TOOLCHAIN MATCHES "i686")
    set(other x64)
  else()
    set(other x86)
  endif()
  set(mixed ${WORK}/mixed)
  file(WRITE ${mixed}/lib/cmake/AppCore-windows-${other}/AppCoreConfig.cmake "# the other SDK\n")
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${TREE} --prefix ${mixed}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REGEX REPLACE "[ \t\r\n]+" " " err_line "${err}")
  if(result EQUAL 0 OR EXISTS ${mixed}/bin OR EXISTS ${mixed}/include
     OR NOT err_line MATCHES "holds the AppCore SDK for Windows ${other} .*Install each Windows architecture into a prefix of its own")
    fail("installing into a prefix with the Windows ${other} SDK was not refused (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${err}")
endif()
run_step("installing the build tree" ${CMAKE_COMMAND} --install ${TREE} --prefix ${prefix})
if(EMULATOR)
  # From here on the SDK's own runner, in a prefix of its making.
  set(EMULATOR ${prefix}/bin/appcore-wine)
  if(NOT EXISTS ${EMULATOR} OR NOT EXISTS ${EMULATOR}-prefix)
    fail("the package has no appcore-wine and appcore-wine-prefix in bin/")
  endif()
  # A prefix that it did not make, the user's own, it leaves alone.
  file(WRITE ${WORK}/foreign/user.reg "the user's\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env APPCORE_WINEPREFIX=${WORK}/foreign ${EMULATOR} --ensure
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
  if(result EQUAL 0 OR NOT EXISTS ${WORK}/foreign/user.reg OR NOT err MATCHES "did not make; it is left alone")
    fail("appcore-wine took over a prefix of someone else's (${result}): ${err}")
  endif()
  set(ENV{APPCORE_WINEPREFIX} ${wineprefix})
  run_step("appcore-wine making a fresh prefix and starting its server" ${EMULATOR} --start)

  # The runner runs a program once, whatever its status, and passes its
  # standard error and status through as they are; Wine's loader trace only
  # when asked. cmd.exe's command counts its runs in a file.
  set(count ${WORK}/runs.txt)
  native_path(${count} count_arg)
  set(failing cmd.exe /c "echo ran>>${count_arg} & echo to standard error 1>&2 & exit 7")
  execute_process(COMMAND ${EMULATOR} ${failing} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(STRINGS ${count} runs)
  list(LENGTH runs runs)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wineprefix} WINEDEBUG=-all ${WINE} ${failing}
    RESULT_VARIABLE direct_result OUTPUT_VARIABLE direct_out ERROR_VARIABLE direct_err)
  if(NOT result EQUAL 7 OR NOT runs EQUAL 1 OR NOT err STREQUAL direct_err OR NOT out STREQUAL direct_out
     OR NOT direct_result EQUAL 7)
    fail("appcore-wine did not run a failing program once and pass its output through (status ${result}, "
      "${runs} runs; standard error '${err}', directly under Wine '${direct_err}')")
  endif()
  run_step("a program that appcore-wine runs without the trace" ${EMULATOR} cmd.exe /c exit 0)
  if(step_output MATCHES "loaddll")
    fail("appcore-wine printed Wine's loader trace unasked:\n${step_output}")
  endif()
  run_step("a program that appcore-wine runs with --trace" ${EMULATOR} --trace cmd.exe /c exit 0)
  if(NOT step_output MATCHES "trace:loaddll")
    fail("appcore-wine --trace printed no loader trace:\n${step_output}")
  endif()
  run_step("a program that appcore-wine runs with APPCORE_WINE_TRACE=1"
    ${CMAKE_COMMAND} -E env APPCORE_WINE_TRACE=1 ${EMULATOR} cmd.exe /c exit 0)
  if(NOT step_output MATCHES "trace:loaddll")
    fail("appcore-wine with APPCORE_WINE_TRACE=1 printed no loader trace:\n${step_output}")
  endif()
  # A status that stands for a failed start is named, once, with the way to
  # the trace.
  execute_process(COMMAND ${EMULATOR} cmd.exe /c exit 53 RESULT_VARIABLE result ERROR_VARIABLE err)
  string(CONCAT expected "^appcore-wine: cmd.exe /c exit 53 ended with exit status 53, which stands for "
    "a DLL not found \\(0xC0000135\\); appcore-wine --trace shows Wine's loader trace\n$")
  if(NOT result EQUAL 53 OR NOT err MATCHES "${expected}")
    fail("appcore-wine did not name the status of a failed start (${result}): '${err}'")
  endif()
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  file(GLOB toolchain ${prefix}/lib*/cmake/AppCore*/${TOOLCHAIN})
  if(NOT toolchain)
    fail("the package has no toolchain file ${TOOLCHAIN}")
  endif()
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${toolchain})
endif()
# No emulator given: the installed toolchain file names appcore-wine.
run_step("configuring the outside project" ${configure})
run_step("building the outside project" ${CMAKE_COMMAND} --build ${WORK}/build)

if(EMULATOR)
  set(host ${WORK}/build/bin/outside_host.exe)
  set(plugin ${WORK}/build/plugins/outside_counter.dll)
  set(core ${prefix}/bin/AppCore.dll)
  set(appcore ${prefix}/bin/appcore.exe)
else()
  set(host ${WORK}/build/bin/outside_host)
  set(plugin ${WORK}/build/plugins/outside_counter.so)
  # In lib/ or its multiarch folder.
  file(GLOB_RECURSE core ${prefix}/lib/libAppCore.so.[0-9])
  set(appcore ${prefix}/bin/appcore)
endif()
foreach(file host plugin core appcore)
  if(NOT EXISTS "${${file}}")
    fail("no ${file} where expected: '${${file}}'")
  endif()
endforeach()
native_path(${core} core_arg)
native_path(${plugin} plugin_arg)

run_step("the outside host" ${EMULATOR} ${host} ${core_arg} ${plugin_arg})
if(NOT step_output MATCHES "outside host: ok")
  fail("the outside host did not report success:\n${step_output}")
endif()
message(STATUS "${step_output}")

# The installed host starter, built from where the package put it, on the
# outside plug-in.
file(GLOB_RECURSE starter_list ${prefix}/share/doc/*/examples/starter/CMakeLists.txt)
if(NOT starter_list)
  fail("the package has no host starter (examples/starter)")
endif()
get_filename_component(starter_source ${starter_list} DIRECTORY)
set(starter_configure ${CMAKE_COMMAND} -S ${starter_source} -B ${WORK}/starter -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  list(APPEND starter_configure -DCMAKE_TOOLCHAIN_FILE=${toolchain})
endif()
run_step("configuring the host starter" ${starter_configure})
run_step("building the host starter" ${CMAKE_COMMAND} --build ${WORK}/starter)
if(EMULATOR)
  set(starter ${WORK}/starter/starter_host.exe)
else()
  set(starter ${WORK}/starter/starter_host)
endif()
run_step("the host starter" ${EMULATOR} ${starter} ${plugin_arg} outside_counter)
if(NOT step_output MATCHES "outside_counter is loaded" OR NOT step_output MATCHES "posted event 1000 arrived"
   OR NOT step_output MATCHES "starter: done")
  fail("the host starter did not load the plug-in and get its posted event:\n${step_output}")
endif()
message(STATUS "${step_output}")
# A relative path, from the current folder, loads too; a failed load says
# why, in the loader's words or the file's.
get_filename_component(plugin_dir ${plugin} DIRECTORY)
get_filename_component(plugin_file ${plugin} NAME)
execute_process(COMMAND ${EMULATOR} ${starter} ${plugin_file} outside_counter WORKING_DIRECTORY ${plugin_dir}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "outside_counter is loaded")
  fail("the host starter did not load the plug-in by a relative path (${result}):\n${out}\n${err}")
endif()
file(WRITE ${WORK}/not-a-plugin.txt "plain text\n")
set(missing_reason "no such file")
set(text_reason ".+")
foreach(case missing:missing.plugin text:not-a-plugin.txt)
  string(REPLACE ":" ";" case ${case})
  list(GET case 0 reason)
  list(GET case 1 file)
  set(expected "did not load: ${${reason}_reason}")
  execute_process(COMMAND ${EMULATOR} ${starter} ${file} outside_counter WORKING_DIRECTORY ${WORK}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(result EQUAL 0 OR NOT err MATCHES "starter: the plug-in \"[^\"]*${file}\" ${expected}")
    fail("the host starter did not say why ${file} did not load (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${err}")
endforeach()

run_step("appcore inspect of the outside plug-in" ${EMULATOR} ${appcore} inspect ${plugin_arg})
if(NOT step_output MATCHES "registered while starting: outside_counter" OR NOT step_output MATCHES "no problems found")
  fail("appcore inspect did not see the plug-in start and register:\n${step_output}")
endif()
message(STATUS "${step_output}")

# The test kit on the outside plug-in, when the package has it.
if(EMULATOR)
  set(kit_test ${WORK}/build/bin/outside_kit_test.exe)
else()
  set(kit_test ${WORK}/build/bin/outside_kit_test)
endif()
if(EXISTS ${prefix}/include/AppCore/AppCoreTestKit.h)
  if(NOT EXISTS ${kit_test})
    fail("the package has the test kit, but no kit test was built: '${kit_test}'")
  endif()
  # As appcore_add_plugin_test registered it, through CTest, which on
  # Windows runs it with the toolchain file's emulator: the core's posted
  # event must arrive.
  run_step("ctest in the outside project" ${CMAKE_CTEST_COMMAND} --test-dir ${WORK}/build --output-on-failure)
  if(NOT step_output MATCHES "100% tests passed, 0 tests failed out of 1\n")
    fail("ctest did not find and pass the one kit test:\n${step_output}")
  endif()
  message(STATUS "${step_output}")
endif()

if(EMULATOR)
  # A prefix without the null graphics driver, as Wine's default one is
  # without a display: appcore says why posted events cannot arrive, and
  # what to do.
  run_step("stopping the prefix's server" ${EMULATOR} --stop)
  set(ENV{WINEPREFIX} ${wineprefix})
  set(ENV{WINEDEBUG} -all)
  unset(ENV{DISPLAY})
  unset(ENV{WAYLAND_DISPLAY})
  run_step("taking the null graphics driver away"
    ${WINE} reg delete "HKCU\\Software\\Wine\\Drivers" /v Graphics /f)
  run_step("waiting for the prefix's server to end" ${WINESERVER} -w)
  # The catalogue by its Unix path, as a Unix user gives it.
  file(WRITE ${WORK}/empty.catalogue "# nothing to load\n")
  execute_process(COMMAND ${WINE} ${appcore} run ${WORK}/empty.catalogue --post 100 --pump 300
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  stop_wine()
  if(NOT err MATCHES "posted events cannot arrive: Wine could not create the core's window" OR
     NOT err MATCHES "appcore-wine" OR NOT err MATCHES "were not delivered, as the core has no window")
    message(FATAL_ERROR "appcore did not say why posted events cannot arrive (${result}):\n${out}\n${err}")
  endif()
  message(STATUS "${err}")
endif()
stop_wine()
