# Dear ImGui 1.86 compiled from Debian's source package with 32-bit ImWchar and the
# FreeType rasteriser. scripts/fetch-imgui-source.sh unpacks it into the cache.
set(ZT_IMGUI_SOURCE_DIR "${ZT_CACHE_DIR}/imgui-1.86" CACHE PATH "Unpacked Dear ImGui 1.86 source")

if(NOT EXISTS "${ZT_IMGUI_SOURCE_DIR}/imgui.cpp")
  message(FATAL_ERROR "Dear ImGui source not found in ${ZT_IMGUI_SOURCE_DIR}; run scripts/install-deps.sh")
endif()

find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(Freetype REQUIRED)

set(_im ${ZT_IMGUI_SOURCE_DIR})
add_library(zt_imgui STATIC
  ${_im}/imgui.cpp ${_im}/imgui_draw.cpp ${_im}/imgui_tables.cpp ${_im}/imgui_widgets.cpp
  ${_im}/misc/freetype/imgui_freetype.cpp)
target_include_directories(zt_imgui SYSTEM PUBLIC ${_im} ${_im}/misc/freetype)
# Every translation unit that sees imgui.h must agree on these.
target_compile_definitions(zt_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE IMGUI_DISABLE_OBSOLETE_FUNCTIONS)
target_compile_options(zt_imgui PRIVATE -w)
target_link_libraries(zt_imgui PUBLIC Freetype::Freetype)

# ImGui's toolkit back ends, for the main window in platform/ only: the rest of the
# program does not see GLFW or OpenGL through ImGui.
add_library(zt_imgui_backends STATIC ${_im}/backends/imgui_impl_glfw.cpp ${_im}/backends/imgui_impl_opengl3.cpp)
target_include_directories(zt_imgui_backends SYSTEM PUBLIC ${_im}/backends)
target_compile_options(zt_imgui_backends PRIVATE -w)
target_link_libraries(zt_imgui_backends PUBLIC zt_imgui glfw OpenGL::GL ${CMAKE_DL_LIBS})
