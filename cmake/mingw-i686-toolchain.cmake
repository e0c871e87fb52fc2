# The product: a 32-bit Windows DLL, cross-built with MinGW-w64.  The -posix
# compilers carry the POSIX thread model (winpthread), which std::thread in
# the tests needs; the -win32 ones have none.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(PLUGINZUNT_MINGW i686-w64-mingw32)
set(CMAKE_C_COMPILER ${PLUGINZUNT_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PLUGINZUNT_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${PLUGINZUNT_MINGW}-windres)
set(CMAKE_AR ${PLUGINZUNT_MINGW}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${PLUGINZUNT_MINGW}-ranlib CACHE FILEPATH "")
# The shipped DLL is stripped with these (the top-level CMakeLists.txt).
set(CMAKE_OBJCOPY ${PLUGINZUNT_MINGW}-objcopy CACHE FILEPATH "")
set(CMAKE_STRIP ${PLUGINZUNT_MINGW}-strip CACHE FILEPATH "")

# SSE2 arithmetic, as on Linux: single-precision results are rounded when
# stored, as the scaling rules require.
#
# A host built with the Microsoft compiler keeps the stack aligned to only
# 4 bytes, so every function that needs 16-byte stack slots (SSE spills,
# vectorised loops) has to realign on entry.  MinGW's GCC already does so
# when SSE is enabled; -mstackrealign states it, so that no change of the
# compiler's default can let an entry point, a vtable slot or a worker
# thread started by the Windows runtime fault on a misaligned movaps.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse -mstackrealign")

# Boost and GoogleTest, built for this compiler by tools/build-win-deps.sh.
if(NOT DEFINED PLUGINZUNT_WIN_DEPS)
  set(PLUGINZUNT_WIN_DEPS "${CMAKE_BINARY_DIR}/deps/prefix" CACHE PATH
    "Prefix of the MinGW builds of Boost and GoogleTest")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${PLUGINZUNT_MINGW} ${PLUGINZUNT_WIN_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Windows programs of the build (tests, test hosts) run under wine, in a
# prefix of their own inside the build tree, booted once (tools/wine-run.sh).
set(PLUGINZUNT_WINEPREFIX "${CMAKE_BINARY_DIR}/wine")
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../tools/wine-run.sh;${PLUGINZUNT_WINEPREFIX}")
