# The conversion engine's timing harness; bench/engine_compare.sh runs it beside sox and soundstretch.
add_executable(engine_bench ${CMAKE_CURRENT_SOURCE_DIR}/engine_bench.cpp)
target_link_libraries(engine_bench PRIVATE veltrano_convert)
