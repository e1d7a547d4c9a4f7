# Benchmarks print figures; nothing in them is asserted. bench/run runs them all.
find_package(benchmark REQUIRED)
file(GLOB THUDWICK_BENCHES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/bench/*_bench.cpp)
if(THUDWICK_BENCHES)
  add_executable(thudwick_bench ${THUDWICK_BENCHES})
  target_link_libraries(thudwick_bench PRIVATE thudwick_test_servers benchmark::benchmark_main)
endif()

# The minimal Qt WebEngine program the whole-program figures are compared with.
add_executable(thudwick_minimal_webengine ${PROJECT_SOURCE_DIR}/bench/minimal_webengine.cpp)
target_link_libraries(thudwick_minimal_webengine PRIVATE Qt6::Widgets Qt6::WebEngineWidgets)

# The minimal libpulse listener and knock answerer that bench/knock_latency.mjs measures the
# program against.
add_executable(thudwick_knock_reference ${PROJECT_SOURCE_DIR}/bench/reference_knock.cpp)
target_link_libraries(thudwick_knock_reference PRIVATE thudwick_core PkgConfig::PULSE)

# Playlist rebuilds, knocks after them and the memory clips take, at scale (bench/run calls it).
add_executable(thudwick_sound_scale ${PROJECT_SOURCE_DIR}/bench/sound_scale.cpp)
target_link_libraries(thudwick_sound_scale PRIVATE thudwick_test_servers)
