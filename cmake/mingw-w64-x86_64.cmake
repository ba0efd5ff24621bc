# Cross-building the Windows program with Debian's MinGW-w64 (posix threads,
# so std::thread and std::mutex work). Tests run through Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ROUSEFLEET_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ROUSEFLEET_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ROUSEFLEET_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ROUSEFLEET_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ROUSEFLEET_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Everything linked in, so that the .exe runs on a bare Windows (and Wine)
# without the compiler's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
