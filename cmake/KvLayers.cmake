# The layers of src/ and the check of their #include lines.
#
# A layer is an area of the library (kv_area in src/CMakeLists.txt) or a program or backend built
# over the areas (the feedback program, the kvmail tool, the Qt backend). Each owns its files and
# names the layers it needs; it may include the headers of itself and of everything it needs,
# directly or not, and nothing else. cmake/CheckLayers.cmake reads the #include lines of every
# file of every layer against that rule, at build time (target kv_layer_check, part of ALL) and
# as the test layers_includes, so a dependency that points the wrong way stops the build.

# kv_layer(<name> FILES <file>... [NEEDS <layer>...] [QT]): records the layer name with its files
# (absolute paths under src/) and the layers it needs, which must be recorded before it. QT: its
# files may include Qt's headers, which no other layer may. The global property KV_AREA_<name>
# holds the layer and everything it needs, in link order.
function(kv_layer name)
  cmake_parse_arguments(ARG "QT" "" "FILES;NEEDS" ${ARGN})
  get_property(known GLOBAL PROPERTY KV_LAYERS)
  if(name IN_LIST known)
    message(FATAL_ERROR "The layer ${name} is declared twice")
  endif()
  set(closure ${name})
  foreach(need ${ARG_NEEDS})
    if(NOT need IN_LIST known)
      message(FATAL_ERROR "The layer ${name} needs ${need}, which is not declared before it")
    endif()
    get_property(need_closure GLOBAL PROPERTY KV_AREA_${need})
    list(APPEND closure ${need_closure})
  endforeach()
  list(REMOVE_DUPLICATES closure)
  set(files)
  foreach(file ${ARG_FILES})
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR}/src ${file})
    list(APPEND files ${relative})
  endforeach()
  set_property(GLOBAL PROPERTY KV_AREA_${name} ${closure})
  set_property(GLOBAL PROPERTY KV_LAYER_FILES_${name} ${files})
  set_property(GLOBAL PROPERTY KV_LAYER_QT_${name} ${ARG_QT})
  set_property(GLOBAL APPEND PROPERTY KV_LAYERS ${name})
endfunction()

# kv_layer_check(): writes every recorded layer into ${PROJECT_BINARY_DIR}/layers.cmake and adds
# the target kv_layer_check, which runs the check whenever a file of a layer changes.
function(kv_layer_check)
  get_property(layers GLOBAL PROPERTY KV_LAYERS)
  set(manifest "set(KV_LAYER_ROOT \"${PROJECT_SOURCE_DIR}/src\")\nset(KV_LAYERS \"${layers}\")\n")
  set(checked_files)
  foreach(layer ${layers})
    get_property(files GLOBAL PROPERTY KV_LAYER_FILES_${layer})
    get_property(allowed GLOBAL PROPERTY KV_AREA_${layer})
    get_property(qt GLOBAL PROPERTY KV_LAYER_QT_${layer})
    string(APPEND manifest "set(KV_LAYER_${layer}_FILES \"${files}\")\n"
                           "set(KV_LAYER_${layer}_ALLOWED \"${allowed}\")\n"
                           "set(KV_LAYER_${layer}_QT \"${qt}\")\n")
    list(TRANSFORM files PREPEND ${PROJECT_SOURCE_DIR}/src/)
    list(APPEND checked_files ${files})
  endforeach()
  set(manifest_file ${PROJECT_BINARY_DIR}/layers.cmake)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/layers.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DMANIFEST=${manifest_file} -P ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${checked_files} ${manifest_file} ${PROJECT_SOURCE_DIR}/cmake/CheckLayers.cmake
    COMMENT "Checking the includes of every layer against its dependencies" VERBATIM)
  add_custom_target(kv_layer_check ALL DEPENDS ${stamp})
endfunction()
