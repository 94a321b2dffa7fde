# Configures and builds tests/subproject, which takes AppCore's sources in
# with FetchContent, then checks that AppCore built no more than the
# project's plug-in and host need (no samples, tests, API reference or
# manual page) and runs the host with the core it built.
#   cmake -DSOURCE=<AppCore's source tree> -DWORK=<scratch folder>
#         [-DTOOLCHAIN=<toolchain file> -DEMULATOR=<runner>] -P RunSubproject.cmake
foreach(var SOURCE WORK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()
function(run_step what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(step_output "${out}${err}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(configure ${CMAKE_COMMAND} -S ${SOURCE}/tests/subproject -B ${WORK} -DAPPCORE_SOURCE=${SOURCE}
  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
run_step("configuring the project that takes AppCore in" ${configure})
run_step("building it" ${CMAKE_COMMAND} --build ${WORK})

set(appcore ${WORK}/_deps/appcore-build)
if(TOOLCHAIN)
  set(host ${WORK}/bin/outside_host.exe)
  set(plugin ${WORK}/plugins/outside_counter.dll)
  set(core ${WORK}/bin/AppCore.dll)
else()
  set(host ${WORK}/bin/outside_host)
  set(plugin ${WORK}/plugins/outside_counter.so)
  file(GLOB core ${appcore}/bin/libAppCore.so.[0-9])
endif()
foreach(file host plugin core)
  if(NOT EXISTS "${${file}}")
    message(FATAL_ERROR "no ${file} where expected: '${${file}}'")
  endif()
endforeach()
# Nothing the project did not ask for: AppCore's samples, its tool and
# manual page, its tests, its API reference, its packages.
file(GLOB unasked ${appcore}/bin/sample_* ${appcore}/bin/appcore ${appcore}/bin/appcore.exe ${appcore}/man
  ${appcore}/tests ${appcore}/docs ${appcore}/CPackConfig.cmake ${WORK}/CPackConfig.cmake)
if(unasked)
  message(FATAL_ERROR "AppCore as a subproject made what was not asked for: ${unasked}")
endif()

if(EMULATOR)
  string(REPLACE "/" "\\" core_arg "Z:${core}")
  string(REPLACE "/" "\\" plugin_arg "Z:${plugin}")
else()
  set(core_arg ${core})
  set(plugin_arg ${plugin})
endif()
run_step("the host" ${EMULATOR} ${host} ${core_arg} ${plugin_arg})
if(NOT step_output MATCHES "outside host: ok")
  message(FATAL_ERROR "the host did not report success:\n${step_output}")
endif()
message(STATUS "${step_output}")
