# Cross-compiling for Windows x86-64 with Debian's mingw-w64 and running the results under wine.
# The -posix compilers are the ones whose libstdc++ has std::thread and std::mutex.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WADWICK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WADWICK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WADWICK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${WADWICK_MINGW_PREFIX}-windres)

# Only the target's own headers and libraries: nothing of the host's /usr/include or /usr/lib.
set(CMAKE_FIND_ROOT_PATH /usr/${WADWICK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(WADWICK_WINE NAMES wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${WADWICK_WINE})
