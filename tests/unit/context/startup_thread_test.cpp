/*
 * Tests run_on_thread_with_stack, which runs a body on a new thread with a requested stack size.
 * It reports whether the body returned, the thread was refused, or the body threw, and keeps the
 * thrown exception. Also tests build_app_context_on_startup_thread, which builds the context that
 * way and ends the process with code 101 when the build throws.
 */
#include "context/startup_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <limits>
#include <stdexcept>
#include <thread>

namespace thudwick {
namespace {

TEST(StartupThread, RunsTheBodyOnItsOwnThreadWithAnEightMebibyteStack) {
  std::thread::id body_thread;
  std::size_t stack_size = 0;
  const auto run = run_on_thread_with_stack(kStartupThreadStackSize, [&] {
    body_thread = std::this_thread::get_id();
    pthread_attr_t attributes;
    // pthread_getattr_np reports the running thread's actual stack size, which may be larger than
    // the request.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack_size);
    pthread_attr_destroy(&attributes);
  });
  EXPECT_EQ(run.outcome, ThreadRun::returned);
  EXPECT_NE(body_thread, std::this_thread::get_id());
  // 8388608 is 8 × 1024 × 1024 bytes.
  EXPECT_GE(stack_size, std::size_t{8388608});
}

TEST(StartupThread, ReportsARefusedThread) {
  bool ran = false;
  // A stack of half the address space cannot be given, so the thread is refused and the body never
  // runs.
  const auto run =
      run_on_thread_with_stack(std::numeric_limits<std::size_t>::max() / 2, [&] { ran = true; });
  EXPECT_EQ(run.outcome, ThreadRun::refused);
  EXPECT_FALSE(ran);
}

TEST(StartupThread, HandsBackWhatTheBodyThrew) {
  const auto run =
      run_on_thread_with_stack(kStartupThreadStackSize, [] { throw std::runtime_error("boom"); });
  ASSERT_EQ(run.outcome, ThreadRun::ended_abnormally);
  try {
    std::rethrow_exception(run.error);
    FAIL() << "nothing was rethrown";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
}

TEST(StartupThread, BuildsTheContext) {
  const AppContext context = build_app_context_on_startup_thread(AssetTable{});
  EXPECT_EQ(context.config.identifier, "com.thudwick.desktop");
  EXPECT_EQ(context.window_icon.rgba.size(), 4096u);
}

TEST(StartupThreadDeathTest, AFailedBuildEndsTheProcessWithCode101) {
  // The threadsafe style re-executes the test binary in the child, which suits code that starts
  // its own thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(build_app_context_on_startup_thread(
                  AssetTable{},
                  [](AssetTable) -> AppContext { throw std::runtime_error("out of memory"); }),
              testing::ExitedWithCode(101),
              "failed to create the application context: out of memory");
}

} // namespace
} // namespace thudwick
