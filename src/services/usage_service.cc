/*
 * Measures the disk space folders take, turns the findings into JSON and shows a folder in the
 * file manager. Usage checks the whole request first, then handles its paths in order: a recent
 * record of an earlier walk answers a path if it can, else the path is walked and a new record may
 * replace the old one. The record, its start time and its generation belong together and are read
 * and written under mu_, while the walks themselves run without the lock.
 */
#include "services/usage_service.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "platform/open_uri.h"
#include "platform/paths.h"

namespace tidyhawk::services {

namespace {

constexpr int kMaxDepth = 64;
constexpr int kMaxTop = 10000;

void figures(Json& j, const UsageFigures& f) {
  j["sizeOnDisk"] = f.SizeOnDisk;
  j["apparentSize"] = f.ApparentSize;
  j["files"] = f.Files;
  j["folders"] = f.Folders;
}

// An absolute path without "." or ".." parts nor a trailing separator (the
// root stays itself).
Result<std::string> absolute(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return FailWrap(fmt::format("cannot make {} absolute", path), FromErrorCode(ec));
  // Works on the text alone: links are not followed and the folder need not exist, so "/a/../b"
  // gives "/b" even where /a is a link.
  p = p.lexically_normal();
  std::string s = p.string();
  // "/home/u/" loses its last separator; "/" is kept, as it has no relative part.
  while (s.size() > 1 && (s.back() == '/' || s.back() == '\\') && p.has_relative_path()) {
    s.pop_back();
    p = std::filesystem::path(s);
  }
  return s;
}

}  // namespace

// The records are the walk's own types (found by lookup here, not by ADL), so
// lists of them are built one element at a time.
namespace {
template <class T>
Json list(const std::vector<T>& items) {
  Json out = Json::array();
  for (const auto& item : items) {
    Json j;
    to_json(j, item);
    out.push_back(std::move(j));
  }
  return out;
}
}  // namespace

// Each child comes back here through list, so the JSON nests as the tree does; a folder without
// children gets an empty array.
void to_json(Json& j, const UsageFolder& f) {
  j = Json::object();
  j["path"] = f.Path;
  figures(j, f.Totals);
  j["children"] = list(f.Children);
}

void to_json(Json& j, const UsageFile& f) {
  j = Json{{"path", f.Path}, {"sizeOnDisk", f.SizeOnDisk}, {"apparentSize", f.ApparentSize},
           {"modified", f.Modified}, {"kind", f.Kind}};
}

void to_json(Json& j, const UsageKind& k) {
  j = Json{{"kind", k.Kind}, {"files", k.Files}, {"sizeOnDisk", k.SizeOnDisk}, {"apparentSize", k.ApparentSize}};
}

void to_json(Json& j, const UsagePathReport& r) {
  // Has to come first: it starts j afresh as an object and would drop members set earlier.
  to_json(j, r.Folder);
  j["largestFiles"] = list(r.Largest);
  j["largestOldFiles"] = list(r.LargestOld);
  j["kinds"] = list(r.Kinds);
  j["unreadable"] = r.Unreadable;
  j["otherMounts"] = r.OtherMounts;
  j["listed"] = r.Listed;
  j["reused"] = r.Reused;
}

void to_json(Json& j, const UsageReport& r) {
  j = Json{{"paths", list(r.Paths)},     {"depth", r.Depth},         {"top", r.Top},
           {"olderThanDays", r.OlderThanDays}, {"allMounts", r.AllMounts}, {"cancelled", r.Cancelled},
           {"duration", r.Duration}};
}

// A path that cannot be walked fails the whole call, and the reports of the paths before it are
// lost.
Result<UsageReport> UsageService::Usage(const UsageRequest& request) const {
  if (request.Depth < 0 || request.Depth > kMaxDepth)
    return Fail(fmt::format("the depth must be between 0 and {} (not {})", kMaxDepth, request.Depth));
  if (request.Top < 0 || request.Top > kMaxTop)
    return Fail(fmt::format("the number of largest files must be between 0 and {} (not {})", kMaxTop, request.Top));
  if (request.OlderThanDays < 0)
    return Fail(fmt::format("the age in days cannot be negative (not {})", request.OlderThanDays));
  std::vector<std::string> paths;
  if (request.Paths.empty()) {
    auto home = platform::ExpandPath("~/");
    if (!home) return FailWrap("cannot find the home folder", home.error());
    paths.push_back(*home);
  } else {
    paths = request.Paths;
  }
  for (auto& p : paths) {
    if (p.empty()) return Fail("an empty path was given");
    auto abs = absolute(p);
    if (!abs) return Fail(abs.error());
    p = std::move(*abs);
  }
  auto kinds = usage::BuiltInKindTable();
  if (!kinds) return Fail(kinds.error());

  const auto started = std::chrono::steady_clock::now();
  UsageReport report;
  report.Depth = request.Depth;
  report.Top = request.Top;
  report.OlderThanDays = request.OlderThanDays;
  report.AllMounts = request.AllMounts;
  usage::WalkOptions options;
  options.Depth = request.Depth;
  options.Top = request.Top;
  options.OlderThanDays = request.OlderThanDays;
  options.AllMounts = request.AllMounts;
  options.Kinds = &*kinds;
  options.Ctx = ctx_ ? ctx_->NewContext() : Context::Background();
  if (ctx_) {
    WindowContext* ctx = ctx_;
    options.OnProgress = [ctx](const usage::Progress& p) {
      ctx->Emit("usage:progress", Json{{"folders", p.Folders},
                                       {"files", p.Files},
                                       {"sizeOnDisk", p.SizeOnDisk},
                                       {"currentPath", p.CurrentPath}});
    };
  }
  for (const auto& path : paths) {
    // The copied pointer keeps the record alive while it answers outside the lock, even if another
    // call replaces last_ meanwhile.
    std::shared_ptr<const usage::Snapshot> last;
    {
      std::lock_guard lock(mu_);
      // The age counts from the start of the recorded walk: one that took 40 seconds can serve for
      // 260 more after it ends.
      if (last_ && lastGeneration_ == generation_.load() && std::chrono::steady_clock::now() - lastAt_ < kReuseFor)
        last = last_;
    }
    std::optional<usage::WalkResult> walked;
    if (last) walked = last->Answer(path, options);
    const bool reused = walked.has_value();
    if (!reused) {
      // Recorded for a later walk of it or of a folder below.
      std::shared_ptr<usage::Snapshot> record;
      usage::WalkOptions o = options;
      // Read before the walk: after a Forget during it, the record carries the old number and the
      // test above turns it down. Read afterwards, figures from before the clean would pass as
      // current.
      const uint64_t generation = generation_.load();
      const auto started = std::chrono::steady_clock::now();
      if (remember_) {
        record = std::make_shared<usage::Snapshot>(path, options);
        // The record is given longer lists than this request may need, so that it can serve a
        // later one with a larger Top.
        o.Top = std::max(o.Top, usage::Snapshot::kKeptTop);
        o.OnFolder = [record](usage::FolderSeen&& f) { record->Record(std::move(f)); };
      }
      auto done = usage::Walk(path, o);
      if (!done) return Fail(done.error());
      walked = std::move(*done);
      // Finish has to see the full lists, before they are cut to Top and moved into the report.
      // When it returns false the earlier record stays.
      if (record && record->Finish(*walked)) {
        std::lock_guard lock(mu_);
        last_ = std::move(record);
        lastAt_ = started;
        lastGeneration_ = generation;
      }
      const auto top = static_cast<size_t>(request.Top);
      // The size test matters: a bare resize would pad a shorter list with blank entries.
      if (walked->Largest.size() > top) walked->Largest.resize(top);
      if (walked->LargestOld.size() > top) walked->LargestOld.resize(top);
    }
    UsagePathReport r;
    r.Listed = walked->Listed;
    r.Reused = reused;
    r.Folder = std::move(walked->Root);
    r.Largest = std::move(walked->Largest);
    r.LargestOld = std::move(walked->LargestOld);
    r.Kinds = std::move(walked->Kinds);
    r.Unreadable = std::move(walked->Unreadable);
    r.OtherMounts = std::move(walked->OtherMounts);
    report.Paths.push_back(std::move(r));
    // The path cut short is already in the report; those after it are left out, so Paths can be
    // shorter than the request.
    if (walked->Cancelled) {
      report.Cancelled = true;
      break;
    }
  }
  report.Duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return report;
}

namespace {

// A file:// address for an absolute path: every byte but the unreserved ones
// and the separators percent-encoded.
std::string fileURI(const std::string& path) {
  std::string out = "file://";
#ifdef _WIN32
  out += '/';
#endif
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/' || c == ':') {
      out += static_cast<char>(c);
    } else if (c == '\\') {
      out += '/';
    } else {
      out += '%';
      // c is unsigned, so bytes above 127 still give a valid index: 0xC3 splits into 12 and 3,
      // written "%C3".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Status UsageService::OpenFolder(const std::string& path) const {
  if (path.empty() || !std::filesystem::path(path).is_absolute())
    return Fail(fmt::format("not an absolute path: {}", path), ErrorKind::kInvalid);
  std::error_code ec;
  std::filesystem::path p(path);
  // Goes one step up at most: a file gives its folder, but a missing name in a missing folder ends
  // in kNotFound.
  if (!std::filesystem::is_directory(p, ec)) p = p.parent_path();
  if (!std::filesystem::is_directory(p, ec))
    return Fail(fmt::format("no such folder: {}", p.string()), ErrorKind::kNotFound);
  const std::string uri = fileURI(p.lexically_normal().string());
  if (ctx_) return ctx_->OpenURL(uri);
  return platform::OpenWithDefault(uri);
}

}  // namespace tidyhawk::services
