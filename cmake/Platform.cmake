# The platform layer: one small interface per facility in platform/, one
# implementation file per platform, chosen here.
if(WIN32)
  set(APPCORE_PLATFORM_DIR platform/win)
else()
  set(APPCORE_PLATFORM_DIR platform/linux)
endif()

add_library(appcore_platform STATIC
  platform/Text.cpp
  # The readers of module files, built on every platform: appcore names a
  # module of either system, and the checks before a load read through them.
  platform/ElfReader.cpp
  platform/ModuleFile.cpp
  platform/PeReader.cpp
  ${APPCORE_PLATFORM_DIR}/DynamicLibrary.cpp
  ${APPCORE_PLATFORM_DIR}/Event.cpp
  ${APPCORE_PLATFORM_DIR}/FileSystem.cpp
  ${APPCORE_PLATFORM_DIR}/Lock.cpp
  ${APPCORE_PLATFORM_DIR}/Memory.cpp
  ${APPCORE_PLATFORM_DIR}/ModuleLifetime.cpp
  ${APPCORE_PLATFORM_DIR}/Thread.cpp
  ${APPCORE_PLATFORM_DIR}/Tick.cpp
  ${APPCORE_PLATFORM_DIR}/Window.cpp
  ${APPCORE_PLATFORM_DIR}/WriteFile.cpp)
# Its interface headers, as "platform/Lock.h", and the host library's text
# header, the one home of the UTF-16 type and its conversions, which this
# layer implements for the module and the host library alike.
target_include_directories(appcore_platform PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/platform/include>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/host/include>)
target_link_libraries(appcore_platform PUBLIC appcore_headers)
# Installed only as what the host library and the test kit need at link
# time (AppCore::platform); its headers stay in this tree.
set_target_properties(appcore_platform PROPERTIES EXPORT_NAME platform)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(appcore_platform PUBLIC AppLoop Threads::Threads ${CMAKE_DL_LIBS})
  # What the loader trusts in a library's file, checked before it loads one.
  target_sources(appcore_platform PRIVATE platform/linux/ElfFile.cpp platform/linux/OwnLibraries.cpp)
endif()
if(WIN32)
  # What the loader trusts in a DLL's file, checked before it loads one.
  target_sources(appcore_platform PRIVATE platform/win/PeFile.cpp)
  # WaitOnAddress, for a lock that is taken.
  target_link_libraries(appcore_platform PUBLIC synchronization)
endif()

# What each backend shares with the host library's backend of the same
# platform ("linux/Internal.h", "win/Internal.h"): for the tree's own
# libraries only, never part of an interface.
add_library(appcore_platform_internal INTERFACE)
target_include_directories(appcore_platform_internal INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/platform)

# appcore_link_folders(folder source_dir dirs...): folder holds a link to
# each of dirs under source_dir and nothing else; a tree configured again
# from another place gets its links made again.
function(appcore_link_folders folder source_dir)
  file(MAKE_DIRECTORY ${folder})
  foreach(dir ${ARGN})
    set(link ${folder}/${dir})
    if(IS_SYMLINK ${link})
      file(READ_SYMLINK ${link} target)
      if(NOT target STREQUAL ${source_dir}/${dir})
        file(REMOVE ${link})
      endif()
    endif()
    if(NOT IS_SYMLINK ${link})
      file(CREATE_LINK ${source_dir}/${dir} ${link} SYMBOLIC)
    endif()
  endforeach()
endfunction()

# The module's own sources, for the module and the white-box tests alone.
# core/, events/ and plugins/ include one another by folder ("core/Lock.h"),
# so this include folder holds links to those three and nothing else: the
# source root, with the tools, the tests and the host library, stays off
# every include path.
set(APPCORE_INTERNAL_INCLUDE ${PROJECT_BINARY_DIR}/internal-include)
appcore_link_folders(${APPCORE_INTERNAL_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR} core events plugins)
add_library(appcore_internal INTERFACE)
target_include_directories(appcore_internal INTERFACE ${APPCORE_INTERNAL_INCLUDE})
target_link_libraries(appcore_internal INTERFACE appcore_platform)
