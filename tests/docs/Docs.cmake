# The documents against the build: every fenced shell block of README.md and
# docs/*.md runs (or says why it does not), and their links resolve. Once, in
# the plain Linux tree, whose build/native the documents' commands name.
if(NOT WIN32 AND NOT APPCORE_SANITIZE)
  add_test(NAME Docs.CommandsRunAndLinksResolve
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/RunDocCommands.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR}
      ${CMAKE_BINARY_DIR}/doc-commands)
  set_tests_properties(Docs.CommandsRunAndLinksResolve PROPERTIES TIMEOUT 300)
endif()
