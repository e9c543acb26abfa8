# Cross build for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads flavour of g++, so
# that the standard library's threads and clocks behave as on Linux). The result runs on Windows
# and under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTRANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTRANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTRANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTRANE_MINGW_PREFIX}-windres)
set(OSTRANE_WIDL ${OSTRANE_MINGW_PREFIX}-widl)
set(OSTRANE_WIDL_TARGET --win64)
set(OSTRANE_WINE_ARCH_DIRS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTRANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLL and the test programs carry their runtime (libgcc, libstdc++, winpthread) so that
# nothing but Windows' own DLLs has to be found beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
