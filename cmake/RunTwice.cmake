# Runs one pelksim command twice into two output folders and fails when any output but events.txt
# differs between the runs (a file only one run wrote, or different bytes). A run's own verdict
# is not judged here: the module's scenario tests do that.
#
#   cmake -DPELKSIM=... -DOUT=DIR "-DARGS=run|MODULE|--scenario|FILE" -P RunTwice.cmake
#
# (the arguments are separated by '|': a ';' would split the test's command line).
#
# pelk_add_run_twice_test(NAME MODULE [ARGS...]): registers such a test, the module run with the
# extra pelksim arguments given (a scenario, a filter).
if(CMAKE_SCRIPT_MODE_FILE)
  foreach(var PELKSIM OUT ARGS)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "RunTwice.cmake: ${var} is not set")
    endif()
  endforeach()
  string(REPLACE "|" ";" ARGS "${ARGS}")
  file(MAKE_DIRECTORY ${OUT})
  foreach(run 1 2)
    file(REMOVE_RECURSE ${OUT}/${run})
    execute_process(COMMAND ${PELKSIM} ${ARGS} --out ${OUT}/${run}
                    OUTPUT_FILE ${OUT}/run${run}.txt ERROR_FILE ${OUT}/run${run}.err
                    RESULT_VARIABLE rc)
    if(NOT rc MATCHES "^[01]$")
      message(FATAL_ERROR "run ${run} ended with ${rc}: see ${OUT}/run${run}.err")
    endif()
  endforeach()
  file(GLOB_RECURSE first RELATIVE ${OUT}/1 ${OUT}/1/*)
  file(GLOB_RECURSE second RELATIVE ${OUT}/2 ${OUT}/2/*)
  list(FILTER first EXCLUDE REGEX "(^|/)events\\.txt$")
  list(FILTER second EXCLUDE REGEX "(^|/)events\\.txt$")
  if(NOT first)
    message(FATAL_ERROR "the first run wrote no output")
  endif()
  set(differ)
  foreach(f ${first})
    if(NOT EXISTS ${OUT}/2/${f})
      list(APPEND differ "${f} (first run only)")
      continue()
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/1/${f} ${OUT}/2/${f}
                    RESULT_VARIABLE same)
    if(NOT same EQUAL 0)
      list(APPEND differ "${f}")
    endif()
  endforeach()
  foreach(f ${second})
    if(NOT EXISTS ${OUT}/1/${f})
      list(APPEND differ "${f} (second run only)")
    endif()
  endforeach()
  if(differ)
    list(JOIN differ "\n  " text)
    message(FATAL_ERROR "two runs differ in:\n  ${text}")
  endif()
  list(LENGTH first n)
  message(STATUS "two runs gave the same ${n} files")
  return()
endif()

function(pelk_add_run_twice_test name module)
  set(args "run|${module}")
  if(ARGN)
    list(JOIN ARGN "|" extra)
    string(APPEND args "|${extra}")
  endif()
  add_test(NAME ${name}
           COMMAND ${CMAKE_COMMAND} -DPELKSIM=$<TARGET_FILE:pelksim>
                   -DOUT=${CMAKE_CURRENT_BINARY_DIR}/run-twice/${module}
                   "-DARGS=${args}" -P ${PROJECT_SOURCE_DIR}/cmake/RunTwice.cmake)
endfunction()
