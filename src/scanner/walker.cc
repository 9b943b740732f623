/*
 * Turns one target's rules into a walk plan, runs it and returns the matching files. Walk compiles
 * the pattern, converts the age text into a cutoff time, makes walks of a disk where seeks cost
 * take turns, then hands the plan to WalkTree. The POSIX workers call back into EnterFolder under
 * their output lock, so folders join the list only when needed, parents before children.
 */
#include "scanner/walker.h"

#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "match/casefold.h"
#include "scanner/walker_internal.h"

namespace tidyhawk::scanner {

using match::Glob;
using match::Lower;

namespace {

// Magnitude of the smallest int64_t, one more than the largest; the parser accepts it because a
// negative duration may reach it.
constexpr uint64_t kOverflow = uint64_t{1} << 63;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view trimSpace(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Reads leading decimal digits into v; false on overflow.
bool leadingInt(std::string_view& s, uint64_t& v, size_t& count) {
  v = 0;
  count = 0;
  while (count < s.size() && isDigit(s[count])) {
    // Tested before multiplying, so the next line cannot wrap. The limit is 922337203685477580:
    // followed by 8 it gives exactly 2^63 and passes, followed by 9 it fails below.
    if (v > (kOverflow - 1) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(s[count] - '0');
    if (v > kOverflow) return false;
    ++count;
  }
  s.remove_prefix(count);
  return true;
}

Result<std::chrono::nanoseconds> parseDuration(std::string_view text) {
  auto bad = [&] { return Fail(fmt::format("invalid duration \"{}\"", text)); };
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign, so "-0" passes too; "5" goes on and fails for want of a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return bad();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return bad();
    uint64_t v = 0;
    size_t pre = 0;
    if (!leadingInt(s, v, pre)) return bad();
    uint64_t frac = 0;
    double scale = 1;
    size_t post = 0;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      // Digits past what fits are dropped, as they cannot change the result.
      while (post < s.size() && isDigit(s[post])) {
        if (frac <= (kOverflow - 1) / 10) {
          frac = frac * 10 + static_cast<uint64_t>(s[post] - '0');
          scale *= 10;
        }
        ++post;
      }
      s.remove_prefix(post);
    }
    if (pre == 0 && post == 0) return bad();
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    // The unit runs to the next digit or dot, which splits "1h30m" into two terms. In "1h 30m" the
    // space joins the unit and makes it unknown.
    const std::string_view unitText = s.substr(0, u);
    s.remove_prefix(u);
    uint64_t unit;
    if (unitText == "ns")
      unit = 1;
    else if (unitText == "us" || unitText == "\xC2\xB5s" || unitText == "\xCE\xBCs")
      unit = 1000;
    else if (unitText == "ms")
      unit = 1000000;
    else if (unitText == "s")
      unit = 1000000000;
    else if (unitText == "m")
      unit = 60ull * 1000000000;
    else if (unitText == "h")
      unit = 3600ull * 1000000000;
    else
      return bad();
    if (v > kOverflow / unit) return bad();
    v *= unit;
    if (frac > 0) {
      // For "1.5h", frac is 5 and scale 10, so this adds 5 * 360000000000 ns, half an hour.
      v += static_cast<uint64_t>(static_cast<double>(frac) * (static_cast<double>(unit) / scale));
      if (v > kOverflow) return bad();
    }
    total += v;
    if (total > kOverflow) return bad();
  }
  // 2^63 has no positive int64_t to negate, so it maps straight to the minimum.
  if (neg) return std::chrono::nanoseconds(total == kOverflow ? std::numeric_limits<int64_t>::min()
                                                              : -static_cast<int64_t>(total));
  if (total > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return bad();
  return std::chrono::nanoseconds(static_cast<int64_t>(total));
}

}  // namespace

Error CancelledError() { return Error("cancelled", ErrorKind::kCancelled); }

Result<std::chrono::nanoseconds> ParseMaxAge(std::string_view text) {
  const std::string_view s = trimSpace(text);
  if (s.empty()) return std::chrono::nanoseconds(0);
  if (s.back() != 'd') return parseDuration(s);
  std::string_view num = s.substr(0, s.size() - 1);
  auto bad = [&] { return Fail(fmt::format("invalid day count \"{}\"", s)); };
  bool neg = false;
  if (!num.empty() && (num[0] == '-' || num[0] == '+')) {
    neg = num[0] == '-';
    num.remove_prefix(1);
  }
  uint64_t days = 0;
  size_t count = 0;
  // Both "d" and "1.5d" fail here: only digits may stand between the sign and the "d".
  if (!leadingInt(num, days, count) || count == 0 || !num.empty()) return bad();
  constexpr uint64_t kDay = 86400ull * 1000000000;
  // Rounds down to 106751 days, so the product fits int64_t with either sign.
  constexpr uint64_t kMaxDays = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / kDay;
  if (days > kMaxDays) return bad();
  const auto ns = static_cast<int64_t>(days * kDay);
  return std::chrono::nanoseconds(neg ? -ns : ns);
}

uint32_t EnterFolder(FileList& out, FolderNode& node, std::string_view path) {
  if (node.index != FileList::kNoFolder) return node.index;
  const FolderNode* up = node.parent.get();
  if (!up || up->index != FileList::kNoFolder) {  // the usual case: only this folder is new
    // With a parent ending at 5 and this folder at 7, "/srv/a/" yields the piece "a/".
    const size_t begin = up ? up->end : 0;
    return node.index = out.Folder(path.substr(begin, node.end - begin), up ? up->index : FileList::kNoFolder);
  }
  std::vector<FolderNode*> chain;  // not entered yet, from `node` up
  // Stopping at the first entered folder is enough, since a folder is entered only after its
  // parents.
  for (FolderNode* f = &node; f && f->index == FileList::kNoFolder; f = f->parent.get()) chain.push_back(f);
  // Runs from the top down, because each folder needs its parent's index.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    FolderNode* f = *it;
    const FolderNode* up = f->parent.get();
    const size_t begin = up ? up->end : 0;
    f->index = out.Folder(path.substr(begin, f->end - begin), up ? up->index : FileList::kNoFolder);
  }
  return node.index;
}

Result<FileList> Walker::Walk(const Context::Ptr& ctx, const std::string& root,
                              const rules::Target& target) const {
  WalkPlan plan;
  plan.Ctx = ctx.get();
  plan.Workers = Workers();

  std::optional<Glob> glob;
  if (!target.Pattern.empty()) {
    // Lower-cased because the walk lower-cases names before matching them.
    auto compiled = Glob::Compile(Lower(target.Pattern));
    if (!compiled) return std::unexpected(compiled.error());
    glob = std::move(*compiled);
    // Borrowed pointer: glob must outlive the WalkTree call.
    plan.Glob = &*glob;
    plan.MaxDepth = glob->MaxSeparators();
  }

  // An unreadable or non-positive age means no age filter.
  if (auto age = ParseMaxAge(target.MaxAge); age && age->count() > 0)
    plan.Cutoff = std::chrono::system_clock::now() -
                  std::chrono::duration_cast<std::chrono::system_clock::duration>(*age);
  plan.MinSize = target.MinSize > 0 ? target.MinSize : 0;

  // A disk where seeks cost is walked by one thread, one walk at a time.
  std::unique_lock<std::mutex> disk;
  if (const auto key = SeekingDiskOf(root)) {
    plan.Workers = 1;
    static std::mutex mu;
    // Entries are never erased, so a lock pointer stays valid after mu is released.
    static std::map<uint64_t, std::unique_ptr<std::mutex>> locks;
    std::mutex* lock;
    {
      std::lock_guard guard(mu);
      auto& slot = locks[*key];
      if (!slot) slot = std::make_unique<std::mutex>();
      lock = slot.get();
    }
    // Taken after mu is released, so waiting for one disk does not hold up walks of others. It is
    // held until Walk returns.
    disk = std::unique_lock(*lock);
  }

  FileList out;
  if (auto walked = WalkTree(plan, root, out); !walked) {
    // Cancellation takes precedence over whatever error the walk reported, and the partial list is
    // dropped.
    if (ctx && ctx->Cancelled()) return std::unexpected(CancelledError());
    return std::unexpected(walked.error());
  }
  return out;
}

}  // namespace tidyhawk::scanner
