# SPDX-License-Identifier: GPL-3.0-or-later
# The window through a long file: start-up, Convert, Save and Cancel as the user waits for
# them, with the longest time the window's thread was kept from its events. Driven offscreen.
if(VELTRANO_GUI)
  # Qt's targets are seen only where Qt was found; the window's resources link them.
  find_package(Qt6 REQUIRED COMPONENTS Widgets)
  add_executable(window_bench ${CMAKE_CURRENT_SOURCE_DIR}/window_bench.cpp)
  target_link_libraries(window_bench PRIVATE veltrano_window)
  # A few seconds of sound, once, as a smoke test; real figures come from running it directly.
  add_test(NAME window_bench COMMAND window_bench --minutes 0.1 --runs 1)
  set_tests_properties(window_bench PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endif()
