# System libraries the Linux backend links; each piece adds what it uses.
find_package(X11 REQUIRED)
target_link_libraries(zt_platform PRIVATE X11::X11)
target_link_libraries(zt_platform PRIVATE X11::Xext X11::Xrandr)
target_link_libraries(zt_platform PRIVATE X11::Xdamage X11::Xfixes)  # what a recording redraws
find_package(glfw3 REQUIRED)
target_link_libraries(zt_platform PRIVATE glfw)
target_link_libraries(zt_platform PRIVATE vulkan)  # Vulkan loader: the GPU list
find_package(PkgConfig REQUIRED)
# GTK (the GTK thread: clipboard, dialogs, tray) and PulseAudio (sound capture) are
# opened when first used, not linked: only their headers here (see shared_library.h).
pkg_check_modules(ZT_GTK3 REQUIRED gtk+-3.0)
target_include_directories(zt_platform SYSTEM PRIVATE ${ZT_GTK3_INCLUDE_DIRS})
pkg_check_modules(ZT_GIO REQUIRED IMPORTED_TARGET gio-2.0 gdk-pixbuf-2.0)
target_link_libraries(zt_platform PRIVATE PkgConfig::ZT_GIO)  # tray over D-Bus, its icon
pkg_check_modules(ZT_PANGOCAIRO REQUIRED IMPORTED_TARGET pangocairo cairo-xlib)
target_link_libraries(zt_platform PRIVATE PkgConfig::ZT_PANGOCAIRO)  # corner overlay text
pkg_check_modules(ZT_PULSE REQUIRED libpulse)
target_include_directories(zt_platform SYSTEM PRIVATE ${ZT_PULSE_INCLUDE_DIRS})
