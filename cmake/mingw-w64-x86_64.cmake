# Cross build for 64-bit Windows with Debian's MinGW-w64 (posix threads: the win32 model has no
# std::mutex). Tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QELT_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QELT_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QELT_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${QELT_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QELT_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained file: a dynamically linked program cannot find libstdc++ under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(QELT_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(QELT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QELT_WINE})
endif()
