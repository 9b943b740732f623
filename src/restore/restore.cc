/*
 * Reads a clean's session log into a list of trashed targets, then either puts them back (Undo) or
 * removes them from the trash for good (Free). Both take the log folder's lock, vet the clean
 * through readCleanToAct, open a session of their own, act on the targets and tally the outcomes
 * into the result and the new log. Outcomes are tied to targets by index alone, so the vectors
 * must stay parallel to log.Trashed. For the Recycle Bin, matchInBin pairs targets with records by
 * path and deletion time and leaves the act itself to the BinOps callbacks.
 */
#include "restore/restore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/civil_date.h"
#include "base/utf8.h"
#include "cleaner/history.h"
#include "platform/pathlex.h"
#include "platform/paths.h"
#include "restore/restore_internal.h"

namespace tidyhawk::restore {

namespace {

// The digits of s[at, at + len) as a number; -1 when any is not a digit.
int digits(std::string_view s, size_t at, size_t len) {
  if (at + len > s.size()) return -1;
  int v = 0;
  for (size_t i = at; i < at + len; i++) {
    if (s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// A session id's start: "YYYYMMDD-HHMMSS" (then "-N" or nothing) in local time.
std::optional<std::time_t> sessionStart(std::string_view id) {
  // This check must come first: the fields below are used without testing digits for -1. A year of
  // 2024 becomes tm_year 124 and month 03 becomes tm_mon 2, as std::tm counts.
  if (!cleaner::IsSessionLogName(std::string(id) + ".jsonl")) return std::nullopt;
  std::tm tm{};
  tm.tm_year = digits(id, 0, 4) - 1900;
  tm.tm_mon = digits(id, 4, 2) - 1;
  tm.tm_mday = digits(id, 6, 2);
  tm.tm_hour = digits(id, 9, 2);
  tm.tm_min = digits(id, 11, 2);
  tm.tm_sec = digits(id, 13, 2);
  // A negative value makes mktime work out whether daylight saving time applies; 0 could shift the
  // start, and the time window with it, by an hour.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  return t;
}

// An RFC 3339 timestamp with whole seconds and a zone ("Z" or +HH:MM), as the
// log writes it.
std::optional<std::time_t> parseTimestamp(std::string_view s) {
  // Twenty characters is the least that fits: 19 for date and time and one for "Z". The check also
  // makes the fixed indexes and substr(19) below valid.
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':')
    return std::nullopt;
  const int y = digits(s, 0, 4), mo = digits(s, 5, 2), d = digits(s, 8, 2);
  const int h = digits(s, 11, 2), mi = digits(s, 14, 2), se = digits(s, 17, 2);
  if (y < 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || mi < 0 || se < 0) return std::nullopt;
  int64_t offset = 0;
  const std::string_view zone = s.substr(19);
  if (zone == "Z") {
    offset = 0;
  } else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && zone[3] == ':') {
    const int oh = digits(zone, 1, 2), om = digits(zone, 4, 2);
    if (oh < 0 || om < 0) return std::nullopt;
    // Subtracting the offset gives UTC: 10:00:00+02:00 has an offset of 7200 seconds and means
    // 08:00:00 UTC, while -02:00 gives 12:00:00.
    offset = (oh * 3600 + om * 60) * (zone[0] == '-' ? -1 : 1);
  } else {
    return std::nullopt;
  }
  const int64_t local = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 +
                        h * 3600 + mi * 60 + se;
  return static_cast<std::time_t>(local - offset);
}

// The bin's view of a path: backslashes, ASCII letters in lower case.
std::string binKey(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    // Target paths and bin records both pass through here, so C:/Temp/A.txt and c:\temp\a.txt get
    // the same key. Letters outside ASCII are kept and must match byte for byte.
    if (c == '/') c = '\\';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::time_t> ParseLogTime(std::string_view timestamp) { return parseTimestamp(timestamp); }

Result<CleanSessionLog> ReadCleanSessionLog(std::string_view sessionId, std::string_view bytes) {
  const auto start = sessionStart(sessionId);
  if (!start) return Fail(fmt::format("not a session id: {}", sessionId));
  CleanSessionLog log;
  log.SessionID = std::string(sessionId);
  log.Start = *start;
  log.End = *start;
  log.Ended = false;
  std::optional<std::time_t> last;
  std::vector<TrashedTarget> targets, items;
  for (const cleaner::LogLine& l : cleaner::ReadLogLines(bytes)) {
    if (l.Damaged) continue;
    const Json& j = l.Entry;
    if (auto ts = j.find("timestamp"); ts != j.end())
      if (auto t = parseTimestamp(ts->get<std::string>())) last = *t;
    const std::string& action = j.at("action").get_ref<const std::string&>();
    if (action == "undo") log.IsUndo = true;
    if (action == "free") log.IsFree = true;
    if (action == "session_end" || action == "session_cancelled") log.Ended = true;
    if (action != "trashed" && action != "trashing") continue;
    TrashedTarget t;
    t.Path = cleaner::LoggedName(j, "path");
    if (t.Path.empty()) continue;
    // A well-formed entry's keys, where present, have their types.
    t.Files = j.value("files", int64_t{0});
    t.Size = j.value("size", int64_t{0});
    t.Rule = j.value("rule", std::string());
    if (action == "trashing") {
      t.Trash = cleaner::LoggedName(j, "trash");
      t.Entry = cleaner::LoggedName(j, "entry");
      // A "trashing" line without a trash folder or entry does not say where the item went and is
      // dropped. If no usable one is left, the "trashed" lines serve instead.
      if (t.Trash.empty() || t.Entry.empty()) continue;
      items.push_back(std::move(t));
    } else {
      targets.push_back(std::move(t));
    }
  }
  // End is only moved forward. A last timestamp before Start, as after a clock change, could
  // otherwise turn the window around so that it matches nothing.
  if (last && *last > log.End) log.End = *last;
  // Without item lines the "trashed" lines are all the evidence there is, so each counts as
  // confirmed. The size is read from log.Trashed because targets was just moved from.
  if (items.empty()) {
    log.Trashed = std::move(targets);
    log.Confirmed.assign(log.Trashed.size(), true);
    return log;
  }
  // The last "trashing" line of a path is where it went: an earlier one
  // named an entry that was found taken at the move.
  log.ItemLines = true;
  std::unordered_map<std::string, size_t> lastOf;
  // Later lines overwrite earlier ones: a path at indexes 0 and 2 ends with 2, so the loop below
  // skips index 0.
  for (size_t i = 0; i < items.size(); i++) lastOf[items[i].Path] = i;
  std::unordered_set<std::string> moved;
  for (const TrashedTarget& t : targets) moved.insert(t.Path);
  for (size_t i = 0; i < items.size(); i++) {
    if (lastOf[items[i].Path] != i) continue;
    // Confirmed when its own "trashed" line, or one of a folder above it
    // (a folder emptied item by item), was written.
    bool confirmed = false;
    // Walks up one folder at a time: /home/a/b is looked up, then /home/a, then /home, whose only
    // slash is at 0, which ends the walk. Whole components are cut, so a moved /home/a does not
    // confirm /home/ab.
    for (std::string_view p = items[i].Path; !confirmed && !p.empty();) {
      confirmed = moved.contains(std::string(p));
      const size_t slash = p.rfind('/');
      if (slash == std::string_view::npos || slash == 0) break;
      p = p.substr(0, slash);
    }
    log.Confirmed.push_back(confirmed);
    log.Trashed.push_back(std::move(items[i]));
  }
  return log;
}

namespace {

Json issues(const std::vector<RestoreIssue>& v) {
  Json a = Json::array();
  for (const auto& i : v) a.push_back(Json{{"path", i.Path}, {"reason", i.Reason}});
  return a;
}

}  // namespace

void to_json(Json& j, const RestoreResult& r) {
  j = Json::object();
  j["restored"] = r.Restored;
  j["filesRestored"] = r.FilesRestored;
  j["bytesRestored"] = r.BytesRestored;
  j["taken"] = issues(r.Taken);
  j["gone"] = issues(r.Gone);
  j["failed"] = issues(r.Failed);
  j["undoneSessionId"] = r.UndoneSessionID;
  j["sessionId"] = r.SessionID;
  j["incomplete"] = r.Incomplete;
  if (!r.LogError.empty()) j["logError"] = r.LogError;
}

namespace {

// The root (clean form) of the rule's folders that path lies under; nullptr
// when none.
const std::string* rootFor(const TrashedTarget& t, const RuleRoots& roots,
                           std::map<std::string, std::vector<std::string>, std::less<>>& cache) {
  const platform::PathStyle style = platform::NativeStyle();
  auto it = cache.find(t.Rule);
  // Items often share a rule, so roots is asked once per rule id and its cleaned folders are kept.
  // With no roots callback the list is empty and the item is refused.
  if (it == cache.end())
    it = cache.emplace(t.Rule, platform::CleanEach(roots ? roots(t.Rule) : std::vector<std::string>{}, style)).first;
  const std::string path = platform::Clean(t.Path, style);
  // A path that cleaning still changes the second time has no settled form to compare with the
  // roots, so it gets none.
  if (path != platform::Clean(path, style)) return nullptr;
  return platform::InnermostRoot(path, it->second, style);
}

}  // namespace

namespace {

// A clean's log, read for an undo or a freeing (what: "undo" or "free"):
// refused as Undo and Free say when the session is no clean, was undone or
// freed already, or moved nothing to the trash.
Result<CleanSessionLog> readCleanToAct(const cleaner::Logger& logger, const std::string& sessionId,
                                       std::string_view what) {
  auto bytes = logger.Read(sessionId);
  if (!bytes) return Fail(bytes.error());
  auto log = ReadCleanSessionLog(sessionId, *bytes);
  if (!log) return Fail(log.error());
  const bool undo = what == "undo";
  if (log->IsUndo)
    return Fail(fmt::format(fmt::runtime(undo ? "the session {} is an undo; an undo cannot be undone"
                                 : "the session {} is an undo, not a clean; it put nothing in the trash to free"),
                            sessionId),
                ErrorKind::kAlreadyDone);
  if (log->IsFree)
    return Fail(fmt::format(fmt::runtime(undo ? "the session {} freed trashed items for good; it cannot be undone"
                                              : "the session {} is a freeing, not a clean"),
                            sessionId),
                ErrorKind::kAlreadyDone);
  // What became of the clean later is not part of the parsed log, so FindSession is asked; it also
  // names the undo or freeing session for the message.
  const auto state = cleaner::FindSession(logger, sessionId);
  if (state && !state->UndoneBy.empty())
    return Fail(fmt::format("the clean {} was undone already (session {})", sessionId, state->UndoneBy),
                ErrorKind::kAlreadyDone);
  if (state && !state->FreedBy.empty())
    return Fail(fmt::format(fmt::runtime(undo ? "the clean {} was freed already (session {}): its items were removed "
                                                "from the trash for good and cannot be put back"
                                              : "the clean {} was freed already (session {})"),
                            sessionId, state->FreedBy),
                ErrorKind::kAlreadyDone);
  if (log->Trashed.empty())
    return Fail(fmt::format("the clean {} moved nothing to the trash; there is nothing to {}", sessionId, what));
  return log;
}

}  // namespace

Result<RestoreResult> Undo(const cleaner::Logger& logger, const std::string& sessionId, const RuleRoots& roots) {
  // The lock is taken before the clean's state is read and held until return. Otherwise two
  // programs could both find the clean not undone yet and act on the same items.
  LogFolderLock lock(logger.Dir());
  auto log = readCleanToAct(logger, sessionId, "undo");
  if (!log) return Fail(log.error());

  // Where each item may go back: inside the folders of its own rule only.
  std::map<std::string, std::vector<std::string>, std::less<>> cache;
  std::vector<std::string> itemRoots(log->Trashed.size());
  std::vector<bool> refused(log->Trashed.size(), false);
  for (size_t i = 0; i < log->Trashed.size(); i++) {
    if (const std::string* root = rootFor(log->Trashed[i], roots, cache))
      itemRoots[i] = *root;
    else
      refused[i] = true;
  }

  // The session is opened and names the clean before PutBack runs, so if the log cannot be opened
  // the trash is left untouched.
  auto started = logger.Start();
  if (!started) return FailWrap("could not open the undo's log", started.error());
  cleaner::Session& session = **started;
  session.UndoOf(sessionId);

  // The copy keeps the session's time window and flags but drops the refused items, so PutBack
  // does not see them. Trashed and Confirmed are filtered in step to stay parallel.
  CleanSessionLog allowed = *log;
  allowed.Trashed.clear();
  allowed.Confirmed.clear();
  std::vector<size_t> from;
  for (size_t i = 0; i < log->Trashed.size(); i++) {
    if (refused[i]) continue;
    allowed.Trashed.push_back(log->Trashed[i]);
    allowed.Confirmed.push_back(log->Confirmed[i]);
    from.push_back(i);
  }
  std::vector<std::string> allowedRoots;
  for (size_t i : from) allowedRoots.push_back(itemRoots[i]);
  const std::vector<ItemOutcome> put = PutBack(allowed, allowedRoots);
  std::vector<ItemOutcome> outcomes(log->Trashed.size());
  // from maps positions back: with items 0, 1 and 2 and item 1 refused, from is {0, 2} and put[1]
  // lands in outcomes[2]. If PutBack returns fewer outcomes than asked for, the rest are reported
  // as failed.
  for (size_t k = 0; k < from.size(); k++)
    outcomes[from[k]] = k < put.size() ? put[k] : ItemOutcome{Outcome::kFailed, "not handled"};
  for (size_t i = 0; i < log->Trashed.size(); i++)
    if (refused[i])
      outcomes[i] = {Outcome::kFailed,
                     log->Trashed[i].Rule.empty()
                         ? std::string("the path lies outside the folders of every rule; refused, the item was left in the trash")
                         : fmt::format("the path lies outside the folders of the rule {}; refused, the item was left in "
                                       "the trash",
                                       log->Trashed[i].Rule)};

  RestoreResult r;
  r.UndoneSessionID = sessionId;
  r.SessionID = session.ID();
  r.Incomplete = !log->Ended;
  for (size_t i = 0; i < log->Trashed.size(); i++) {
    const TrashedTarget& t = log->Trashed[i];
    const ItemOutcome& o = outcomes[i];
    // A negative count means the outcome carries none, and the figure the clean logged stands in.
    // Zero is a real count and is kept.
    const int64_t files = o.Files >= 0 ? o.Files : t.Files;
    const int64_t size = o.Bytes >= 0 ? o.Bytes : t.Size;
    switch (o.Kind) {
      case Outcome::kRestored:
        r.Restored++;
        r.FilesRestored += files;
        r.BytesRestored += size;
        session.Restored(t.Path, files, size, t.Rule);
        break;
      case Outcome::kTaken:
        // A folder merged back in part: what went back counts as restored.
        if (files > 0 && o.Files >= 0) {
          r.FilesRestored += files;
          r.BytesRestored += size;
          session.Restored(t.Path, files, size, t.Rule);
        }
        r.Taken.push_back({t.Path, o.Reason});
        // A known count makes this line say 0 files: 7 files merged back give a "restored" line
        // with 7 and a "skipped" line with 0. r.Restored is not raised, so the target counts as
        // taken.
        session.Skipped(t.Path, o.Files >= 0 ? 0 : t.Files, o.Reason, t.Rule);
        break;
      case Outcome::kGone:
        r.Gone.push_back({t.Path, o.Reason});
        session.Skipped(t.Path, t.Files, o.Reason, t.Rule);
        break;
      case Outcome::kNotMoved:
        break;  // the clean stopped before moving it: it never left its place
      case Outcome::kFailed:
      case Outcome::kFreed:  // never from a put-back
        r.Failed.push_back({t.Path, o.Reason});
        session.Failed(t.Path, o.Reason, t.Rule);
        break;
    }
  }
  // The closing line reuses the clean's fields: what was put back goes in as removed and freed,
  // and taken and gone targets together count as skipped.
  cleaner::CleanResult closing;
  closing.FilesRemoved = r.FilesRestored;
  closing.BytesFreed = r.BytesRestored;
  closing.Errors = static_cast<int64_t>(r.Failed.size());
  closing.Skipped = static_cast<int64_t>(r.Taken.size() + r.Gone.size());
  session.End(closing);
  // By now items may have moved, so a log that cannot be finished does not turn the undo into a
  // failure; the result is returned with LogError set.
  if (Status st = session.Close(); !st) r.LogError = "the undo's log is incomplete: " + st.error().message();
  return r;
}

void to_json(Json& j, const FreeResult& r) {
  j = Json::object();
  j["freed"] = r.Freed;
  j["filesFreed"] = r.FilesFreed;
  j["bytesFreed"] = r.BytesFreed;
  j["gone"] = issues(r.Gone);
  j["failed"] = issues(r.Failed);
  j["freedSessionId"] = r.FreedSessionID;
  j["sessionId"] = r.SessionID;
  j["incomplete"] = r.Incomplete;
  if (!r.LogError.empty()) j["logError"] = r.LogError;
}

Result<FreeResult> Free(const cleaner::Logger& logger, const std::string& sessionId, const BeforeFreeing& before) {
  LogFolderLock lock(logger.Dir());
  auto log = readCleanToAct(logger, sessionId, "free");
  if (!log) return Fail(log.error());
  // Runs after the checks that can refuse the clean, so a refused freeing does not call it, and
  // before DropFromTrash, so the caller gets the folders while the items are still in place.
  if (before) before(FreeingFolders(*log));

  auto started = logger.Start();
  if (!started) return FailWrap("could not open the freeing's log", started.error());
  cleaner::Session& session = **started;
  session.FreeOf(sessionId);
  const std::vector<ItemOutcome> dropped = DropFromTrash(*log);

  FreeResult r;
  r.FreedSessionID = sessionId;
  r.SessionID = session.ID();
  r.Incomplete = !log->Ended;
  for (size_t i = 0; i < log->Trashed.size(); i++) {
    const TrashedTarget& t = log->Trashed[i];
    const ItemOutcome o = i < dropped.size() ? dropped[i] : ItemOutcome{Outcome::kFailed, "not handled"};
    switch (o.Kind) {
      case Outcome::kFreed:
        r.Freed++;
        // Unlike Undo, which prefers the outcome's own counts, a freeing adds up the figures the
        // clean logged.
        r.FilesFreed += t.Files;
        r.BytesFreed += t.Size;
        session.Freed(t.Path, t.Files, t.Size, t.Rule);
        break;
      case Outcome::kNotMoved:
        break;  // the clean stopped before moving it: it is not in the trash
      case Outcome::kFailed:
        r.Failed.push_back({t.Path, o.Reason});
        session.Failed(t.Path, o.Reason, t.Rule);
        break;
      // Takes kGone and whatever other kind might come, so each such target is still reported.
      default:
        r.Gone.push_back({t.Path, o.Reason});
        session.Skipped(t.Path, t.Files, o.Reason, t.Rule);
        break;
    }
  }
  cleaner::CleanResult closing;
  closing.FilesRemoved = r.FilesFreed;
  closing.BytesFreed = r.BytesFreed;
  closing.Errors = static_cast<int64_t>(r.Failed.size());
  closing.Skipped = static_cast<int64_t>(r.Gone.size());
  session.End(closing);
  if (Status st = session.Close(); !st) r.LogError = "the freeing's log is incomplete: " + st.error().message();
  return r;
}

std::vector<std::string> FreeingFolders(const CleanSessionLog& log) {
  // The set drops repeats, so many items in one trash yield one folder.
  std::set<std::string> folders;
  for (const TrashedTarget& t : log.Trashed) {
    if (!t.Trash.empty()) {
      folders.insert(t.Trash);
    } else {
      // Without a logged trash folder the item's own folder stands in: C:/x/a.txt gives C:/x. A
      // path with no slash, or only a leading one as in /a, adds nothing.
      const size_t slash = t.Path.find_last_of("/\\");
      if (slash != std::string::npos && slash > 0) folders.insert(t.Path.substr(0, slash));
    }
  }
  return {folders.begin(), folders.end()};
}

std::vector<size_t> ShallowFirst(const std::vector<TrashedTarget>& targets) {
  std::vector<size_t> order(targets.size());
  // Indexes are sorted, not targets, so results can still be stored in log order. Depth is the
  // number of slashes: /a/b (2) comes before /a/b/c (3), a folder before what lay in it, and the
  // stable sort keeps log order among equals.
  std::iota(order.begin(), order.end(), size_t{0});
  auto depth = [&](size_t i) { return std::count(targets[i].Path.begin(), targets[i].Path.end(), '/'); };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return depth(a) < depth(b); });
  return order;
}

namespace {

// Matches each target with its bin record (see PutBackFromBin) and hands it
// to act, newest record first; a record whose item is gone gives way to the
// next.
std::vector<ItemOutcome> matchInBin(const CleanSessionLog& log, const BinOps& ops,
                                    const std::function<ItemOutcome(const BinRecord&, const std::string&)>& act) {
  std::vector<ItemOutcome> out(log.Trashed.size());
  // Only records deleted within this window count, both ends included. With Start 100, End 160 and
  // a slack of 2 it runs from 98 to 162; the same path deleted outside it is left alone.
  const std::time_t from = log.Start - kWindowSlackSeconds, to = log.End + kWindowSlackSeconds;
  // Each bin read once: its records of the window, by original path.
  struct Bin {
    // Kept so that a bin that could not be read is not tried again: each further target in it
    // fails with the same error.
    std::optional<Error> err;
    std::unordered_map<std::string, std::vector<BinRecord>> byPath;
  };
  std::map<std::string, Bin> bins;
  for (size_t i : ShallowFirst(log.Trashed)) {
    const std::string& path = log.Trashed[i].Path;
    const std::string key = ops.binOf(path);
    auto it = bins.find(key);
    if (it == bins.end()) {
      Bin bin;
      auto recs = ops.records(key);
      if (!recs) {
        bin.err = recs.error();
      } else {
        for (BinRecord& rec : *recs)
          if (rec.Deleted >= from && rec.Deleted <= to) bin.byPath[binKey(rec.OriginalPath)].push_back(std::move(rec));
      }
      it = bins.emplace(key, std::move(bin)).first;
    }
    Bin& bin = it->second;
    if (bin.err) {
      out[i] = {Outcome::kFailed, fmt::format("could not read the Recycle Bin: {}", bin.err->message())};
      continue;
    }
    auto found = bin.byPath.find(binKey(path));
    if (found == bin.byPath.end() || found->second.empty()) {
      out[i] = {Outcome::kGone, std::string(kGoneReason)};
      continue;
    }
    // The newest record of the window first; one that is gone gives way to
    // the next.
    auto& cands = found->second;
    std::stable_sort(cands.begin(), cands.end(),
                     [](const BinRecord& a, const BinRecord& b) { return a.Deleted > b.Deleted; });
    ItemOutcome o{Outcome::kGone, std::string(kGoneReason)};
    while (!cands.empty()) {
      // The record leaves the list before act runs, so no second target with the same path can get
      // it. With records deleted at 120 and 150, act sees 150 first and 120 only if that one is
      // gone; any other outcome, a failure included, ends the search.
      BinRecord rec = std::move(cands.front());
      cands.erase(cands.begin());
      o = act(rec, path);
      if (o.Kind != Outcome::kGone) break;
    }
    out[i] = std::move(o);
  }
  return out;
}

}  // namespace

std::vector<ItemOutcome> PutBackFromBin(const CleanSessionLog& log, const BinOps& ops) {
  return matchInBin(log, ops, ops.moveBack);
}

std::vector<ItemOutcome> DropFromBin(const CleanSessionLog& log, const BinOps& ops) {
  // A drop needs only the record, so the original path is ignored.
  return matchInBin(log, ops, [&](const BinRecord& rec, const std::string&) { return ops.drop(rec); });
}


}  // namespace tidyhawk::restore
