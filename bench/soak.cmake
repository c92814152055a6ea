# soak: the bridge round trip beside a bare WebKitGTK window's script-message round
# trip, and the memory of a day of use (bench/soak/run.sh).
if(TIDEMOTE_BUILD_GTK)
  pkg_check_modules(SOAK_BARE REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
  add_executable(bare-bridge ${CMAKE_CURRENT_LIST_DIR}/soak/bare_bridge.cpp)
  target_link_libraries(bare-bridge PRIVATE PkgConfig::SOAK_BARE)
  set_target_properties(bare-bridge PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endif()
