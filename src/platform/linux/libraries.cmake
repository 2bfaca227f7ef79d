# System libraries the Linux backend links; each piece adds what it uses.
find_package(X11 REQUIRED)
target_link_libraries(zt_platform PRIVATE X11::X11)
target_link_libraries(zt_platform PRIVATE X11::Xext X11::Xrandr)
find_package(glfw3 REQUIRED)
target_link_libraries(zt_platform PRIVATE glfw)
target_link_libraries(zt_platform PRIVATE vulkan)  # Vulkan loader: the GPU list
