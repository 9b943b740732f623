// Paces a stream of progress reports on a monotonic clock.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tidyhawk {

// Lets a report through when none has gone yet, or when at least `interval`
// has passed since the last one that went. The clock is a parameter so that
// tests can drive it. Not thread-safe: a caller that reports from several
// threads guards the throttle with its own lock.
class Throttle {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  Throttle(Clock::duration interval, Now now) : interval_(interval), now_(std::move(now)) {}

  // True when a report may go now. Reads the clock only once a report has
  // gone.
  bool Due() const { return !last_ || now_() - *last_ >= interval_; }

  // Records that a report went; the interval counts from the clock's time
  // now (after the report was delivered, when called after the delivery).
  void Sent() { last_ = now_(); }

 private:
  const Clock::duration interval_;
  const Now now_;
  std::optional<Clock::time_point> last_;
};

}  // namespace tidyhawk
