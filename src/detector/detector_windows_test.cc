// Detection on Windows: the search path with PATHEXT, folders named through
// %VAR% (any letter case) and ~ (USERPROFILE).
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "detector/detector.h"
#include "detector/lookup.h"
#include "tests/windows/testdir.h"

namespace tidyhawk::detector {
namespace {

namespace fs = std::filesystem;
using rules::Detection;
using tidyhawk::testing::TestDir;

// The content is of no interest: on Windows the lookup goes by name and extension and needs no
// execute bit.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

TEST(DetectorWindows, SearchPathWithPathext) {
  TestDir dir;
  // The second name holds a ';' and so can only appear on PATH in quotes.
  const std::string bin = dir.str("bin"), other = dir.str("other b;c");
  touch(dir.path() / "bin" / "tool.exe");
  touch(dir.path() / "bin" / "script.CMD");
  touch(dir.path() / "bin" / "noext");
  // The name matches once .EXE is added, so only the check for a folder can refuse it.
  fs::create_directories(dir.path() / "bin" / "folder.exe");
  touch(dir.path() / "other b;c" / "tool.bat");
  touch(dir.path() / "other b;c" / "only.com");

  // The answer is spelt with the extension from the list, not as on the disk: tool.exe is found as
  // "tool.EXE", since Windows compares file names without regard to case. In the "first folder
  // wins" row .BAT is listed first and the other folder has tool.bat, yet bin's tool.exe is
  // returned, because all extensions are tried in one folder before the next.
  const struct {
    std::string path, pathext, name;
    std::optional<std::string> want;
  } cases[] = {
      {bin, "", "tool", bin + "\\tool.EXE"},               // the default PATHEXT, spelt as listed
      {bin, ".COM;.EXE", "tool", bin + "\\tool.EXE"},
      {bin, ".BAT", "tool", std::nullopt},
      {bin, "", "tool.exe", bin + "\\tool.exe"},           // an extension given is used as is
      {bin, "", "script", bin + "\\script.CMD"},
      {bin, "", "noext", std::nullopt},                    // PATHEXT applies to names without one
      {bin, "", "folder", std::nullopt},                   // a folder is no program
      {"\"" + other + "\";" + bin, ".BAT;.EXE", "tool", other + "\\tool.BAT"},  // quoted entry holding ';'
      {bin + ";\"" + other + "\"", ".BAT;.EXE", "tool", bin + "\\tool.EXE"},    // first folder wins
      {";;" + bin + ";", "", "tool", bin + "\\tool.EXE"},
      {"bin;.", "", "tool", std::nullopt},                 // relative entries are ignored
      {bin, "", "bin\\tool", std::nullopt},                // a path is no program name
      {bin, "", "..", std::nullopt},
      {"", "", "tool", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::map<std::string, std::string, std::less<>> env{{"PATH", c.path}, {"PATHEXT", c.pathext}};
    auto lookup = [&](std::string_view n) -> std::optional<std::string> {
      auto it = env.find(n);
      // An empty pathext in a row stands for an unset variable, which brings in the default list.
      // An empty PATH is passed on as it is.
      if (it == env.end() || (n == "PATHEXT" && it->second.empty())) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(LookPath(c.name, lookup), c.want) << "PATH=" << c.path << " PATHEXT=" << c.pathext << " " << c.name;
  }
}

TEST(DetectorWindows, ChecksAgainstTheEnvironment) {
  TestDir dir;
  // Creating the file x also creates .gradle, the folder the checks look for.
  touch(dir.path() / "home" / ".gradle" / "x");
  touch(dir.path() / "home" / "notes.txt");
  touch(dir.path() / "bin" / "tool.exe");
  const std::string home = dir.str("home");
  SetEnvironmentVariableW(L"USERPROFILE", (dir.path() / "home").c_str());
  // One row below asks for this variable in lower case, which works because Windows ignores case
  // in variable names.
  SetEnvironmentVariableW(L"TH_DETECTOR_HOME", (dir.path() / "home").c_str());
  // Replacing PATH and fixing PATHEXT keeps the "which" rows independent of the machine's programs
  // and settings.
  SetEnvironmentVariableW(L"PATH", (dir.path() / "bin").c_str());
  SetEnvironmentVariableW(L"PATHEXT", L".COM;.EXE");
  const struct {
    Detection check;
    bool want;
  } cases[] = {
      {{"path_exists", home + "\\.gradle", ""}, true},
      {{"path_exists", "%th_detector_home%\\notes.txt", ""}, true},
      {{"path_exists", "%TH_DETECTOR_UNSET%\\.gradle", ""}, false},
      {{"path_exists", "~/.gradle", ""}, true},
      {{"path_exists", home + "\\missing", ""}, false},
      {{"program_exists", "%TH_DETECTOR_HOME%\\.gradle", ""}, true},
      {{"which", "", "tool"}, true},
      {{"which", "", "missing"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CheckDetection(c.check), c.want) << c.check.Type << " " << c.check.Path << " " << c.check.Value;
}

}  // namespace
}  // namespace tidyhawk::detector
