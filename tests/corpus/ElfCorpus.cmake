# The corpus of valid Linux plug-ins (its table is in CMakeLists.txt here),
# built once in a tree of its own that every Linux tree of this checkout
# shares: beside them when they lie in one folder, as the presets put them.
get_filename_component(corpus_parent ${CMAKE_BINARY_DIR} DIRECTORY)
if(corpus_parent STREQUAL "${PROJECT_SOURCE_DIR}/build")
  set(corpus_default ${corpus_parent}/corpus-linux)
else()
  set(corpus_default ${CMAKE_BINARY_DIR}/corpus-linux)
endif()
set(APPCORE_ELF_CORPUS_DIR ${corpus_default} CACHE PATH "Where the corpus of valid plug-ins is built")
add_custom_target(elf_corpus ALL
  COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_CURRENT_SOURCE_DIR}/corpus -DROOT=${PROJECT_SOURCE_DIR}
    -DBINARY=${APPCORE_ELF_CORPUS_DIR} -P ${CMAKE_CURRENT_SOURCE_DIR}/corpus/BuildCorpus.cmake
  COMMENT "The corpus of valid plug-ins" VERBATIM)

add_executable(elf_corpus_tests support/CoreModule.cpp corpus/ElfCorpusTest.cpp support/BareLoad.cpp)
target_include_directories(elf_corpus_tests PRIVATE ${APPCORE_TEST_INCLUDE} ${CMAKE_CURRENT_SOURCE_DIR}/corpus)
target_compile_definitions(elf_corpus_tests PRIVATE APPCORE_ELF_CORPUS="${APPCORE_ELF_CORPUS_DIR}")
target_link_libraries(elf_corpus_tests PRIVATE appcore_host appcore_platform gtest_main ${CMAKE_DL_LIBS})
add_dependencies(elf_corpus_tests AppCore elf_corpus)
gtest_discover_tests(elf_corpus_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
  WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin PROPERTIES TIMEOUT 600)
