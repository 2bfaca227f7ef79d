# The Windows build (preset "mingw"): which parts of the tree it builds, and the
# settings those parts need there. Third-party libraries come from the prefix that
# scripts/build-windows-deps.sh fills (see cmake/mingw-w64-x86_64.cmake).
if(NOT EXISTS "${ZT_MINGW_PREFIX}/lib/libfmt.a")
  message(FATAL_ERROR "Windows libraries not found in ${ZT_MINGW_PREFIX}: run scripts/build-windows-deps.sh")
endif()

# Every folder of the program; the unit suites of the libraries run under Wine.
set(ZT_SOURCE_FOLDERS common platform capture editor recording audio stt storage ui app)
set(ZT_WINDOWS_UNIT_TESTS common capture editor recording audio stt storage ui app)

# Test files whose cases stand on fork, waitpid or rlimit; the rest of their suites run.
set(ZT_WINDOWS_SKIPPED_TEST_SOURCES png_encoder_test.cpp av1_encoder_test.cpp single_instance_test.cpp)

# Windows 7 APIs and up; UTF-16 Windows calls (the W forms) everywhere.
add_compile_definitions(_WIN32_WINNT=0x0601 WINVER=0x0601 UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN)
# localtime_r and gmtime_r, which mingw-w64 offers only on request.
add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS=200112L)
# 64-bit file sizes from stat and friends (recordings pass 2 GiB).
add_compile_definitions(_FILE_OFFSET_BITS=64)
# Debian's libopus build checks its buffers (_FORTIFY_SOURCE): mingw-w64 keeps those
# checks in libssp.
string(APPEND CMAKE_C_STANDARD_LIBRARIES " -lssp")
string(APPEND CMAKE_CXX_STANDARD_LIBRARIES " -lssp")

# The POSIX file calls of the shared code, on the Windows C runtime.
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${CMAKE_CURRENT_LIST_DIR}/mingw-posix-shim.h>")
if("ui" IN_LIST ZT_SOURCE_FOLDERS)
  include(${CMAKE_CURRENT_LIST_DIR}/Imgui.cmake)
endif()

# Manifest, version and icon of zorvik-tavolin.exe, once the app folder has made it.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-app.cmake)
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL zt_windows_program)

# whisper.cpp on Windows: CPU only (no Vulkan loader here), the x86-64 extensions
# named since the build cannot probe the machine it will run on, and -O2: at -O3
# whisper's sampling crashed under Wine.
set(ZT_WHISPER_VULKAN OFF CACHE BOOL "" FORCE)
foreach(_ext AVX AVX2 FMA F16C)
  set(GGML_${_ext} ON CACHE BOOL "" FORCE)
endforeach()
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
# The protobuf runtime the model messages were generated for.
set(Protobuf_LIBRARY "${ZT_MINGW_PREFIX}/lib/libprotobuf-lite.a" CACHE FILEPATH "")
