# One libFuzzer target per fuzz/fuzz_*.cpp, each run for a bounded time as a test.
set(THUDWICK_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzzer runs in the test suite")
# libFuzzer's own cap of 4096 bytes keeps out the inputs that nest deep enough to matter (20,000
# brackets each way are 40 KB); the seeds hold such inputs and the fuzzers may grow to them.
set(THUDWICK_FUZZ_MAX_LEN 262144 CACHE STRING "Largest input, in bytes, the fuzzers try")
file(GLOB THUDWICK_FUZZERS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/fuzz/fuzz_*.cpp)
foreach(source ${THUDWICK_FUZZERS})
  get_filename_component(name ${source} NAME_WE)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE thudwick_core thudwick_linux)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/corpus/${name})
  file(MAKE_DIRECTORY ${corpus})
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
  add_test(NAME ${name} COMMAND ${name} -max_total_time=${THUDWICK_FUZZ_SECONDS} -timeout=10
    -max_len=${THUDWICK_FUZZ_MAX_LEN} ${corpus} ${seeds})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 300)
endforeach()
