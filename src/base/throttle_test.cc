/*
 * Runs scripted sequences of checks and sends against a throttle on a fake clock, so no case waits
 * for real time.
 */
#include "base/throttle.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tidyhawk {
namespace {

using std::chrono::milliseconds;

TEST(Throttle, Table) {
  // Each step sets the fake clock to `at` ms, then either asks Due() and
  // expects `due`, or (send) records a report as gone.
  struct Step {
    int at;
    bool send;
    // Read only by steps that check; a send step leaves it at its default.
    bool due = false;
  };
  struct Case {
    std::string name;
    int interval;
    std::vector<Step> steps;
  };
  // In the third case the send at 40 with interval 100 makes 139 too early (99 elapsed) and 140
  // due, as exactly the interval is enough.
  const Case cases[] = {
      {"nothing sent: always due", 100, {{0, false, true}, {1, false, true}, {5000, false, true}}},
      {"paced from the last send",
       100,
       {{0, false, true}, {0, true}, {1, false, false}, {99, false, false}, {100, false, true}, {100, true},
        {150, false, false}, {200, false, true}}},
      {"counts from the send, not the check",
       100,
       {{0, false, true}, {40, true}, {120, false, false}, {139, false, false}, {140, false, true}}},
      {"sends that were not due still restart the interval",
       100,
       {{0, true}, {50, true}, {120, false, false}, {150, false, true}}},
      {"zero interval: always due", 0, {{0, true}, {0, false, true}, {0, true}, {0, false, true}}},
  };
  for (const Case& c : cases) {
    auto t = Throttle::Clock::time_point{} + std::chrono::hours(1);
    const auto origin = t;
    // The lambda holds t by reference, so assigning t below moves the throttle's clock.
    Throttle throttle(milliseconds(c.interval), [&t] { return t; });
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      // Measured from origin, not from the previous step.
      t = origin + milliseconds(s.at);
      if (s.send)
        throttle.Sent();
      else
        EXPECT_EQ(throttle.Due(), s.due) << c.name << ", step " << i;
    }
  }
}

}  // namespace
}  // namespace tidyhawk
