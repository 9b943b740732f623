#include "platform/paths.h"

#include <cstdlib>
#include <map>

#include <gtest/gtest.h>

namespace tidyhawk::platform {
namespace {

using Vars = std::map<std::string, std::string, std::less<>>;

EnvLookup lookupIn(const Vars& vars) {
  return [&vars](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

struct ExpandCase {
  const char* in;
  const char* want;
};

TEST(ExpandPathTest, Windows) {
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
  };
  const ExpandCase cases[] = {
      {"~/.gradle", "C:\\Users\\someone\\.gradle"},
      {"~/.config/google-chrome", "C:\\Users\\someone\\.config\\google-chrome"},
      {"~/a//b/./c/../d", "C:\\Users\\someone\\a\\b\\d"},
      {"~/", "C:\\Users\\someone"},
      {"~", "~"},
      {"~x/y", "~x/y"},
      {"~\\x", "~\\x"},
      {"x/~/y", "x/~/y"},
      {"%LOCALAPPDATA%\\Google\\Chrome", "C:\\Users\\someone\\AppData\\Local\\Google\\Chrome"},
      {"%UNSET_VAR%\\x", "\\x"},
      {"%HOMEDRIVE%%HOMEPATH%", "C:\\Users\\someone"},
      {"50%", "50%"},
      {"50% off", "50% off"},
      {"%TEMP%\\50%\\x", "C:\\Users\\someone\\AppData\\Local\\Temp\\50%\\x"},
      {"a%b", "a%b"},
      {"%%", ""},
      {"%%x", "x"},
      {"%", "%"},
      {"%LOOP%", "%LOOP%"},
      {"%OTHER%", "%TEMP%\\y"},
      {"%EMPTY%x", "x"},
      {"%TEMP%\\..\\x", "C:\\Users\\someone\\AppData\\Local\\Temp\\..\\x"},
      {"%TEMP%/./x", "C:\\Users\\someone\\AppData\\Local\\Temp/./x"},
      {"%SYSTEMDRIVE%\\$Recycle.Bin", "C:\\$Recycle.Bin"},
      {"$HOME\\x", "$HOME\\x"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandPath(c.in, PathStyle::kWindows, lookupIn(env)), c.want) << "ExpandPath(\"" << c.in << "\")";
}

TEST(ExpandPathTest, WindowsWithoutProfile) {
  for (const Vars& env : {Vars{}, Vars{{"USERPROFILE", ""}}}) {
    EXPECT_EQ(ExpandPath("~/.gradle", PathStyle::kWindows, lookupIn(env)), "~/.gradle");
    // The tilde form stays as written, then its variables are expanded.
    EXPECT_EQ(ExpandPath("~/%UNSET%x", PathStyle::kWindows, lookupIn(env)), "~/x");
  }
}

TEST(ExpandPathTest, Posix) {
  const Vars env = {
      {"HOME", "/home/someone"},
      {"USERPROFILE", "C:\\Users\\other"},
      {"XDG_CACHE_HOME", "/home/someone/.cache"},
  };
  const ExpandCase cases[] = {
      {"~/.gradle", "/home/someone/.gradle"},
      {"~/.config/google-chrome", "/home/someone/.config/google-chrome"},
      {"~/a//b/./../c/", "/home/someone/a/c"},
      {"~/", "/home/someone"},
      {"~", "~"},
      {"~x", "~x"},
      {"~someone/x", "~someone/x"},
      {"%XDG_CACHE_HOME%/thumbnails", "/home/someone/.cache/thumbnails"},
      {"%xdg_cache_home%/thumbnails", "/thumbnails"},  // names are case-sensitive here
      {"%XDG_CACHE_HOME%/../x", "/home/someone/.cache/../x"},
      {"/var/tmp/50%", "/var/tmp/50%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandPath(c.in, PathStyle::kPosix, lookupIn(env)), c.want) << "ExpandPath(\"" << c.in << "\")";
  EXPECT_EQ(ExpandPath("~/.gradle", PathStyle::kPosix, lookupIn(Vars{{"HOME", ""}})), "~/.gradle");
  EXPECT_EQ(ExpandPath("~/.gradle", PathStyle::kPosix, lookupIn(Vars{})), "~/.gradle");
}

TEST(ConfigDirTest, Windows) {
  const struct {
    Vars env;
    const char* want;
  } cases[] = {
      {{{"APPDATA", "C:\\Users\\someone\\AppData\\Roaming"}}, "C:\\Users\\someone\\AppData\\Roaming\\tidyhawk"},
      {{{"APPDATA", "C:\\Users\\someone\\AppData\\Roaming\\"}}, "C:\\Users\\someone\\AppData\\Roaming\\tidyhawk"},
      {{{"APPDATA", ""}}, "tidyhawk"},
      {{}, "tidyhawk"},
      // Only APPDATA counts on Windows.
      {{{"XDG_CONFIG_HOME", "C:\\x"}, {"HOME", "C:\\y"}}, "tidyhawk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigDir(PathStyle::kWindows, lookupIn(c.env)), c.want);
}

TEST(ConfigDirTest, Posix) {
  const struct {
    Vars env;
    const char* want;
  } cases[] = {
      {{{"XDG_CONFIG_HOME", "/home/someone/.cfg"}, {"HOME", "/home/someone"}}, "/home/someone/.cfg/tidyhawk"},
      {{{"XDG_CONFIG_HOME", "/home/someone/.cfg/"}}, "/home/someone/.cfg/tidyhawk"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk"},
      {{{"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk"},
      // A relative XDG_CONFIG_HOME is not valid and is passed over.
      {{{"XDG_CONFIG_HOME", "rel"}, {"HOME", "/home/someone"}}, "/home/someone/.config/tidyhawk"},
      {{{"APPDATA", "/x"}}, "tidyhawk"},
      {{}, "tidyhawk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigDir(PathStyle::kPosix, lookupIn(c.env)), c.want);
}

}  // namespace
}  // namespace tidyhawk::platform
