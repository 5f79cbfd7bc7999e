# Cross build for 64-bit Windows with Debian's MinGW-w64 toolchain (POSIX thread model, so
# std::thread works): g++-mingw-w64-x86-64-posix, zlib from libz-mingw-w64-dev.
#
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DORDWYN_WINDOWS_DEPS=<prefix with expat and GoogleTest built for Windows>
#
# scripts/windows-build.sh does all of it, the libraries included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORDWYN_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORDWYN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORDWYN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORDWYN_MINGW_TRIPLE}-windres)

# Libraries and headers come from the MinGW tree and from the prefix the Windows builds of
# expat and GoogleTest were installed into, never from the build machine's own /usr.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORDWYN_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ORDWYN_MINGW_TRIPLE})
if(ORDWYN_WINDOWS_DEPS)
    list(APPEND CMAKE_FIND_ROOT_PATH ${ORDWYN_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Self-contained programs: the C and C++ runtimes, winpthreads and zlib are linked in, so an
# .exe runs without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
