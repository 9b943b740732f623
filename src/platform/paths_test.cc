/*
 * Checks path expansion and the choice of the configuration folder for both path styles on
 * whatever system runs the tests, since the style and the variables are passed in. Each test
 * builds small maps of variables, lookupIn turns a map into the lookup that ExpandPath or
 * ConfigDir calls, and the outcome is compared with a path or an error text. Whole messages are
 * compared, so a change of wording in the library has to be made in these tables too.
 */
#include "platform/paths.h"

#include <cstdlib>
#include <map>
#include <span>

#include <gtest/gtest.h>

namespace tidyhawk::platform {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

// The lookup keeps a reference to the map, so `vars` must outlive it; a temporary map would leave
// it dangling. A missing name gives nullopt and an empty value gives an empty string, and the
// tables need that difference to tell "is not set" from "is empty".
EnvLookup lookupIn(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    // The transparent comparer of Vars lets find take the string_view without building a string.
    // Names match by exact letter case here, in the Windows style too.
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct ExpandCase {
  const char* in;
  const char* want;  // the path, or the error's message
};

// Runs a table of cases: each gives its path or fails with its message.
void expectExpansions(PathStyle style, const Vars& env, std::span<const ExpandCase> ok,
                      std::span<const ExpandCase> refused) {
  for (const auto& c : ok) {
    auto got = ExpandPath(c.in, style, lookupIn(env));
    // A result of the wrong kind ends the whole table, because there is no value to compare; a
    // wrong text fails only its own case and the loop goes on.
    ASSERT_TRUE(got.has_value()) << "ExpandPath(\"" << c.in << "\"): " << got.error().message();
    EXPECT_EQ(*got, c.want) << "ExpandPath(\"" << c.in << "\")";
  }
  for (const auto& c : refused) {
    auto got = ExpandPath(c.in, style, lookupIn(env));
    // The streamed *got is evaluated only when the assertion fails, which is just when a value
    // exists.
    ASSERT_FALSE(got.has_value()) << "ExpandPath(\"" << c.in << "\") gave " << *got;
    EXPECT_EQ(got.error().message(), c.want) << "ExpandPath(\"" << c.in << "\")";
  }
}

TEST(ExpandPathTest, Windows) {
  // LOOP and OTHER hold percent signs to show that inserted text is not scanned again. HOMEPATH
  // and REL are not absolute by themselves, but HOMEDRIVE followed by HOMEPATH is.
  const Vars env = {
      {"USERPROFILE", "C:\\Users\\someone"},
      {"LOCALAPPDATA", "C:\\Users\\someone\\AppData\\Local"},
      {"HOMEDRIVE", "C:"},
      {"HOMEPATH", "\\Users\\someone"},
      {"TEMP", "C:\\Users\\someone\\AppData\\Local\\Temp"},
      {"SYSTEMDRIVE", "C:"},
      {"LOOP", "%LOOP%"},
      {"OTHER", "%TEMP%\\y"},
      {"EMPTY", ""},
      {"SERVER", "\\\\server\\share"},
      {"REL", "AppData\\Roaming"},
  };
  // What follows "~/" is cleaned and joined with backslashes: in a//b/./c/../d the empty part and
  // the dot go, c and .. cancel out, and a\b\d is left. A path without "~/" keeps its dots and
  // slashes as written. A percent sign without a partner stays literal, while "%%" encloses an
  // empty name and vanishes.
  const ExpandCase ok[] = {
      {"~/.gradle", "C:\\Users\\someone\\.gradle"},
      {"~/.config/google-chrome", "C:\\Users\\someone\\.config\\google-chrome"},
      {"~/a//b/./c/../d", "C:\\Users\\someone\\a\\b\\d"},
      {"~/", "C:\\Users\\someone"},
      {"~/%EMPTY%x", "C:\\Users\\someone\\x"},
      {"~/%REL%", "C:\\Users\\someone\\AppData\\Roaming"},
      {"%LOCALAPPDATA%\\Google\\Chrome", "C:\\Users\\someone\\AppData\\Local\\Google\\Chrome"},
      {"%HOMEDRIVE%%HOMEPATH%", "C:\\Users\\someone"},
      {"%TEMP%\\50%\\x", "C:\\Users\\someone\\AppData\\Local\\Temp\\50%\\x"},
      {"%TEMP%\\..\\x", "C:\\Users\\someone\\AppData\\Local\\Temp\\..\\x"},
      {"%TEMP%/./x", "C:\\Users\\someone\\AppData\\Local\\Temp/./x"},
      {"%SYSTEMDRIVE%\\$Recycle.Bin", "C:\\$Recycle.Bin"},
      {"%SERVER%\\x", "\\\\server\\share\\x"},
      {"C:\\%TEMP%x", "C:\\C:\\Users\\someone\\AppData\\Local\\Tempx"},  // inserted, never expanded again
      {"C:\\%LOOP%", "C:\\%LOOP%"},
      {"C:\\%OTHER%", "C:\\%TEMP%\\y"},
      {"C:\\a%%b", "C:\\ab"},
      {"C:\\a%b", "C:\\a%b"},
      {"D:/x", "D:/x"},
  };
  // "cannot use" means that no variable was involved and the input itself is not absolute; "cannot
  // expand" means that a variable was at fault or led to a relative result. An unset variable is
  // refused anywhere in the path. An empty one is refused at the start, as in "%EMPTY%x", but
  // accepted behind "~/" in the table above.
  const ExpandCase refused[] = {
      {"~", "cannot use \"~\": not an absolute path"},
      {"~x/y", "cannot use \"~x/y\": not an absolute path"},
      {"~\\x", "cannot use \"~\\x\": not an absolute path"},
      {"x/~/y", "cannot use \"x/~/y\": not an absolute path"},
      {"50%", "cannot use \"50%\": not an absolute path"},
      {"", "cannot use \"\": not an absolute path"},
      {"$HOME\\x", "cannot use \"$HOME\\x\": not an absolute path"},
      {"\\Windows", "cannot use \"\\Windows\": not an absolute path"},  // the current drive's
      {"C:Windows", "cannot use \"C:Windows\": not an absolute path"},    // that drive's working folder
      {"%UNSET_VAR%\\x", "cannot expand \"%UNSET_VAR%\\x\": UNSET_VAR is not set"},
      {"C:\\%UNSET_VAR%\\x", "cannot expand \"C:\\%UNSET_VAR%\\x\": UNSET_VAR is not set"},
      {"~/%UNSET%x", "cannot expand \"~/%UNSET%x\": UNSET is not set"},
      {"%EMPTY%x", "cannot expand \"%EMPTY%x\": EMPTY is empty"},
      {"%REL%\\discord", "cannot expand \"%REL%\\discord\": the result \"AppData\\Roaming\\discord\" is not an absolute path"},
      {"%HOMEPATH%\\x", "cannot expand \"%HOMEPATH%\\x\": the result \"\\Users\\someone\\x\" is not an absolute path"},
      {"%%", "cannot use \"%%\": not an absolute path"},
      {"%LOOP%", "cannot expand \"%LOOP%\": the result \"%LOOP%\" is not an absolute path"},
  };
  expectExpansions(PathStyle::kWindows, env, ok, refused);
}

TEST(ExpandPathTest, WindowsWithoutUsableProfile) {
  // The input stays the same and only the profile varies: missing, empty, relative, and rooted but
  // without a drive. The last is refused because it depends on the current drive.
  const struct {
    Vars env;
    const char* want;
  } cases[] = {
      {{}, "cannot expand \"~/.gradle\": USERPROFILE is not set"},
      {{{"USERPROFILE", ""}}, "cannot expand \"~/.gradle\": USERPROFILE is empty"},
      {{{"USERPROFILE", "Users\\x"}}, "cannot expand \"~/.gradle\": USERPROFILE is not an absolute path (\"Users\\x\")"},
      {{{"USERPROFILE", "\\Users\\x"}}, "cannot expand \"~/.gradle\": USERPROFILE is not an absolute path (\"\\Users\\x\")"},
      // HOME means nothing in the Windows style.
      {{{"HOME", "C:\\Users\\x"}}, "cannot expand \"~/.gradle\": USERPROFILE is not set"},
  };
  for (const auto& c : cases) {
    auto got = ExpandPath("~/.gradle", PathStyle::kWindows, lookupIn(c.env));
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ExpandPathTest, Posix) {
  // USERPROFILE is set as well, so that reading the wrong variable in this style would show up as
  // a wrong path.
  const Vars env = {
      {"HOME", "/home/someone"},
      {"USERPROFILE", "C:\\Users\\other"},
      {"XDG_CACHE_HOME", "/home/someone/.cache"},
      {"REL", "cache"},
  };
  // Cleaning behind "~/" also drops the trailing slash: in a//b/./../c/ the b and .. cancel out
  // and a/c is left. The .. behind %XDG_CACHE_HOME% stays, since that path does not start with
  // "~/".
  const ExpandCase ok[] = {
      {"~/.gradle", "/home/someone/.gradle"},
      {"~/.config/google-chrome", "/home/someone/.config/google-chrome"},
      {"~/a//b/./../c/", "/home/someone/a/c"},
      {"~/", "/home/someone"},
      {"%XDG_CACHE_HOME%/thumbnails", "/home/someone/.cache/thumbnails"},
      {"%XDG_CACHE_HOME%/../x", "/home/someone/.cache/../x"},
      {"/var/tmp/50%", "/var/tmp/50%"},
      {"/tmp", "/tmp"},
  };
  // Only a leading "~/" stands for the home folder: "~someone/x" is not looked up as another
  // user's home, and a "~" further in is an ordinary name.
  const ExpandCase refused[] = {
      {"~", "cannot use \"~\": not an absolute path"},
      {"~x", "cannot use \"~x\": not an absolute path"},
      {"~someone/x", "cannot use \"~someone/x\": not an absolute path"},
      {"./~/.local/share/Trash", "cannot use \"./~/.local/share/Trash\": not an absolute path"},
      {"C:\\x", "cannot use \"C:\\x\": not an absolute path"},
      // Names are case-sensitive here.
      {"%xdg_cache_home%/thumbnails", "cannot expand \"%xdg_cache_home%/thumbnails\": xdg_cache_home is not set"},
      {"%REL%/thumbnails", "cannot expand \"%REL%/thumbnails\": the result \"cache/thumbnails\" is not an absolute path"},
  };
  expectExpansions(PathStyle::kPosix, env, ok, refused);
}

TEST(ExpandPathTest, PosixWithoutUsableHome) {
  // Under cron or a service HOME may be missing: "~/" must never stay literal
  // and name a folder below the working folder.
  const struct {
    Vars env;
    const char* want;
  } cases[] = {
      {{}, "cannot expand \"~/.local/share/Trash/files\": HOME is not set"},
      {{{"HOME", ""}}, "cannot expand \"~/.local/share/Trash/files\": HOME is empty"},
      {{{"HOME", "home/x"}}, "cannot expand \"~/.local/share/Trash/files\": HOME is not an absolute path (\"home/x\")"},
      {{{"HOME", "."}}, "cannot expand \"~/.local/share/Trash/files\": HOME is not an absolute path (\".\")"},
      {{{"USERPROFILE", "/home/x"}}, "cannot expand \"~/.local/share/Trash/files\": HOME is not set"},
  };
  for (const auto& c : cases) {
    // c.env belongs to the table, so the reference held by the lookup stays valid through the
    // call.
    auto got = ExpandPath("~/.local/share/Trash/files", PathStyle::kPosix, lookupIn(c.env));
    ASSERT_FALSE(got.has_value()) << *got;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(ConfigDirTest, Windows) {
  // The first two rows differ only in a trailing backslash and must give the same folder, with one
  // separator before the program's name.
  const struct {
    Vars env;
    const char* want;  // the folder, or the error's message
    bool ok;
  } cases[] = {
      {{{"APPDATA", "C:\\Users\\someone\\AppData\\Roaming"}}, "C:\\Users\\someone\\AppData\\Roaming\\tidyhawk", true},
      {{{"APPDATA", "C:\\Users\\someone\\AppData\\Roaming\\"}}, "C:\\Users\\someone\\AppData\\Roaming\\tidyhawk", true},
      {{{"APPDATA", ""}}, "cannot find the configuration folder: APPDATA is empty", false},
      {{}, "cannot find the configuration folder: APPDATA is not set", false},
      {{{"APPDATA", "Roaming"}}, "cannot find the configuration folder: APPDATA is not an absolute path (\"Roaming\")", false},
      {{{"APPDATA", "\\Roaming"}}, "cannot find the configuration folder: APPDATA is not an absolute path (\"\\Roaming\")", false},
      // Only APPDATA counts on Windows.
      {{{"XDG_CONFIG_HOME", "C:\\x"}, {"HOME", "C:\\y"}}, "cannot find the configuration folder: APPDATA is not set", false},
  };
  for (const auto& c : cases) {
    auto got = ConfigDir(PathStyle::kWindows, lookupIn(c.env));
    // The kind of outcome is asserted first, so the comparison after it reads the value or the
    // error, whichever is really there.
    ASSERT_EQ(got.has_value(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
  }
}

TEST(ConfigDirTest, Posix) {
  // An absolute XDG_CONFIG_HOME wins, even without HOME; otherwise the folder is .config below
  // HOME. When HOME fails too, a relative XDG_CONFIG_HOME is mentioned in the message, but an
  // empty one is treated as if it were unset.
  const struct {
    Vars env;
    const char* want;  // the folder, or the error's message
    bool ok;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/home/someone/.cfg"}, {"HOME", "/home/someone"}}, "/home/someone/.cfg/tidyhawk", true},
      {{{"XDG_CONFIG_HOME", "/home/someone/.cfg/"}}, "/home/someone/.cfg/tidyhawk", true},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk", true},
      {{{"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk", true},
      // A relative XDG_CONFIG_HOME is not valid and is passed over.
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk", true},
      {{{"APPDATA", "/x"}}, "cannot find the configuration folder: HOME is not set", false},
      {{}, "cannot find the configuration folder: HOME is not set", false},
      {{{"HOME", ""}}, "cannot find the configuration folder: HOME is empty", false},
      {{{"HOME", "someone"}}, "cannot find the configuration folder: HOME is not an absolute path (\"someone\")", false},
      {{{"XDG_CONFIG_HOME", "rel"}},
       "cannot find the configuration folder: HOME is not set, and XDG_CONFIG_HOME is not an absolute path (\"rel\")",
       false},
      {{{"XDG_CONFIG_HOME", ""}}, "cannot find the configuration folder: HOME is not set", false},
  };
  for (const auto& c : cases) {
    auto got = ConfigDir(PathStyle::kPosix, lookupIn(c.env));
    ASSERT_EQ(got.has_value(), c.ok) << c.want;
    EXPECT_EQ(c.ok ? *got : got.error().message(), c.want);
  }
}

}  // namespace
}  // namespace tidyhawk::platform
