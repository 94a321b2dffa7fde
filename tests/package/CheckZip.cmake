# Makes a Windows tree's zip of the SDK and checks its contents: one prefix
# for the tree's architecture, with the core, the tool, the headers, the
# CMake package, the Wine runner, the guide, the licence and, on x86, the
# runtime DLLs that its modules import; and that its modules are built for
# that architecture.
#   cmake -DTREE=<build tree> -DSOURCE=<source tree> -DVERSION=<version>
#         -DARCH=x64|x86 -DOBJDUMP=<objdump> -DCPACK=<cpack>
#         -DWORK=<scratch folder> -P CheckZip.cmake
# The scratch folder is removed once the check passed.
cmake_minimum_required(VERSION 3.19)
include(${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)

package_make(zip ZIP zip)
get_filename_component(name ${zip} NAME)
set(top AppCore-${VERSION}-windows-${ARCH})
if(NOT name STREQUAL "${top}.zip")
  message(FATAL_ERROR "the zip is named ${name}, not ${top}.zip")
endif()

package_run(listing ${CMAKE_COMMAND} -E tar tf ${zip})
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
set(prefix ${top}/${ARCH}/)
set(essentials
  bin/AppCore.dll bin/appcore.exe bin/appcore-wine bin/appcore-wine-prefix
  lib/cmake/AppCore-windows-${ARCH}/AppCoreConfig.cmake lib/cmake/AppCore-windows-${ARCH}/AppCoreConfigVersion.cmake
  lib/cmake/AppCore-windows-${ARCH}/AppCoreTargets.cmake lib/cmake/AppCore-windows-${ARCH}/AppCorePlugin.cmake
  lib/pkgconfig/appcore.pc
  share/doc/AppCore/plugin-guide.md share/doc/AppCore/LICENSE share/doc/AppCore/examples/sample_greeter.cpp
  share/doc/AppCore/api/index.html share/doc/AppCore/api/cmake_package.html share/doc/AppCore/THIRD-PARTY.txt)
set(runtimes bin/libgcc_s_dw2-1.dll bin/libwinpthread-1.dll)
# The toolchain file of this architecture alone, which works with it.
set(toolchains mingw-w64.cmake mingw-w64-i686.cmake)
if(ARCH STREQUAL "x86")
  list(APPEND essentials ${runtimes})
  list(REVERSE toolchains)
endif()
list(POP_FRONT toolchains toolchain)
list(APPEND essentials lib/cmake/AppCore-windows-${ARCH}/${toolchain})
list(TRANSFORM essentials PREPEND ${prefix})
package_headers(headers ${prefix}include/AppCore/)
package_expect(${name} entries ${essentials} ${headers})

# The licence notice of each part of the toolchain's runtime in or beside
# the modules, and the copyright file it names.
set(notices ${entries})
list(FILTER notices INCLUDE REGEX "^${prefix}share/doc/AppCore/third-party/.+\\.copyright$")
set(unpacked ${WORK}/notice)
file(MAKE_DIRECTORY ${unpacked})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} ${prefix}share/doc/AppCore/THIRD-PARTY.txt
  WORKING_DIRECTORY ${unpacked} RESULT_VARIABLE rc)
file(READ ${unpacked}/${prefix}share/doc/AppCore/THIRD-PARTY.txt notice)
set(parts libstdc++.a)
if(ARCH STREQUAL "x86")
  list(APPEND parts libgcc_s_dw2-1.dll libwinpthread-1.dll)
else()
  list(APPEND parts libgcc.a libwinpthread.a)
endif()
foreach(part IN LISTS parts)
  string(REPLACE "+" "[+]" part_regex "${part}")
  string(REGEX MATCH "\n  ${part_regex} from Debian's [^;]+;\n  its copyright and licence: (third-party/[^\n]+)" _ "${notice}")
  if(NOT CMAKE_MATCH_1 OR NOT "${prefix}share/doc/AppCore/${CMAKE_MATCH_1}" IN_LIST notices)
    message(FATAL_ERROR "${name}: THIRD-PARTY.txt names no copyright file in the zip for ${part}:\n${notice}")
  endif()
endforeach()

# Everything in the one prefix, and nothing it must not hold.
set(outside ${entries})
list(FILTER outside EXCLUDE REGEX "^${top}/${ARCH}/")
if(outside)
  message(FATAL_ERROR "${name} holds entries outside ${prefix}: ${outside}")
endif()
# The loop library's header is Linux's alone; the other architecture's
# toolchain file would configure a build that this package turns away.
set(unwanted ${prefix}include/AppCore/AppLoop.h ${prefix}lib/cmake/AppCore-windows-${ARCH}/${toolchains})
if(ARCH STREQUAL "x64")
  # x64 links its runtimes statically: nothing of them to ship.
  list(TRANSFORM runtimes PREPEND ${prefix} OUTPUT_VARIABLE static_runtimes)
  list(APPEND unwanted ${static_runtimes})
endif()
foreach(entry IN LISTS unwanted)
  if(entry IN_LIST entries)
    message(FATAL_ERROR "${name} holds ${entry}")
  endif()
endforeach()
# Nothing in the folder of the Linux package, which a shared prefix may hold.
set(linux ${entries})
list(FILTER linux INCLUDE REGEX "^${prefix}lib/cmake/AppCore/")
if(linux)
  message(FATAL_ERROR "${name} holds files where the Linux package goes: ${linux}")
endif()

# The modules in the zip are this architecture's.
if(ARCH STREQUAL "x64")
  set(format pei-x86-64)
else()
  set(format pei-i386)
endif()
package_run(out ${CMAKE_COMMAND} -E chdir ${WORK} ${CMAKE_COMMAND} -E tar xf ${zip})
foreach(module bin/AppCore.dll bin/appcore.exe)
  package_run(header ${OBJDUMP} -f ${WORK}/${prefix}${module})
  if(NOT header MATCHES "file format ${format}\n")
    message(FATAL_ERROR "${module} in ${name} is not ${format}:\n${header}")
  endif()
endforeach()

list(LENGTH entries count)
message(STATUS "${name}: ${count} entries")
file(REMOVE_RECURSE ${WORK})
