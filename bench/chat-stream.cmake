# chat-stream: from the relay writing a piece of a streamed reply to the "chat-chunk"
# event leaving the native side (bench/chat-stream/run.sh).
add_executable(chat-stream-bench ${CMAKE_CURRENT_LIST_DIR}/chat-stream/chat_stream_bench.cpp)
target_link_libraries(chat-stream-bench PRIVATE tidemote_core tidemote_test_relay)
set_target_properties(chat-stream-bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
