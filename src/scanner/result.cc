#include "scanner/result.h"

namespace tidyhawk::scanner {

void to_json(Json& j, const FileMatch& m) {
  j = Json::object();
  j["path"] = m.Path;
  j["size"] = m.Size;
}

void to_json(Json& j, const RuleSummary& s) {
  j = Json::object();
  j["ruleId"] = s.RuleID;
  j["ruleName"] = s.RuleName;
  j["description"] = s.Description;
  j["risk"] = s.Risk;
  j["category"] = s.Category;
  j["fileCount"] = s.FileCount;
  j["totalSize"] = s.TotalSize;
  Json samples = Json::array();
  for (const FileMatch& m : s.SampleFiles) samples.push_back(m);
  j["sampleFiles"] = std::move(samples);
}

void to_json(Json& j, const ScanResult& r) {
  j = Json::object();
  Json cats = Json::object();
  for (const auto& [name, list] : r.Categories) {
    Json arr = Json::array();
    for (const RuleSummary& s : list) arr.push_back(s);
    cats[name] = std::move(arr);
  }
  j["categories"] = std::move(cats);
  j["totalSize"] = r.TotalSize;
  j["totalFiles"] = r.TotalFiles;
  j["duration"] = r.Duration;
  j["cancelled"] = r.Cancelled;
  j["warnings"] = r.Warnings;
}

void from_json(const Json& j, FileMatch& m) {
  m.Path = j.at("path").get<std::string>();
  m.Size = j.at("size").get<int64_t>();
}

void from_json(const Json& j, RuleSummary& s) {
  s.RuleID = j.at("ruleId").get<std::string>();
  s.RuleName = j.at("ruleName").get<std::string>();
  s.Description = j.at("description").get<std::string>();
  s.Risk = j.at("risk").get<std::string>();
  s.Category = j.at("category").get<std::string>();
  s.FileCount = j.at("fileCount").get<int64_t>();
  s.TotalSize = j.at("totalSize").get<int64_t>();
  s.SampleFiles = j.at("sampleFiles").get<std::vector<FileMatch>>();
}

void from_json(const Json& j, ScanResult& r) {
  r.Categories.clear();
  for (const auto& [name, list] : j.at("categories").items())
    r.Categories[name] = list.get<std::vector<RuleSummary>>();
  r.TotalSize = j.at("totalSize").get<int64_t>();
  r.TotalFiles = j.at("totalFiles").get<int64_t>();
  r.Duration = j.at("duration").get<double>();
  r.Cancelled = j.at("cancelled").get<bool>();
  // Absent from results written before warnings were kept.
  r.Warnings = j.contains("warnings") ? j.at("warnings").get<std::vector<std::string>>() : std::vector<std::string>{};
}

}  // namespace tidyhawk::scanner
