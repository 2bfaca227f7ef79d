# cmake -DBUILD_DIR=... -DPROBE=<target prefix> -DFORBIDDEN=<header> -P check_probe.cmake
# Builds <PROBE>_allowed (must succeed) and <PROBE>_forbidden (must fail on the header).
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}_allowed
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROBE}_allowed did not build, so the probe proves nothing:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD_DIR} --target ${PROBE}_forbidden
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
string(REPLACE "." "\\." _header "${FORBIDDEN}")
if(rc EQUAL 0)
  message(FATAL_ERROR "${PROBE}_forbidden built: its library can include ${FORBIDDEN}")
elseif(NOT out MATCHES "${_header}: No such file or directory|'${_header}' file not found")
  message(FATAL_ERROR "${PROBE}_forbidden failed for another reason than the missing header:\n${out}")
endif()
message(STATUS "${FORBIDDEN} is out of reach, as it should be:\n${out}")
