# cmake -DMANIFEST=<layers.cmake> -P CheckLayers.cmake: fails, naming every offending line, when
# a file of a layer includes a file of a layer it does not need, a file under the root that no
# layer owns, or a Qt header outside the layers allowed to. The manifest (written by
# kv_layer_check, cmake/KvLayers.cmake) sets KV_LAYER_ROOT, KV_LAYERS and, for each layer L,
# KV_LAYER_L_FILES (paths relative to the root), KV_LAYER_L_ALLOWED (L and all it needs) and
# KV_LAYER_L_QT.
cmake_minimum_required(VERSION 3.25)
if(NOT MANIFEST)
  message(FATAL_ERROR "usage: cmake -DMANIFEST=<layers.cmake> -P CheckLayers.cmake")
endif()
include(${MANIFEST})

# Who owns each file: two parallel lists, so that any path is a key as it is.
set(owned_files)
set(owners)
foreach(layer ${KV_LAYERS})
  foreach(file ${KV_LAYER_${layer}_FILES})
    list(FIND owned_files ${file} at)
    if(NOT at EQUAL -1)
      list(GET owners ${at} other)
      message(FATAL_ERROR "${file} belongs to two layers: ${other} and ${layer}")
    endif()
    list(APPEND owned_files ${file})
    list(APPEND owners ${layer})
  endforeach()
endforeach()

set(problems)
foreach(layer ${KV_LAYERS})
  foreach(file ${KV_LAYER_${layer}_FILES})
    file(STRINGS ${KV_LAYER_ROOT}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line ${includes})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(included ${CMAKE_MATCH_1})
        list(FIND owned_files ${included} at)
        if(NOT at EQUAL -1)
          list(GET owners ${at} owner)
          if(NOT owner IN_LIST KV_LAYER_${layer}_ALLOWED)
            list(APPEND problems
                 "${file} (${layer}) includes \"${included}\" of the layer ${owner}, which ${layer} does not need")
          endif()
        elseif(EXISTS ${KV_LAYER_ROOT}/${included})
          list(APPEND problems "${file} (${layer}) includes \"${included}\", which belongs to no layer")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<(Q[A-Za-z]+)[/>]" AND NOT KV_LAYER_${layer}_QT)
        list(APPEND problems
             "${file} (${layer}) includes the Qt header <${CMAKE_MATCH_1}>, which only the Qt backend may include")
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(LENGTH problems count)
  list(JOIN problems "\n  " listed)
  message(FATAL_ERROR "${count} include(s) against the layering:\n  ${listed}")
endif()
