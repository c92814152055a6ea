# Desktop tests: the testable build of the real program under a private Xvfb.
# Every *.test.mjs in this folder is one CTest test run by node's test runner.
find_program(TIDEMOTE_NODE node)
find_program(TIDEMOTE_XVFB Xvfb)
# The shipped program must not carry the test-control channel.
if(TARGET tidemote)
  add_test(NAME shipped_program_has_no_test_control
    COMMAND sh -c "! grep -q TIDEMOTE_TEST_CONTROL_SOCKET \"$1\"" check $<TARGET_FILE:tidemote>)
endif()

if(NOT TARGET tidemote-testable)
  message(STATUS "desktop tests skipped: the desktop program is not built")
elseif(NOT TIDEMOTE_NODE OR NOT TIDEMOTE_XVFB)
  message(STATUS "desktop tests skipped: node or Xvfb missing (make deps installs them)")
else()
  file(GLOB TIDEMOTE_DESKTOP_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.mjs)
  foreach(test_file ${TIDEMOTE_DESKTOP_TESTS})
    get_filename_component(test_name ${test_file} NAME)
    string(REGEX REPLACE "\\.test\\.mjs$" "" test_name ${test_name})
    add_test(NAME desktop_${test_name} COMMAND ${TIDEMOTE_NODE} --test ${test_file})
    set_tests_properties(desktop_${test_name} PROPERTIES
      ENVIRONMENT "TIDEMOTE_TESTABLE=$<TARGET_FILE:tidemote-testable>;TIDEMOTE_BUILD_DIR=${PROJECT_BINARY_DIR}"
      TIMEOUT 300
      # Each runs a WebKit program with its own display: two processors' worth, so a
      # parallel run does not starve their page loads.
      PROCESSORS 2
      LABELS desktop)
  endforeach()
endif()
