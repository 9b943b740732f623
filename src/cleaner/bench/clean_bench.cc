// Benchmark driver for the clean engine, run by tools/bench/clean.
//
//   th_clean_bench make DIR DIRS SUBDIRS FILES [keep] [unique]
//       makes DIR/dI/eJ/fK.cache (FILES per leaf, 16 bytes each: the same
//       FILES names in every leaf); with "keep" each leaf also holds a file
//       "keep" that no clean takes, so that no folder goes whole and every
//       file is a target of its own; with "unique" the files are named
//       fI_J_K.cache instead, no two alike
//   th_clean_bench clean trash|permanent ROOT DIR LOGDIR
//       cleans every file below DIR with one rule whose root is ROOT, the way
//       the clean service would after a scan matched all of them (the scan's
//       own walk of ROOT for "*.cache" files stands in for it, with the
//       folders it saw whole), and prints
//       "files=N plan=P remove=R seconds=S": the time spent planning, removing
//       and in the whole clean (planning, removal, pruning, log).
//
//   th_clean_bench undo LOGDIR ROOT
//       undoes the newest session of LOGDIR (its rule's folder: ROOT, as
//       given to clean) and prints "restored=N files=F seconds=S"; fails
//       unless every target came back.
//
//   th_clean_bench free LOGDIR
//       frees the newest session of LOGDIR (removes what it trashed from the
//       trash) and prints "freed=N files=F seconds=S"; fails unless every
//       target went.
//
// The caller points HOME and XDG_DATA_HOME at folders of its own: the trash
// road moves files into $XDG_DATA_HOME/Trash.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "cleaner/cleaner.h"
#include "restore/restore.h"
#include "scanner/walker.h"

namespace fs = std::filesystem;
using namespace tidyhawk;

namespace {

int Make(const std::string& dir, int dirs, int subdirs, int files, bool keep, bool unique) {
  const std::string payload(16, 'x');
  for (int d = 0; d < dirs; d++)
    for (int e = 0; e < subdirs; e++) {
      const std::string leaf = fmt::format("{}/d{}/e{}", dir, d, e);
      fs::create_directories(leaf);
      for (int f = 0; f < files; f++)
        std::ofstream(unique ? fmt::format("{}/f{}_{}_{}.cache", leaf, d, e, f) : fmt::format("{}/f{}.cache", leaf, f))
            << payload;
      if (keep) std::ofstream(leaf + "/keep") << payload;
    }
  return 0;
}

int Clean(bool permanent, const std::string& root, const std::string& dir, const std::string& logs) {
  cleaner::RuleBatch batch;
  batch.RuleID = "bench";
  batch.Roots = {root};
  batch.Permanent = permanent;
  std::error_code ec;
  int64_t kept = 0;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && it->path().filename() == "keep") kept++;
  if (ec) {
    fmt::print(stderr, "walk {}: {}\n", dir, ec.message());
    return 1;
  }
  rules::Target target;
  target.Pattern = "**/*.cache";
  auto found = scanner::Walker().Walk(Context::Background(), root, target);
  if (!found) {
    fmt::print(stderr, "walk {}: {}\n", root, found.error().message());
    return 1;
  }
  for (size_t i = 0; i < found->size(); ++i) batch.Items.push_back({found->PathAt(i), found->SizeAt(i)});
  batch.WholeFoldersKnown = found->WholeKnown();
  for (uint32_t f = 0; f < found->FolderCount(); ++f)
    if (const uint32_t entries = found->WholeEntriesAt(f)) batch.WholeFolders.emplace_back(found->FolderPath(f), entries);
  // The real operations, with the time spent planning and removing measured.
  cleaner::EngineOps ops = cleaner::SystemEngineOps();
  double planSecs = 0, removeSecs = 0;
  auto timed = [](double& acc, auto fn) {
    const auto s = std::chrono::steady_clock::now();
    auto r = fn();
    acc += std::chrono::duration<double>(std::chrono::steady_clock::now() - s).count();
    return r;
  };
  const cleaner::EngineOps real = ops;
  ops.Plan = [&](const cleaner::RuleBatch& b) { return timed(planSecs, [&] { return real.Plan(b); }); };
  cleaner::Engine engine{cleaner::Logger(logs), ops};
  const auto n = static_cast<int64_t>(batch.Items.size());
  std::vector<cleaner::RuleBatch> batches;
  batches.push_back(std::move(batch));
  const auto t0 = std::chrono::steady_clock::now();
  auto r = engine.Clean(Context::Background(), batches, nullptr);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    fmt::print(stderr, "clean: {}\n", r.error().message());
    return 1;
  }
  if (r->FilesRemoved != n || r->Errors != 0 || (kept == 0 && fs::exists(dir))) {
    fmt::print(stderr, "clean incomplete: removed {} of {}, {} errors{}\n", r->FilesRemoved, n,
               r->Errors, r->ErrorSamples.empty() ? "" : ", first: " + r->ErrorSamples.front());
    return 1;
  }
  removeSecs = secs - planSecs;
  fmt::print("files={} plan={:.3f} remove={:.3f} seconds={:.3f}\n", n, planSecs, removeSecs, secs);
  return 0;
}

int Undo(const std::string& logs, const std::string& root) {
  const cleaner::Logger logger(logs);
  const auto ids = logger.Sessions();
  if (ids.empty()) {
    fmt::print(stderr, "undo: no session in {}\n", logs);
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto r = restore::Undo(logger, ids.front(), [&](std::string_view) { return std::vector<std::string>{root}; });
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    fmt::print(stderr, "undo: {}\n", r.error().message());
    return 1;
  }
  if (!r->Taken.empty() || !r->Gone.empty() || !r->Failed.empty() || r->Restored == 0) {
    fmt::print(stderr, "undo incomplete: restored {}, {} taken, {} gone, {} failed{}\n", r->Restored, r->Taken.size(),
               r->Gone.size(), r->Failed.size(), r->Failed.empty() ? "" : ", first: " + r->Failed.front().Reason);
    return 1;
  }
  fmt::print("restored={} files={} seconds={:.3f}\n", r->Restored, r->FilesRestored, secs);
  return 0;
}

int Free(const std::string& logs) {
  const cleaner::Logger logger(logs);
  const auto ids = logger.Sessions();
  if (ids.empty()) {
    fmt::print(stderr, "free: no session in {}\n", logs);
    return 1;
  }
  const auto t0 = std::chrono::steady_clock::now();
  auto r = restore::Free(logger, ids.front());
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!r) {
    fmt::print(stderr, "free: {}\n", r.error().message());
    return 1;
  }
  if (!r->Gone.empty() || !r->Failed.empty() || r->Freed == 0) {
    fmt::print(stderr, "free incomplete: freed {}, {} gone, {} failed{}\n", r->Freed, r->Gone.size(), r->Failed.size(),
               r->Failed.empty() ? "" : ", first: " + r->Failed.front().Reason);
    return 1;
  }
  fmt::print("freed={} files={} seconds={:.3f}\n", r->Freed, r->FilesFreed, secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc >= 6 && argc <= 8) {
    bool keep = false, unique = false, ok = true;
    for (int i = 6; i < argc; i++) {
      const std::string opt = argv[i];
      if (opt == "keep" && !keep) keep = true;
      else if (opt == "unique" && !unique) unique = true;
      else ok = false;
    }
    if (ok) return Make(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), keep, unique);
  }
  if (cmd == "undo" && argc == 4) return Undo(argv[2], argv[3]);
  if (cmd == "free" && argc == 3) return Free(argv[2]);
  if (cmd == "clean" && argc == 6 && (std::string(argv[2]) == "trash" || std::string(argv[2]) == "permanent"))
    return Clean(std::string(argv[2]) == "permanent", argv[3], argv[4], argv[5]);
  fmt::print(stderr,
             "usage: th_clean_bench make DIR DIRS SUBDIRS FILES [keep] [unique]\n"
             "       th_clean_bench clean trash|permanent ROOT DIR LOGDIR\n"
             "       th_clean_bench undo LOGDIR ROOT\n"
             "       th_clean_bench free LOGDIR\n");
  return 2;
}
