# System libraries the Linux backend links; each piece adds what it uses.
find_package(X11 REQUIRED)
target_link_libraries(zt_platform PRIVATE X11::X11)
target_link_libraries(zt_platform PRIVATE X11::Xext X11::Xrandr)
target_link_libraries(zt_platform PRIVATE X11::Xdamage X11::Xfixes)  # what a recording redraws
find_package(glfw3 REQUIRED)
target_link_libraries(zt_platform PRIVATE glfw)
target_link_libraries(zt_platform PRIVATE vulkan)  # Vulkan loader: the GPU list
find_package(PkgConfig REQUIRED)
pkg_check_modules(ZT_GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
target_link_libraries(zt_platform PRIVATE PkgConfig::ZT_GTK3)  # GTK thread: clipboard, dialogs, tray
pkg_check_modules(ZT_PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-xlib)
target_link_libraries(zt_platform PRIVATE PkgConfig::ZT_PANGOCAIRO)  # corner overlay text
pkg_check_modules(ZT_PULSE REQUIRED IMPORTED_TARGET libpulse)
target_link_libraries(zt_platform PRIVATE PkgConfig::ZT_PULSE)  # sound capture
