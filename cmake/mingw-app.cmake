# The Windows program's own pieces, added once every folder is known: a GUI-subsystem
# executable (no console) carrying its manifest, version resource and icon.
function(zt_windows_program)
  if(NOT TARGET zorvik-tavolin)
    return()
  endif()
  set(_res ${PROJECT_SOURCE_DIR}/src/platform/win32/resources)
  # The icon is drawn by the program's own logo code, run under Wine at build time.
  add_executable(zt_make_icon ${_res}/make_icon.cpp)
  target_link_libraries(zt_make_icon PRIVATE zt_ui zt_capture)
  set(_ico ${CMAKE_BINARY_DIR}/resources/zorvik-tavolin.ico)
  add_custom_command(OUTPUT ${_ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/resources
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wine WINEDEBUG=-all
            ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:zt_make_icon> ${_ico}
    DEPENDS zt_make_icon
    COMMENT "Drawing the program icon")
  # The icon is made here, the program in src/app: a target carries it across.
  add_custom_target(zt_program_icon DEPENDS ${_ico})
  add_dependencies(zorvik-tavolin zt_program_icon)
  set(ZT_MANIFEST ${_res}/zorvik-tavolin.manifest)
  set(ZT_ICON ${_ico})
  set(ZT_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${_res}/zorvik-tavolin.rc.in ${CMAKE_BINARY_DIR}/resources/zorvik-tavolin.rc @ONLY)
  set_source_files_properties(${CMAKE_BINARY_DIR}/resources/zorvik-tavolin.rc TARGET_DIRECTORY zorvik-tavolin
    PROPERTIES OBJECT_DEPENDS "${_ico};${ZT_MANIFEST}")
  target_sources(zorvik-tavolin PRIVATE ${CMAKE_BINARY_DIR}/resources/zorvik-tavolin.rc)
  set_target_properties(zorvik-tavolin PROPERTIES WIN32_EXECUTABLE ON)
endfunction()
