// The records a scan produces: the matched files per rule (kept for a later
// clean) and the summary the page shows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "scanner/file_list.h"

namespace tidyhawk::scanner {

// What one rule found, kept for cleaning; never sent to the page. Each
// list is largest first; together they hold every file the rule claimed.
struct RuleFiles {
  std::string RuleID;
  std::vector<std::string> Roots;  // expanded folder of each target scanned, in target order
  // Files this user can remove: to the trash, or, for a permanent rule,
  // deleted for good.
  FileList Files;
  // Files this user can remove but the trash cannot take (never for a
  // permanent rule): deleted for good only when the clean is asked to.
  FileList NoTrash;
  // Files this user cannot remove; a clean never touches them.
  FileList Kept;
  bool Permanent = false;
  // The app id of the rule's file when the guard watches that application
  // (it is checked again just before a clean); empty otherwise.
  std::string GuardedApp;
};

// Files of a rule the trash cannot take, of one reason on one drive.
struct NoTrashGroup {
  std::string Reason;  // trash::kSystemMount, kNoTrashFolder, kNoBin, kNetwork
  std::string Where;   // the mount point or drive
  int64_t FileCount = 0;
  int64_t TotalSize = 0;
};

// Why these files are not removable by this user.
inline constexpr std::string_view kNotWritable = "notWritable";  // their folder is not writable
inline constexpr std::string_view kSticky = "sticky";            // a sticky folder, another user's file
inline constexpr std::string_view kReadOnly = "readOnly";        // a read-only mount
// Another mount inside the rule's folder (a bind mount of the same disk
// included): a clean stays on the mount of the folder it starts from.
inline constexpr std::string_view kOtherMount = "otherMount";
// In a trash folder at the top of a mount (where a clean of a rule whose
// folder is that top puts what it takes): already in the trash.
inline constexpr std::string_view kInTrash = "inTrash";

// Files of a rule this user cannot remove, of one reason.
struct KeptGroup {
  std::string Reason;  // kNotWritable, kSticky, kReadOnly, kOtherMount, kInTrash
  // The first folder met for the reason; for kReadOnly and kOtherMount the
  // mount, for kInTrash the trash folder.
  std::string Where;
  int64_t FileCount = 0;
  int64_t TotalSize = 0;
  std::vector<std::string> Paths;  // the first five, largest first
};

// A rule's removable bytes on one drive.
struct RuleDrive {
  std::string Drive;
  int64_t TotalSize = 0;
  int64_t ForGoodSize = 0;  // deleted for good whatever is chosen (all of a permanent rule)
  int64_t NoTrashSize = 0;  // of the files the trash cannot take
};

// A drive that removable files are on, when the scan ended.
struct DriveInfo {
  std::string Drive;  // mount point ("/", "/home") or volume root ("C:\\")
  int64_t FreeBytes = 0;
  int64_t TotalBytes = 0;
};

// Files of a rule left out because an exclusion matched them.
struct ExcludedFiles {
  int64_t FileCount = 0;
  int64_t TotalSize = 0;
};

// Why a rule is not offered for cleaning: the program of its application
// runs (or whether it runs could not be told).
struct RuleGuard {
  std::string App;      // the app id of the rule's file
  std::string Name;     // the application's display name
  std::string Message;  // "<Name> is running: close it to clean this"
};

// One rule's line in the summary.
struct RuleSummary {
  std::string RuleID;
  std::string RuleName;
  std::string Description;
  std::string Risk;
  std::string Category;  // "other" when the rule has none
  int64_t FileCount = 0;  // removable files only (to the trash or for good)
  int64_t TotalSize = 0;
  // The folders of the rule's targets for this OS, as the rule file writes
  // them ("~/.cache/thumbnails"), in target order; not expanded.
  std::vector<std::string> Targets;
  std::vector<FileMatch> SampleFiles;  // the five largest removable files, fewer when fewer
  std::vector<NoTrashGroup> NoTrash;
  std::vector<KeptGroup> Kept;
  std::vector<RuleDrive> Drives;
  ExcludedFiles Excluded;               // kept by the user's exclusions
  std::optional<int64_t> MinAgeDays;    // the rule's age filter, when set
  // Set when the rule must not be cleaned now: its files stay claimed by it
  // (no other rule takes them) but are not offered.
  std::optional<RuleGuard> Guard;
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
  std::vector<DriveInfo> Drives;  // every drive holding a rule's removable files
};

// The whole outcome of a scan. Never changed once handed out.
struct Scan {
  std::shared_ptr<ScanResult> Summary;
  std::map<std::string, RuleFiles> Files;  // rule id -> its files
  // The exclusion patterns the scan was told (as the user wrote them), and
  // their spellings at their real location as the settings held them.
  std::vector<std::string> Exclusions;
  std::map<std::string, std::string> ExclusionsResolved{};
};

// JSON forms: {"path","size"}; {"ruleId","ruleName","description","risk",
// "category","fileCount","totalSize","sampleFiles","noTrash","kept","drives",
// "excluded" {"fileCount","totalSize"} (always), "minAgeDays" (when set),
// "guard"? {"app","name","message"}, "targets"} ("guard" only when set;
// "sampleFiles" are the rule's five largest removable files, largest first,
// as every rule's list is sorted by size; "targets" the target folders as
// the rule file writes them, before expansion);
// {"categories","totalSize","totalFiles","duration","cancelled","warnings",
// "drives"}; noTrash {"reason","where","fileCount","totalSize"}, kept
// {"reason","where","fileCount","totalSize","paths"}, a rule's drive
// {"drive","totalSize","forGoodSize","noTrashSize"}, a scan's drive
// {"drive","freeBytes","totalBytes"}. Lists are never null.
void to_json(Json& j, const FileMatch& m);
void to_json(Json& j, const RuleSummary& s);
void to_json(Json& j, const ScanResult& r);
// Readers for the same forms (for callers that receive them back).
void to_json(Json& j, const NoTrashGroup& g);
void to_json(Json& j, const KeptGroup& g);
void to_json(Json& j, const RuleDrive& d);
void to_json(Json& j, const DriveInfo& d);
void to_json(Json& j, const RuleGuard& g);
void from_json(const Json& j, RuleGuard& g);
void from_json(const Json& j, FileMatch& m);
void from_json(const Json& j, NoTrashGroup& g);
void from_json(const Json& j, KeptGroup& g);
void from_json(const Json& j, RuleDrive& d);
void from_json(const Json& j, DriveInfo& d);
void from_json(const Json& j, RuleSummary& s);
void from_json(const Json& j, ScanResult& r);

}  // namespace tidyhawk::scanner
