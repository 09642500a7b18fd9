# kiv_add_module(NAME SOURCES ... [LIBS ...] [ENTRY symbol] [MANIFEST file.mif] [RESOURCES files...])
#
# Builds a module as a loadable file NAME.so: a deliverable (or the device module) in
# ${PELK_MODULE_DIR}, any other module (a fixture of our tests) in ${PELK_FIXTURE_DIR}. Hidden
# visibility, an export map that exports only the load entry, and -z defs so a module can never
# lean on a symbol of the host. The manifest and resource files are copied beside the module, where the
# stand-in's loader looks for them.
#
# The Windows form (a MinGW toolchain) builds the DLL named as the deliverable
# (cmake/Deliverables.cmake), e.g. ZepWindowManager.dll: a .def file exports the load entry
# undecorated and nothing else (PE has no symbol visibility, and a .def file turns off the
# linker's export of every global), and the compiler's runtime is linked in statically, so the
# DLL imports from Windows system DLLs only.
# kiv_module_dir(NAME OUT): the folder module NAME is built in, a deliverable's (or the device
# module's) or a fixture's.
function(kiv_module_dir name out)
  if(name IN_LIST PELK_DELIVERABLES OR name STREQUAL "fsreservetest" OR NOT PELK_FIXTURE_DIR)
    set(${out} ${PELK_MODULE_DIR} PARENT_SCOPE)
  else()
    set(${out} ${PELK_FIXTURE_DIR} PARENT_SCOPE)
  endif()
endfunction()

# kiv_modules_option(NAME OUT): the pelksim options a run of module NAME needs to find it: none for
# a module of the modules folder, "--modules FOLDER" for a fixture.
function(kiv_modules_option name out)
  kiv_module_dir(${name} dir)
  if(dir STREQUAL PELK_MODULE_DIR)
    set(${out} "" PARENT_SCOPE)
  else()
    set(${out} --modules ${dir} PARENT_SCOPE)
  endif()
endfunction()

# Removes from ${PELK_MODULE_DIR} the files of every module built in ${PELK_FIXTURE_DIR} (copies an
# older build left there), so the modules folder holds the deliverables alone.
function(pelk_remove_stale_fixtures)
  get_property(modules GLOBAL PROPERTY PELK_MODULES)
  foreach(m ${modules})
    kiv_module_dir(${m} dir)
    if(NOT dir STREQUAL PELK_MODULE_DIR)
      file(GLOB stale ${PELK_MODULE_DIR}/${m}.*)
      if(stale)
        file(REMOVE ${stale})
      endif()
      file(REMOVE_RECURSE ${PELK_MODULE_DIR}/${m})
    endif()
  endforeach()
endfunction()

# pelk_copy_manifest(SOURCE DEST [GOOD_PORT FILE]): copies a module manifest (.mif) or a device
# descriptor (.device) to DEST. Its `scenario` line names the module's good port relative to the
# source file's folder; the copy names that file by its absolute path, so a run from any modules
# folder finds the scenario where the source keeps it (GOOD_PORT: this scenario instead). The
# product-only build drops the line: the delivered form carries nothing of the stand-in.
function(pelk_copy_manifest src dest)
  cmake_parse_arguments(C "" "GOOD_PORT" "" ${ARGN})
  get_filename_component(src ${src} ABSOLUTE)
  get_filename_component(srcdir ${src} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  file(READ ${src} text)
  set(text "\n${text}")
  if(text MATCHES "\nscenario (\"?)([^\"\n]*)")
    set(quote "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_2}")
    if(C_GOOD_PORT)
      set(port "${C_GOOD_PORT}")
    endif()
    if(NOT IS_ABSOLUTE "${port}")
      set(port "${srcdir}/${port}")
    endif()
    if(PELK_PRODUCT_ONLY)
      string(REGEX REPLACE "\n# The good port[^\n]*" "" text "${text}")
      string(REGEX REPLACE "\nscenario [^\n]*" "" text "${text}")
    else()
      string(REGEX REPLACE "\nscenario [^\n]*" "\nscenario ${quote}${port}${quote}" text
                           "${text}")
    endif()
  endif()
  string(SUBSTRING "${text}" 1 -1 text)
  get_filename_component(base ${dest} NAME)
  string(MD5 key "${dest}")
  set(staged ${CMAKE_CURRENT_BINARY_DIR}/manifests/${key}-${base})
  file(WRITE ${staged} "${text}")
  configure_file(${staged} ${dest} COPYONLY)
endfunction()

function(kiv_add_module name)
  cmake_parse_arguments(M "" "ENTRY;MANIFEST" "SOURCES;LIBS;RESOURCES" ${ARGN})
  if(NOT M_ENTRY)
    set(M_ENTRY KivMod_Load)
  endif()
  if(PELK_PRODUCT_ONLY AND NOT name IN_LIST PELK_DELIVERABLES)
    message(FATAL_ERROR "${name} is not a plug-in deliverable: the product-only build makes the "
                        "deliverables alone (declare test modules after its return())")
  endif()
  kiv_module_dir(${name} dir)
  add_library(${name} MODULE ${M_SOURCES})
  if(WIN32)
    pelk_deliverable_file(${name} file)
    set(def ${CMAKE_CURRENT_BINARY_DIR}/${name}.def)
    file(WRITE ${def} "EXPORTS\n  ${M_ENTRY}\n")
    target_sources(${name} PRIVATE ${def})
    set_target_properties(${name} PROPERTIES
      PREFIX "" OUTPUT_NAME ${file} SUFFIX ".dll"
      LIBRARY_OUTPUT_DIRECTORY ${dir})
    target_link_options(${name} PRIVATE -static-libgcc -static-libstdc++ -Wl,--no-undefined)
  else()
    set_target_properties(${name} PROPERTIES
      PREFIX "" OUTPUT_NAME ${name} SUFFIX ".so"
      LIBRARY_OUTPUT_DIRECTORY ${dir}
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    set(map ${CMAKE_CURRENT_BINARY_DIR}/${name}.map)
    file(WRITE ${map} "{\n  global: ${M_ENTRY};\n  local: *;\n};\n")
    target_link_options(${name} PRIVATE -Wl,--version-script=${map} -Wl,-z,defs)
  endif()
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PRIVATE pelk_warnings kiv_interfaces ${M_LIBS})
  if(M_MANIFEST)
    pelk_copy_manifest(${M_MANIFEST} ${dir}/${name}.mif)
  endif()
  foreach(res ${M_RESOURCES})
    get_filename_component(base ${res} NAME)
    configure_file(${res} ${dir}/${name}/${base} COPYONLY)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY PELK_MODULES ${name})
endfunction()

# Static library of product code linked into modules (framework, glue, widget kit): built as
# position-independent code with hidden visibility (ELF targets), no exceptions or RTTI.
function(kiv_add_product_library name)
  add_library(${name} STATIC ${ARGN})
  if(NOT WIN32)
    set_target_properties(${name} PROPERTIES
      C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
  target_compile_options(${name} PRIVATE -fno-exceptions -fno-rtti)
  target_link_libraries(${name} PUBLIC kiv_interfaces PRIVATE pelk_warnings)
  set_property(GLOBAL APPEND PROPERTY PELK_PRODUCT_LIBRARIES ${name})
endfunction()
