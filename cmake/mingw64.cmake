# Cross-building for 64-bit Windows with Debian's mingw-w64.
#
# The -posix compilers: their C++ runtime has std::thread and std::mutex (through winpthreads),
# which the thread pool and the serial code use. Everything is linked statically, so the .exe
# files run on a technician's PC (and under Wine) without the toolchain's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(RL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${RL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${RL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${RL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages given through CMAKE_PREFIX_PATH (the GoogleTest built for mingw) are found as well.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# The host's pkg-config knows only Linux libraries (libserialport, Qt): it must find nothing.
set(PKG_CONFIG_EXECUTABLE "" CACHE FILEPATH "no pkg-config when cross-building" FORCE)
set(ENV{PKG_CONFIG_LIBDIR} "")

# -static takes winpthread's static library too; libgcc and libstdc++ are named for clarity.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Test programs (GoogleTest's discovery, CTest) run under Wine, through a launcher that starts a
# program once more when Wine failed to start it at all.
find_program(RL_WINE NAMES wine wine64)
if(RL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine_run.sh;${RL_WINE}")
endif()
