#pragma once
// The one callable every detector calls when it decides that a slap happened.

#include <functional>
#include <memory>

namespace thudwick {

class AppHandle;
class SoundManager;
class SlapCounter;

/// Shared and thread-safe; takes the slap's force, from 0 to 1. The product's body is
/// `on_slap`; tests give it a body of their own.
class SlapCallback {
public:
  using Body = std::function<void(float force)>;

  explicit SlapCallback(Body body) : body_(std::move(body)) {}

  void operator()(float force) const { body_(force); }

private:
  Body body_;
};

using SlapCallbackRef = std::shared_ptr<const SlapCallback>;

/// Asks the sound thread for a sound at the force's volume (without waiting), adds one to the
/// slap count and tells the page the new count, in that order. A failed post or send is dropped.
void on_slap(float force, AppHandle& app, const SoundManager& sound, SlapCounter& counter);

/// The product's callback: `on_slap` over the shell's handle, the sound thread and the counter.
SlapCallbackRef make_slap_callback(std::shared_ptr<AppHandle> app,
                                   std::shared_ptr<SoundManager> sound,
                                   std::shared_ptr<SlapCounter> counter);

} // namespace thudwick
