// Serialising and parsing the settings record: the work of every settings change and of the
// start-up load.
#include "settings/settings_json.h"

#include <benchmark/benchmark.h>

namespace {

void serialize_default_compact(benchmark::State& state) {
  const auto settings = thudwick::Settings::defaults();
  for (auto _ : state)
    benchmark::DoNotOptimize(thudwick::serialize_settings(settings));
}
BENCHMARK(serialize_default_compact);

void serialize_default_file(benchmark::State& state) {
  const auto settings = thudwick::Settings::defaults();
  for (auto _ : state)
    benchmark::DoNotOptimize(thudwick::settings_pretty_text(settings));
}
BENCHMARK(serialize_default_file);

void parse_default_file(benchmark::State& state) {
  const auto text = thudwick::settings_pretty_text(thudwick::Settings::defaults());
  for (auto _ : state)
    benchmark::DoNotOptimize(thudwick::parse_settings_json(text));
}
BENCHMARK(parse_default_file);

} // namespace
