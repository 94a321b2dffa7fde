# The platform layer: one small interface per facility in platform/, one
# implementation file per platform, chosen here.
if(WIN32)
  set(APPCORE_PLATFORM_DIR platform/win)
else()
  set(APPCORE_PLATFORM_DIR platform/linux)
endif()

add_library(appcore_platform STATIC
  platform/Text.cpp
  ${APPCORE_PLATFORM_DIR}/DynamicLibrary.cpp
  ${APPCORE_PLATFORM_DIR}/Event.cpp
  ${APPCORE_PLATFORM_DIR}/FileSystem.cpp
  ${APPCORE_PLATFORM_DIR}/Lock.cpp
  ${APPCORE_PLATFORM_DIR}/ModuleLifetime.cpp
  ${APPCORE_PLATFORM_DIR}/Thread.cpp
  ${APPCORE_PLATFORM_DIR}/Tick.cpp
  ${APPCORE_PLATFORM_DIR}/Window.cpp)
target_include_directories(appcore_platform PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>
  $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
# Installed only as what the host library and the test kit need at link
# time (AppCore::platform); its headers stay in this tree.
set_target_properties(appcore_platform PROPERTIES EXPORT_NAME platform)
if(NOT WIN32)
  find_package(Threads REQUIRED)
  target_link_libraries(appcore_platform PUBLIC AppLoop Threads::Threads ${CMAKE_DL_LIBS})
  # What the loader trusts in a library's file, checked before it loads one.
  target_sources(appcore_platform PRIVATE platform/linux/ElfFile.cpp)
endif()
if(WIN32)
  # What the loader trusts in a DLL's file, checked before it loads one.
  target_sources(appcore_platform PRIVATE platform/win/PeFile.cpp)
  # WaitOnAddress, for a lock that is taken.
  target_link_libraries(appcore_platform PUBLIC synchronization)
endif()
