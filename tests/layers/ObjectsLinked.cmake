# cmake -DNM=<nm> -DBINARY=<program> -DOBJECTS=<object>|<object>... -DEXPECT=absent|present -P
# ObjectsLinked.cmake: whether the objects are linked into the program, read from the strong
# definitions (code and data) of the objects that the program defines too. absent fails when
# any of them is in the program, present when any is not. Weak definitions (inline functions,
# templates) are left out: every object that uses one carries a copy.
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" objects "${OBJECTS}")
set(symbols)
foreach(object ${objects})
  execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${object}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "${NM} could not read ${object}")
  endif()
  # posix format: "name type value size", one symbol a line.
  string(REGEX MATCHALL "[^\n]+ [TDBR] [^\n]*" strong "${listing}")
  foreach(line ${strong})
    string(REGEX REPLACE " [TDBR] .*" "" name "${line}")
    list(APPEND symbols ${name})
  endforeach()
endforeach()
list(LENGTH symbols count)
if(count EQUAL 0)
  message(FATAL_ERROR "The objects define no strong symbol, so nothing could be told: ${OBJECTS}")
endif()

execute_process(COMMAND ${NM} --defined-only --format=posix ${BINARY}
                OUTPUT_VARIABLE program RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${NM} could not read ${BINARY}")
endif()
set(program "\n${program}")
set(present)
set(absent)
foreach(name ${symbols})
  string(FIND "${program}" "\n${name} " at)
  if(at EQUAL -1)
    list(APPEND absent ${name})
  else()
    list(APPEND present ${name})
  endif()
endforeach()

if(EXPECT STREQUAL "absent")
  set(wrong ${present})
elseif(EXPECT STREQUAL "present")
  set(wrong ${absent})
else()
  message(FATAL_ERROR "EXPECT must be absent or present, not \"${EXPECT}\"")
endif()
if(wrong)
  list(LENGTH wrong wrong_count)
  list(SUBLIST wrong 0 10 shown)
  list(JOIN shown "\n  " shown)
  message(FATAL_ERROR "${wrong_count} of the ${count} definitions of the objects are not ${EXPECT} "
                      "in ${BINARY}, among them:\n  ${shown}")
endif()
message(STATUS "All ${count} definitions of the objects are ${EXPECT} in ${BINARY}")
