# Cross-building for 64-bit Windows with Debian's mingw-w64 (posix thread
# model: the win32 one has no std::thread or std::mutex). Used for the
# project itself and by scripts/windows-deps for the libraries it builds.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake \
#         -DUPDATER_WINDOWS_DEPS=/path/to/windows-deps
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_MC_COMPILER ${_mingw}-windmc)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# The libraries built by scripts/windows-deps, then mingw's own sysroot.
set(UPDATER_WINDOWS_DEPS "$ENV{UPDATER_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows libraries (scripts/windows-deps)")
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw})
if(UPDATER_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH "${UPDATER_WINDOWS_DEPS}")
  list(APPEND CMAKE_PREFIX_PATH "${UPDATER_WINDOWS_DEPS}")
  set(OPENSSL_ROOT_DIR "${UPDATER_WINDOWS_DEPS}" CACHE PATH "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Fully static: the programs need no DLL but the system's. One zlib for
# everyone (POCO's bundled copy is left out by scripts/windows-deps), and the
# static archive rather than the DLL's import library.
set(OPENSSL_USE_STATIC_LIBS ON CACHE BOOL "")
set(ZLIB_INCLUDE_DIR /usr/${_mingw}/include CACHE PATH "")
set(ZLIB_LIBRARY /usr/${_mingw}/lib/libz.a CACHE FILEPATH "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests run under Wine; scripts/windows-test sets WINEPREFIX and friends.
find_program(UPDATER_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(UPDATER_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${UPDATER_WINE}")
endif()
