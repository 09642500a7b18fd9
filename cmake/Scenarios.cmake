# pelk_add_scenarios(MODULE DIR): one CTest test per scenario file DIR/*.toml, each running
# `pelksim run MODULE --scenario FILE`. Any scenario can be replayed the same way by hand. (A
# module's good port, the scenario its plain runs apply, is named by its manifest's `scenario`
# line; the run above with --scenario uses the file given alone.)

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
endfunction()
