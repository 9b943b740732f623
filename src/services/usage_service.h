// "Where did my space go": the disk-usage walk of folders (the home by
// default) for the page and the command line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/window_context.h"
#include "usage/snapshot.h"
#include "usage/usage.h"

namespace tidyhawk::services {

struct UsageRequest {
  std::vector<std::string> Paths;  // folders to walk; none: the home folder
  int Depth = 1;                   // levels of subfolders listed below each path (0: none)
  int Top = 20;                    // largest files listed, and largest old files
  int OlderThanDays = 365;         // a file not modified for longer is old
  bool AllMounts = false;          // also enter folders on other file systems
};

// The walk's records, as the report holds them.
using UsageFigures = usage::Figures;
using UsageFolder = usage::FolderUsage;
using UsageFile = usage::FileItem;
using UsageKind = usage::KindTotal;

// One walked path: its figures and subfolders (Folder), its largest files,
// its largest old files, totals per kind of file, the folders that could not
// be read and those on other file systems that were not entered.
struct UsagePathReport {
  UsageFolder Folder;
  std::vector<UsageFile> Largest;
  std::vector<UsageFile> LargestOld;
  std::vector<UsageKind> Kinds;
  std::vector<std::string> Unreadable;
  std::vector<std::string> OtherMounts;
  int64_t Listed = 0;   // folders listed for it (0 when answered from an earlier walk)
  bool Reused = false;  // answered from an earlier walk, nothing listed
};

struct UsageReport {
  std::vector<UsagePathReport> Paths;  // in the order asked
  int Depth = 1;
  int Top = 20;
  int OlderThanDays = 365;
  bool AllMounts = false;
  bool Cancelled = false;  // stopped early: the figures are those found so far
  double Duration = 0;     // seconds
};

// {"path","sizeOnDisk","apparentSize","files","folders","children":[...]};
// {"path","sizeOnDisk","apparentSize","modified" (seconds since 1970),"kind"};
// {"kind","files","sizeOnDisk","apparentSize"};
// the folder's members, then "largestFiles","largestOldFiles","kinds","unreadable","otherMounts",
// "listed","reused";
// {"paths":[...],"depth","top","olderThanDays","allMounts","cancelled","duration"}.
void to_json(Json& j, const UsageFolder& f);
void to_json(Json& j, const UsageFile& f);
void to_json(Json& j, const UsageKind& k);
void to_json(Json& j, const UsagePathReport& r);
void to_json(Json& j, const UsageReport& r);

// Thread-safe. Between calls it holds the window context and the record of
// its last walk (usage::Snapshot, at most a few tens of MB), from which a
// walk of the same folder or of one below it is answered without listing
// anything when no folder there changed. The record serves for
// kReuseFor only, as it misses files written in place (see
// usage/snapshot.h), and no longer once anything was cleaned (Forget).
class UsageService {
 public:
  // Progress goes to ctx as "usage:progress" events ({"folders","files",
  // "sizeOnDisk","currentPath"}) and every walk is cancelled when ctx's
  // contexts are; none: no progress, never cancelled.
  void OnStartup(WindowContext* ctx) { ctx_ = ctx; }

  // Walks each path in turn. Fails for a bad request (a negative number),
  // when the home folder is wanted but unknown, when a path cannot be opened
  // as a folder, or on a system the walk does not support yet (Windows).
  // What cannot be read below a path is named in its report, never an error.
  // A cancelled walk returns what it found so far, marked Cancelled.
  Result<UsageReport> Usage(const UsageRequest& request) const;

  // Whether walks are recorded for later ones to reuse (the default). A
  // caller that walks once and quits spares the record's cost.
  void RememberWalks(bool on) { remember_ = on; }
  // Drops every service's record: whatever cleans, undoes or frees a clean
  // calls it once done (CleanerService).
  static void Forget() { generation_.fetch_add(1); }

  static constexpr std::chrono::seconds kReuseFor{300};

  // Shows a folder in the file manager: the path itself when it is a
  // folder, else the folder holding it (links followed). Goes through the
  // window context's OpenURL when there is one. Fails with kInvalid for a
  // path that is not absolute, kNotFound when neither is there, else with
  // the handler's reason.
  Status OpenFolder(const std::string& path) const;

 private:
  WindowContext* ctx_ = nullptr;
  bool remember_ = true;
  static inline std::atomic<uint64_t> generation_{0};

  mutable std::mutex mu_;  // guards the record
  mutable std::shared_ptr<const usage::Snapshot> last_;
  mutable std::chrono::steady_clock::time_point lastAt_{};
  mutable uint64_t lastGeneration_ = 0;
};

}  // namespace tidyhawk::services
