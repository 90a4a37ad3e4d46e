# What both mingw-w64 toolchain files share; SIGSCAN_MINGW_PREFIX names the
# target triple.
set(CMAKE_CXX_COMPILER ${SIGSCAN_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${SIGSCAN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${SIGSCAN_MINGW_PREFIX}-objdump)
set(CMAKE_FIND_ROOT_PATH /usr/${SIGSCAN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The unit tests need GoogleTest and a C++ runtime, which the programs do
# without; they run in the native build.
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
