# Cross build for 32-bit Windows with Debian's MinGW-w64 (POSIX-threads flavour, as the 64-bit
# build), for 32-bit hosts: VB6, 32-bit Office and the 32-bit script hosts. The result runs on
# Windows (as a 32-bit process, also on 64-bit Windows) and under 32-bit Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(OSTRANE_MINGW_PREFIX i686-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTRANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTRANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTRANE_MINGW_PREFIX}-windres)
set(OSTRANE_WIDL ${OSTRANE_MINGW_PREFIX}-widl)
set(OSTRANE_WIDL_TARGET --win32)  # a Win32 type library
set(OSTRANE_WINE_ARCH_DIRS /usr/lib/i386-linux-gnu/wine/i386-windows /usr/lib/wine/i386-windows)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTRANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# As in the 64-bit build: the runtime inside, so only Windows' own DLLs are needed beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
