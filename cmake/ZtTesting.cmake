# zt_add_test(NAME KIND unit|integration FOLDER <src folder> SOURCES ... LIBS ...)
# Unit tests are registered per case; an integration binary is one CTest test, so
# the display and sound servers it starts are shared by its cases.
include(GoogleTest)
find_package(GTest REQUIRED)

function(zt_add_test name)
  cmake_parse_arguments(T "" "KIND;FOLDER;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_KIND MATCHES "^(unit|integration)$")
    message(FATAL_ERROR "zt_add_test(${name}): KIND must be unit or integration")
  endif()
  # Cases built on POSIX process calls (fork, rlimit) have no Windows build.
  if(WIN32 AND ZT_WINDOWS_SKIPPED_TEST_SOURCES)
    list(REMOVE_ITEM T_SOURCES ${ZT_WINDOWS_SKIPPED_TEST_SOURCES})
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE ZT_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             ZT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(T_KIND STREQUAL "unit")
    # Discovery cannot pass a list-valued LABELS through, so the labels are set by a
    # file CTest includes after the discovered list.
    # A cross build lists its cases when CTest runs (under the emulator), so building
    # needs no Wine.
    if(CMAKE_CROSSCOMPILING)
      set(_mode DISCOVERY_MODE PRE_TEST)
    endif()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_LIST ${name}_TESTS ${_mode})
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
      "foreach(_t IN LISTS ${name}_TESTS)\n"
      "  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"unit;${T_FOLDER}\" TIMEOUT ${T_TIMEOUT})\n"
      "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
  else()
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "integration;${T_FOLDER}" TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()
