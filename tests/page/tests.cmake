# The settings page in Debian's headless Chromium, driven by playwright-core under node's test
# runner. The screenshot it takes is kept in build/test-artifacts/page/.
add_test(NAME page_settings
  COMMAND ${CMAKE_COMMAND} -E env THUDWICK_ARTIFACTS_DIR=${PROJECT_SOURCE_DIR}/build/test-artifacts
    ${PROJECT_SOURCE_DIR}/tests/page/run)
set_tests_properties(page_settings PROPERTIES LABELS page TIMEOUT 900)
