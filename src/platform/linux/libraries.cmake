# System libraries the Linux backend links; each piece adds what it uses.
find_package(X11 REQUIRED)
target_link_libraries(zt_platform PRIVATE X11::X11)
