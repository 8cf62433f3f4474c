# cmake -DKVMAIL=<kvmail> -DVERSION=<version> -DOUTPUT=<kvmail.1> -P ManPage.cmake
#
# Writes the manual page of kvmail from the program's own help texts (kvmail --help and
# kvmail COMMAND --help), so the page and the program can never disagree.
cmake_policy(VERSION 3.25)

# The text of a help as a no-fill block; backslashes and a leading "." or "'" escaped for troff.
function(help_block out)
  execute_process(COMMAND ${KVMAIL} ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KVMAIL} ${ARGN} --help failed (${status})")
  endif()
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help_block(overview)
string(REGEX MATCHALL "\n  [a-z]+ " commands "${overview}")
set(page ".TH KVMAIL 1 \"\" \"kvmail ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nkvmail \\- decode, encode and send Internet mail\n")
string(APPEND page ".SH SYNOPSIS\n.B kvmail\n.I COMMAND\n[\n.I OPTIONS\n]\n")
string(APPEND page ".SH DESCRIPTION\n${overview}")
foreach(command ${commands})
  string(STRIP "${command}" command)
  help_block(help ${command})
  string(TOUPPER "${command}" title)
  string(APPEND page ".SH KVMAIL ${title}\n${help}")
endforeach()
string(APPEND page ".SH ENVIRONMENT\n.TP\n.B KV_MODULE_DIR\n"
                   "The only directory the Winsock provider kv_wsock32.so is loaded from; "
                   "unset, it is found in lib/kvmail/ beside libkvmail.\n")
string(APPEND page ".SH SEE ALSO\n.BR feedback (1)\n")
file(WRITE ${OUTPUT} "${page}")
