/*
 * Converts the scan's summary records to JSON and back. A ScanResult is written from the outside
 * in: its categories hold arrays of RuleSummary, and each summary converts its samples, groups,
 * drives and guard through the overloads for those types. The readers go down the same way over
 * the same keys. Required keys are read with at, which throws when one is missing, so a failed
 * read can leave the record partly filled.
 */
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
  // Made an array before the loop: a new member starts as null, and with an empty list no
  // push_back would ever turn it into one.
  j["noTrash"] = Json::array();
  for (const auto& g : s.NoTrash) j["noTrash"].push_back(g);
  j["kept"] = Json::array();
  for (const auto& g : s.Kept) j["kept"].push_back(g);
  j["drives"] = Json::array();
  for (const auto& d : s.Drives) j["drives"].push_back(d);
  // Written even when both counts are zero, unlike the two optional members below.
  j["excluded"] = Json{{"fileCount", s.Excluded.FileCount}, {"totalSize", s.Excluded.TotalSize}};
  // Tests the optional, not the number: a set 0 is written as 0, and only an unset value leaves
  // the key out.
  if (s.MinAgeDays) j["minAgeDays"] = *s.MinAgeDays;
  if (s.Guard) j["guard"] = *s.Guard;
  j["targets"] = s.Targets;
}

// A braced list of pairs that each start with a string becomes an object, not an array of arrays.
void to_json(Json& j, const RuleGuard& g) { j = Json{{"app", g.App}, {"name", g.Name}, {"message", g.Message}}; }

void from_json(const Json& j, RuleGuard& g) {
  g.App = j.at("app").get<std::string>();
  g.Name = j.at("name").get<std::string>();
  g.Message = j.at("message").get<std::string>();
}

void to_json(Json& j, const NoTrashGroup& g) {
  j = Json{{"reason", g.Reason}, {"where", g.Where}, {"fileCount", g.FileCount}, {"totalSize", g.TotalSize}};
}

void to_json(Json& j, const KeptGroup& g) {
  j = Json{{"reason", g.Reason},
           {"where", g.Where},
           {"fileCount", g.FileCount},
           {"totalSize", g.TotalSize},
           {"paths", g.Paths}};
}

void to_json(Json& j, const RuleDrive& d) {
  j = Json{{"drive", d.Drive}, {"totalSize", d.TotalSize}, {"forGoodSize", d.ForGoodSize}, {"noTrashSize", d.NoTrashSize}};
}

void to_json(Json& j, const DriveInfo& d) {
  j = Json{{"drive", d.Drive}, {"freeBytes", d.FreeBytes}, {"totalBytes", d.TotalBytes}};
}

void from_json(const Json& j, NoTrashGroup& g) {
  g.Reason = j.at("reason").get<std::string>();
  g.Where = j.at("where").get<std::string>();
  g.FileCount = j.at("fileCount").get<int64_t>();
  g.TotalSize = j.at("totalSize").get<int64_t>();
}

void from_json(const Json& j, KeptGroup& g) {
  g.Reason = j.at("reason").get<std::string>();
  g.Where = j.at("where").get<std::string>();
  g.FileCount = j.at("fileCount").get<int64_t>();
  g.TotalSize = j.at("totalSize").get<int64_t>();
  // Not a match for FileCount: a group of 12 files has fileCount 12 but only five paths.
  g.Paths = j.at("paths").get<std::vector<std::string>>();
}

void from_json(const Json& j, RuleDrive& d) {
  d.Drive = j.at("drive").get<std::string>();
  d.TotalSize = j.at("totalSize").get<int64_t>();
  d.ForGoodSize = j.at("forGoodSize").get<int64_t>();
  d.NoTrashSize = j.at("noTrashSize").get<int64_t>();
}

void from_json(const Json& j, DriveInfo& d) {
  d.Drive = j.at("drive").get<std::string>();
  d.FreeBytes = j.at("freeBytes").get<int64_t>();
  d.TotalBytes = j.at("totalBytes").get<int64_t>();
}

void to_json(Json& j, const ScanResult& r) {
  j = Json::object();
  // Starts as an object so that a scan without categories gives {} and not null, which the
  // reader's loop over the members relies on for its form.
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
  j["drives"] = Json::array();
  for (const auto& d : r.Drives) j["drives"].push_back(d);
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
  // Required, unlike the lists below. The array's order is kept, so the samples stay largest
  // first.
  s.SampleFiles = j.at("sampleFiles").get<std::vector<FileMatch>>();
  // Absent from results written before the targets were sent.
  s.Targets = j.contains("targets") ? j.at("targets").get<std::vector<std::string>>() : std::vector<std::string>{};
  // Absent from results written before files were sorted by what a clean can do.
  s.NoTrash = j.contains("noTrash") ? j.at("noTrash").get<std::vector<NoTrashGroup>>() : std::vector<NoTrashGroup>{};
  // Assigned in both cases, so a reused s does not keep the groups of an earlier read.
  s.Kept = j.contains("kept") ? j.at("kept").get<std::vector<KeptGroup>>() : std::vector<KeptGroup>{};
  s.Drives = j.contains("drives") ? j.at("drives").get<std::vector<RuleDrive>>() : std::vector<RuleDrive>{};
  // Cleared first for the same reason; when the key is present, both of its members must be too.
  s.Excluded = {};
  if (j.contains("excluded")) {
    s.Excluded.FileCount = j.at("excluded").at("fileCount").get<int64_t>();
    s.Excluded.TotalSize = j.at("excluded").at("totalSize").get<int64_t>();
  }
  s.MinAgeDays = j.contains("minAgeDays") ? std::optional<int64_t>(j.at("minAgeDays").get<int64_t>()) : std::nullopt;
  // A null guard counts as unset, like an absent one; RuleGuard's reader would throw on it.
  s.Guard = j.contains("guard") && !j.at("guard").is_null() ? std::optional(j.at("guard").get<RuleGuard>())
                                                            : std::nullopt;
}

void from_json(const Json& j, ScanResult& r) {
  // The loop replaces only the names found in j, so without this a category from an earlier read
  // would stay beside the new ones.
  r.Categories.clear();
  for (const auto& [name, list] : j.at("categories").items())
    r.Categories[name] = list.get<std::vector<RuleSummary>>();
  // Totals are taken as stored, not added up again from the categories.
  r.TotalSize = j.at("totalSize").get<int64_t>();
  r.TotalFiles = j.at("totalFiles").get<int64_t>();
  r.Duration = j.at("duration").get<double>();
  r.Cancelled = j.at("cancelled").get<bool>();
  // Absent from results written before warnings were kept.
  r.Warnings = j.contains("warnings") ? j.at("warnings").get<std::vector<std::string>>() : std::vector<std::string>{};
  r.Drives = j.contains("drives") ? j.at("drives").get<std::vector<DriveInfo>>() : std::vector<DriveInfo>{};
}

}  // namespace tidyhawk::scanner
