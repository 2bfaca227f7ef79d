# The Python that generates test assets (tools/*.py) needs numpy. The first python3 on
# PATH may be a private interpreter without it (pyenv, a virtual environment), so the
# search takes the first one that imports numpy; -DPython3_EXECUTABLE=... overrides it.

function(_zt_python_has_numpy result candidate)
  execute_process(COMMAND ${candidate} -c "import numpy" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT _rc EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

if(NOT Python3_EXECUTABLE)
  find_program(ZT_PYTHON3_WITH_NUMPY NAMES python3 VALIDATOR _zt_python_has_numpy)
  if(NOT ZT_PYTHON3_WITH_NUMPY)
    message(FATAL_ERROR "No python3 on PATH imports numpy, which tools/gen_tiny_whisper_model.py needs: "
                        "install python3-numpy (scripts/install-deps.sh) or pass -DPython3_EXECUTABLE=...")
  endif()
  set(Python3_EXECUTABLE ${ZT_PYTHON3_WITH_NUMPY})
endif()
find_package(Python3 REQUIRED COMPONENTS Interpreter)
