# Makes the native tree's Debian packages, the run-time libraries and the
# development files, runs lintian on them and shows what it says, checks
# their control fields and contents, unpacks them into a throw-away root with
# dpkg and runs the installed appcore from there, with the core it finds in
# that root.
#   cmake -DTREE=<build tree> -DSOURCE=<source tree> -DVERSION=<version>
#         -DCPACK=<cpack> -DLINTIAN=<lintian> -DWORK=<scratch folder>
#         -P CheckDeb.cmake
# The scratch folder is removed once the check passed.
cmake_minimum_required(VERSION 3.19)
include(${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)
# dpkg looks for ldconfig and its other helpers on the PATH.
set(ENV{PATH} "$ENV{PATH}:/usr/sbin:/sbin")

string(REGEX MATCH "^[0-9]+" major "${VERSION}")
set(runtime libappcore${major})
set(dev libappcore-dev)
package_make(debs DEB deb 2)
foreach(package runtime dev)
  set(deb ${debs})
  list(FILTER deb INCLUDE REGEX "^${WORK}/${${package}}_${VERSION}-1_[a-z0-9]+\\.deb$")
  if(NOT deb)
    message(FATAL_ERROR "no package ${${package}}_${VERSION}-1_<arch>.deb among ${debs}")
  endif()
  set(${package}_deb ${deb})
endforeach()

# lintian's verdict, shown whatever it is, pedantic and informational tags
# included: nothing, beyond the overrides that the packages carry with their
# reasons (cmake/Debian.cmake). A second run shows those, which lintian then
# counts as failures, and they must be just these.
set(lintian ${LINTIAN} --pedantic --display-info --fail-on error,warning,info,pedantic ${runtime_deb} ${dev_deb})
execute_process(COMMAND ${lintian} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message(STATUS "lintian --pedantic ${runtime} ${dev}: ${rc}\n${out}${err}")
string(REGEX MATCHALL "(^|\n)[EWIPX]: [^\n]*" tags "${out}")
if(NOT rc EQUAL 0 OR tags)
  message(FATAL_ERROR "lintian reports tags (above)")
endif()
execute_process(COMMAND ${lintian} --show-overrides OUTPUT_VARIABLE out ERROR_QUIET)
message(STATUS "lintian --pedantic --show-overrides:\n${out}")
string(REGEX MATCHALL "(^|\n)O: [^\n]*" overridden "${out}")
list(TRANSFORM overridden REPLACE "^\n?O: ([^: ]+): ([^ ]+).*" "\\1 \\2")
list(SORT overridden)
set(documented "${dev} initial-upload-closes-no-bugs" "${runtime} hardening-no-fortify-functions"
  "${runtime} initial-upload-closes-no-bugs")
if(NOT overridden STREQUAL documented)
  message(FATAL_ERROR "lintian overrides [${overridden}], not [${documented}] (above)")
endif()

# The symbols file lists exactly the libraries' functions: dpkg-gensymbols
# compares it with what the libraries export and fails on any difference.
set(unpacked ${WORK}/symbols-check)
file(MAKE_DIRECTORY ${unpacked})
package_run(out dpkg-deb -x ${runtime_deb} ${unpacked})
package_run(out dpkg-deb -e ${runtime_deb} ${unpacked}/DEBIAN)
package_run(out dpkg-gensymbols -p${runtime} -P${unpacked} -v${VERSION}-1 -I${unpacked}/DEBIAN/symbols -O/dev/null -c4)

# The fields. The Depends come from dpkg-shlibdeps (without it they would be
# empty); the development files want the libraries of their own version.
set(shlibdeps "Depends: [^\n]*libc6 \\(>= [0-9.]+\\)" "Depends: [^\n]*libstdc\\+\\+6 \\(>= [0-9.]+\\)")
set(runtime_fields "Section: libs\n" ${shlibdeps})
set(dev_fields "Section: libdevel\n" "Depends: ${runtime} \\(= ${VERSION}-1\\)" ${shlibdeps})
foreach(package runtime dev)
  package_run(fields dpkg-deb -f ${${package}_deb} Package Version Source Section Maintainer Depends)
  foreach(field "Package: ${${package}}\n" "Version: ${VERSION}-1\n" "Source: appcore\n" "Maintainer: [^\n]+<[^\n]+>\n"
      ${${package}_fields})
    if(NOT fields MATCHES "${field}")
      message(FATAL_ERROR "the control fields of ${${package}} do not match ${field}:\n${fields}")
    endif()
  endforeach()
endforeach()
# ldconfig runs through dpkg's trigger, not from maintainer scripts.
package_run(control dpkg-deb -I ${runtime_deb})
if(NOT control MATCHES " triggers *\n" OR control MATCHES " (postinst|postrm|preinst|prerm) *\n")
  message(FATAL_ERROR "${runtime} should have a triggers file and no maintainer scripts:\n${control}")
endif()
package_run(trigger dpkg-deb -I ${runtime_deb} triggers)
if(NOT trigger STREQUAL "activate-noawait ldconfig\n")
  message(FATAL_ERROR "${runtime}'s triggers file holds '${trigger}'")
endif()

# What each package holds, everything under /usr, the libraries in the
# multiarch folder: the run-time one the libraries alone.
package_run(multiarch dpkg-architecture -qDEB_HOST_MULTIARCH)
string(STRIP "${multiarch}" multiarch)
set(lib usr/lib/${multiarch})
set(doc usr/share/doc)
set(runtime_essentials
  ${lib}/libAppCore.so.1 ${lib}/libAppLoop.so.1
  ${doc}/${runtime}/copyright ${doc}/${runtime}/changelog.Debian.gz usr/share/lintian/overrides/${runtime})
set(dev_essentials
  usr/bin/appcore usr/share/man/man1/appcore.1.gz usr/share/bash-completion/completions/appcore
  ${lib}/libAppCore.so ${lib}/libAppLoop.so
  ${lib}/cmake/AppCore/AppCoreConfig.cmake ${lib}/cmake/AppCore/AppCoreConfigVersion.cmake
  ${lib}/cmake/AppCore/AppCoreTargets.cmake ${lib}/cmake/AppCore/AppCorePlugin.cmake
  ${lib}/pkgconfig/appcore.pc
  ${doc}/${dev}/copyright ${doc}/${dev}/changelog.Debian.gz ${doc}/${dev}/changelog.gz
  usr/share/lintian/overrides/${dev} usr/share/doc-base/${dev}
  ${doc}/${dev}/plugin-guide.md ${doc}/${dev}/examples/sample_greeter.cpp
  ${doc}/${dev}/api/index.html ${doc}/${dev}/api/AppCoreTestKit_8h.html ${doc}/${dev}/api/cmake_package.html)
package_headers(headers usr/include/AppCore/)
# The loop library's header, beside the public ones.
list(APPEND headers usr/include/AppCore/AppLoop.h)
list(APPEND dev_essentials ${headers})
foreach(package runtime dev)
  package_run(listing dpkg-deb -c ${${package}_deb})
  string(REGEX MATCHALL " \\./[^ \n]*" entries "${listing}")
  list(TRANSFORM entries REPLACE "^ \\./" "")
  list(FILTER entries EXCLUDE REGEX "^$")
  package_expect(${${package}} entries ${${package}_essentials})
  set(outside ${entries})
  list(FILTER outside EXCLUDE REGEX "^usr/")
  if(outside)
    message(FATAL_ERROR "${${package}} holds files outside /usr: ${outside}")
  endif()
  set(${package}_entries ${entries})
endforeach()
# No cross toolchain file: none would work with the Linux package.
set(toolchains ${dev_entries})
list(FILTER toolchains INCLUDE REGEX "mingw")
if(toolchains)
  message(FATAL_ERROR "${dev} holds toolchain files for Windows: ${toolchains}")
endif()
set(extra ${runtime_entries})
list(FILTER extra EXCLUDE
  REGEX "^(${lib}/lib[A-Za-z]+\\.so\\.[0-9.]+|${doc}/${runtime}/.+|usr/share/lintian/overrides/${runtime})$")
list(FILTER extra EXCLUDE REGEX "/$")
if(extra)
  message(FATAL_ERROR "${runtime} holds more than the run-time libraries: ${extra}")
endif()

# A root of its own: dpkg's database, empty, and no log written to the
# system's. --unpack installs the files and records them.
set(root ${WORK}/root)
file(MAKE_DIRECTORY ${root}/var/lib/dpkg/info ${root}/var/lib/dpkg/updates)
file(TOUCH ${root}/var/lib/dpkg/status ${root}/var/lib/dpkg/available)
set(dpkg dpkg --root=${root} --log=/dev/null --force-not-root)
package_run(out ${dpkg} --force-depends --unpack ${runtime_deb} ${dev_deb})
foreach(package runtime dev)
  package_run(status ${dpkg} -s ${${package}})
  if(NOT status MATCHES "Status: install ok unpacked\n" OR NOT status MATCHES "Version: ${VERSION}-1\n")
    message(FATAL_ERROR "dpkg records ${${package}} as\n${status}")
  endif()
endforeach()
package_run(installed ${dpkg} -L ${runtime})
string(REGEX MATCHALL "[^\n]+" installed "${installed}")
set(binaries ${lib}/libAppCore.so.1 ${lib}/libAppLoop.so.1)
list(TRANSFORM binaries PREPEND / OUTPUT_VARIABLE listed)
package_expect("dpkg -L ${runtime}" installed ${listed})
foreach(file IN LISTS binaries ITEMS usr/bin/appcore ${lib}/libAppCore.so)
  if(NOT EXISTS ${root}/${file})
    message(FATAL_ERROR "dpkg did not install /${file}")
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

list(LENGTH runtime_entries runtime_count)
list(LENGTH dev_entries dev_count)
message(STATUS "${runtime}: ${runtime_count} entries, ${dev}: ${dev_count}, unpacked and run from ${root}")
file(REMOVE_RECURSE ${WORK})
