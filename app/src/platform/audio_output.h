#pragma once
// The default audio output device and the sinks that play on it.
//
// An output plays on a thread of its own. A sink is one sound: it plays the decoders appended
// to it, one after another, with every sample multiplied by its volume factor (which may exceed
// 1; the result is clamped to [-1, 1]). The factor and the stop are safe to set from any one
// thread while the output plays. Releasing a sink stops it; releasing the output silences every
// sink still playing, and sinks may outlive it.
//
// The output keeps playback ready: sinks of one format (rate and channel count) are handles on
// one stream kept open, so a new sink of a format silences the sink of that format before it.
// The stream of a format can be opened ahead of its first sink (prepare).
// An output whose sound server went away connects anew when a sink is next asked for.
//
// Required of a backend: every operation of the sink and create_sink. Optional: prepare, which
// by default does nothing, so the first sound of a format opens its stream when it plays.

#include "common/result.h"
#include "platform/decoder.h"

#include <functional>
#include <memory>
#include <string>

namespace thudwick {

class AudioSink {
public:
  virtual ~AudioSink() = default;
  virtual void set_volume(float factor) = 0;
  /// Queues a decoder behind those already appended. A decoder whose format differs from the
  /// sink's is refused (false) and released.
  virtual bool append(std::unique_ptr<Decoder> decoder) = 0;
  /// Silences the sink at once, wherever it was; what was queued is dropped.
  virtual void stop() = 0;
};

class AudioOutput {
public:
  virtual ~AudioOutput() = default;
  /// A new sink for sounds of the given format; the facility's text when the output cannot
  /// make one (for example because the sound server went away).
  virtual Result<std::unique_ptr<AudioSink>> create_sink(const AudioFormat& format) = 0;
  /// Readies playback of sounds of this format before the first sink of it is asked for, so
  /// that the first sound starts as soon as later ones do. Nothing plays; a failure is left for
  /// create_sink to report.
  virtual void prepare(const AudioFormat& /*format*/) {}
  /// A new sink of the decoder's format, at `factor`, playing the decoder: what create_sink,
  /// set_volume and append do, in one step where the output can take it in one (a knock's sound
  /// waits for each step the output's thread is busy with). `replaced`, the sink that played
  /// until now, is stopped and released once the new sink exists, before the new one plays; it
  /// stays as it was when no sink can be made.
  virtual Result<std::unique_ptr<AudioSink>> play(std::unique_ptr<Decoder> decoder, float factor,
                                                  std::unique_ptr<AudioSink>& replaced) {
    auto made = create_sink(decoder->format());
    if (!made)
      return made;
    if (auto old = std::move(replaced))
      old->stop();
    made.value()->set_volume(factor);
    made.value()->append(std::move(decoder));
    return made;
  }
};

/// Opens the default output device; the facility's text on failure.
using AudioOutputFactory = std::function<Result<std::unique_ptr<AudioOutput>>()>;

} // namespace thudwick
