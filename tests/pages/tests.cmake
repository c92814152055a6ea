# Page tests: the pet page in Debian's chromium, driven by playwright-core (tests/pages,
# installed by `npm ci` from the lock file), served by tools/page-server; the built
# pages themselves are read from TIDEMOTE_DIST_DIR.
find_program(TIDEMOTE_NODE node)
if(TIDEMOTE_NODE AND TARGET page-server)
  add_test(NAME pages COMMAND ${TIDEMOTE_NODE} --test
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(pages PROPERTIES
    ENVIRONMENT "TIDEMOTE_PAGE_SERVER=$<TARGET_FILE:page-server>;TIDEMOTE_DIST_DIR=${TIDEMOTE_DIST_DIR}"
    TIMEOUT 300)
else()
  message(WARNING "page tests not registered: node or the page server is missing")
endif()
