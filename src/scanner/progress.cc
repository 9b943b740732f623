/*
 * Converts progress reports to JSON and back, and passes them to the callback either paced or
 * directly.
 */
#include "scanner/progress.h"

namespace tidyhawk::scanner {

void to_json(Json& j, const ScanProgress& p) {
  j = Json::object();
  j["currentRule"] = p.CurrentRule;
  j["rulesTotal"] = p.RulesTotal;
  j["rulesDone"] = p.RulesDone;
  j["filesFound"] = p.FilesFound;
  j["bytesFound"] = p.BytesFound;
  j["percent"] = p.Percent;
}

void from_json(const Json& j, ScanProgress& p) {
  p.CurrentRule = j.at("currentRule").get<std::string>();
  p.RulesTotal = j.at("rulesTotal").get<int64_t>();
  p.RulesDone = j.at("rulesDone").get<int64_t>();
  p.FilesFound = j.at("filesFound").get<int64_t>();
  p.BytesFound = j.at("bytesFound").get<int64_t>();
  p.Percent = j.at("percent").get<double>();
}

void ProgressEmitter::report(const ScanProgress& p) {
  // cb_ is const, so this test needs no lock.
  if (!cb_) return;
  std::lock_guard lock(mu_);
  // With total_ 8, report 7 must wait until due, while report 8 skips the test.
  if (p.RulesDone < total_ && !throttle_.Due()) return;
  // The callback must not call report or deliver: mu_ is held and not recursive.
  cb_(p);
  throttle_.Sent();
}

void ProgressEmitter::deliver(const ScanProgress& p) {
  if (!cb_) return;
  std::lock_guard lock(mu_);
  cb_(p);
}

}  // namespace tidyhawk::scanner
