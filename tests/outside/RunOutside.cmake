# Installs the build tree into a fresh prefix, builds the outside project
# against it and runs what it built: the host with the installed core, and
# the installed appcore's inspect on the outside plug-in.
#   cmake -DTREE=<build tree> -DSOURCE=<this folder> -DWORK=<scratch folder>
#         [-DTOOLCHAIN=<file name in the package>] [-DEMULATOR=<runner>]
#         -P RunOutside.cmake
foreach(var TREE SOURCE WORK)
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

# Windows programs under Wine take the files as Windows paths.
function(native_path path out)
  if(EMULATOR)
    string(REPLACE "/" "\\" path "${path}")
    set(path "Z:${path}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
run_step("installing the build tree" ${CMAKE_COMMAND} --install ${TREE} --prefix ${prefix})

set(configure ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_BUILD_TYPE=RelWithDebInfo
  -DCMAKE_PREFIX_PATH=${prefix})
if(TOOLCHAIN)
  file(GLOB toolchain ${prefix}/lib*/cmake/AppCore/${TOOLCHAIN})
  if(NOT toolchain)
    message(FATAL_ERROR "the package has no toolchain file ${TOOLCHAIN}")
  endif()
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${toolchain})
endif()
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
    message(FATAL_ERROR "no ${file} where expected: '${${file}}'")
  endif()
endforeach()
native_path(${core} core_arg)
native_path(${plugin} plugin_arg)

run_step("the outside host" ${EMULATOR} ${host} ${core_arg} ${plugin_arg})
if(NOT step_output MATCHES "outside host: ok")
  message(FATAL_ERROR "the outside host did not report success:\n${step_output}")
endif()
message(STATUS "${step_output}")

run_step("appcore inspect of the outside plug-in" ${EMULATOR} ${appcore} inspect ${plugin_arg})
if(NOT step_output MATCHES "registered while starting: outside_counter" OR NOT step_output MATCHES "no problems found")
  message(FATAL_ERROR "appcore inspect did not see the plug-in start and register:\n${step_output}")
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
    message(FATAL_ERROR "the package has the test kit, but no kit test was built: '${kit_test}'")
  endif()
  run_step("the test kit on the outside plug-in" ${EMULATOR} ${kit_test})
  if(NOT step_output MATCHES "\\[  PASSED  \\] 1 test")
    message(FATAL_ERROR "the kit test did not pass:\n${step_output}")
  endif()
  message(STATUS "${step_output}")
endif()
