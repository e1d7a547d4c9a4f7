#pragma once
// The start-up thread on which main builds the AppContext: its own stack of 8 MiB, joined before
// the shell application exists.

#include "context/app_context.h"

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>

namespace thudwick {

inline constexpr std::size_t kStartupThreadStackSize = std::size_t{8} * 1024 * 1024;
inline constexpr const char* kStartupThreadRefused = "unable to create thread with 8MiB stack";
inline constexpr int kContextFailedExitCode = 101;

/// How a run on a thread of its own ended.
enum class ThreadRun {
  returned,         ///< the body returned
  refused,          ///< the system would not create the thread
  ended_abnormally, ///< the body threw; the exception is in `error`
};

struct ThreadRunResult {
  ThreadRun outcome = ThreadRun::refused;
  std::exception_ptr error;
};

/// Runs `body` on a new joinable thread whose stack is `stack_size` bytes and waits for it.
ThreadRunResult run_on_thread_with_stack(std::size_t stack_size, const std::function<void()>& body);

/// Builds the application context at start-up: runs `build` (normally run_context_thread) with
/// `assets` on a thread with an 8 MiB stack and returns the context it built. When the thread
/// cannot be created, writes "unable to create thread with 8MiB stack" to standard error and ends
/// the process; when the build ends abnormally, writes one line saying that creating the
/// application context failed and ends the process with exit code 101 at once. Either way
/// nothing else runs.
AppContext build_app_context_on_startup_thread(
    AssetTable assets, const std::function<AppContext(AssetTable)>& build = run_context_thread);

} // namespace thudwick
