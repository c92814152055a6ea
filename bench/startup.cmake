# startup: time to the pet page's load-finished and to its first frame with the whale, and memory,
# beside bare windows (its own static-page window here; the pet-page anchor is idle-cpu-bare)
# (bench/startup/run.sh).
if(TIDEMOTE_BUILD_GTK)
  pkg_check_modules(STARTUP_BARE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(bare-webview ${CMAKE_CURRENT_LIST_DIR}/startup/bare-webview.cpp)
  target_sources(bare-webview PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/gtk/process_clock.cpp)
  target_include_directories(bare-webview PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(bare-webview PRIVATE PkgConfig::STARTUP_BARE)
  set_target_properties(bare-webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
