# Cross-compiling toolchain for the 32-bit x86 Windows form (Debian's MinGW-w64 i686 tools).
#
# PELK_MINGW_THREADS picks the compiler's threading model: "win32" (the default) links no
# pthread DLL and is what the plug-in DLLs use; "posix" gives std::thread and std::mutex through
# winpthreads for code that needs them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
if(NOT DEFINED PELK_MINGW_THREADS)
  set(PELK_MINGW_THREADS win32)
endif()
set(PELK_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PELK_MINGW_TRIPLE}-gcc-${PELK_MINGW_THREADS})
set(CMAKE_CXX_COMPILER ${PELK_MINGW_TRIPLE}-g++-${PELK_MINGW_THREADS})
set(CMAKE_RC_COMPILER ${PELK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${PELK_MINGW_TRIPLE}-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${PELK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_OBJDUMP ${PELK_MINGW_TRIPLE}-objdump CACHE FILEPATH "objdump")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PELK_MINGW_THREADS)

# Headers and libraries come from the MinGW sysroot (and any prefix added to CMAKE_FIND_ROOT_PATH
# for cross-built dependencies), never from the build machine; tools run on the build machine.
list(APPEND CMAKE_FIND_ROOT_PATH /usr/${PELK_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
