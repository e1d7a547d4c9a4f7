#include "platform/linux/pulse_context.h"

namespace thudwick {

namespace {

void on_context_state(pa_context*, void* loop) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
}

} // namespace

Result<std::unique_ptr<PulseContext>> PulseContext::connect() {
  std::unique_ptr<PulseContext> pulse(new PulseContext());
  pulse->loop_ = pa_threaded_mainloop_new();
  if (!pulse->loop_)
    return failure(std::string("Could not create the PulseAudio main loop"));
  pulse->context_ = pa_context_new(pa_threaded_mainloop_get_api(pulse->loop_), "Thudwick");
  if (!pulse->context_)
    return failure(std::string("Could not create a PulseAudio context"));
  pa_context_set_state_callback(pulse->context_, on_context_state, pulse->loop_);
  if (pa_context_connect(pulse->context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return failure(pulse->last_error());
  if (pa_threaded_mainloop_start(pulse->loop_) < 0)
    return failure(std::string("Could not start the PulseAudio main loop"));
  pulse->started_ = true;
  PulseLoopLock lock(pulse->loop_);
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(pulse->context_);
    if (state == PA_CONTEXT_READY)
      return pulse;
    if (!PA_CONTEXT_IS_GOOD(state))
      return failure(pulse->last_error());
    pa_threaded_mainloop_wait(pulse->loop_);
  }
}

PulseContext::~PulseContext() {
  if (!loop_)
    return;
  if (context_) {
    PulseLoopLock lock(loop_);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (started_)
    pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

bool PulseContext::wait_for(pa_operation* operation) {
  if (!operation)
    return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(loop_);
  pa_operation_unref(operation);
  return true;
}

} // namespace thudwick
