# idle-cpu: processor time of the idle pet against a bare WebKitGTK window (bench/idle-cpu/run.sh).
if(TIDEMOTE_BUILD_GTK)
  pkg_check_modules(IDLE_CPU_BARE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(idle-cpu-bare ${CMAKE_CURRENT_LIST_DIR}/idle-cpu/bare_window.cpp)
  target_sources(idle-cpu-bare PRIVATE ${PROJECT_SOURCE_DIR}/src/platform/gtk/process_clock.cpp)
  target_include_directories(idle-cpu-bare PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(idle-cpu-bare PRIVATE PkgConfig::IDLE_CPU_BARE)
  set_target_properties(idle-cpu-bare PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
