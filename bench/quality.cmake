# SPDX-License-Identifier: GPL-3.0-or-later
# bench/quality measures how the conversions sound beside soundstretch, sox and
# rubberband. Its short set runs as a smoke test when a Python with numpy and scipy
# (Debian's python3-numpy and python3-scipy belong to /usr/bin/python3) and sox are there.
find_package(Python3 COMPONENTS Interpreter QUIET)
find_program(VELTRANO_SOX sox)
set(quality_python "")
foreach(python IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
  if(NOT quality_python AND EXISTS "${python}")
    execute_process(COMMAND "${python}" -c "import numpy, scipy"
                    RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
    if(missing EQUAL 0)
      set(quality_python "${python}")
    endif()
  endif()
endforeach()
if(quality_python AND VELTRANO_SOX)
  add_test(NAME sound_quality
           COMMAND ${quality_python} ${CMAKE_CURRENT_SOURCE_DIR}/quality --quick
                   --cli $<TARGET_FILE:veltrano-cli>)
  set_tests_properties(sound_quality PROPERTIES LABELS bench)
else()
  message(STATUS "sound_quality smoke test left out: needs python3 with numpy and scipy, and sox")
endif()
