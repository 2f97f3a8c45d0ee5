# SPDX-License-Identifier: GPL-3.0-or-later
# The player's figures: the waveform of an hour, the CPU share of live play, and the time
# from a ratio change to the changed sound at the audio output.
add_executable(player_bench ${CMAKE_CURRENT_SOURCE_DIR}/player_bench.cpp)
target_link_libraries(player_bench PRIVATE veltrano_sound veltrano_convert)
if(VELTRANO_GUI)
  find_package(Qt6 REQUIRED COMPONENTS Widgets Multimedia)
  target_link_libraries(player_bench PRIVATE veltrano_window)
  target_compile_definitions(player_bench PRIVATE VELTRANO_BENCH_QT)
endif()
add_test(NAME player_bench COMMAND player_bench --minutes 1 --seconds 0.5 --changes 3)
set_tests_properties(player_bench PROPERTIES LABELS bench ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
