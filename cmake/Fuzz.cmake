# Fuzz targets.
#
# pelk_add_fuzz_target(NAME SOURCES file.cpp... [LIBS lib...] [CORPUS dir] [DICT file]
#                      [SMOKE_RUNS n])
#
# Builds the program NAME_fuzz from sources that define LLVMFuzzerTestOneInput, into
# ${CMAKE_BINARY_DIR}/fuzz. With clang it is a libFuzzer program; with another compiler a
# standalone driver links in, which runs the seed files and then SMOKE_RUNS inputs mutated from
# them and from the dictionary's pieces (default 3000). CTest runs every target once as
# NAME_fuzz_smoke. CORPUS is the folder of checked-in seed inputs, DICT a dictionary in
# libFuzzer's format (name="value" a line); both are optional. `scripts/fuzz NAME SECONDS` runs a
# target for a long while and `widgets/tools/fuzz_smoke.sh` runs every target registered here.
#
# The configure writes ${CMAKE_BINARY_DIR}/fuzz/targets.txt, one line per target:
#   NAME<TAB>CORPUS<TAB>DICT
# and the build target `fuzz_targets` builds them all.

option(PELK_FUZZ "Instrument the code for coverage-guided fuzzing (clang with libFuzzer)" OFF)
set(PELK_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
file(MAKE_DIRECTORY ${PELK_FUZZ_DIR})
file(WRITE ${PELK_FUZZ_DIR}/targets.txt "")
add_custom_target(fuzz_targets)

option(PELK_FUZZ_TRACE_CMP "Also trace comparisons for the fuzzer (about half the speed)" OFF)
if(PELK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # Every library a target links is instrumented, whoever owns it. Tracing every comparison
  # costs about half of a run's time (the invariant checks compare a lot); the targets'
  # dictionaries give the fuzzer the names and markers that the tracing would find.
  add_compile_options(-fsanitize=fuzzer-no-link)
  if(NOT PELK_FUZZ_TRACE_CMP)
    add_compile_options(-fno-sanitize-coverage=trace-cmp)
  endif()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_library(pelk_fuzz_standalone STATIC EXCLUDE_FROM_ALL
              ${CMAKE_CURRENT_LIST_DIR}/../widgets/fuzz/StandaloneMain.cpp)
  target_link_libraries(pelk_fuzz_standalone PRIVATE pelk_warnings)
endif()

function(pelk_add_fuzz_target name)
  cmake_parse_arguments(F "" "CORPUS;DICT;SMOKE_RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SMOKE_RUNS)
    set(F_SMOKE_RUNS 3000)
  endif()
  set(exe ${name}_fuzz)
  add_executable(${exe} ${F_SOURCES})
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PELK_FUZZ_DIR})
  target_link_libraries(${exe} PRIVATE ${F_LIBS} pelk_warnings)
  set(args)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    if(NOT PELK_FUZZ)
      target_compile_options(${exe} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
    list(APPEND args -runs=20000 -max_total_time=20)
  else()
    target_link_libraries(${exe} PRIVATE pelk_fuzz_standalone)
    list(APPEND args -runs=${F_SMOKE_RUNS})
  endif()
  set(corpus "")
  if(F_CORPUS)
    get_filename_component(corpus ${F_CORPUS} ABSOLUTE)
  endif()
  set(dict "")
  if(F_DICT)
    get_filename_component(dict ${F_DICT} ABSOLUTE)
    list(APPEND args -dict=${dict})
  endif()
  # New inputs go to the first folder (in the build tree); the seeds stay as checked in.
  set(work ${PELK_FUZZ_DIR}/smoke_corpus/${name})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${exe}_smoke COMMAND ${exe} ${args} ${work} ${corpus}
           WORKING_DIRECTORY ${PELK_FUZZ_DIR})
  add_dependencies(fuzz_targets ${exe})
  file(APPEND ${PELK_FUZZ_DIR}/targets.txt "${name}\t${corpus}\t${dict}\n")
endfunction()
