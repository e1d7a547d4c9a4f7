find_package(GTest REQUIRED)
include(GoogleTest)

# Shared fixtures: temporary folders, the private sound server (through libpulse and libsndfile of
# their own), recording fakes. The logic is linked with the Linux backends, whose factories its
# default parts call.
file(GLOB THUDWICK_TEST_SUPPORT CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
add_library(thudwick_test_support STATIC ${THUDWICK_TEST_SUPPORT})
target_include_directories(thudwick_test_support PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(thudwick_test_support PUBLIC thudwick_core thudwick_linux GTest::gtest
  GTest::gmock PkgConfig::PULSE PkgConfig::SNDFILE)
target_compile_definitions(thudwick_test_support PUBLIC
  THUDWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")

# Qt-free tests of the logic, with fakes for every layer.
file(GLOB_RECURSE THUDWICK_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(thudwick_unit_tests ${THUDWICK_UNIT_TESTS})
target_link_libraries(thudwick_unit_tests PRIVATE thudwick_test_support GTest::gtest_main)
gtest_discover_tests(thudwick_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)

# The Linux backends on fixture trees and against real servers (the private PulseAudio).
file(GLOB_RECURSE THUDWICK_PLATFORM_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/*.cpp)
if(THUDWICK_PLATFORM_TESTS)
  add_executable(thudwick_platform_tests ${THUDWICK_PLATFORM_TESTS})
  target_link_libraries(thudwick_platform_tests PRIVATE thudwick_test_support GTest::gtest_main)
  gtest_discover_tests(thudwick_platform_tests PROPERTIES LABELS platform DISCOVERY_TIMEOUT 120)
endif()

# Further suites (Qt, page, end to end) register themselves from their folders.
foreach(suite qt page e2e)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/${suite}/tests.cmake)
    include(${PROJECT_SOURCE_DIR}/tests/${suite}/tests.cmake)
  endif()
endforeach()
