#pragma once
// A libpulse context on a threaded main loop of its own, as the audio output and the capture
// backend both use it. Every libpulse call on it happens with the loop locked (PulseLoopLock);
// callbacks run on the loop's thread with the lock held.

#include "common/result.h"

#include <pulse/pulseaudio.h>

#include <memory>
#include <string>

namespace thudwick {

class PulseContext {
public:
  /// A context connected to the default server, or the facility's text.
  static Result<std::unique_ptr<PulseContext>> connect();

  /// Disconnects the context (its streams die with it) and ends the loop's thread; never from a
  /// callback on that thread.
  ~PulseContext();
  PulseContext(const PulseContext&) = delete;
  PulseContext& operator=(const PulseContext&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  /// The text of the context's last error.
  std::string last_error() const { return pa_strerror(pa_context_errno(context_)); }

  /// Runs an operation to its end with the loop locked; false when it could not be started.
  bool wait_for(pa_operation* operation);

private:
  PulseContext() = default;

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

class PulseLoopLock {
public:
  explicit PulseLoopLock(pa_threaded_mainloop* loop) : loop_(loop) {
    pa_threaded_mainloop_lock(loop_);
  }
  ~PulseLoopLock() { pa_threaded_mainloop_unlock(loop_); }
  PulseLoopLock(const PulseLoopLock&) = delete;
  PulseLoopLock& operator=(const PulseLoopLock&) = delete;

private:
  pa_threaded_mainloop* loop_;
};

} // namespace thudwick
