# pelk_add_scenarios(MODULE DIR): one CTest test per scenario file DIR/*.toml, each running
# `pelksim run MODULE --scenario FILE`. Any scenario can be replayed the same way by hand.
#
# A module's conformant port is the scenario named conformant.toml (or the first conformant-*.toml)
# in DIR: the stand-in set up as a good port and a tester who answers. The configure lists each
# module's in ${CMAKE_BINARY_DIR}/suite-scenarios.txt (MODULE<TAB>FILE a line), which
# `scripts/run` uses to run the suite as a porting engineer would on a good port.
set(PELK_SUITE_SCENARIOS ${CMAKE_BINARY_DIR}/suite-scenarios.txt)
file(WRITE ${PELK_SUITE_SCENARIOS} "")

# Each run writes below scenario-out/MODULE/: several modules built in one folder (the media
# builds) have scenarios of the same name, and CTest runs them at the same time.
function(pelk_add_scenarios module dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.toml)
  kiv_modules_option(${module} where)
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    add_test(NAME scenario.${module}.${stem}
             COMMAND pelksim run ${module} ${where} --scenario ${f}
                     --out ${CMAKE_CURRENT_BINARY_DIR}/scenario-out/${module}/${stem})
  endforeach()
  file(GLOB conformant ${dir}/conformant-*.toml)
  list(SORT conformant)
  if(EXISTS ${dir}/conformant.toml)
    list(PREPEND conformant ${dir}/conformant.toml)
  endif()
  if(conformant)
    list(GET conformant 0 good)
    file(APPEND ${PELK_SUITE_SCENARIOS} "${module}\t${good}\n")
  endif()
endfunction()
