# relay-reuse: the second relay call's time to its first byte over https on loopback,
# on a fresh connection (as when every call built new handles) and on the kept one
# (bench/relay-reuse/run.sh).
add_executable(relay-reuse-bench ${CMAKE_CURRENT_LIST_DIR}/relay-reuse/relay_reuse_bench.cpp)
target_link_libraries(relay-reuse-bench PRIVATE tidemote_core tidemote_test_relay)
set_target_properties(relay-reuse-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
