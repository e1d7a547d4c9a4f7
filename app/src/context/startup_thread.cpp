/*
 * Runs a body on a fresh pthread with a chosen stack size and waits for it. It reports whether the
 * thread could not be made, finished, or ended with an exception.
 * build_app_context_on_startup_thread uses it to build the context and, on failure, stops the
 * program with the exception's message.
 */
#include "context/startup_thread.h"

#include "common/fatal.h"

#include <pthread.h>

#include <memory>
#include <string>

namespace thudwick {

namespace {

struct ThreadStart {
  const std::function<void()>* body;
  std::exception_ptr error;
};

// Catches everything so that no exception leaves the thread's start routine; the caller rethrows
// it after the join.
void* thread_main(void* argument) {
  auto* start = static_cast<ThreadStart*>(argument);
  try {
    (*start->body)();
  } catch (...) {
    start->error = std::current_exception();
  }
  return nullptr;
}

} // namespace

ThreadRunResult run_on_thread_with_stack(std::size_t stack_size,
                                         const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0)
    return {ThreadRun::refused, nullptr};
  // If the system rejects the stack size, thread creation is skipped and the run is reported as
  // refused.
  const bool sized = pthread_attr_setstacksize(&attributes, stack_size) == 0;
  ThreadStart start{&body, nullptr};
  pthread_t thread{};
  const bool created = sized && pthread_create(&thread, &attributes, &thread_main, &start) == 0;
  pthread_attr_destroy(&attributes);
  if (!created)
    return {ThreadRun::refused, nullptr};
  // Joining before returning keeps `start` and `body`, which live on this stack, valid for the
  // whole run.
  pthread_join(thread, nullptr);
  if (start.error)
    return {ThreadRun::ended_abnormally, start.error};
  return {ThreadRun::returned, nullptr};
}

AppContext build_app_context_on_startup_thread(AssetTable assets,
                                               const std::function<AppContext(AssetTable)>& build) {
  std::optional<AppContext> context;
  const auto run =
      run_on_thread_with_stack(kStartupThreadStackSize, [&] { context.emplace(build(assets)); });
  switch (run.outcome) {
  case ThreadRun::returned:
    return std::move(*context);
  case ThreadRun::refused:
    fatal_stop(kStartupThreadRefused, kContextFailedExitCode);
  case ThreadRun::ended_abnormally:
    break;
  }
  std::string cause = "unknown error";
  try {
    std::rethrow_exception(run.error);
  } catch (const std::exception& error) {
    cause = error.what();
  } catch (...) {
  }
  fatal_stop("failed to create the application context: " + cause, kContextFailedExitCode);
}

} // namespace thudwick
