// The clean planner over a disk described by the input, checked for what
// makes it the safety gate of cleaning: every planned target lies strictly
// under a root and is not reached through a link below that root, and a
// folder target holds nothing that was not matched.
//
// Input: the first byte picks the path style; then one entry per line, a
// letter, a space and a path:
//   r  a rule root            i  a matched file on disk   v  a matched file that is gone
//   x  an unmatched file      d  a folder                 l  a link
//   g  a matched link
// The folders above every entry exist.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "cleaner/plan.h"
#include "cleaner/plan_internal.h"
#include "platform/pathlex.h"

using namespace tidyhawk;
using namespace tidyhawk::cleaner;

namespace {

struct FakeDisk {
  PathStyle style;
  std::map<std::string, EntryKind> kinds;
  std::map<std::string, std::set<std::string>> children;

  void add(const std::string& path, EntryKind kind) {
    auto [it, inserted] = kinds.try_emplace(path, kind);
    if (!inserted && it->second != EntryKind::kDir) it->second = kind;
    std::string child = path;
    for (;;) {
      std::string parent = platform::ParentDir(child, style);
      if (parent == child) break;
      std::string name = nameIn(parent, child);
      if (name.empty()) break;
      children[parent].insert(name);
      auto [p, fresh] = kinds.try_emplace(parent, EntryKind::kDir);
      // Something below a file makes it a folder (replaced since the scan).
      if (!fresh && p->second == EntryKind::kFile) p->second = EntryKind::kDir;
      if (!fresh) {
        if (p->second == EntryKind::kLink) break;
      }
      child = parent;
    }
  }

  // The last element of child when it is a plain name in parent, else "".
  std::string nameIn(const std::string& parent, const std::string& child) const {
    for (size_t skip : {size_t{0}, size_t{1}}) {
      if (child.size() <= parent.size() + skip) continue;
      std::string name = child.substr(parent.size() + skip);
      if (name == "." || name == ".." || name.find('/') != std::string::npos ||
          (style == PathStyle::kWindows && name.find('\\') != std::string::npos))
        continue;
      if (platform::JoinWithSeparator(parent, name, style) == child) return name;
    }
    return {};
  }

  EntryKind kindOf(const std::string& path) const {
    auto it = kinds.find(path);
    return it == kinds.end() ? EntryKind::kMissing : it->second;
  }

  PlanDisk disk() const {
    PlanDisk d;
    d.KindOf = [this](const std::string& p) { return kindOf(p); };
    d.ListDir = [this](const std::string& p) -> Result<std::vector<std::string>> {
      EntryKind k = kindOf(p);
      if (k != EntryKind::kDir) return Fail("cannot list " + p);
      std::vector<std::string> names;
      if (auto it = children.find(p); it != children.end())
        names.assign(it->second.begin(), it->second.end());
      return names;
    };
    return d;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  FakeDisk fake{(data[0] & 1) ? PathStyle::kWindows : PathStyle::kPosix, {}, {}};
  const PathStyle style = fake.style;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);

  RuleBatch batch;
  int64_t n = 0;
  while (!in.empty()) {
    size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    in = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
    if (line.size() < 2 || line[1] != ' ') continue;
    std::string raw(line.substr(2));
    std::string path = platform::Clean(raw, style);
    switch (line[0]) {
      case 'r': batch.Roots.push_back(raw); break;
      case 'i': batch.Items.push_back({raw, ++n}); fake.add(path, EntryKind::kFile); break;
      case 'v': batch.Items.push_back({raw, ++n}); break;
      case 'x': fake.add(path, EntryKind::kFile); break;
      case 'd': fake.add(path, EntryKind::kDir); break;
      case 'l': fake.add(path, EntryKind::kLink); break;
      case 'g': batch.Items.push_back({raw, ++n}); fake.add(path, EntryKind::kLink); break;
      default: break;
    }
  }
  if (batch.Items.size() > 256 || batch.Roots.size() > 16) return 0;

  const PlanDisk disk = fake.disk();
  const std::vector<std::string> roots = platform::CleanEach(batch.Roots, style);
  std::set<std::string> matched;
  for (const auto& item : batch.Items) matched.insert(platform::Clean(item.Path, style));

  PlanResult result = PlanBatch(batch, style, disk);
  for (const PlanTarget& t : result.Targets) {
    const std::string* root = platform::InnermostRoot(t.Path, roots, style);
    FUZZ_CHECK(root != nullptr, "a target outside every root: " + t.Path);
    FUZZ_CHECK(platform::Clean(t.Path, style) == t.Path, "a target not in clean form: " + t.Path);
    for (std::string dir = platform::ParentDir(t.Path, style); dir != *root; dir = platform::ParentDir(dir, style))
      FUZZ_CHECK(fake.kindOf(dir) != EntryKind::kLink, "a target reached through a link: " + t.Path);
    if (fake.kindOf(t.Path) != EntryKind::kDir) continue;
    FUZZ_CHECK(!matched.contains(t.Path), "a matched file that is a folder now: " + t.Path);
    // Everything the removal of this folder takes (a link is removed, not
    // followed) must have been matched.
    std::vector<std::string> todo{t.Path};
    while (!todo.empty()) {
      std::string dir = std::move(todo.back());
      todo.pop_back();
      auto it = fake.children.find(dir);
      if (it == fake.children.end()) continue;
      for (const auto& name : it->second) {
        std::string entry = platform::JoinWithSeparator(dir, name, style);
        if (fake.kindOf(entry) == EntryKind::kDir)
          todo.push_back(entry);
        else
          FUZZ_CHECK(matched.contains(entry), "a folder target takes an unmatched entry: " + entry);
      }
    }
  }

  // Collapse on its own never turns a root, or anything above one, into a
  // folder target.
  for (const PlanTarget& t : Collapse(batch.Items, batch.Roots, style, disk)) {
    if (matched.contains(t.Path)) continue;
    FUZZ_CHECK(platform::UnderAnyRoot(t.Path, roots, style), "a folder target outside every root: " + t.Path);
  }
  return 0;
}
