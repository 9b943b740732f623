// Benchmark driver for the clean history, run by tools/bench/history.
//
//   th_history_bench make LOGDIR SESSIONS ITEMS SMALL
//       fills LOGDIR (made if missing) with SESSIONS - 1 logs of SMALL items
//       each, of ids from 2020-01-01 on, written line for line as the logger
//       writes them but with no summary beside them (as an older version left
//       them), and one session of ITEMS items written now through the logger
//       itself, which leaves its summary as it closes. Prints the big
//       session's id and "seconds=S" (the time of writing it, Close included).
//   th_history_bench history LOGDIR
//       the clean service's History over LOGDIR, turned into the JSON the
//       page gets; prints "sessions=N bytes=B seconds=S".
//
// Nothing here looks outside LOGDIR: the sessions name made-up paths.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "cleaner/logger.h"
#include "services/cleaner_service.h"

namespace fs = std::filesystem;
using namespace tidyhawk;

namespace {

double since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Make(const std::string& dir, int sessions, int64_t items, int small) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    fmt::print(stderr, "mkdir {}: {}\n", dir, ec.message());
    return 1;
  }
  for (int i = 0; i < sessions - 1; i++) {
    // 2020-01-DD HH:MM:00, a minute apart.
    const int day = 1 + i / (24 * 60), hour = i / 60 % 24, minute = i % 60;
    const std::string id = fmt::format("202001{:02d}-{:02d}{:02d}00", day, hour, minute);
    const std::string ts = fmt::format("2020-01-{:02d}T{:02d}:{:02d}:00Z", day, hour, minute);
    std::ofstream out(fs::path(dir) / (id + ".jsonl"), std::ios::binary);
    for (int k = 0; k < small; k++)
      out << fmt::format(R"({{"timestamp":"{}","action":"trashed","path":"/bench/home/.cache/s{}/f{}.cache","files":1,"size":4096,"rule":"bench_cache"}})"
                         "\n",
                         ts, i, k);
    out << fmt::format(R"({{"timestamp":"{}","action":"session_end","files":{},"size":{},"error":"0 errors, 0 skipped"}})"
                       "\n",
                       ts, small, small * 4096);
    if (!out) {
      fmt::print(stderr, "write {}: failed\n", id);
      return 1;
    }
  }
  const auto start = std::chrono::steady_clock::now();
  auto session = cleaner::Logger(dir).Start();
  if (!session) {
    fmt::print(stderr, "{}\n", session.error().message());
    return 1;
  }
  cleaner::CleanResult result;
  for (int64_t k = 0; k < items; k++) {
    (*session)->Removed(fmt::format("/bench/home/.cache/thumbnails/large/d{:04d}/{:032x}.png", k / 1000, k), 1,
                        16384, "thumbnails");
    result.FilesRemoved++;
    result.BytesFreed += 16384;
  }
  (*session)->End(result);
  if (auto st = (*session)->Close(); !st) {
    fmt::print(stderr, "{}\n", st.error().message());
    return 1;
  }
  fmt::print("{} seconds={:.3f}\n", (*session)->ID(), since(start));
  return 0;
}

int History(const std::string& dir) {
  config::Store config((fs::path(dir) / "no-config.json").string());
  services::ScanStore store;
  services::CleanerService cleaner(store, config, dir);
  const auto start = std::chrono::steady_clock::now();
  auto history = cleaner.History();
  if (!history) {
    fmt::print(stderr, "{}\n", history.error().message());
    return 1;
  }
  const std::string answer = Json(*history).dump();
  fmt::print("sessions={} bytes={} seconds={:.3f}\n", history->size(), answer.size(), since(start));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make" && argc == 6) return Make(argv[2], std::atoi(argv[3]), std::atoll(argv[4]), std::atoi(argv[5]));
  if (cmd == "history" && argc == 3) return History(argv[2]);
  fmt::print(stderr,
             "usage: th_history_bench make LOGDIR SESSIONS ITEMS SMALL\n"
             "       th_history_bench history LOGDIR\n");
  return 2;
}
