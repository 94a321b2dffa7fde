# Makes appcore(1) from the tool's own help, so that the page says what the
# program does (cmake -P, at build time):
#   cmake -DAPPCORE=<appcore> -DHELP2MAN=<help2man> -DOUTPUT=<appcore.1.gz>
#         -P ManPage.cmake
# help2man writes the page from `appcore --help` and `--version`; a section
# COMMANDS added to it holds each command's `appcore COMMAND --help`.
foreach(var APPCORE HELP2MAN OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(help out)
  execute_process(COMMAND ${APPCORE} ${ARGN} --help RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " args)
    message(FATAL_ERROR "appcore ${args} --help failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commands, as the help lists them: "  NAME   description" after
# "Subcommands:".
help(top)
string(FIND "${top}" "\nSubcommands:\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "appcore --help lists no commands:\n${top}")
endif()
string(SUBSTRING "${top}" ${at} -1 listing)
string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  " commands "${listing}")
list(TRANSFORM commands STRIP)

# Each command's usage and options, as literal text: roff's
# backslash and a leading dot or quote escaped.
get_filename_component(dir ${OUTPUT} DIRECTORY)
set(include "[COMMANDS]\n")
foreach(command IN LISTS commands)
  help(text ${command})
  # From the usage line to the end of the options: the footer is the
  # program's, shown once above.
  string(FIND "${text}" "Usage:" at)
  string(SUBSTRING "${text}" ${at} -1 text)
  string(FIND "${text}" "\nOptions:\n" at)
  string(SUBSTRING "${text}" ${at} -1 options)
  string(FIND "${options}" "\n\n" end)
  if(NOT end EQUAL -1)
    math(EXPR end "${at} + ${end} + 1")
    string(SUBSTRING "${text}" 0 ${end} text)
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include ".SS ${command}\n.nf\n${text}.fi\n")
endforeach()
file(WRITE ${dir}/appcore.h2m "${include}")

string(REGEX REPLACE "\\.gz$" "" page "${OUTPUT}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${dir}/appcore.h2m
    "--name=runs the application core with real plug-ins, inspects one, checks a catalogue"
    --output=${page} ${APPCORE}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc}): ${err}")
endif()
# Compressed as Debian installs manual pages; -n keeps the build's time out.
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${page}")
endif()
