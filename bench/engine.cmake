# SPDX-License-Identifier: GPL-3.0-or-later
# The conversion engine's timing harness on a 10-minute sound; bench/engine_compare runs
# it beside sox and soundstretch.
add_executable(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE veltrano_convert)
add_test(NAME engine_bench COMMAND engine_bench --seconds 2 --repeat 1)
set_tests_properties(engine_bench PROPERTIES LABELS bench)
