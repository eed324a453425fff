# WebAssembly (wasm32) with Debian's clang 14, wasi-libc and lld: the crypto library and the
# module the JavaScript glue loads. libc gives memcpy and the like; the module allocates
# nothing and imports no WASI function.
#
#   cmake --preset wasm
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
# A static library is all CMake's compiler check can link without the module's exports.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Nothing throws in the crypto library, and no type is asked for at run time.
set(CMAKE_CXX_FLAGS_INIT "-fno-exceptions -fno-rtti")
