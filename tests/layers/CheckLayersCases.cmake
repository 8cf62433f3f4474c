# cmake -DCHECK=<CheckLayers.cmake> -DWORK_DIR=<dir> -P CheckLayersCases.cmake: runs the layer
# check on a small tree once per case, each adding one file with one line to one layer.
#
# The tree: low; high needs low; top needs high (so low too); side needs nothing; gui may
# include Qt; stray/ belongs to no layer.
cmake_minimum_required(VERSION 3.25)

set(root ${WORK_DIR}/src)
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${root}/low/low.h "#pragma once\n")
file(WRITE ${root}/low/low.cpp "#include \"low/low.h\"\n")
file(WRITE ${root}/high/high.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${root}/high/high.cpp "#include \"high/high.h\"\n#include <vector>\n")
file(WRITE ${root}/top/top.cpp "#include \"high/high.h\"\n")
file(WRITE ${root}/side/side.cpp "\n")
file(WRITE ${root}/gui/gui.cpp "#include <QWidget>\n")
file(WRITE ${root}/stray/stray.h "#pragma once\n")

set(layers low high top side gui)
set(files_low low/low.h low/low.cpp)
set(files_high high/high.h high/high.cpp)
set(files_top top/top.cpp)
set(files_side side/side.cpp)
set(files_gui gui/gui.cpp)
set(allowed_low low)
set(allowed_high high low)
set(allowed_top top high low)
set(allowed_side side)
set(allowed_gui gui)

# Each case: name, layer of the added file, its path, its line, and "" when the check must pass
# or the text its failure must give.
set(cases
  "down|high|high/extra.cpp|#include \"low/low.h\"|"
  "down through a layer between|top|top/extra.cpp|#include \"low/low.h\"|"
  "up|low|low/extra.cpp|#include \"high/high.h\"|low/extra.cpp (low) includes \"high/high.h\" of the layer high, which low does not need"
  "up from a header|low|low/extra.h|#include \"high/high.h\"|low/extra.h (low) includes \"high/high.h\" of the layer high, which low does not need"
  "sideways|side|side/extra.cpp|  #  include \"low/low.h\"|side/extra.cpp (side) includes \"low/low.h\" of the layer low, which side does not need"
  "a file of no layer|high|high/extra.cpp|#include \"stray/stray.h\"|high/extra.cpp (high) includes \"stray/stray.h\", which belongs to no layer"
  "a header that is not there|low|low/extra.cpp|#include \"generated/table.h\"|"
  "a commented include|low|low/extra.cpp|// #include \"high/high.h\"|"
  "a system header|low|low/extra.cpp|#include <queue>|"
  "Qt outside the backend|high|high/extra.cpp|#include <QtWidgets/QWidget>|high/extra.cpp (high) includes the Qt header <QtWidgets>, which only the Qt backend may include"
  "Qt in the backend|gui|gui/extra.cpp|#include <QApplication>|")

set(failures)
foreach(entry ${cases})
  string(REPLACE "|" ";" fields "${entry}")
  list(LENGTH fields field_count)
  list(GET fields 0 name)
  list(GET fields 1 layer)
  list(GET fields 2 path)
  list(GET fields 3 line)
  set(expected "")
  if(field_count GREATER 4)
    list(GET fields 4 expected)
  endif()

  file(WRITE ${root}/${path} "${line}\n")
  set(manifest "set(KV_LAYER_ROOT \"${root}\")\nset(KV_LAYERS \"${layers}\")\n")
  foreach(each ${layers})
    set(files ${files_${each}})
    if(each STREQUAL layer)
      list(APPEND files ${path})
    endif()
    set(qt "")
    if(each STREQUAL "gui")
      set(qt TRUE)
    endif()
    string(APPEND manifest "set(KV_LAYER_${each}_FILES \"${files}\")\n"
                           "set(KV_LAYER_${each}_ALLOWED \"${allowed_${each}}\")\n"
                           "set(KV_LAYER_${each}_QT \"${qt}\")\n")
  endforeach()
  file(WRITE ${WORK_DIR}/layers.cmake "${manifest}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DMANIFEST=${WORK_DIR}/layers.cmake -P ${CHECK}
                  RESULT_VARIABLE failed OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE ${root}/${path})

  if(expected STREQUAL "")
    if(failed)
      list(APPEND failures "${name}: the check failed where it must pass:\n${err}")
    endif()
  elseif(NOT failed)
    list(APPEND failures "${name}: the check passed where it must fail")
  else()
    string(FIND "${err}" "${expected}" at)
    if(at EQUAL -1)
      list(APPEND failures "${name}: the failure does not say \"${expected}\":\n${err}")
    endif()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n" listed)
  message(FATAL_ERROR "${listed}")
endif()
list(LENGTH cases case_count)
message(STATUS "All ${case_count} cases of the layer check gave what they must")
