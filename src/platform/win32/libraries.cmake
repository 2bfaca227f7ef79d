# System libraries the Windows backend links (all ship with Windows).
target_link_libraries(zt_platform PRIVATE
  user32 gdi32 shell32 ole32 oleaut32 uuid comdlg32 advapi32  # windows, GDI, shell, COM
  dxgi                                                         # the GPU list
  dwmapi)                                                      # the area overlay waits for the compositor
target_link_libraries(zt_platform PRIVATE winmm ksuser)  # WASAPI capture
find_package(glfw3 REQUIRED)
target_link_libraries(zt_platform PRIVATE glfw)  # the main window
