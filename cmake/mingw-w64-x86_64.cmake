# Cross-building the programs as 64-bit Windows console programs with
# MinGW-w64 (Debian: g++-mingw-w64-x86-64).
#
#   cmake -S . -B build/windows -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DBUILD_TESTING=OFF
#
# The programs are linked statically, C++ runtime and libgcc included, so that
# each .exe needs nothing on Windows but the system's own DLLs (KERNEL32.dll
# and the C runtime msvcrt.dll). The compiler is the POSIX-thread variant
# (Debian's x86_64-w64-mingw32-g++-posix, whose std::thread runs on
# winpthreads, linked in statically too): the win32-thread variant of GCC 12
# has no std::thread, which converting many files side by side needs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TH02_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TH02_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TH02_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TH02_MINGW_TRIPLET}-windres)

# Headers and libraries come from the MinGW-w64 sysroot only; programs
# (code generators, if any) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TH02_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

