#include "trash/trash.h"

#include <algorithm>
#include <system_error>

namespace tidyhawk::trash {

namespace {

// One request for one path; its error is the one reported.
void single(const std::string& path, const Ops& ops, TrashResult& out) {
  std::span<const std::string> one(&path, 1);
  if (Status s = ops.Trash(one); !s) {
    out.Failures.push_back({path, std::move(s.error())});
  } else if (ops.Present(path)) {
    out.Failures.push_back({path, Error(ops.StillThereMessage)});
  } else {
    out.Removed.push_back(path);
  }
}

}  // namespace

std::string_view CauseCode(const Error& err) {
  const Error& root = err.root();
  if (root.message() == kCrossMountMessage) return kCrossMount;
  if (root.kind() == ErrorKind::kPermission) return kCausePermission;
  if (root.kind() == ErrorKind::kNotFound) return kCauseNotFound;
  // The kinds above are read where the system's error is; these few have
  // no kind of their own and are known by the words the system gives them
  // (FromErrorCode), on this system.
  static const struct {
    std::errc code;
    std::string_view cause;
  } byWords[] = {
      {std::errc::device_or_resource_busy, kCauseBusy},
      {std::errc::text_file_busy, kCauseBusy},
      {std::errc::read_only_file_system, kCauseReadOnly},
      {std::errc::no_space_on_device, kCauseDiskFull},
      {std::errc::file_too_large, kCauseDiskFull},
  };
  for (const auto& w : byWords)
    if (root.message() == FromErrorCode(std::make_error_code(w.code)).message()) return w.cause;
  return {};
}

TrashResult MoveToTrash(const std::vector<std::string>& paths) {
  return MoveToTrash(paths, SystemOps());
}

TrashResult MoveToTrash(const std::vector<std::string>& paths, const Ops& ops) {
  TrashResult out;
  out.Removed.reserve(paths.size());
  const size_t batch = std::max<size_t>(ops.BatchSize, 1);
  for (size_t start = 0; start < paths.size(); start += batch) {
    std::span<const std::string> chunk(paths.data() + start,
                                       std::min(batch, paths.size() - start));
    if (ops.Prepare)
      for (const auto& p : chunk) ops.Prepare(p);
    // A request of one path is its own retry: asking twice only doubles the
    // cost of a path the trash cannot take.
    if (chunk.size() == 1) {
      single(chunk[0], ops, out);
      continue;
    }
    std::vector<const std::string*> retry;
    if (ops.Trash(chunk)) {
      for (const auto& p : chunk) {
        if (ops.Present(p))
          retry.push_back(&p);
        else
          out.Removed.push_back(p);
      }
    } else {
      // The request's own error says nothing about any one path; the retries
      // below report per path.
      for (const auto& p : chunk) retry.push_back(&p);
    }
    for (const std::string* p : retry) single(*p, ops, out);
  }
  return out;
}

}  // namespace tidyhawk::trash
