# Makes the native tree's Debian package, checks its control fields and
# contents, unpacks it into a throw-away root with dpkg and runs the
# installed appcore from there, with the core it finds in that root.
#   cmake -DTREE=<build tree> -DSOURCE=<source tree> -DVERSION=<version>
#         -DCPACK=<cpack> -DWORK=<scratch folder> -P CheckDeb.cmake
# The scratch folder is removed once the check passed.
cmake_minimum_required(VERSION 3.19)
include(${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)
# dpkg looks for ldconfig and its other helpers on the PATH.
set(ENV{PATH} "$ENV{PATH}:/usr/sbin:/sbin")

package_make(deb DEB deb)
get_filename_component(name ${deb} NAME)
if(NOT name MATCHES "^appcore-sdk_${VERSION}-1_[a-z0-9]+\\.deb$")
  message(FATAL_ERROR "the package is named ${name}")
endif()

# The Depends come from dpkg-shlibdeps: without it they would be empty.
package_run(fields dpkg-deb -f ${deb} Package Version Section Maintainer Depends)
foreach(field "Package: appcore-sdk\n" "Version: ${VERSION}-1\n" "Section: libdevel\n" "Maintainer: [^\n]+<[^\n]+>\n"
    "Depends: [^\n]*libc6 \\(>= [0-9.]+\\)" "Depends: [^\n]*libstdc\\+\\+6 \\(>= [0-9.]+\\)")
  if(NOT fields MATCHES "${field}")
    message(FATAL_ERROR "the control fields do not match ${field} (Depends need dpkg-shlibdeps):\n${fields}")
  endif()
endforeach()

# What the package holds, everything under /usr.
set(essentials
  usr/bin/appcore
  usr/lib/libAppCore.so.1 usr/lib/libAppCore.so
  usr/lib/libAppLoop.so.1 usr/lib/libAppLoop.so
  usr/lib/cmake/AppCore/AppCoreConfig.cmake usr/lib/cmake/AppCore/AppCoreConfigVersion.cmake
  usr/lib/cmake/AppCore/AppCoreTargets.cmake usr/lib/cmake/AppCore/AppCorePlugin.cmake
  usr/lib/pkgconfig/appcore.pc
  usr/share/doc/AppCore/plugin-guide.md usr/share/doc/AppCore/examples/sample_greeter.cpp)
package_headers(headers usr/include/AppCore/)
package_run(listing dpkg-deb -c ${deb})
string(REGEX MATCHALL " \\./[^ \n]*" entries "${listing}")
list(TRANSFORM entries REPLACE "^ \\./" "")
list(FILTER entries EXCLUDE REGEX "^$")
package_expect(${name} entries ${essentials} ${headers})
set(outside ${entries})
list(FILTER outside EXCLUDE REGEX "^usr/")
if(outside)
  message(FATAL_ERROR "${name} holds files outside /usr: ${outside}")
endif()

# A root of its own: dpkg's database, empty, and no log written to the
# system's. --unpack installs the files and records them; the maintainer
# scripts (ldconfig) would run chrooted into this root, which has no shell.
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
set(dpkg dpkg --root=${root} --log=/dev/null --force-not-root)
package_run(out ${dpkg} --force-depends --unpack ${deb})
package_run(status ${dpkg} -s appcore-sdk)
if(NOT status MATCHES "Status: install ok unpacked\n" OR NOT status MATCHES "Version: ${VERSION}-1\n")
  message(FATAL_ERROR "dpkg records the package as\n${status}")
endif()
package_run(installed ${dpkg} -L appcore-sdk)
string(REGEX MATCHALL "[^\n]+" installed "${installed}")
set(binaries usr/bin/appcore usr/lib/libAppCore.so.1 usr/lib/libAppCore.so usr/lib/libAppLoop.so.1)
list(TRANSFORM binaries PREPEND / OUTPUT_VARIABLE listed)
package_expect("dpkg -L appcore-sdk" installed ${listed})
foreach(file IN LISTS binaries)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "dpkg lists /${file} but did not install it")
  endif()
endforeach()

# The installed tool runs from the root and loads the root's core, which
# serves the build tree's sample plug-ins.
package_run(version ${root}/usr/bin/appcore --version)
if(NOT version MATCHES "^appcore ${VERSION} ")
  message(FATAL_ERROR "the installed appcore --version says ${version}")
endif()
package_run(run ${root}/usr/bin/appcore run ${TREE}/bin/samples.catalogue --query sample_chain --pump 10)
string(FIND "${run}" "core loaded: ${root}/usr/" at)
if(at EQUAL -1 OR NOT run MATCHES "core loaded: [^\n]*/libAppCore\\.so" OR NOT run MATCHES "query \"sample_chain\": found")
  message(FATAL_ERROR "the installed appcore did not run the samples on the root's core:\n${run}")
endif()

list(LENGTH entries count)
message(STATUS "${name}: ${count} entries, unpacked and run from ${root}")
file(REMOVE_RECURSE ${WORK})
