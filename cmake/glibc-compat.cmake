# The Linux addon (x86-64 and AArch64) loads on glibc 2.17 and later, whichever glibc builds it, and needs no
# C++ runtime of the machine (-static-libstdc++ -static-libgcc). The static runtime and the
# unwinder come with references to the newest glibc, and so does the addon's own code;
# src/host/glibc_compat_posix.cc answers them. test/js/binary.test.js checks the imports.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR NOT TAMBERLIN_ARCH MATCHES "^(x86_64|aarch64)$")
  return()
endif()

# Its definitions are asked for by the runtime's archives, which the linker reads after
# libtamberlin_host.a: as a member of that archive the file would not be linked at all.
target_sources(tamberlin PRIVATE "${CMAKE_SOURCE_DIR}/src/host/glibc_compat_posix.cc")

# Functions that glibc 2.34 gave new versions; each call goes to a jump to the first version.
# The same names as TAMBERLIN_FIRST_VERSION in the source.
foreach(name dlopen dlsym dlclose dlerror dladdr pthread_once __pthread_key_create)
  target_link_options(tamberlin PRIVATE "-Wl,--wrap=${name}")
endforeach()

# The libraries that hold those first versions before glibc 2.34, needed whether or not this
# glibc still puts anything in them.
target_link_libraries(tamberlin PRIVATE -Wl,--push-state,--no-as-needed -l:libdl.so.2 -l:libpthread.so.0 -Wl,--pop-state)
