# Shared part of the MinGW-w64 cross toolchains. The including file sets
# MINGW_TRIPLE (i686-w64-mingw32 or x86_64-w64-mingw32) and
# CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_VERSION 5.1)

# The posix thread model gives the whole C++ standard library; with -static
# its thread support is linked in, so no DLL of the toolchain is needed.
set(CMAKE_C_COMPILER ${MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLE}-windres)
set(CMAKE_AR ${MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# The MinGW-w64 system files, and the libraries that ./dev builds from
# Debian's sources (cmake/windows-libraries.sh) for this target.
set(TEXTURE_WINDOWS_LIBRARIES ${CMAKE_CURRENT_LIST_DIR}/../build-deps CACHE PATH
    "Where cmake/windows-libraries.sh put the Windows libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLE} ${TEXTURE_WINDOWS_LIBRARIES}/${MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Every program stands alone: the C and C++ runtimes and winpthread are
# linked in, so only system DLLs are imported.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release programs carry no symbols.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
