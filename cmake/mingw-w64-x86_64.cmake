# Cross toolchain for Windows x86-64: Debian 12's mingw-w64 with the posix thread model
# (the win32 model has no std::thread or std::mutex). Programs are linked statically, so
# no libstdc++/libgcc/libwinpthread DLL has to travel with them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_zt_triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${_zt_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_zt_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_zt_triple}-windres)
set(CMAKE_AR           /usr/bin/${_zt_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       /usr/bin/${_zt_triple}-ranlib CACHE FILEPATH "")

# Third-party libraries built for Windows by scripts/build-windows-deps.sh.
include(${CMAKE_CURRENT_LIST_DIR}/ZtCacheDir.cmake)
set(ZT_MINGW_PREFIX "${ZT_CACHE_DIR}/mingw-w64/prefix" CACHE PATH "Windows builds of the third-party libraries")
set(CMAKE_FIND_ROOT_PATH /usr/${_zt_triple} ${ZT_MINGW_PREFIX})
set(CMAKE_PREFIX_PATH ${ZT_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config must look only at the Windows libraries, never at the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${ZT_MINGW_PREFIX}/lib/pkgconfig:${ZT_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# ctest, gtest discovery and try_run start the .exe files through Wine.
find_program(ZT_WINE NAMES wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
if(NOT ZT_WINE)
  find_program(ZT_WINE NAMES wine64 wine)
endif()
if(ZT_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/mingw-wine-run.sh ${ZT_WINE})
endif()
