# SPDX-License-Identifier: GPL-3.0-or-later
# Frames per second of the two conversions, alone and as veltrano-cli runs them
# (read, load, pitch, speed, write). bench/compare times the whole program.
add_executable(cli_throughput ${CMAKE_CURRENT_SOURCE_DIR}/cli_throughput.cpp)
target_link_libraries(cli_throughput PRIVATE veltrano_sound veltrano_convert
                      benchmark::benchmark_main)
# One pass of each as a smoke test; real figures come from running it directly.
add_test(NAME cli_throughput COMMAND cli_throughput --benchmark_min_time=0)
set_tests_properties(cli_throughput PROPERTIES LABELS bench)
