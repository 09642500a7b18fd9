# Cross-compiling toolchain for the 32-bit ARM device form (Debian's arm-linux-gnueabihf tools).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# The device image links no runtime, so a try-compile must not need one either.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
