# kiv_add_module(NAME SOURCES ... [LIBS ...] [ENTRY symbol] [MANIFEST file.mif] [RESOURCES files...])
#
# Builds a deliverable as a loadable module file NAME.so in ${PELK_MODULE_DIR}: hidden visibility,
# an export map that exports only the load entry, and -z defs so a module can never lean on a
# symbol of the host. The manifest and resource files are copied beside the module, where the
# stand-in's loader looks for them.
function(kiv_add_module name)
  cmake_parse_arguments(M "" "ENTRY;MANIFEST" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT M_ENTRY)
    set(M_ENTRY KivMod_Load)
  endif()
  add_library(${name} MODULE ${M_SOURCES})
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${PELK_MODULE_DIR}
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
  file(WRITE ${map} "{\n  global: ${M_ENTRY};\n  local: *;\n};\n")
  target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,-z,defs)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE pelk_warnings kiv_interfaces ${M_LIBS})
  if(M_MANIFEST)
    configure_file(${M_MANIFEST} ${PELK_MODULE_DIR}/${name}.mif COPYONLY)
  endif()
  foreach(res ${M_RESOURCES})
    get_filename_component(base ${res} NAME)
    configure_file(${res} ${PELK_MODULE_DIR}/${name}/${base} COPYONLY)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PELK_MODULES ${name})
endfunction()

# Static library of product code linked into modules (framework, glue, widget kit): built as
# position-independent code with hidden visibility, no exceptions or RTTI.
function(kiv_add_product_library name)
  add_library(${name} STATIC ${ARGN})
  set_target_properties(${name} PROPERTIES
    C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PUBLIC kiv_interfaces PRIVATE pelk_warnings)
  set_property(GLOBAL APPEND PROPERTY PELK_PRODUCT_LIBRARIES ${name})
endfunction()
