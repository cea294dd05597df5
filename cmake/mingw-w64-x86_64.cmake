# Cross toolchain for 64-bit Windows with Debian's mingw-w64 (posix threads, so that
# std::thread, std::mutex and thread_local work).
#
# SKELN_WIN_PREFIX (cache variable or environment) names the prefix that
# scripts/windows-deps.sh fills with the static libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SKELN_WIN_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SKELN_WIN_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SKELN_WIN_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SKELN_WIN_TRIPLE}-windres)
set(CMAKE_AR ${SKELN_WIN_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SKELN_WIN_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJCOPY ${SKELN_WIN_TRIPLE}-objcopy CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SKELN_WIN_TRIPLE}-objdump CACHE FILEPATH "")

if(NOT SKELN_WIN_PREFIX AND DEFINED ENV{SKELN_WIN_PREFIX})
  set(SKELN_WIN_PREFIX "$ENV{SKELN_WIN_PREFIX}")
endif()
if(NOT SKELN_WIN_PREFIX)
  set(SKELN_WIN_PREFIX /var/cache/skeln-win/prefix)
endif()
# try_compile projects read this file again and need the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SKELN_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${SKELN_WIN_TRIPLE} ${SKELN_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see the cross prefix only, never the build machine's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${SKELN_WIN_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Programs built here (build-time tools and tests) run under wine, with the project's settings.
get_filename_component(SKELN_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${SKELN_SOURCE_ROOT}/scripts/wine-run.sh)
