// The one-at-a-time runner the scan and clean services share, with real
// threads: a job held open while others try to start, cancel and finish.
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "services/job_runner.h"

namespace tidyhawk::services {
namespace {

// A window whose contexts derive from a root the test can cancel, standing for the window closing.
// The other calls do nothing of note.
class RootWindow final : public WindowContext {
 public:
  void Emit(std::string_view, const Json&) override {}
  Context::Ptr NewContext() override { return root->Derive(); }
  std::string BuildType() const override { return "dev"; }
  Status OpenURL(const std::string&) override { return Ok(); }
  void Quit() override {}

  const Context::Ptr root = Context::Background();
};

TEST(JobRunnerTest, SecondJobIsRefusedWhileOneRuns) {
  JobRunner jobs("a job is already running");
  // started tells that the job is inside Run, release keeps it there. The order is fixed by these
  // two, not by sleeps.
  std::promise<void> started, release;
  std::thread first([&] {
    auto r = jobs.Run(nullptr, [&](const Context::Ptr&) -> Result<int> {
      started.set_value();
      release.get_future().wait();
      return 1;
    });
    EXPECT_EQ(r.value_or(-1), 1);
  });
  started.get_future().wait();
  EXPECT_TRUE(jobs.Running());

  bool called = false;
  // Returns at once, since the runner's mutex is not held while a job runs; otherwise this call
  // would wait for a job that is released only further down.
  auto refused = jobs.Run(nullptr, [&](const Context::Ptr&) -> Result<int> {
    called = true;
    return 2;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "a job is already running");
  EXPECT_FALSE(called);
  // A Status job is refused the same way.
  auto refusedStatus = jobs.Run(nullptr, [](const Context::Ptr&) -> Status { return Ok(); });
  ASSERT_FALSE(refusedStatus);
  EXPECT_EQ(refusedStatus.error().message(), "a job is already running");

  release.set_value();
  first.join();
  EXPECT_FALSE(jobs.Running());
  EXPECT_EQ(jobs.Run(nullptr, [](const Context::Ptr&) -> Result<int> { return 3; }).value_or(-1), 3);
}

TEST(JobRunnerTest, CancelReachesOnlyTheRunningJob) {
  JobRunner jobs("busy");
  jobs.Cancel();  // idle: nothing to cancel, the next job starts afresh
  std::promise<void> started, cancelled;
  Context::Ptr held;
  std::thread first([&] {
    (void)jobs.Run(nullptr, [&](const Context::Ptr& ctx) -> Status {
      EXPECT_FALSE(ctx->Cancelled());
      // Keeps the context beyond Run, so it can be examined after the job has ended.
      held = ctx;
      started.set_value();
      cancelled.get_future().wait();
      EXPECT_TRUE(ctx->Cancelled());
      return Ok();
    });
  });
  started.get_future().wait();
  jobs.Cancel();
  // Set after Cancel() has returned, so the job's second check is bound to see the cancellation.
  cancelled.set_value();
  first.join();
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->Cancelled());

  auto next = jobs.Run(nullptr, [](const Context::Ptr& ctx) -> Result<bool> { return ctx->Cancelled(); });
  // The fallback is true, so a refused job fails this check just as a context already cancelled
  // would.
  EXPECT_EQ(next.value_or(true), false);
}

TEST(JobRunnerTest, EndedJobsContextIsCancelledAndSlotFreedEvenOnThrow) {
  JobRunner jobs("busy");
  Context::Ptr held;
  auto r = jobs.Run(nullptr, [&](const Context::Ptr& ctx) -> Result<int> {
    held = ctx;
    return Fail("the job's own error");
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "the job's own error");
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->Cancelled());  // anything the job left holding it stops
  EXPECT_FALSE(jobs.Running());

  // The exception reaches the caller, and unwinding runs Run's Finisher, which calls finish().
  // Without that the runner would refuse every later job.
  EXPECT_THROW((void)jobs.Run(nullptr, [](const Context::Ptr&) -> Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(jobs.Running());
  EXPECT_TRUE(jobs.Run(nullptr, [](const Context::Ptr&) -> Status { return Ok(); }));
}

TEST(JobRunnerTest, JobContextDerivesFromTheWindow) {
  JobRunner jobs("busy");
  RootWindow window;
  auto r = jobs.Run(&window, [&](const Context::Ptr& ctx) -> Result<bool> {
    const bool before = ctx->Cancelled();
    window.root->Cancel();  // closing the window stops the job
    // True needs both halves: a context live at the start and cancelled through its parent. A
    // refused job falls back to false below.
    return !before && ctx->Cancelled();
  });
  EXPECT_EQ(r.value_or(false), true);
}

}  // namespace
}  // namespace tidyhawk::services
