// One job at a time, for the services whose work (a scan, a clean) must not
// overlap with itself: a second job asked for while one runs is refused, and
// a cancel reaches the running job.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/window_context.h"

namespace tidyhawk::services {

// Thread-safe. Run blocks for the whole job, on the caller's thread; Cancel
// may be called from any thread meanwhile.
class JobRunner {
 public:
  // busyMessage: the error a job asked for while another runs fails with.
  explicit JobRunner(std::string busyMessage) : busy_(std::move(busyMessage)) {}
  JobRunner(const JobRunner&) = delete;
  JobRunner& operator=(const JobRunner&) = delete;

  // Runs job(ctx) with a fresh cancellation context (derived from window's,
  // or a background one when window is null) unless a job is running; then
  // it fails with the busy message and job is not called. The job returns a
  // Result or Status. When the job ends, however it ends, its context is
  // cancelled (for anything it left holding it) and the next job may run.
  template <class Job>
  std::invoke_result_t<Job&, const Context::Ptr&> Run(WindowContext* window, Job&& job) {
    auto ctx = begin(window);
    if (!ctx) return Fail(ctx.error());
    struct Finisher {
      JobRunner* r;
      ~Finisher() { r->finish(); }
    } finisher{this};
    return std::invoke(job, static_cast<const Context::Ptr&>(*ctx));
  }

  // Cancels the running job, if any; a later job is not affected.
  void Cancel();

  bool Running() const;

 private:
  Result<Context::Ptr> begin(WindowContext* window);
  void finish();

  const std::string busy_;
  mutable std::mutex mu_;
  bool running_ = false;  // guarded by mu_
  Context::Ptr cancel_;   // guarded by mu_: the running job's context
};

}  // namespace tidyhawk::services
