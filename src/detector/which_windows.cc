/*
 * Answers detection's lookups on Windows by opening entries and reading their attributes. LookPath
 * first settles the extensions to try, then splits PATH and tests each absolute folder with each
 * extension until a file that is no folder turns up. EntryExists shares the same opening step but
 * accepts folders.
 */
#include <vector>

#include "detector/lookup.h"
#include "platform/pathlex.h"
#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::detector {

namespace {

using platform::PathStyle;

// Opens the entry (following links) and reports whether it exists and
// whether it is a folder.
bool statFollow(const std::string& path, bool* isDir) {
  // Asking for no access rights is enough to read attributes, and the backup flag is what lets
  // CreateFileW open a folder.
  HANDLE h = CreateFileW(platform::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  bool ok = GetFileInformationByHandle(h, &info) != 0;
  CloseHandle(h);
  if (ok && isDir) *isDir = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return ok;
}

// PATH entries are separated by ';'; a quoted entry may hold ';' itself.
std::vector<std::string> splitList(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      out.push_back(std::move(cur));
      // A moved-from string has unspecified content, so it is cleared before the next entry.
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(std::move(cur));
  return out;
}

bool isAbsolute(std::string_view p) {
  size_t vol = platform::VolumeNameLength(p, PathStyle::kWindows);
  if (vol == 0) return false;
  if (vol > 2) return true;  // UNC and device paths
  // "C:\bin" passes, but "C:" and "C:bin" depend on the drive's current folder and count as
  // relative.
  return p.size() > 2 && platform::IsSeparator(p[2], PathStyle::kWindows);
}

bool hasExtension(std::string_view name) {
  size_t dot = name.rfind('.');
  // A dot at the very end is no extension, so "tool." still gets those of PATHEXT.
  return dot != std::string_view::npos && dot + 1 < name.size();
}

bool isProgramFile(const std::string& path) {
  bool dir = false;
  return statFollow(path, &dir) && !dir;
}

}  // namespace

bool EntryExists(const std::string& path) { return statFollow(path, nullptr); }

std::optional<std::string> LookPath(std::string_view name, const platform::EnvLookup& env) {
  if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
      name.find('\0') != std::string_view::npos || name == "." || name == "..")
    return std::nullopt;
  std::vector<std::string> exts;
  if (!hasExtension(name)) {
    auto pathext = env("PATHEXT");
    for (auto& e : splitList(pathext && !pathext->empty() ? *pathext : ".COM;.EXE;.BAT;.CMD")) {
      if (e.empty()) continue;
      if (e.front() != '.') e.insert(e.begin(), '.');
      exts.push_back(std::move(e));
    }
  } else {
    // One empty extension makes the loop below try the name once, unchanged.
    exts.push_back("");
  }
  auto path = env("PATH");
  if (!path) return std::nullopt;
  for (const auto& dir : splitList(*path)) {
    if (!isAbsolute(dir)) continue;
    for (const auto& ext : exts) {
      std::string candidate = platform::Join(dir, std::string(name) + ext, PathStyle::kWindows);
      if (isProgramFile(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace tidyhawk::detector
