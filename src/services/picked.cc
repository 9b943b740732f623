// Files and folders the user picked on the Space screen: which of them may
// go to the trash, and moving them there through the clean engine.
#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "platform/pathlex.h"
#include "platform/paths.h"
#include "services/cleaner_service.h"
#include "services/usage_service.h"
#include "trash/places.h"

namespace tidyhawk::services {

namespace fs = std::filesystem;

namespace {

// A folder with its links resolved, in clean form; the path itself when it
// cannot be resolved.
std::string resolved(const std::string& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(fs::path(path), ec);
  if (ec) return platform::Clean(path, platform::NativeStyle());
  return platform::Clean(real.string(), platform::NativeStyle());
}

// The folders no pick may be, lie in or hold.
std::vector<std::string> systemFolders() {
  std::vector<std::string> out;
#ifdef _WIN32
  for (const char* var : {"SystemRoot", "windir", "ProgramFiles", "ProgramFiles(x86)", "ProgramW6432"})
    if (auto v = platform::GetEnv(var); v && !v->empty()) out.push_back(resolved(*v));
#else
  for (const char* dir : {"/usr", "/etc", "/boot", "/var/lib", "/bin", "/sbin", "/lib", "/lib32", "/lib64",
                          "/libx32", "/proc", "/sys", "/dev", "/run"})
    out.push_back(dir);
#endif
  return out;
}

Error refused(const std::string& path, std::string_view why, ErrorKind kind) {
  return Error(fmt::format("cannot move {} to the trash: {}", path, why), kind);
}

}  // namespace

Result<PickedPath> CheckPickedPath(const std::string& given) {
  const platform::PathStyle style = platform::NativeStyle();
  if (given.empty() || !platform::IsAbsolute(given, style))
    return Fail(fmt::format("not an absolute path: {}", given), ErrorKind::kInvalid);
  const std::string clean = platform::Clean(given, style);
  auto homeFound = platform::ExpandPath("~/");
  if (!homeFound) return FailWrap("cannot find the home folder", homeFound.error());
  const std::string home = resolved(*homeFound);

  PickedPath picked;
  if (platform::IsVolumeTop(clean, style))
    return Fail(refused(clean, "it is the top of a drive", ErrorKind::kProtected));
  // The folder holding it with its links resolved: the move is reached from
  // there, so every check is made on the place it really is.
  picked.Folder = resolved(platform::ParentDir(clean, style));
  const std::string parent = platform::ParentDir(clean, style);
  picked.Name = clean.substr(parent.size() + ((parent.back() == '/' || parent.back() == '\\') ? 0 : 1));
  if (picked.Name.empty() || picked.Name == "." || picked.Name == "..")
    return Fail(fmt::format("not a file or folder: {}", given), ErrorKind::kInvalid);
  picked.Path = platform::JoinWithSeparator(picked.Folder, picked.Name, style);
  const std::string& p = picked.Path;

  if (p == home) return Fail(refused(p, "it is the home folder", ErrorKind::kProtected));
  if (platform::IsUnder(home, p, style)) return Fail(refused(p, "it holds the home folder", ErrorKind::kProtected));
  for (const std::string& sys : systemFolders()) {
    if (p == sys || platform::IsUnder(p, sys, style))
      return Fail(refused(p, "it is a system folder or lies in one", ErrorKind::kProtected));
    if (platform::IsUnder(sys, p, style)) return Fail(refused(p, "it holds a system folder", ErrorKind::kProtected));
  }
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(fs::path(p), ec);
  if (ec || !fs::exists(st)) return Fail(fmt::format("no such file or folder: {}", p), ErrorKind::kNotFound);
  picked.Dir = fs::is_directory(st);

#ifndef _WIN32
  struct stat self {}, up {};
  if (::lstat(p.c_str(), &self) != 0) return Fail(fmt::format("no such file or folder: {}", p), ErrorKind::kNotFound);
  if (picked.Dir && ::stat(picked.Folder.c_str(), &up) == 0 && up.st_dev != self.st_dev)
    return Fail(refused(p, "it is the top of a drive", ErrorKind::kProtected));
  if (!platform::IsUnder(p, home, style) && self.st_uid != ::geteuid())
    return Fail(refused(p, "it lies outside the home folder and is not yours", ErrorKind::kNotOwned));
#else
  if (!platform::IsUnder(p, home, style))
    return Fail(refused(p, "it lies outside the home folder", ErrorKind::kNotOwned));
#endif
  trash::Places places;
  auto place = places.Of(picked.Folder);
  if (!place) return FailWrap(fmt::format("cannot tell where {} lies", p), place.error());
  if (picked.Dir) {
    // A folder mounted over one of the same device (a bind mount) is a top too.
    auto own = places.Of(p);
    if (own && own->Drive == p) return Fail(refused(p, "it is the top of a drive", ErrorKind::kProtected));
  }
  if (place->ReadOnly) return Fail(refused(p, "its drive is read-only", ErrorKind::kPermission));
  if (!place->NoTrash.empty())
    return Fail(refused(p, "its drive has no usable trash; only deleting it for good would free the space",
                        ErrorKind::kNoTrash));
  return picked;
}

Result<cleaner::CleanResult> CleanerService::TrashPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return Fail("no files or folders were given", ErrorKind::kInvalid);
  // What the disk-usage walks recorded may hold what moves now.
  struct Forget {
    ~Forget() { UsageService::Forget(); }
  } const forget;
  if (noLogDir_) return FailWrap("cannot move to the trash", *noLogDir_);
  const platform::PathStyle style = platform::NativeStyle();
  std::vector<cleaner::RuleBatch> batches;
  for (const std::string& path : paths) {
    auto picked = CheckPickedPath(path);
    if (!picked) return Fail(picked.error());
    cleaner::RuleBatch b;
    b.RuleID = std::string(kPickedRule);
    // Its own folder is the root: nothing above the pick is pruned, and the
    // removal reaches it from that folder's descriptor.
    b.Roots = {picked->Folder};
    if (!picked->Dir) {
      std::error_code ec;
      const auto size = fs::is_regular_file(fs::symlink_status(picked->Path, ec)) ? fs::file_size(picked->Path, ec) : 0;
      b.Items.push_back({picked->Path, ec ? 0 : static_cast<int64_t>(size)});
    } else {
      // Every entry below that is no folder; the plan takes the folder whole
      // when they are all it holds.
      std::error_code ec;
      fs::recursive_directory_iterator it(picked->Path, fs::directory_options::skip_permission_denied, ec), end;
      for (; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(st)) continue;
        std::error_code sizeErr;
        const auto size = fs::is_regular_file(st) ? it->file_size(sizeErr) : 0;
        b.Items.push_back({platform::Clean(it->path().string(), style), sizeErr ? 0 : static_cast<int64_t>(size)});
      }
      if (ec) return FailWrap(fmt::format("cannot list {}", picked->Path), FromErrorCode(ec));
      if (b.Items.empty())
        return Fail(fmt::format("{} holds no files to move to the trash", picked->Path), ErrorKind::kInvalid);
    }
    batches.push_back(std::move(b));
  }
  return jobs_.Run(ctx_, [&](const Context::Ptr& ctx) -> Result<cleaner::CleanResult> {
    return engine_.Clean(ctx, batches, {});
  });
}

std::vector<std::string> CleanerService::undoRoots(std::string_view rule) const {
  if (rule == kPickedRule) {
    auto home = platform::ExpandPath("~/");
    if (!home) return {};
    return {resolved(*home)};
  }
  return ruleRoots_ ? ruleRoots_(rule) : std::vector<std::string>{};
}

}  // namespace tidyhawk::services
