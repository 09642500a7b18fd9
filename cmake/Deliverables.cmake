# The plug-in modules the suite delivers, by build target, and the file name each has in its
# Windows form (<name>.dll). The ARM device module fsreservetest is no plug-in and is not listed.
#
# PELK_PRODUCT_ONLY builds these and the product code they link, nothing else (the `win32`
# preset): kiv_add_module refuses any other module then, and the configure fails unless every
# one of them was declared.
set(PELK_DELIVERABLES
  zepnetmgr zepjams_iinstall zepjams_iappsession basicjavainstall zepviewer zepcamera zepsio
  zepwindowmanager zeppimcallhistoryint zepkeysmapping zepbattery zepqosawareunaware zepfsnopl
  soakapp docwidget zepmediaamrwb zepmediamp3 zepmediaspf zepalarmmgrpl zepformfactorhelper
  flashunit zepacm zepfmrds zepringersecapp)
# Deliverables whose file name differs from the target's.
set(PELK_DELIVERABLE_FILE_zepwindowmanager ZepWindowManager)

function(pelk_deliverable_file target out)
  if(DEFINED PELK_DELIVERABLE_FILE_${target})
    set(${out} ${PELK_DELIVERABLE_FILE_${target}} PARENT_SCOPE)
  else()
    set(${out} ${target} PARENT_SCOPE)
  endif()
endfunction()

# Deferred to the end of the configure: every deliverable was built, and their file names are
# written to ${CMAKE_BINARY_DIR}/deliverables.txt (one a line) for the DLL check.
function(pelk_check_deliverables)
  get_property(modules GLOBAL PROPERTY PELK_MODULES)
  set(files)
  foreach(d ${PELK_DELIVERABLES})
    if(NOT d IN_LIST modules)
      message(FATAL_ERROR "deliverable ${d} has no kiv_add_module in this tree")
    endif()
    pelk_deliverable_file(${d} file)
    string(APPEND files "${file}\n")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/deliverables.txt "${files}")
endfunction()
