// tidyhawk-cli.exe end to end under Windows (wine): every folder a rule
// names points into a fixture through the environment, the clean goes to the
// Recycle Bin and the session log lands in APPDATA. (Wine without a display
// has no console to deliver Ctrl-C to the program, so the interrupt is not
// tested here.)
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/utf16.h"
#include "tests/windows/testdir.h"

namespace tidyhawk::app {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using tidyhawk::testing::TestDir;

bool underWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The build's path of the program, as Windows sees it.
std::wstring cliPath() {
  std::string p = TIDYHAWK_CLI;
  if (!p.empty() && p[0] == '/') p = "Z:" + p;
  for (auto& c : p)
    if (c == '/') c = '\\';
  return platform::Widen(p);
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeFile(const fs::path& p, size_t size) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << std::string(size, 'x');
}

struct CliRun {
  DWORD code = 0;
  std::string out, err;
  Json json() const { return Json::parse(out, nullptr, false); }
};

class CliWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!underWine())
      GTEST_SKIP() << "runs only under wine: a clean here would reach the user's own Recycle Bin";
    // Every variable the Windows rules and the program read, into the fixture.
    for (const char* name : {"USERPROFILE", "APPDATA", "LOCALAPPDATA", "PROGRAMDATA", "WINDIR", "SYSTEMDRIVE", "TEMP", "TMP"}) {
      const fs::path dir = dir_.path() / name;
      fs::create_directories(dir);
      setVar(name, dir.wstring());
    }
    // What the built-in rules find here: a thumbnail cache and a crash dump.
    writeFile(local() / "Microsoft\\Windows\\Explorer\\thumbcache_256.db", 1000);
    writeFile(local() / "Microsoft\\Windows\\Explorer\\iconcache_16.db", 10);  // not a thumbnail
    writeFile(local() / "CrashDumps\\app\\app.exe.1234.dmp", 200);
  }
  void TearDown() override {
    for (auto& [name, value] : saved_)
      SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }

  void setVar(const char* name, const std::wstring& value) {
    const std::wstring w = platform::Widen(name);
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(w.c_str(), buf, 32768);
    if (n > 0 && n < 32768) saved_.emplace_back(w, std::wstring(buf, n));
    else saved_.emplace_back(w, std::nullopt);
    SetEnvironmentVariableW(w.c_str(), value.c_str());
  }
  fs::path local() const { return dir_.path() / "LOCALAPPDATA"; }

  // Runs tidyhawk-cli.exe with the arguments; stdin is empty (no console).
  CliRun cli(const std::vector<std::wstring>& args) {
    std::wstring cmd = L"\"" + cliPath() + L"\"";
    for (const auto& a : args) cmd += L" " + a;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    const fs::path outPath = dir_.path() / ("out" + std::to_string(runs_));
    const fs::path errPath = dir_.path() / ("err" + std::to_string(runs_++));
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS, 0, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    CliRun r;
    r.code = 1000;
    if (CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
      if (WaitForSingleObject(pi.hProcess, 120000) != WAIT_OBJECT_0) TerminateProcess(pi.hProcess, 999);
      GetExitCodeProcess(pi.hProcess, &r.code);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
    CloseHandle(in);
    r.out = readFile(outPath);
    r.err = readFile(errPath);
    return r;
  }

  TestDir dir_;
  int runs_ = 0;
  std::vector<std::pair<std::wstring, std::optional<std::wstring>>> saved_;
};

TEST_F(CliWindows, ScanCleanAndSessionLog) {
  CliRun r = cli({L"scan", L"--json", L"--quiet"});
  ASSERT_EQ(r.code, 0u) << r.err;
  Json scan = r.json();
  ASSERT_TRUE(scan.is_object()) << r.out;
  EXPECT_EQ(scan["totalFiles"], 2) << r.out;
  EXPECT_EQ(scan["totalSize"], 1200);

  // Without --yes and without a terminal nothing happens.
  r = cli({L"clean", L"thumbnails"});
  EXPECT_EQ(r.code, 3u);
  EXPECT_THAT(r.err, HasSubstr("not confirmed"));
  EXPECT_TRUE(fs::exists(local() / "Microsoft\\Windows\\Explorer\\thumbcache_256.db"));

  r = cli({L"clean", L"thumbnails", L"--yes", L"--json", L"--quiet"});
  ASSERT_EQ(r.code, 0u) << r.err;
  Json result = r.json();
  ASSERT_TRUE(result.is_object()) << r.out;
  EXPECT_EQ(result["filesRemoved"], 1);
  EXPECT_EQ(result["bytesFreed"], 1000);
  EXPECT_EQ(result["errors"], 0);
  EXPECT_FALSE(fs::exists(local() / "Microsoft\\Windows\\Explorer\\thumbcache_256.db"));
  EXPECT_TRUE(fs::exists(local() / "Microsoft\\Windows\\Explorer\\iconcache_16.db"));
  EXPECT_TRUE(fs::exists(local() / "CrashDumps\\app\\app.exe.1234.dmp"));

  // The session log lies in %APPDATA%\tidyhawk\logs and names the file.
  const std::string id = result["sessionId"];
  const fs::path log = dir_.path() / "APPDATA" / "tidyhawk" / "logs" / (id + ".jsonl");
  ASSERT_TRUE(fs::exists(log));
  EXPECT_THAT(readFile(log), HasSubstr("thumbcache_256.db"));
  r = cli({L"sessions", L"--json"});
  ASSERT_EQ(r.code, 0u) << r.err;
  EXPECT_EQ(r.json(), Json::array({id}));
}

}  // namespace
}  // namespace tidyhawk::app
