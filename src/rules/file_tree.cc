/*
 * Serves folder listings and whole-file reads from an array of embedded files or a disk folder,
 * behind one interface. The embedded tree holds no folder records, so its folders are inferred
 * from the slashes in file paths. Both trees report failures as the operation and path wrapped
 * around a system error code, and both sort their listings so the order does not depend on the
 * source.
 */
#include "rules/file_tree.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

namespace tidyhawk::rules {
namespace {

std::unexpected<Error> opError(std::string_view op, std::string_view path, std::errc code) {
  return FailWrap(fmt::format("{} {}", op, path), FromErrorCode(std::make_error_code(code)));
}

std::unexpected<Error> opError(std::string_view op, std::string_view path, std::error_code ec) {
  return FailWrap(fmt::format("{} {}", op, path), FromErrorCode(ec));
}

void sortEntries(std::vector<FileTree::Entry>& entries) {
  std::sort(entries.begin(), entries.end(),
            [](const FileTree::Entry& a, const FileTree::Entry& b) { return a.Name < b.Name; });
}

}  // namespace

Result<std::vector<FileTree::Entry>> EmbeddedTree::List(std::string_view dir) const {
  std::string prefix;
  // The trailing slash makes the match end on a whole component: "data/apps" must not pick up
  // "data/apps2/x.json".
  if (dir != "." && !dir.empty()) prefix = std::string(dir) + "/";
  std::vector<Entry> entries;
  // The base exists even in a tree without files, so listing it gives an empty list, not an error.
  bool found = prefix.empty();
  for (const EmbeddedFile& f : files_) {
    if (f.Path == dir) return opError("open", dir, std::errc::not_a_directory);
    if (!f.Path.starts_with(prefix) || f.Path.size() == prefix.size()) continue;
    found = true;
    std::string_view rest = f.Path.substr(prefix.size());
    size_t slash = rest.find('/');
    // With dir "data", the file "data/apps/x.json" leaves "apps/x.json" and gives the folder
    // "apps". With dir "data/apps" it leaves "x.json"; slash is then npos, substr takes the whole
    // rest and the entry is a file.
    Entry e{std::string(rest.substr(0, slash)), slash != std::string_view::npos};
    // Every file below a subfolder yields that subfolder's name again.
    bool seen = std::any_of(entries.begin(), entries.end(),
                            [&](const Entry& x) { return x.Name == e.Name; });
    if (!seen) entries.push_back(std::move(e));
  }
  if (!found) return opError("open", dir, std::errc::no_such_file_or_directory);
  sortEntries(entries);
  return entries;
}

Result<std::string> EmbeddedTree::Read(std::string_view path) const {
  for (const EmbeddedFile& f : files_) {
    if (f.Path == path) return std::string(f.Data);
  }
  return opError("open", path, std::errc::no_such_file_or_directory);
}

std::filesystem::path DiskTree::resolve(std::string_view path) const {
  if (path.empty() || path == ".") return base_;
  // Joining an absolute path with "/" would discard base_, so the root is dropped first: "/a/x"
  // becomes a/x under base_.
  return base_ / std::filesystem::path(std::string(path)).relative_path();
}

Result<std::vector<FileTree::Entry>> DiskTree::List(std::string_view dir) const {
  std::error_code ec;
  std::filesystem::directory_iterator it(resolve(dir), ec);
  if (ec) return opError("open", dir, ec);
  std::vector<Entry> entries;
  // A failed increment turns the iterator into the end iterator, so the loop just stops; the check
  // after it keeps a partial listing from passing as complete.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::error_code sec;
    // is_directory follows links, hence the second test. A failed query sets only sec and lists
    // the entry as a non-folder.
    bool isDir = it->is_directory(sec) && !it->is_symlink(sec);
    entries.push_back({it->path().filename().string(), isDir});
  }
  if (ec) return opError("readdir", dir, ec);
  sortEntries(entries);
  return entries;
}

Result<std::string> DiskTree::Read(std::string_view path) const {
  std::filesystem::path p = resolve(path);
  std::error_code ec;
  auto st = std::filesystem::status(p, ec);
  if (ec) return opError("open", path, ec);
  // A folder opens fine as a stream on some systems and then reads as empty.
  if (std::filesystem::is_directory(st)) return opError("read", path, std::errc::is_a_directory);
  // The stream gives no cause for a failed open, so errno is cleared first to keep an older value
  // from being reported.
  errno = 0;
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    if (errno != 0) return opError("open", path, std::error_code(errno, std::generic_category()));
    return opError("open", path, std::errc::io_error);
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return opError("read", path, std::errc::io_error);
  return data;
}

}  // namespace tidyhawk::rules
