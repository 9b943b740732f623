/*
 * Swaps an executable for new contents through a chain of renames that can be undone.
 * InstallExecutable() opens the new file and hands it to ReplaceExecutable(), which does the steps
 * through the given ReplaceOps and reports whether a failure left the old program in place.
 * InstallExecutable() then turns that flag into one of two messages.
 */
#include "updater/replace.h"

namespace tidyhawk::updater {

namespace {

std::string sidePath(const std::string& exe, std::string_view suffix) {
  size_t slash = exe.find_last_of("/\\");
  // For "/opt/tidyhawk" and ".new" the name starts at 5, giving "/opt/.tidyhawk.new". Staying in
  // the same folder lets the later rename avoid crossing file systems.
  size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return exe.substr(0, name_at) + "." + exe.substr(name_at) + std::string(suffix);
}

}  // namespace

std::string NewSidePath(const std::string& exe) { return sidePath(exe, ".new"); }
std::string OldSidePath(const std::string& exe) { return sidePath(exe, ".old"); }

std::expected<void, ReplaceFailure> ReplaceExecutable(const std::string& exe, platform::InputFile& content,
                                                      const ReplaceOps& ops) {
  const std::string new_path = NewSidePath(exe);
  const std::string old_path = OldSidePath(exe);
  auto failed = [](Error e) { return std::unexpected(ReplaceFailure{std::move(e), true}); };

  Result<std::string> data = content.ReadAll();
  if (!data) return failed(data.error());

  // Before the swap the executable has not moved: undoing means dropping the
  // side file.
  if (Status st = ops.WriteFile(new_path, *data, exe); !st) {
    (void)ops.Remove(new_path);
    return failed(st.error());
  }
  if (Status st = ops.Remove(old_path); !st) {
    (void)ops.Remove(new_path);
    return failed(st.error());
  }
  // From here until the next rename succeeds, no file stands at `exe`.
  if (Status st = ops.Rename(exe, old_path); !st) {
    (void)ops.Remove(new_path);
    return failed(st.error());
  }
  if (Status st = ops.Rename(new_path, exe); !st) {
    // If this fails too, the old program remains only under the ".old" name, so neither side file
    // is deleted.
    if (Status back = ops.Rename(old_path, exe); !back)
      return std::unexpected(ReplaceFailure{back.error(), false});
    (void)ops.Remove(new_path);
    return failed(st.error());
  }
  // Windows refuses to delete the file of a running program; the next update
  // deletes it before it moves the executable aside.
  if (Status st = ops.Remove(old_path); !st) (void)ops.Hide(old_path);
  return {};
}

Status InstallExecutable(const std::string& new_file, const std::string& exe, const ReplaceOps& ops) {
  Result<std::unique_ptr<platform::InputFile>> in = platform::OpenInputFile(new_file);
  if (!in) return Fail(in.error());
  auto replaced = ReplaceExecutable(exe, **in, ops);
  if (replaced) return Ok();
  // The kind of the underlying error is carried over so that callers can still tell failures
  // apart.
  if (!replaced.error().RolledBack)
    return Fail(Error(fmt::format("the update failed and could not be rolled back: {}",
                                  replaced.error().Err.message()),
                      replaced.error().Err.kind()));
  return FailWrap("the update failed and was rolled back", replaced.error().Err);
}

}  // namespace tidyhawk::updater
