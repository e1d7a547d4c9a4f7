#include "detect/mic_detector.h"

#include "common/console.h"
#include "detect/durations.h"

#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <optional>

namespace thudwick {

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kWarmUpBuffers = 20;

struct Level {
  float rms = 0;
  float peak = 0;
};

/// RMS and peak of the first channel of every frame. The squares are added one after the
/// other into one single-precision sum, in the order of the samples: another order (running
/// sums side by side) rounds differently, and at the sensitivity's edge one unit in the last
/// place decides whether a buffer is a slap.
template <std::size_t Stride>
Level channel_zero_level(std::span<const float> samples, std::size_t stride) {
  const std::size_t step = Stride ? Stride : stride;
  float sum = 0;
  float peak = 0;
  for (std::size_t i = 0; i < samples.size(); i += step) {
    const float s = samples[i];
    sum += s * s;
    // What fmax gives (a NaN sample is passed over) without a call into libm per sample.
    const float a = std::fabs(s);
    peak = a > peak ? a : peak;
  }
  const std::size_t frames = samples.size() / step;
  return {std::sqrt(sum / static_cast<float>(frames)), peak};
}

Level channel_zero_level(std::span<const float> samples, std::size_t stride) {
  // The common layouts get a stride the compiler knows.
  switch (stride) {
  case 1:
    return channel_zero_level<1>(samples, stride);
  case 2:
    return channel_zero_level<2>(samples, stride);
  default:
    return channel_zero_level<0>(samples, stride);
  }
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string debug_string(const Result<std::string>& name) {
  return name ? fmt::format("Ok({})", quoted(name.value()))
              : fmt::format("Err({})", quoted(name.error()));
}

Result<Detector> try_start(float sensitivity, std::uint64_t cooldown_ms, SlapCallbackRef callback,
                           const DetectorBackends& backends) {
  auto device = backends.audio->default_input_device();
  if (!device)
    return failure(std::string("No input device found"));
  console_line(fmt::format("MicDetector: Using input device: {}", debug_string(device->name())));

  auto config = device->default_input_config();
  if (!config)
    return failure(fmt::format("Failed to get input config: {}", config.error()));
  console_line(fmt::format("MicDetector: Config: {}", debug_string(config.value())));

  MicDetectorContext context = MicDetector::make_context(
      sensitivity, cooldown_ms, std::move(callback), config.value().channels, backends.clock);
  auto running = context.running;
  const AudioStreamConfig stream_config{config.value().channels, config.value().sample_rate};
  auto stream = device->build_input_stream(
      stream_config,
      [context = std::move(context)](std::span<const float> samples) {
        mic_data_callback(context, samples);
      },
      [](const std::string& error) { mic_error_callback(error); }, [] { mic_restored_callback(); });
  if (!stream)
    return failure(fmt::format("Failed to build stream: {}", stream.error()));

  if (auto played = stream.value()->play(); !played) {
    stream.value()->close();
    return failure(fmt::format("Failed to play microphone stream: {}", played.error()));
  }
  return Detector(Detector::Mic{std::move(stream.value()), std::move(running)});
}

} // namespace

MicDetectorContext MicDetector::make_context(float sensitivity, std::uint64_t cooldown_ms,
                                             SlapCallbackRef callback, unsigned channels,
                                             std::shared_ptr<Clock> clock) {
  MicDetectorContext context;
  const Clock::time_point now = clock->now();
  context.state = std::make_shared<GuardedMicState>();
  context.state->state =
      MicState{.last_trigger = now - 10s, .ignore_until = now, .noise_floor = sensitivity};
  context.running = std::make_shared<std::atomic<bool>>(true);
  context.callback = std::move(callback);
  context.channels = channels;
  context.cooldown_ms = cooldown_ms;
  context.min_rms = sensitivity;
  context.floor_factor = (sensitivity + sensitivity) * 3.0F + 1.5F;
  context.clock = std::move(clock);
  return context;
}

Detector MicDetector::start(float sensitivity, std::uint64_t cooldown_ms, SlapCallbackRef callback,
                            const DetectorBackends& backends) {
  auto started = try_start(sensitivity, cooldown_ms, std::move(callback), backends);
  if (started)
    return std::move(started).value();
  console_line(fmt::format("Failed to start microphone detector: {}", started.error()));
  return Detector();
}

void mic_data_callback(const MicDetectorContext& context, std::span<const float> samples) {
  if (!context.running->load())
    return;
  const std::size_t stride = context.channels == 0 ? 1 : context.channels;
  if (samples.size() < stride)
    return;
  const Level level = channel_zero_level(samples, stride);
  const float rms = level.rms;

  float crest = 0;
  float noted_floor = 0;
  {
    std::lock_guard lock(context.state->mutex);
    MicState& state = context.state->state;
    if (state.callbacks_seen != std::numeric_limits<std::uint32_t>::max())
      ++state.callbacks_seen;
    if (state.callbacks_seen <= kWarmUpBuffers) {
      // fmax passes a NaN over, so a NaN floor is replaced rather than kept.
      state.noise_floor = std::fmax(std::fmax(state.noise_floor, rms * 1.2F), 0.003F);
      return;
    }
    // The clock is read only when its answer matters: while a trigger's ignore window may still
    // be open, and for a buffer loud enough to be a slap. It only moves forward, so a window
    // once seen closed stays closed until the next trigger. Reading it every buffer was a good
    // part of the cost of listening.
    std::optional<Clock::time_point> now;
    if (!state.ignore_passed) {
      now = context.clock->now();
      if (*now < state.ignore_until)
        return;
      state.ignore_passed = true;
    }
    if (rms < 2.5F * state.noise_floor)
      state.noise_floor = std::fmax(0.003F, rms * 0.003F + state.noise_floor * 0.997F);
    crest = rms > 0.0001F ? level.peak / rms : 0.0F;
    const bool loud =
        crest > 1.8F && rms > context.min_rms && rms > state.noise_floor * context.floor_factor;
    if (!loud)
      return;
    if (!now)
      now = context.clock->now();
    if (whole_ms(*now - state.last_trigger) < context.cooldown_ms)
      return;
    state.last_trigger = *now;
    state.ignore_until = add_ms_saturating(*now, context.cooldown_ms);
    state.ignore_passed = false;
    noted_floor = state.noise_floor;
  }
  const float force = std::fmin(1.0F, std::fmax(0.0F, rms / 0.3F));
  console_line(fmt::format(
      "MicDetector: TRIGGER! rms={:.4f}, noise_floor={:.4f}, crest={:.2f}, force={:.2f}", rms,
      noted_floor, crest, force));
  (*context.callback)(force);
}

void mic_error_callback(const std::string& error) {
  console_line(fmt::format("Audio input error: {}", error));
}

void mic_restored_callback() { console_line("Audio input restored"); }

} // namespace thudwick
