// Progress reports of a running scan and the throttle that paces them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/json.h"
#include "base/throttle.h"

namespace tidyhawk::scanner {

// One progress report of a running scan.
struct ScanProgress {
  std::string CurrentRule;  // name of the rule whose task just finished; empty first and last
  int64_t RulesTotal = 0;
  int64_t RulesDone = 0;
  int64_t FilesFound = 0;   // before removal of double claims
  int64_t BytesFound = 0;
  double Percent = 0;       // RulesDone / max(RulesTotal, 1) * 100
};

// JSON form: {"currentRule","rulesTotal","rulesDone","filesFound",
// "bytesFound","percent"}.
void to_json(Json& j, const ScanProgress& p);
void from_json(const Json& j, ScanProgress& p);

// Receives progress reports; may be empty. Calls are never concurrent.
using ScanProgressCallback = std::function<void(const ScanProgress&)>;

// Paces the reports of finished tasks: at most one per 100 ms, except the
// report that completes the total, which always goes through. The callback
// runs under the emitter's lock, so two reports never overlap. Thread-safe.
class ProgressEmitter {
 public:
  using Clock = Throttle::Clock;
  using Now = Throttle::Now;
  static constexpr std::chrono::milliseconds kInterval{100};

  ProgressEmitter(ScanProgressCallback cb, int64_t total, Now now = &Clock::now)
      : cb_(std::move(cb)), total_(total), throttle_(kInterval, std::move(now)) {}

  // A finished task's report, subject to the throttle.
  void report(const ScanProgress& p);
  // Delivers `p` without the throttle and without touching the last-report
  // time (the first and the final report).
  void deliver(const ScanProgress& p);

 private:
  const ScanProgressCallback cb_;
  const int64_t total_;
  std::mutex mu_;
  Throttle throttle_;  // guarded by mu_
};

}  // namespace tidyhawk::scanner
