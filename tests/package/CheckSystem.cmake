# Installs the tree into a scratch prefix and configures a small project for
# the other system against the package there: find_package(AppCore) must turn
# it away, saying what it was built for and how to build for it.
#   cmake -DTREE=<build tree> -DWORK=<scratch folder> -DEXPECT=<text>
#         [-DTOOLCHAIN=<toolchain file of the other system>] -P CheckSystem.cmake
# EXPECT is what the refusal must say, with @PREFIX@ for the prefix. The
# scratch folder is removed once the check passed.
cmake_minimum_required(VERSION 3.19)
include(${CMAKE_CURRENT_LIST_DIR}/PackageCheck.cmake)

file(REMOVE_RECURSE ${WORK})
set(prefix ${WORK}/prefix)
package_run(out ${CMAKE_COMMAND} --install ${TREE} --prefix ${prefix})
file(GLOB_RECURSE config ${prefix}/lib/AppCoreConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "the install put no AppCoreConfig.cmake under ${prefix}/lib")
endif()
get_filename_component(package_dir "${config}" DIRECTORY)

file(WRITE ${WORK}/project/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.19)
project(OtherSystem CXX)
find_package(AppCore 1 REQUIRED)
]=])
set(configure ${CMAKE_COMMAND} -S ${WORK}/project -B ${WORK}/build -DAppCore_DIR=${package_dir})
if(TOOLCHAIN)
  list(APPEND configure -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
execute_process(COMMAND ${configure} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "a build for the other system accepted the package:\n${out}${err}")
endif()
# CMake may wrap its messages: compared with every run of blanks as one.
string(REGEX REPLACE "[ \n]+" " " said "${out}${err}")
string(REPLACE "@PREFIX@" "${prefix}" expect "${EXPECT}")
string(FIND "${said}" "${expect}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the refusal does not say '${expect}':\n${out}${err}")
endif()
message(STATUS "refused, as it should be:\n${out}${err}")
file(REMOVE_RECURSE ${WORK})
