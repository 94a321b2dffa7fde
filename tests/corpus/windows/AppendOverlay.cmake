# The file IN copied to OUT with data after its image, as a signed or a
# self-extracting file carries it: the loader maps only what the headers say.
execute_process(COMMAND ${CMAKE_COMMAND} -E copy ${IN} ${OUT} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot copy ${IN}")
endif()
string(REPEAT "data after the image, which no header names. " 100 overlay)
file(APPEND ${OUT} "${overlay}")
