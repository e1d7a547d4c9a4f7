find_package(GTest REQUIRED)
include(GoogleTest)

# Test code builds quickly: it is compiled with light optimisation and line tables only (the
# program's code it tests keeps the build's own flags), and the headers nearly every test file
# parses (GoogleTest, the JSON library, the standard library) are parsed once per target into a
# precompiled header. Code generation and those headers were most of the build's time.
set(THUDWICK_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h> <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <atomic> <chrono> <condition_variable> <filesystem> <fstream> <functional> <future>
  <map> <memory> <mutex> <optional> <set> <string> <string_view> <thread> <vector>)
function(thudwick_test_code target) # target, further headers for its precompiled header...
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -Og -g1)
  endif()
  target_precompile_headers(${target} PRIVATE ${THUDWICK_TEST_HEADERS} ${ARGN})
endfunction()

# Shared fixtures of tests/support, in two libraries. The fakes (every layer interface stood in
# for, temporary folders, clocks, hand-written WAV clips and the Platform made of them) link the
# logic alone; the servers (the private sound server, and sound files encoded by libsndfile)
# bring the Linux backends and their libraries.
set(THUDWICK_TEST_SERVER_SOURCES ${PROJECT_SOURCE_DIR}/tests/support/pulse_server.cpp
  ${PROJECT_SOURCE_DIR}/tests/support/audio_fixtures.cpp)
file(GLOB THUDWICK_TEST_FAKE_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/support/*.cpp)
list(REMOVE_ITEM THUDWICK_TEST_FAKE_SOURCES ${THUDWICK_TEST_SERVER_SOURCES})

add_library(thudwick_test_fakes STATIC ${THUDWICK_TEST_FAKE_SOURCES})
target_include_directories(thudwick_test_fakes PUBLIC ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/app/src)
target_link_libraries(thudwick_test_fakes PUBLIC thudwick_core GTest::gtest GTest::gmock)
target_compile_definitions(thudwick_test_fakes PUBLIC
  THUDWICK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
thudwick_test_code(thudwick_test_fakes)

add_library(thudwick_test_servers STATIC ${THUDWICK_TEST_SERVER_SOURCES})
target_link_libraries(thudwick_test_servers PUBLIC thudwick_test_fakes thudwick_linux
  PkgConfig::PULSE PkgConfig::SNDFILE)
thudwick_test_code(thudwick_test_servers)

# Qt-free tests of the logic, with fakes for every layer. They link no backend: a call from the
# logic into one fails this link.
file(GLOB_RECURSE THUDWICK_UNIT_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(thudwick_unit_tests ${THUDWICK_UNIT_TESTS})
target_link_libraries(thudwick_unit_tests PRIVATE thudwick_test_fakes GTest::gtest_main)
thudwick_test_code(thudwick_unit_tests)
gtest_discover_tests(thudwick_unit_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 120)

# The Linux backends on fixture trees and against real servers (the private PulseAudio).
file(GLOB_RECURSE THUDWICK_PLATFORM_TESTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/*.cpp)
if(THUDWICK_PLATFORM_TESTS)
  add_executable(thudwick_platform_tests ${THUDWICK_PLATFORM_TESTS})
  target_link_libraries(thudwick_platform_tests PRIVATE thudwick_test_servers GTest::gtest_main)
  thudwick_test_code(thudwick_platform_tests)
  gtest_discover_tests(thudwick_platform_tests PROPERTIES LABELS platform DISCOVERY_TIMEOUT 120)
endif()

# Further suites (Qt, page, end to end) register themselves from their folders.
foreach(suite qt page e2e)
  if(EXISTS ${PROJECT_SOURCE_DIR}/tests/${suite}/tests.cmake)
    include(${PROJECT_SOURCE_DIR}/tests/${suite}/tests.cmake)
  endif()
endforeach()
