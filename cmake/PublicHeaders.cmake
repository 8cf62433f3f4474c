# cmake -DSOURCE_DIR=<src> -DOUTPUT_DIR=<dir> -DHEADERS=<header>;... -P PublicHeaders.cmake
#
# Copies each header from SOURCE_DIR/<subdir>/ to OUTPUT_DIR/<subdir>/ with its includes of the
# other public headers ("classlib/streams.h") rewritten to "kvmail/classlib/streams.h". A
# header that includes one of ours that is not public stops the build, naming both: installed,
# that include could not be resolved.
cmake_policy(VERSION 3.25)
set(public_dirs classlib os common util codecs mail mime net ui winsock gui)
list(JOIN public_dirs "|" public_alternatives)

set(public_relative)
foreach(header ${HEADERS})
  file(RELATIVE_PATH relative ${SOURCE_DIR} ${header})
  list(APPEND public_relative ${relative})
endforeach()

file(REMOVE_RECURSE ${OUTPUT_DIR})
foreach(header ${HEADERS})
  file(RELATIVE_PATH relative ${SOURCE_DIR} ${header})
  file(STRINGS ${header} includes REGEX "^#include \"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
    if(NOT included IN_LIST public_relative)
      message(FATAL_ERROR "${relative} includes \"${included}\", which is not a public header")
    endif()
  endforeach()
  file(READ ${header} text)
  string(REGEX REPLACE "#include \"(${public_alternatives})/" "#include \"kvmail/\\1/" text "${text}")
  file(WRITE ${OUTPUT_DIR}/${relative} "${text}")
endforeach()
