// The directory walk on Windows: FindFirstFileExW listings, which carry each
// entry's size and last-write time, so matching files cost no extra call.
// Reparse points (symbolic links, junctions, mount points) are neither
// entered nor returned. Workers share one queue of folders to list.
#include <atomic>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/longpath.h"
#include "platform/utf16.h"
#include "platform/winerror.h"
#include "match/casefold.h"
#include "scanner/walker.h"
#include "scanner/walker_internal.h"

#include <windows.h>
#include <winioctl.h>

namespace tidyhawk::scanner {

using match::Glob;
using match::AppendLower;

namespace {

// Seconds between 1601-01-01 (FILETIME) and 1970-01-01 (system_clock).
constexpr int64_t kEpochDelta = 11644473600LL;

std::chrono::system_clock::time_point fromFileTime(const FILETIME& ft) {
  const int64_t ticks = (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const auto since1970 = std::chrono::nanoseconds((ticks - kEpochDelta * 10000000LL) * 100);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since1970));
}

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring listingPattern(const std::wstring& folder) { return platform::SystemPath(folder + L"*"); }

struct Job {
  std::shared_ptr<FolderNode> node;  // this folder
  std::wstring path;  // full path of the folder, ending with a separator
  std::string narrow;  // the same in UTF-8
  std::string rel;     // lower-cased path relative to the root, ending with "/" ("" at the root)
  int depth = 0;
  uint64_t state = 0;  // incremental patterns: the match state after rel
};

class ParallelWalk {
 public:
  ParallelWalk(const WalkPlan& plan, FileList& out)
      : plan_(plan),
        incremental_(plan.Glob && plan.Glob->Incremental()),
        workers_(plan.Workers < 1 ? 1 : plan.Workers),
        out_(out) {}

  Status run(Job root) {
    jobs_.push_back(std::move(root));
    pending_ = 1;
    std::vector<std::thread> threads;
    for (int id = 1; id < workers_; ++id) {
      try {
        threads.emplace_back([this] { worker(); });
      } catch (const std::system_error&) {
        break;  // fewer threads than wished is still a walk
      }
    }
    worker();
    for (auto& t : threads) t.join();
    if (cancelled_) return std::unexpected(CancelledError());
    if (failed_) return Fail(failure_);
    return Ok();
  }

 private:
  void worker() noexcept {
    try {
      for (;;) {
        Job job;
        {
          std::unique_lock lock(mu_);
          cv_.wait(lock, [&] { return !jobs_.empty() || pending_ == 0 || stop_; });
          if (stop_ || (jobs_.empty() && pending_ == 0)) break;
          job = std::move(jobs_.back());
          jobs_.pop_back();
        }
        list(job);
        std::lock_guard lock(mu_);
        if (--pending_ == 0) cv_.notify_all();
      }
    } catch (const std::exception& e) {
      fail(fmt::format("walk: {}", e.what()));
    } catch (...) {
      fail("walk: unexpected failure");
    }
  }

  void push(Job job) {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(job));
    ++pending_;
    cv_.notify_one();
  }

  void halt() {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }

  void fail(std::string message) {
    {
      std::lock_guard lock(outMu_);
      if (!failed_) failure_ = std::move(message);
      failed_ = true;
    }
    halt();
  }

  // Adds the matches of one folder, and the folder with those above it
  // that are not in the output's folder table yet.
  void handOver(const Job& job, const std::vector<std::pair<std::string, int64_t>>& found) {
    std::lock_guard lock(outMu_);
    const uint32_t folder = EnterFolder(out_, *job.node, job.narrow);
    for (const auto& [name, size] : found) out_.Add(folder, name, size);
  }

  // Lists one folder; one that cannot be listed is skipped with its contents.
  void list(const Job& job) {
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileExW(listingPattern(job.path).c_str(), FindExInfoBasic, &data,
                                FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string name;
    std::string candidate;
    std::vector<std::pair<std::string, int64_t>> found;
    do {
      const wchar_t* w = data.cFileName;
      if (w[0] == L'.' && (w[1] == 0 || (w[1] == L'.' && w[2] == 0))) continue;
      if (stop_) break;
      if (plan_.Ctx && plan_.Ctx->Cancelled()) {
        cancelled_ = true;
        halt();
        break;
      }
      // Links and junctions are never followed, and never matches either.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
      name = platform::Narrow(w);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        if (plan_.MaxDepth >= 0 && job.depth + 1 > plan_.MaxDepth) continue;
        Job child;
        child.path = job.path + w + L'\\';
        child.narrow = job.narrow + name + '\\';
        if (incremental_) {
          candidate.clear();
          AppendLower(candidate, name);
          candidate.push_back('/');
          child.state = plan_.Glob->Advance(job.state, candidate);
          if (child.state == 0) continue;  // no path through this folder can match
        } else if (plan_.Glob) {
          child.rel = job.rel;
          AppendLower(child.rel, name);
          child.rel.push_back('/');
        }
        child.depth = job.depth + 1;
        child.node = std::make_shared<FolderNode>(job.node, child.narrow.size());
        push(std::move(child));
        continue;
      }
      if (incremental_) {
        candidate.clear();
        AppendLower(candidate, name);
        if (!plan_.Glob->Accepts(plan_.Glob->Advance(job.state, candidate))) continue;
      } else if (plan_.Glob) {
        candidate.assign(job.rel);
        AppendLower(candidate, name);
        if (!plan_.Glob->Match(candidate)) continue;
      }
      const int64_t size = (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      if (plan_.MinSize > 0 && size < plan_.MinSize) continue;
      if (plan_.Cutoff && fromFileTime(data.ftLastWriteTime) > *plan_.Cutoff) continue;
      found.emplace_back(name, size);
    } while (FindNextFileW(h, &data));
    FindClose(h);
    if (!found.empty()) handOver(job, found);
  }

  const WalkPlan& plan_;
  const bool incremental_;
  const int workers_;
  FileList& out_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;  // guarded by mu_
  int64_t pending_ = 0;   // guarded by mu_: jobs queued or being listed
  bool stop_ = false;     // set under mu_, read without it as a hint
  std::atomic<bool> cancelled_{false};

  std::mutex outMu_;
  bool failed_ = false;  // guarded by outMu_
  std::string failure_;  // guarded by outMu_
};

}  // namespace

std::optional<uint64_t> SeekingDiskOf(const std::string& root) {
  wchar_t volume[MAX_PATH + 1];
  if (!GetVolumePathNameW(platform::Widen(root).c_str(), volume, MAX_PATH + 1)) return std::nullopt;
  std::wstring path = volume;  // "C:\" or a mounted folder's path
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  if (path.size() != 2 || path[1] != L':') return std::nullopt;  // only drive letters are asked
  static std::mutex mu;
  static std::map<std::wstring, bool> known;
  std::lock_guard lock(mu);
  auto [it, fresh] = known.try_emplace(path, false);
  if (fresh) {
    // No access rights are needed to ask the device's properties.
    HANDLE h = CreateFileW((L"\\\\.\\" + path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      STORAGE_PROPERTY_QUERY query{};
      query.PropertyId = StorageDeviceSeekPenaltyProperty;
      query.QueryType = PropertyStandardQuery;
      DEVICE_SEEK_PENALTY_DESCRIPTOR seek{};
      DWORD got = 0;
      if (DeviceIoControl(h, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof(query), &seek, sizeof(seek), &got,
                          nullptr) &&
          got >= sizeof(seek))
        it->second = seek.IncursSeekPenalty != FALSE;
      CloseHandle(h);
    }
  }
  if (!it->second) return std::nullopt;
  return static_cast<uint64_t>(towupper(path[0]));
}

int Walker::Workers() {
  int n = static_cast<int>(GetActiveProcessorCount(ALL_PROCESSOR_GROUPS));
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return n < 4 ? 4 : n > 32 ? 32 : n;
}

Status WalkTree(const WalkPlan& plan, const std::string& root, FileList& out) {
  auto statError = [&](DWORD code) {
    return FailWrap(fmt::format("stat {}", root), platform::FromWindowsError(code));
  };
  if (root.empty()) return statError(ERROR_PATH_NOT_FOUND);
  if (root.find('\0') != std::string::npos) return statError(ERROR_INVALID_NAME);
  const std::wstring wroot = platform::Widen(root);
  // The root itself may be a link: its target's status decides.
  HANDLE h = CreateFileW(wroot.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return statError(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool isDir = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  CloseHandle(h);
  if (plan.Ctx && plan.Ctx->Cancelled()) return std::unexpected(CancelledError());
  if (!isDir) return Ok();
  Job job;
  job.path = wroot;
  job.narrow = root;
  if (!isSeparator(job.path.back())) {
    job.path.push_back(L'\\');
    job.narrow.push_back('\\');
  }
  job.node = std::make_shared<FolderNode>(nullptr, job.narrow.size());
  if (plan.Glob && plan.Glob->Incremental()) job.state = plan.Glob->Start();
  ParallelWalk walk(plan, out);
  return walk.run(std::move(job));
}

bool ReachableBelow(const std::string&, const std::string&) { return false; }

}  // namespace tidyhawk::scanner
