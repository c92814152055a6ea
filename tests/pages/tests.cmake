# Page tests: the pet page in Debian's chromium, driven by playwright-core (tests/pages,
# installed by `npm ci` from the lock file), served by tools/page-server; the built
# pages themselves are read from TIDEMOTE_DIST_DIR.
find_program(TIDEMOTE_NODE node)
# The program's console-output decoder as a filter, held against the browser's.
add_executable(decode-command-output ${CMAKE_CURRENT_LIST_DIR}/decode-command-output.cpp)
target_link_libraries(decode-command-output PRIVATE tidemote_core)
if(TIDEMOTE_NODE AND TARGET page-server)
  # One CTest test per file (each starts its own page server and browser), so each has
  # its own time limit and a parallel run spreads them over the processors.
  file(GLOB TIDEMOTE_PAGE_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.test.js)
  foreach(test_file ${TIDEMOTE_PAGE_TESTS})
    get_filename_component(test_name ${test_file} NAME)
    string(REGEX REPLACE "\\.test\\.js$" "" test_name ${test_name})
    add_test(NAME pages_${test_name} COMMAND ${TIDEMOTE_NODE} --test ${test_file}
      WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
    set_tests_properties(pages_${test_name} PROPERTIES
      ENVIRONMENT "TIDEMOTE_PAGE_SERVER=$<TARGET_FILE:page-server>;TIDEMOTE_DIST_DIR=${TIDEMOTE_DIST_DIR};TIDEMOTE_DECODE_TOOL=$<TARGET_FILE:decode-command-output>"
      TIMEOUT 300
      LABELS pages)
  endforeach()
else()
  message(WARNING "page tests not registered: node or the page server is missing")
endif()

# ESLint over the pages' sources and these tests (web/eslint.config.js), from the same
# lock file.
if(TIDEMOTE_NODE)
  add_test(NAME pages-lint
    COMMAND ${TIDEMOTE_NODE} ${CMAKE_CURRENT_LIST_DIR}/node_modules/eslint/bin/eslint.js
      --config web/eslint.config.js --max-warnings 0 web tests/pages
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(pages-lint PROPERTIES TIMEOUT 120)
endif()
