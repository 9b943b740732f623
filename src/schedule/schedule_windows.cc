// Task Scheduler tasks of the current user, through schtasks.exe: an XML
// file (UTF-16 with a byte order mark) to register, /Query /XML to read back.
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/utf16.h"
#include "platform/winerror.h"
#include "schedule/schedule.h"
#include "platform/relaunch.h"
#include "platform/space.h"

#include <windows.h>

namespace tidyhawk::schedule {

namespace {

// A file in the temporary folder, removed when done.
struct TempFile {
  // An empty path means there is nothing to delete.
  std::wstring path;
  ~TempFile() {
    if (!path.empty()) DeleteFileW(path.c_str());
  }
};

Result<TempFile> newTempFile() {
  wchar_t dir[MAX_PATH + 1];
  if (GetTempPathW(MAX_PATH + 1, dir) == 0) return FailWrap("the temporary folder", platform::LastWindowsError());
  wchar_t name[MAX_PATH + 1];
  if (GetTempFileNameW(dir, L"thk", 0, name) == 0)
    return FailWrap("a temporary file", platform::LastWindowsError());
  return TempFile{name};
}

// Runs schtasks.exe with args; its standard output into out when given.
Result<DWORD> schtasks(const std::vector<std::string>& args, std::string* out) {
  wchar_t sys[MAX_PATH + 1];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH + 1);
  // A result above MAX_PATH is the size the call would have needed, in which case sys holds no
  // usable path.
  if (n == 0 || n > MAX_PATH) return FailWrap("the system folder", platform::LastWindowsError());
  // The full path keeps CreateProcessW from searching other folders for a program of that name.
  const std::wstring exe = std::wstring(sys) + L"\\schtasks.exe";
  std::vector<std::string> argv{"schtasks.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::wstring cmd = platform::Widen(platform::WindowsCommandLine(argv));

  auto temp = newTempFile();
  if (!temp) return Fail(temp.error());
  // TRUE makes the handle inheritable. Together with the TRUE passed to CreateProcessW, it lets
  // schtasks write straight into the file.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE file = CreateFileW(temp->path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
  if (file == INVALID_HANDLE_VALUE) return FailWrap("a temporary file", platform::LastWindowsError());
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nullptr;
  si.hStdOutput = file;
  // Errors go to the same file as the output, so the messages built from a failed call can quote
  // what schtasks said.
  si.hStdError = file;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, hence cmd.data() on a string of
  // our own and not a constant.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
    CloseHandle(file);
    return FailWrap("start schtasks.exe", platform::LastWindowsError());
  }
  // The output is read only after the process has ended. Since it goes to a file and not a pipe,
  // schtasks cannot block on a full buffer while we wait.
  WaitForSingleObject(pi.hProcess, INFINITE);
  // Starts as a failure, so a status that cannot be fetched is not taken for success.
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  if (out) {
    out->clear();
    // The child wrote through the same file object, which leaves the shared position at the end;
    // without going back to the start nothing would be read.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(file, buf, sizeof buf, &got, nullptr) && got > 0) out->append(buf, got);
  }
  // Closed before temp goes out of scope: the file was opened without delete sharing, so
  // DeleteFileW would fail while the handle is open.
  CloseHandle(file);
  return code;
}

// schtasks prints the XML as UTF-16 or as the console's code page,
// depending on the system; either way the text comes back as UTF-8.
std::string asText(const std::string& bytes) {
  // The bytes FF FE are the UTF-16 little endian mark. They are skipped and the rest is taken in
  // pairs, an odd last byte being dropped: 7 bytes give 2 units. Text without the mark is returned
  // unchanged.
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::wstring w((bytes.size() - 2) / 2, L'\0');
    std::memcpy(w.data(), bytes.data() + 2, w.size() * 2);
    return platform::Narrow(w);
  }
  return bytes;
}

}  // namespace

TaskOps SystemTaskOps() {
  TaskOps ops;
  ops.Register = [](const std::string& name, const std::string& xml) -> Status {
    auto temp = newTempFile();
    if (!temp) return Fail(temp.error());
    const std::wstring w = platform::Widen(xml);
    HANDLE f = CreateFileW(temp->path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (f == INVALID_HANDLE_VALUE) return FailWrap("write the task file", platform::LastWindowsError());
    // Written in memory order this becomes FF FE, the same mark asText looks for.
    const wchar_t bom = 0xFEFF;
    DWORD put = 0;
    const bool ok = WriteFile(f, &bom, 2, &put, nullptr) &&
                    WriteFile(f, w.data(), static_cast<DWORD>(w.size() * 2), &put, nullptr);
    // Must come before schtasks starts, because the file was opened with no sharing and could not
    // be read by another process until closed.
    CloseHandle(f);
    if (!ok) return FailWrap("write the task file", platform::LastWindowsError());
    std::string out;
    // /F replaces a task of that name without asking, and schtasks is given no input to answer a
    // question with. temp lives until the lambda returns, so the file is still there while
    // schtasks reads it.
    auto rc = schtasks({"/Create", "/TN", name, "/XML", platform::Narrow(temp->path), "/F"}, &out);
    if (!rc) return Fail(rc.error());
    // Two kinds of failure are kept apart: rc holds an error when schtasks could not be run, and a
    // status other than 0 when it ran and refused.
    if (*rc != 0) return Fail(fmt::format("schtasks /Create failed ({}): {}", *rc, asText(out)));
    return Ok();
  };
  ops.Remove = [](const std::string& name) -> Status {
    std::string out;
    auto rc = schtasks({"/Delete", "/TN", name, "/F"}, &out);
    if (!rc) return Fail(rc.error());
    if (*rc != 0) return Fail(fmt::format("schtasks /Delete failed ({}): {}", *rc, asText(out)));
    return Ok();
  };
  ops.Query = [](const std::string& name) -> Result<std::optional<std::string>> {
    std::string out;
    auto rc = schtasks({"/Query", "/TN", name, "/XML"}, &out);
    if (!rc) return Fail(rc.error());
    // schtasks says "cannot find" with status 1; that is no task.
    if (*rc != 0) return std::optional<std::string>();
    // Some schtasks (wine's) accept /Query and print nothing, task or not:
    // then whose task it is cannot be told, and nothing is replaced blindly.
    std::string xml = asText(out);
    if (xml.find_first_not_of(" \t\r\n") == std::string::npos)
      return Fail("schtasks printed no task definition: this system's schtasks cannot show tasks");
    return std::optional<std::string>(std::move(xml));
  };
  return ops;
}

Status Enable(const Plan& plan) { return EnableTasks(plan, SystemTaskOps()); }
Status Disable() { return DisableTasks(SystemTaskOps()); }
Installed Inspect() { return InspectTasks(SystemTaskOps()); }

// The path need not exist yet: the loop climbs to the nearest parent whose space can be read. Path
// in the result is the folder that was measured, which may be a parent of the one asked for.
Result<Drive> DriveOf(const std::string& path) {
  std::wstring p = platform::Widen(path);
  for (;;) {
    if (const auto space = platform::SpaceOf(platform::Narrow(p))) {
      wchar_t volume[MAX_PATH + 1] = {};
      // The copy stops at MAX_PATH characters and the buffer is one longer and zeroed, so the text
      // stays terminated even when it is cut.
      if (!GetVolumePathNameW(p.c_str(), volume, MAX_PATH + 1)) wcsncpy(volume, p.c_str(), MAX_PATH);
      Drive d;
      d.Volume = platform::Narrow(volume);
      d.Path = platform::Narrow(p);
      d.FreeBytes = space->FreeBytes;
      d.TotalBytes = space->TotalBytes;
      return d;
    }
    // Has to be the error SpaceOf left behind, so no call that could change it may be put in
    // between. Only a path that is missing or is not a folder leads to the parent; other errors,
    // such as access denied, are returned at once.
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND && err != ERROR_PATH_NOT_FOUND && err != ERROR_DIRECTORY)
      return FailWrap("free space of " + path, platform::FromWindowsError(err));
    const size_t slash = p.find_last_of(L"\\/");
    // A cut at index 2 of "C:\x" would leave "C:", which Windows reads as the current folder of
    // that drive and not its root.
    if (slash == std::wstring::npos || slash < 3) return FailWrap("free space of " + path, platform::FromWindowsError(err));
    // Drops the last part together with its separator: "C:\a\b" becomes "C:\a". The path gets
    // shorter each time, so the loop ends.
    p.resize(slash);
  }
}

}  // namespace tidyhawk::schedule
