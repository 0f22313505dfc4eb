# 32-bit x86 Linux on an x86-64 machine, the word size of the programs'
# home platform (32-bit Windows): the compiler with -m32 (GCC from Debian's
# g++-multilib, or clang with CC and CXX set). The programs and tests run
# under user-mode emulation (qemu-i386), since a kernel without IA-32
# emulation cannot run them itself; CTest and gtest_discover_tests start
# every program of the build through it.
#   cmake -S . -B build-32 -DCMAKE_TOOLCHAIN_FILE=cmake/linux-i686.cmake
# A CMAKE_CXX_FLAGS given on the command line replaces the -m32 here: give
# it there too.
#
# Like the i686 Windows build, it has no processor extension beyond the
# i686 baseline: the engine has its plain level alone (pcxconv/simd/levels.h).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

# Libraries of the i386 architecture (Debian's multiarch packages, in
# /usr/lib/i386-linux-gnu), which GCC's multilib compilers do not name.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)

find_program(TEXTURE_QEMU_I386 qemu-i386 REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TEXTURE_QEMU_I386})
