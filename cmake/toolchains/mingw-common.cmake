# What both mingw-w64 toolchains share; each sets CMAKE_SYSTEM_PROCESSOR first. The posix-threads
# compilers carry std::mutex and std::thread; everything links statically, so the programs need no
# libstdc++, libgcc, winpthread or zlib DLL beside them. Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(LUMEN_MINGW_TRIPLE ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)

set(CMAKE_C_COMPILER ${LUMEN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMEN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMEN_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${LUMEN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
