# Makes appcore(1) from the tool's own help, so that the page says what the
# program does (cmake -P, at build time):
#   cmake -DAPPCORE=<appcore> -DHELP2MAN=<help2man> -DOUTPUT=<appcore.1.gz>
#         -DMANUAL=<docs/appcore.md> -DVERSION=<version> -P ManPage.cmake
# help2man writes the page from `appcore --help` and `--version`; NAME and
# the end of DESCRIPTION name every command the help lists, a section
# COMMANDS holds each command's `appcore COMMAND --help`, EXAMPLES are
# those of the tool's manual and SEE ALSO names the manual and the guides. The footer names
# the package and its version alone, so that it fits 80 columns beside the
# date.
foreach(var APPCORE HELP2MAN OUTPUT MANUAL VERSION)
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

# roff's backslash and a leading dot or quote escaped.
function(roff_escape var)
  set(text "${${var}}")
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()

# Every command with its description, at the end of DESCRIPTION.
set(include "[>DESCRIPTION]\n.PP\nThe commands:\n")
foreach(command IN LISTS commands)
  string(REGEX MATCH "\n  ${command}  +([^\n]+(\n      +[^\n]+)*)" _ "${listing}")
  string(REGEX REPLACE "[ \n]+" " " description "${CMAKE_MATCH_1}")
  roff_escape(description)
  string(APPEND include ".TP\n.B ${command}\n${description}\n")
endforeach()

# The examples of the manual: each command line, then what it does.
include(${CMAKE_CURRENT_LIST_DIR}/ManualExamples.cmake)
appcore_manual_examples(examples explanations ${MANUAL})
string(APPEND include "[EXAMPLES]\n")
foreach(line text IN ZIP_LISTS examples explanations)
  roff_escape(line)
  roff_escape(text)
  string(APPEND include ".TP\n.B ${line}\n${text}\n")
endforeach()
string(APPEND include "[SEE ALSO]\n"
  "This page's fuller form, appcore.md, and the guides for plug\\-ins and hosts, in the documents folder\n"
  "of the package (/usr/share/doc/libappcore\\-dev/appcore.md, plugin\\-guide.md and host\\-guide.md\n"
  "when installed from the Debian package), with the API reference in its api/ folder.\n")

# Each command's usage and options, as literal text.
get_filename_component(dir ${OUTPUT} DIRECTORY)
string(APPEND include "[COMMANDS]\n")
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
list(JOIN commands ", " named)
string(REGEX REPLACE ", ([^,]+)$" " and \\1" named "${named}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1 --include=${dir}/appcore.h2m
    "--name=the command-line host of AppCore: ${named}" "--source=AppCore ${VERSION}"
    --version-string=${VERSION} --output=${page} ${APPCORE}
  RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "help2man failed (${rc}): ${err}")
endif()
# Compressed as Debian installs manual pages; -n keeps the build's time out.
execute_process(COMMAND gzip -9nf ${page} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${page}")
endif()
