/*
 * Checks how the user's settings travel between config.json and UserConfig, through Store for the
 * file and through FromJson and ToJson for the object. The fixture gives each of its tests a
 * temporary folder and a path inside it where nothing exists yet, so a test writes the file itself
 * or lets Save create it. The tests hold Load to giving the defaults together with an error when
 * the file cannot be used, and Save to replacing the file whole or leaving the old one as it was.
 * The POSIX-only tests bring about failures in a child process, so that its limits and user never
 * reach the tests that follow.
 */
#include "config/config.h"

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "testsupport/env.h"
#include "testsupport/temp_dir.h"

namespace tidyhawk::config {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps Windows from changing line ends, so the result can be compared with the exact
// bytes written. A file that cannot be opened reads as an empty string.
std::string readText(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is a temporary, closed at the end of the statement, so the bytes are written out
// before the caller goes on to Load. An existing file is cut to nothing first.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class ConfigTest : public ::testing::Test {
 protected:
  // Only the path of config.json is put together here. Neither the file nor its tidyhawk folder is
  // made, which the tests for a missing file and for folder creation depend on.
  void SetUp() override {
    dir_.emplace("th-config");
    root_ = dir_->path();
    file_ = root_ / "tidyhawk" / "config.json";
  }
  // Locked folders are opened again before the removal.
  void TearDown() override { dir_.reset(); }
  void writeConfig(const std::string& text) {
    fs::create_directories(file_.parent_path());
    writeText(file_, text);
  }
  // Entries of the configuration folder other than config.json.
  std::vector<std::string> strayFiles() const {
    // The iterator throws when the folder does not exist, so call this only once a write or a Save
    // has created it.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(file_.parent_path()))
      if (e.path().filename() != "config.json") out.push_back(e.path().filename().string());
    return out;
  }

  // Held as an optional so that the folder can be made in SetUp and removed in TearDown, not along
  // with the fixture object.
  std::optional<testsupport::TempDir> dir_;
  fs::path root_, file_;
};

const UserConfig kDefaults{{}, false, 30, 0};

TEST_F(ConfigTest, MissingFileGivesDefaultsAndCreatesNothing) {
  Store store(file_.string());
  auto loaded = store.Load();
  EXPECT_FALSE(loaded.Err);
  EXPECT_EQ(loaded.Config, kDefaults);
  // Reading must leave no trace: not even the folder may appear because of a Load.
  EXPECT_FALSE(fs::exists(file_.parent_path()));
  EXPECT_EQ(DumpJson(ToJson(loaded.Config)),
            R"({"disabled_rules":[],"skip_confirm":false,"log_retention_days":30,"max_scan_parallel":0})");
}

TEST_F(ConfigTest, LoadsValuesWithDefaultsAndBounds) {
  // Numbers out of range are brought back to the default, not refused: -5 and 0 days become 30,
  // and -1 for the scan becomes 0. There is no upper bound, so INT64_MAX stays. Of a key given
  // twice the last value counts, unknown keys are passed over, and a leading byte order mark is
  // accepted.
  const struct {
    const char* text;
    UserConfig want;
  } cases[] = {
      {R"({"skip_confirm": true})", {{}, true, 30, 0}},
      {R"({"log_retention_days": -5})", {{}, false, 30, 0}},
      {R"({"log_retention_days": 0})", {{}, false, 30, 0}},
      {R"({"log_retention_days": 7})", {{}, false, 7, 0}},
      {R"({"max_scan_parallel": -1})", {{}, false, 30, 0}},
      {R"({"max_scan_parallel": 64})", {{}, false, 30, 64}},
      {R"({"max_scan_parallel": 9223372036854775807})", {{}, false, 30, INT64_MAX}},
      {R"({"log_retention_days": -9223372036854775808})", {{}, false, 30, 0}},
      {R"({"disabled_rules": null})", {{}, false, 30, 0}},
      {R"({"disabled_rules": ["a", "a", "no_such_rule"]})", {{"a", "a", "no_such_rule"}, false, 30, 0}},
      {R"({"skip_confirm": null, "log_retention_days": null})", {{}, false, 30, 0}},
      {R"({"theme": "dark", "skip_confirm": true, "nested": {"x": [1, 2]}})", {{}, true, 30, 0}},
      {R"({"skip_confirm": true, "skip_confirm": false})", {{}, false, 30, 0}},
      {"{}", kDefaults},
      {"null", kDefaults},
      {"\xEF\xBB\xBF{\"skip_confirm\": true}", {{}, true, 30, 0}},
      {"{\"disabled_rules\": [\"\xC8\x99terge\"]}\n", {{"\xC8\x99terge"}, false, 30, 0}},
  };
  Store store(file_.string());
  for (const auto& c : cases) {
    writeConfig(c.text);
    auto loaded = store.Load();
    // The streamed part runs only when the check fails, that is when Err is set, so reading its
    // message here never touches an empty Err.
    EXPECT_FALSE(loaded.Err) << c.text << ": " << loaded.Err->message();
    EXPECT_EQ(loaded.Config, c.want) << c.text;
  }
}

TEST_F(ConfigTest, CorruptFileGivesDefaultsAndErrorAndStaysOnDisk) {
  // 30.0 and 1e3 are whole numbers but not written as integers, so they are refused.
  // 9223372036854775808 is one more than INT64_MAX and must be an error, not wrap round to a
  // negative number that would then quietly become the default.
  const char* cases[] = {
      "",
      "not json",
      "{\"skip_confirm\": true",
      R"({"skip_confirm": true} trailing)",
      R"({"log_retention_days": "30"})",
      R"({"log_retention_days": 1.5})",
      R"({"log_retention_days": 30.0})",
      R"({"log_retention_days": 1e3})",
      R"({"max_scan_parallel": 9223372036854775808})",
      R"({"max_scan_parallel": 100000000000000000000000})",
      R"({"skip_confirm": "yes"})",
      R"({"skip_confirm": 1})",
      R"({"disabled_rules": "chrome_history"})",
      R"({"disabled_rules": [1]})",
      R"({"disabled_rules": {"a": 1}})",
      R"(["skip_confirm"])",
      "true",
      "{\"disabled_rules\": [\"\xFF\"]}",
      // A good value before the fault is discarded with the rest.
      R"({"skip_confirm": true, "log_retention_days": false})",
  };
  Store store(file_.string());
  for (const char* text : cases) {
    writeConfig(text);
    auto loaded = store.Load();
    ASSERT_TRUE(loaded.Err) << text;
    EXPECT_FALSE(loaded.Err->message().empty());
    EXPECT_EQ(loaded.Config, kDefaults) << text;
    // The user may still want to mend the file by hand, so a failed Load must leave its bytes
    // alone.
    EXPECT_EQ(readText(file_), text);
  }
}

TEST_F(ConfigTest, ParseErrorNamesTheCause) {
  writeConfig("not json");
  auto loaded = Store(file_.string()).Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_NE(loaded.Err->message().find("parse error"), std::string::npos) << loaded.Err->message();
  // The JSON library starts its messages with a tag in brackets, which has to be cut off before
  // the user sees the text.
  EXPECT_EQ(loaded.Err->message().find("[json.exception"), std::string::npos) << loaded.Err->message();

  writeConfig(R"({"log_retention_days": "30"})");
  loaded = Store(file_.string()).Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_NE(loaded.Err->message().find("log_retention_days"), std::string::npos) << loaded.Err->message();
}

TEST_F(ConfigTest, UnreadableFileGivesDefaultsAndError) {
  // The path is a folder.
  fs::create_directories(file_);
  auto loaded = Store(file_.string()).Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(loaded.Config, kDefaults);
  // rfind with position 0 can only match at the start, so this asks whether the message begins
  // with the prefix.
  EXPECT_EQ(loaded.Err->message().rfind("read configuration: ", 0), 0u) << loaded.Err->message();
}

TEST_F(ConfigTest, SaveCreatesFolderAndWritesNormalisedFile) {
  Store store(file_.string());
  // The 0 days given here come out as 30 in the file: Save normalises what it writes, so the file
  // never holds the value that was out of range.
  ASSERT_TRUE(store.Save({{"chrome_history"}, false, 0, 0}));
  EXPECT_EQ(readText(file_),
            "{\n"
            "  \"disabled_rules\": [\n"
            "    \"chrome_history\"\n"
            "  ],\n"
            "  \"skip_confirm\": false,\n"
            "  \"log_retention_days\": 30,\n"
            "  \"max_scan_parallel\": 0\n"
            "}");
#ifndef _WIN32  // file modes: POSIX only
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  // Only bits beyond 0644 count as a failure, so the test passes under a stricter umask: 0600
  // leaves 0, while 0664 would leave 0020.
  EXPECT_EQ(st.st_mode & 0777 & ~0644, 0u);
  ASSERT_EQ(::stat(file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777 & ~0755, 0u);
#endif
  EXPECT_TRUE(strayFiles().empty());

  // The second save goes over an existing file, and its -3 must be written as 0.
  ASSERT_TRUE(store.Save({{}, true, 12, -3}));
  EXPECT_EQ(readText(file_),
            "{\n"
            "  \"disabled_rules\": [],\n"
            "  \"skip_confirm\": true,\n"
            "  \"log_retention_days\": 12,\n"
            "  \"max_scan_parallel\": 0\n"
            "}");
  auto loaded = store.Load();
  EXPECT_FALSE(loaded.Err);
  EXPECT_EQ(loaded.Config, (UserConfig{{}, true, 12, 0}));
}

TEST_F(ConfigTest, SaveDropsUnknownKeysAndWritesNullListAsEmpty) {
  writeConfig(R"({"theme": "dark", "disabled_rules": null, "max_scan_parallel": 4})");
  Store store(file_.string());
  auto loaded = store.Load();
  ASSERT_FALSE(loaded.Err);
  ASSERT_TRUE(store.Save(loaded.Config));
  // The unknown key is already lost in Load, since UserConfig has no place for it, so saving what
  // was loaded removes it from the file.
  const std::string text = readText(file_);
  EXPECT_EQ(text.find("theme"), std::string::npos);
  EXPECT_NE(text.find("\"disabled_rules\": [],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"max_scan_parallel\": 4"), std::string::npos) << text;
}

TEST_F(ConfigTest, SaveReplacesCorruptFile) {
  writeConfig("garbage");
  Store store(file_.string());
  // Save must not depend on the old contents being readable, or a damaged file could never be
  // replaced from the program.
  ASSERT_TRUE(store.Load().Err);
  ASSERT_TRUE(store.Save({{"a"}, true, 1, 2}));
  auto loaded = store.Load();
  EXPECT_FALSE(loaded.Err);
  EXPECT_EQ(loaded.Config, (UserConfig{{"a"}, true, 1, 2}));
}

#ifndef _WIN32
// POSIX only, to the end of this block: a child process that drops
// privileges or lowers its file size limit, file modes, and a configuration
// file that is a symbolic link (wine cannot make links).

// Runs fn in a child process (so it may drop privileges or lower limits
// without touching the test process) and returns its exit status.
int inChild(const std::function<int()>& fn) {
  // The child leaves through _exit, so it does not run the exit handlers or flush the buffers it
  // shares with the test process by copy; otherwise output could appear twice.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child killed by a signal gives 100 plus the signal's number, for example 111 for signal 11,
  // which cannot be taken for the small codes the callbacks return.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST_F(ConfigTest, SaveIntoReadOnlyFolderFailsAndLeavesOldFileIntact) {
  Store store(file_.string());
  ASSERT_TRUE(store.Save({{"keep"}, false, 30, 0}));
  const std::string before = readText(file_);
  const fs::path dir = file_.parent_path();
  // Only the configuration folder may refuse: its parents stay open to all.
  fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
  // Without the write bit no entry can be created or renamed in the folder, though it can still be
  // listed and the old file read.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  int code = inChild([&] {
    // Root ignores folder modes; the save runs as an ordinary user then.
    if (::geteuid() == 0) {
      // The folder and file are handed over while the process is still root, so the child then
      // owns them and is stopped by the mode alone. The group has to change before the user,
      // because after setuid the process no longer has the right to call setgid.
      const uid_t nobody = 65534;
      if (::chown(dir.c_str(), nobody, nobody) != 0 || ::chown(file_.c_str(), nobody, nobody) != 0) return 3;
      if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) return 3;
    }
    auto st = store.Save({{"new"}, true, 5, 5});
    if (st) return 1;
    if (st.error().kind() != ErrorKind::kPermission) return 2;
    if (st.error().message().rfind("save configuration: ", 0) != 0) return 2;
    return 0;
  });
  // The write bit comes back before any check, so the folder can be removed even when a check
  // below fails.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(code, 0) << "1: the save succeeded, 2: wrong error, 3: could not drop privileges";
  EXPECT_EQ(readText(file_), before);
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ConfigTest, WriteFailingMidwayLeavesOldFileIntact) {
  Store store(file_.string());
  ASSERT_TRUE(store.Save({{"keep"}, false, 30, 0}));
  const std::string before = readText(file_);
  UserConfig big;
  // 2000 names take well over 10000 bytes in the file, so the write is sure to run into the 4096
  // byte limit set below.
  for (int i = 0; i < 2000; i++) big.DisabledRules.push_back("rule_" + std::to_string(i));
  int code = inChild([&] {
    // The file size limit makes the write fail part way, for root too.
    ::signal(SIGXFSZ, SIG_IGN);
    // With the signal ignored, a write past the limit returns an error instead of killing the
    // child, so Save gets the chance to clean up after itself.
    struct rlimit lim{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 3;
    auto st = store.Save(big);
    return st ? 1 : 0;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(readText(file_), before);
  EXPECT_TRUE(strayFiles().empty());
  // The limit held only in the child. The same settings save here, which shows that the limit, and
  // not the settings, caused the failure.
  ASSERT_TRUE(store.Save(big));
  EXPECT_EQ(store.Load().Config, big);
}

#endif  // !_WIN32

TEST_F(ConfigTest, SaveOverAFolderFailsAndLeavesNoTemporaryFile) {
  fs::create_directories(file_);
  // A folder with something in it cannot be replaced by a file, and the inner folder shows
  // afterwards that nothing was removed in the attempt.
  fs::create_directories(file_ / "inside");
  auto st = Store(file_.string()).Save({});
  ASSERT_FALSE(st);
  EXPECT_TRUE(fs::is_directory(file_ / "inside"));
  EXPECT_TRUE(strayFiles().empty());
}

TEST_F(ConfigTest, SaveWhereFolderIsAFileFails) {
  fs::create_directories(root_);
  // A plain file stands where the configuration folder should be, so the folder cannot be made;
  // Save has to report that and not remove the file.
  writeText(root_ / "tidyhawk", "a file");
  auto st = Store(file_.string()).Save({});
  ASSERT_FALSE(st);
  EXPECT_EQ(readText(root_ / "tidyhawk"), "a file");
}

#ifndef _WIN32  // file modes and links: POSIX only
TEST_F(ConfigTest, SaveKeepsModeAndWritesThroughLink) {
  Store store(file_.string());
  ASSERT_TRUE(store.Save({}));
  ::chmod(file_.c_str(), 0600);
  ASSERT_TRUE(store.Save({{"x"}, false, 30, 0}));
  struct stat st;
  // 0600 is tighter than the mode of a newly made file may be, so a save that replaces the file
  // without carrying its mode over could open it to other users.
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A configuration file kept elsewhere and linked in stays linked.
  const fs::path real = root_ / "dotfiles" / "config.json";
  fs::create_directories(real.parent_path());
  writeText(real, "{}");
  // The file from the saves above gives up its place to the link, since a link cannot be made over
  // an existing name.
  fs::remove(file_);
  fs::create_symlink(real, file_);
  ASSERT_TRUE(store.Save({{"linked"}, false, 30, 0}));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_NE(readText(real).find("linked"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(real.parent_path()) == false);
  // One entry means that only config.json is there: no temporary file is left beside the file the
  // link leads to, a folder that strayFiles does not look into.
  EXPECT_EQ(std::distance(fs::directory_iterator(real.parent_path()), fs::directory_iterator{}), 1);
}
#endif

TEST_F(ConfigTest, EveryPrefixOfARealFileLoadsOrFails) {
  Store store(file_.string());
  ASSERT_TRUE(store.Save({{"chrome_history", "firefox_cache", "\xC8\x99"}, true, 14, 3}));
  const std::string full = readText(file_);
  // The saved text ends in the closing brace with no newline after it, so each shorter prefix is
  // an unclosed object and must fail. The cuts also fall between the two bytes of the last rule
  // name, which leaves broken UTF-8. The range includes the full length, the one that must load.
  for (size_t n = 0; n <= full.size(); n++) {
    writeText(file_, full.substr(0, n));
    auto loaded = store.Load();
    if (loaded.Err) {
      EXPECT_EQ(loaded.Config, kDefaults) << "length " << n;
    } else {
      EXPECT_EQ(n, full.size()) << "a cut file loaded: " << full.substr(0, n);
    }
  }
  // The last round wrote the full text back, so the file can be loaded once more and compared
  // field by field.
  EXPECT_EQ(store.Load().Config, (UserConfig{{"chrome_history", "firefox_cache", "\xC8\x99"}, true, 14, 3}));
}

TEST(UserConfigTest, NormaliseReturnsACopy) {
  const UserConfig c{{"a", "a"}, true, -1, -7};
  EXPECT_EQ(c.Normalise(), (UserConfig{{"a", "a"}, true, 30, 0}));
  // The values out of range are still in c, so a caller has to use the result; calling Normalise
  // for its effect does nothing.
  EXPECT_EQ(c.LogRetentionDays, -1);
  EXPECT_EQ(c.MaxScanParallel, -7);
}

TEST(UserConfigTest, JsonRoundTrip) {
  const UserConfig c{{"x", "y"}, true, 9, 2};
  auto back = FromJson(ToJson(c));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, c);
  // Keys the page leaves out keep the base values.
  auto partial = FromJson(Json::parse(R"({"skip_confirm": true})"), c);
  // The second argument is the base: skip_confirm comes from the object, while the rules, the 9
  // days and the 2 scans come from c. In the call above, without a base, the defaults take that
  // place.
  ASSERT_TRUE(partial);
  EXPECT_EQ(*partial, (UserConfig{{"x", "y"}, true, 9, 2}));
}

// Days to free trashed items after: "never" or whole days 0..36500, written
// only when not the default, read back as written; anything else is refused
// naming the key.
TEST(UserConfigTest, FreeTrashedAfterDays) {
  // An empty days stands for "never" in the good cases and means nothing in the refused ones, so
  // ok has to be looked at first. null and a missing key both give the default of 7.
  struct Case {
    const char* json;
    std::optional<int64_t> days;  // nullopt with ok: never
    bool ok;
  } cases[] = {
      {R"({"free_trashed_after_days": "never"})", std::nullopt, true},
      {R"({"free_trashed_after_days": 0})", 0, true},
      {R"({"free_trashed_after_days": 36500})", 36500, true},
      {R"({"free_trashed_after_days": null})", 7, true},
      {R"({})", 7, true},
      {R"({"free_trashed_after_days": 36501})", {}, false},
      {R"({"free_trashed_after_days": -1})", {}, false},
      {R"({"free_trashed_after_days": 1.5})", {}, false},
      {R"({"free_trashed_after_days": "soon"})", {}, false},
      {R"({"free_trashed_after_days": true})", {}, false},
  };
  for (const auto& c : cases) {
    auto got = FromJson(Json::parse(c.json));
    ASSERT_EQ(got.has_value(), c.ok) << c.json;
    if (!c.ok) {
      EXPECT_NE(got.error().message().find("free_trashed_after_days"), std::string::npos) << got.error().message();
      // A refused value leaves got without a result, so the checks below must not be reached.
      continue;
    }
    EXPECT_EQ(got->FreeTrashedAfterDays, c.days) << c.json;
    const Json back = ToJson(*got);
    // The key is left out at the default of 7, but "never" is written, since an empty optional
    // differs from 7. Were it left out, reading the file back would turn "never" into 7 days.
    EXPECT_EQ(back.contains("free_trashed_after_days"), c.days != std::optional<int64_t>(7)) << c.json;
    EXPECT_EQ(FromJson(back).value(), *got) << c.json;
  }
  EXPECT_EQ(ParseFreeTrashedAfterDays("never").value(), std::nullopt);
  EXPECT_EQ(ParseFreeTrashedAfterDays("30").value(), 30);
  // The whole text has to be a number in range: "7days" may not pass as 7, and 9999999999 fits in
  // 64 bits but is above 36500.
  for (const char* bad : {"", "-1", "36501", "7days", "1e3", "9999999999"})
    EXPECT_FALSE(ParseFreeTrashedAfterDays(bad)) << bad;
  EXPECT_EQ(FreeTrashedAfterDaysText(std::nullopt), "never");
}

using testsupport::ScopedEnv;

TEST_F(ConfigTest, DefaultStoreLivesInConfigFolder) {
  // The configuration folder's parent: APPDATA on Windows.
#ifdef _WIN32
  ScopedEnv xdg("APPDATA", root_.string());
#else
  ScopedEnv xdg("XDG_CONFIG_HOME", root_.string());
#endif
  // The path is taken from the environment, so the variable has to be set before the store is
  // made.
  Store store;
  EXPECT_EQ(store.path(), (root_ / "tidyhawk" / "config.json").string());
  ASSERT_TRUE(store.Save({}));
  EXPECT_TRUE(fs::is_regular_file(file_));
}

TEST_F(ConfigTest, DefaultStoreWithoutConfigFolderReadsAndWritesNothing) {
  // As under a service with no HOME: nothing may land below the working folder.
#ifdef _WIN32
  ScopedEnv appdata("APPDATA", nullptr);
  const std::string why = "cannot find the configuration folder: APPDATA is not set";
#else
  ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
  // Both variables have to go, because with XDG_CONFIG_HOME alone unset the folder would be looked
  // for under HOME.
  ScopedEnv home("HOME", nullptr);
  const std::string why = "cannot find the configuration folder: HOME is not set";
#endif
  const fs::path cwd = fs::current_path();
  // Working from the empty temporary folder makes a mistaken relative path visible: a file written
  // to it would turn up under root_, where the last checks look.
  fs::current_path(root_);
  Store store;
  EXPECT_EQ(store.path(), "");
  auto loaded = store.Load();
  ASSERT_TRUE(loaded.Err);
  EXPECT_EQ(loaded.Err->message(), why);
  EXPECT_EQ(loaded.Config, UserConfig{});
  auto saved = store.Save({});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message(), "save configuration: " + why);
  EXPECT_FALSE(fs::exists(root_ / "tidyhawk"));
  EXPECT_FALSE(fs::exists(root_ / "config.json"));
  // The working folder belongs to the whole process, so it is put back for later tests and before
  // root_ is removed.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace tidyhawk::config
