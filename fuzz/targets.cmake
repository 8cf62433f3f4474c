# The fuzz targets, shared by the fuzzing build (fuzz/CMakeLists.txt) and the replay tests
# (tests/CMakeLists.txt). For each target <t>: fuzz/<t>_fuzz.cpp, the area of the library it
# links (KV_FUZZ_AREA_<t>), the helpers beside it (KV_FUZZ_HELPERS_<t>), and the folders of
# tests/data that seed it (KV_FUZZ_SEEDS_<t>); fuzz/corpus/<t>/ adds seeds of its own.
set(KV_FUZZ_TARGETS
  decoder base64 quotedprintable headerwords uucode addresshelpers headerlookup
  form_text form_binary encoder reply datastream)

set(KV_FUZZ_AREA_decoder mime)
set(KV_FUZZ_SEEDS_decoder decoder)
set(KV_FUZZ_AREA_base64 codecs)
set(KV_FUZZ_AREA_quotedprintable codecs)
set(KV_FUZZ_SEEDS_quotedprintable decoder)
set(KV_FUZZ_AREA_headerwords codecs)
set(KV_FUZZ_AREA_uucode codecs)
set(KV_FUZZ_AREA_addresshelpers model)
set(KV_FUZZ_AREA_headerlookup model)
set(KV_FUZZ_SEEDS_headerlookup decoder)
set(KV_FUZZ_AREA_form_text ui)
set(KV_FUZZ_HELPERS_form_text formreading.cpp)
set(KV_FUZZ_SEEDS_form_text filer)
set(KV_FUZZ_AREA_form_binary ui)
set(KV_FUZZ_HELPERS_form_binary formreading.cpp)
set(KV_FUZZ_AREA_encoder mime)
set(KV_FUZZ_HELPERS_encoder encodedheaders.cpp)
set(KV_FUZZ_AREA_reply net)
set(KV_FUZZ_AREA_datastream client)
set(KV_FUZZ_SEEDS_datastream decoder)

set(KV_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

# kv_fuzz_sources(<target> <t> [<extra source>...]): the sources of fuzz target t, its
# helpers and the library area it needs, added to target.
function(kv_fuzz_sources target t)
  target_sources(${target} PRIVATE ${KV_FUZZ_DIR}/${t}_fuzz.cpp ${KV_FUZZ_DIR}/fuzzsupport.cpp
                                   ${ARGN})
  foreach(helper ${KV_FUZZ_HELPERS_${t}})
    target_sources(${target} PRIVATE ${KV_FUZZ_DIR}/${helper})
  endforeach()
  kv_link_area(${target} ${KV_FUZZ_AREA_${t}})
  target_include_directories(${target} PRIVATE ${KV_FUZZ_DIR})
  target_compile_definitions(${target} PRIVATE KV_FUZZ_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                               KV_FUZZ_MODULE_DIR="${CMAKE_BINARY_DIR}/lib")
  if(t STREQUAL "reply")
    add_dependencies(${target} kv_wsock32)
  endif()
endfunction()

# The seed folders of target t that exist, as absolute paths, in KV_FUZZ_SEED_DIRS.
function(kv_fuzz_seed_dirs t)
  set(dirs)
  foreach(seed ${KV_FUZZ_SEEDS_${t}})
    list(APPEND dirs ${PROJECT_SOURCE_DIR}/tests/data/${seed})
  endforeach()
  if(EXISTS ${KV_FUZZ_DIR}/corpus/${t})
    list(APPEND dirs ${KV_FUZZ_DIR}/corpus/${t})
  endif()
  set(KV_FUZZ_SEED_DIRS ${dirs} PARENT_SCOPE)
endfunction()
