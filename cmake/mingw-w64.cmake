# Cross-build for 64-bit Windows with MinGW-w64's posix-thread compilers and
# a static runtime, so that vuq.exe needs no DLL beyond the system's.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Test executables run under Wine, each in a fresh copy of a pristine prefix
# kept under the build directory, with an Xvfb display of its own
# (wine_run.py).
find_program(VUQ_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
find_program(VUQ_PYTHON NAMES python3 NO_CMAKE_FIND_ROOT_PATH)
set(VUQ_WINE_ROOT ${CMAKE_BINARY_DIR}/wine)
if(VUQ_WINE AND VUQ_PYTHON)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${VUQ_PYTHON} ${CMAKE_CURRENT_LIST_DIR}/wine_run.py --wine ${VUQ_WINE} --root ${VUQ_WINE_ROOT})
elseif(VUQ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VUQ_WINE})
endif()
