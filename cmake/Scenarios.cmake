# pelk_add_scenarios(MODULE DIR): one CTest test per scenario file DIR/*.toml, each running
# `pelksim run MODULE --scenario FILE`. Any scenario can be replayed the same way by hand.
function(pelk_add_scenarios module dir)
  file(GLOB files CONFIGURE_DEPENDS ${dir}/*.toml)
  foreach(f ${files})
    get_filename_component(stem ${f} NAME_WE)
    add_test(NAME scenario.${module}.${stem}
             COMMAND pelksim run ${module} --scenario ${f}
                     --out ${CMAKE_CURRENT_BINARY_DIR}/scenario-out/${stem})
  endforeach()
endfunction()
