/*
 * Admits one job at a time: begin() refuses while the flag is set, otherwise keeps the new context
 * where Cancel() can reach it; finish() cancels that context and frees the slot.
 */
#include "services/job_runner.h"

namespace tidyhawk::services {

Result<Context::Ptr> JobRunner::begin(WindowContext* window) {
  std::lock_guard lock(mu_);
  if (running_) return Fail(busy_);
  auto ctx = window ? window->NewContext() : Context::Background();
  // Set after the context is made: if making it throws, the runner stays idle.
  running_ = true;
  cancel_ = ctx;
  return ctx;
}

void JobRunner::finish() {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_->Cancel();
  cancel_.reset();
  running_ = false;
}

void JobRunner::Cancel() {
  std::lock_guard lock(mu_);
  if (cancel_) cancel_->Cancel();
}

bool JobRunner::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

}  // namespace tidyhawk::services
