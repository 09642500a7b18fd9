# The stand-in alone for 32-bit Windows (preset `win32-sim`): pelksim.exe with the host, the kit
# and every fake, statically linked, so it runs with nothing beside it but the plug-in DLLs of
# preset `win32`. No module and no test is built here.
#
# The libraries the stand-in links (libpng, libjpeg, giflib, FreeType, Lua 5.1, the toml++ and
# CLI11 headers) come from a prefix cross-built from Debian's sources by scripts/mingw-deps
# (`scripts/setup --win32-sim`); zlib is Debian's MinGW build in the compiler's sysroot.

if(DEFINED ENV{PELK_MINGW_PREFIX})
  set(pelk_prefix_default $ENV{PELK_MINGW_PREFIX})
else()
  set(pelk_prefix_default $ENV{HOME}/.cache/pelk/mingw-i686)
endif()
set(PELK_MINGW_PREFIX ${pelk_prefix_default} CACHE PATH
    "prefix of the stand-in's libraries cross-built for Windows (scripts/mingw-deps)")
if(NOT EXISTS ${PELK_MINGW_PREFIX}/include/png.h)
  message(FATAL_ERROR "no cross-built libraries in ${PELK_MINGW_PREFIX}: run scripts/setup "
                      "--win32-sim (or set PELK_MINGW_PREFIX)")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${PELK_MINGW_PREFIX})
list(APPEND CMAKE_PREFIX_PATH ${PELK_MINGW_PREFIX})
# The sysroot holds zlib's DLL import library beside its static archive.
set(ZLIB_USE_STATIC_LIBS ON)

# printf and its kin with the C99 formats (%zu, %lld, %llu) the stand-in writes, as glibc's.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1)
# No runtime DLL beside the program: libgcc, libstdc++ and winpthread are linked in.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -static")

# pelksim finds the modules where the `win32` preset puts them, as the native pelksim finds the
# modules of its own build.
set(PELK_SIM_MODULE_DIR ${CMAKE_SOURCE_DIR}/build/win32/modules CACHE PATH
    "the folder of the plug-in DLLs pelksim.exe runs by default")
set(PELK_MODULE_DIR ${PELK_SIM_MODULE_DIR})

# The platform folders declare their tests beside their libraries. Here those targets exist
# but are never built (the build preset builds pelksim alone) and GoogleTest is not needed:
# its targets are empty names, and test discovery does nothing.
foreach(t gtest gtest_main gmock gmock_main)
  add_library(GTest::${t} INTERFACE IMPORTED)
endforeach()
function(gtest_discover_tests)
endfunction()
include(Fuzz)

add_subdirectory(platform)

# The targets of other folders (test modules, fixtures) that platform's tests depend on: empty
# stand-ins, so the configure holds without those folders.
function(pelk_standin_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    pelk_standin_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()
pelk_standin_collect_targets(${CMAKE_SOURCE_DIR}/platform pelk_standin_targets)
set(pelk_missing)
foreach(t ${pelk_standin_targets})
  get_target_property(deps ${t} MANUALLY_ADDED_DEPENDENCIES)
  foreach(d ${deps})
    if(d AND NOT TARGET ${d})
      list(APPEND pelk_missing ${d})
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES pelk_missing)
foreach(d ${pelk_missing})
  add_custom_target(${d})
endforeach()
