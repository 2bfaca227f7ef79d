# whisper.cpp 1.9.1 with ggml, built as static libraries inside our build from the
# source tree that scripts/fetch-whisper-source.sh unpacks into the cache.
option(ZT_WHISPER_VULKAN "Build whisper's Vulkan back end (GPU recognition)" ON)

set(ZT_WHISPER_SOURCE_DIR "${ZT_CACHE_DIR}/whisper.cpp-1.9.1" CACHE PATH "whisper.cpp 1.9.1 source tree")
if(NOT EXISTS "${ZT_WHISPER_SOURCE_DIR}/include/whisper.h")
  message(FATAL_ERROR "whisper.cpp source not found in ${ZT_WHISPER_SOURCE_DIR}: run scripts/fetch-whisper-source.sh")
endif()

# whisper.cpp asks for CMake 3.5, whose option() would ignore the plain variables below.
set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
set(BUILD_SHARED_LIBS OFF)
set(WHISPER_BUILD_EXAMPLES OFF)
set(WHISPER_BUILD_TESTS OFF)
set(WHISPER_BUILD_SERVER OFF)
set(WHISPER_ALL_WARNINGS OFF)
set(WHISPER_CURL OFF)
set(WHISPER_SDL2 OFF)
set(GGML_ALL_WARNINGS OFF)
# The binary must run on other x86-64 machines, not only on the build host.
set(GGML_NATIVE OFF)
# ggml's own thread pool instead of libgomp: the same decode speed here, and no
# spinning OpenMP workers when the recorder's encoders share the cores.
set(GGML_OPENMP OFF)
set(GGML_BACKEND_DL OFF)
set(GGML_CCACHE OFF)
set(GGML_VULKAN ${ZT_WHISPER_VULKAN})

# Their sources are not ours: no extra warnings from our flags.
get_directory_property(_zt_opts COMPILE_OPTIONS)
set(_zt_whisper_opts ${_zt_opts})
list(REMOVE_ITEM _zt_whisper_opts -Wall -Wextra)
if(ZT_SANITIZE)
  # Nor our sanitizers: we do not test their code, and instrumenting it with debug
  # info was a large share of a sanitizer build. It still allocates through the
  # sanitizer's allocator; optimised as in a release build, since the tests run it.
  list(REMOVE_ITEM _zt_whisper_opts ${ZT_SANITIZE_FLAGS})
  list(APPEND _zt_whisper_opts -O3 -g0)
endif()
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_zt_whisper_opts}")
add_subdirectory("${ZT_WHISPER_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_zt_opts}")
