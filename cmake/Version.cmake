# Windows: a version resource (VERSIONINFO) in a module, made from
# project()'s version and compiled by mingw-w64's windres as CMake's RC
# language. Included at the top level, as enable_language must be.
enable_language(RC)
# LegalCopyright: the copyright line of LICENSE, with the licence's name.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE APPCORE_RC_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT APPCORE_RC_COPYRIGHT)
  message(FATAL_ERROR "LICENSE has no copyright line for the version resources")
endif()
string(APPEND APPCORE_RC_COPYRIGHT ", MIT License")

# appcore_version_resource(target file description): the resource of target,
# whose file name is file ("AppCore.dll").
function(appcore_version_resource target file description)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(APPCORE_RC_FILETYPE VFT_APP)
  else()
    set(APPCORE_RC_FILETYPE VFT_DLL)
  endif()
  set(APPCORE_RC_FILE ${file})
  set(APPCORE_RC_DESCRIPTION ${description})
  get_filename_component(APPCORE_RC_INTERNAL ${file} NAME_WE)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/Version.rc.in ${PROJECT_BINARY_DIR}/version/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_BINARY_DIR}/version/${target}.rc)
endfunction()
