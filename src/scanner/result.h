// The records a scan produces: the matched files per rule (kept for a later
// clean) and the summary the page shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "scanner/file_list.h"

namespace tidyhawk::scanner {

// What one rule found, kept for cleaning; never sent to the page.
struct RuleFiles {
  std::string RuleID;
  std::vector<std::string> Roots;  // expanded folder of each target scanned, in target order
  FileList Files;                  // after removal of earlier claims, largest first
  bool Permanent = false;
};

// One rule's line in the summary.
struct RuleSummary {
  std::string RuleID;
  std::string RuleName;
  std::string Description;
  std::string Risk;
  std::string Category;  // "other" when the rule has none
  int64_t FileCount = 0;
  int64_t TotalSize = 0;
  std::vector<FileMatch> SampleFiles;  // the five largest files, fewer when fewer
};

// The summary the page receives. Categories are kept sorted by name, which is
// also the order of the JSON members.
struct ScanResult {
  std::map<std::string, std::vector<RuleSummary>> Categories;
  int64_t TotalSize = 0;
  int64_t TotalFiles = 0;
  double Duration = 0;  // seconds
  bool Cancelled = false;
  // Targets left out of the scan, each with why ("skipped a folder of rule
  // \"trash\": cannot expand \"~/...\": HOME is not set").
  std::vector<std::string> Warnings;
};

// The whole outcome of a scan. Never changed once handed out.
struct Scan {
  std::shared_ptr<ScanResult> Summary;
  std::map<std::string, RuleFiles> Files;  // rule id -> its files
};

// JSON forms: {"path","size"}; {"ruleId","ruleName","description","risk",
// "category","fileCount","totalSize","sampleFiles"}; {"categories",
// "totalSize","totalFiles","duration","cancelled","warnings"}. Lists are never
// null.
void to_json(Json& j, const FileMatch& m);
void to_json(Json& j, const RuleSummary& s);
void to_json(Json& j, const ScanResult& r);
// Readers for the same forms (for callers that receive them back).
void from_json(const Json& j, FileMatch& m);
void from_json(const Json& j, RuleSummary& s);
void from_json(const Json& j, ScanResult& r);

}  // namespace tidyhawk::scanner
