# Cross build for Linux on AArch64 (glibc) with Debian's g++-aarch64-linux-gnu.
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(TAMBERLIN_AARCH64_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${TAMBERLIN_AARCH64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TAMBERLIN_AARCH64_PREFIX}-g++)
set(CMAKE_AR ${TAMBERLIN_AARCH64_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${TAMBERLIN_AARCH64_PREFIX}-ranlib CACHE FILEPATH "")

# Libraries, headers and packages come from the cross tree only; programs run on the build
# machine come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TAMBERLIN_AARCH64_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Lets ctest run the test programs where qemu-user is installed, with the cross tree's loader
# and libraries. QEMU_CPU, read by qemu itself, picks the processor model (default: max, which
# has every extension).
find_program(TAMBERLIN_QEMU NAMES qemu-aarch64-static qemu-aarch64)
if(TAMBERLIN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAMBERLIN_QEMU} -L /usr/${TAMBERLIN_AARCH64_PREFIX})
endif()
