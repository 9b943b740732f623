/*
 * Drives a Logger against real folders and reads the results back as JSON. A test starts a
 * Session, reports removals, failures or skips through it, closes it, then loads the file with
 * ReadFile, splits it with Lines and checks each parsed object with Keys. The order matters
 * because lines are buffered until Close; only a "trashing" line can be read back at once. The
 * listing and pruning tests lay down files by hand instead, and the plain TEST cases check
 * escaping, timestamps and session names without any folder.
 */
#include "cleaner/logger.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cleaner/history.h"
#include "cleaner/records.h"
#include "cleaner/testenv.h"
#include "testsupport/env.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace tidyhawk::cleaner {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Whether `text` has the given shape: "9" stands for any decimal digit,
// everything else for itself. (GoogleTest's regular expressions on Windows
// have no character classes.)
MATCHER_P(Shaped, shape, std::string("has the shape ") + shape) {
  // The sizes are compared first, so one index is valid in both strings during the loop. "2025-03"
  // matches "9999-99", while "2025-3" fails on length alone. A shape cannot ask for a literal 9,
  // since that character always means any digit.
  const std::string text = arg;
  const std::string want = shape;
  if (text.size() != want.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (want[i] == '9' ? !digit : text[i] != want[i]) return false;
  }
  return true;
}

// Binary mode keeps carriage returns in the text on Windows, which the check for "\r" relies on. A
// file that cannot be opened gives an empty string rather than a failure, so callers check the
// number of lines before they index them or compare the content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the lines without their line feeds: "a\nb\n" gives "a" and "b", and empty text gives no
// lines. A last piece with no line feed is not returned but fails the test, so a line cut short on
// disk is noticed.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  // After the loop, start is one past the last line feed. For "a\nb" that is 2 while the size is
  // 3, so the check fails.
  EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
  return lines;
}

// Gives the keys in iteration order. The ElementsAre checks use this to pin the order in which
// fields are written, so they need Json to keep the order of the parsed text rather than sort it.
std::vector<std::string> Keys(const Json& j) {
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Sets TZ for one scope and restores it.
class ScopedTZ {
 public:
  // The C library keeps its own copy of the zone, so changing the variable has no dependable
  // effect on local times until tzset reads it again.
  explicit ScopedTZ(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedTZ() {
    // The variable must be restored before tzset runs. Left to member destruction, it would come
    // back only after this body, and the C library would keep the test's zone for later tests.
    // This is why env_ is an optional.
    env_.reset();
    tzset();
  }

 private:
  // Held in an optional so the destructor can end it early, ahead of its own tzset call.
  std::optional<testsupport::ScopedEnv> env_;
};

TEST(JsonString, Escapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", R"("")"},
      {"plain/path.tmp", R"("plain/path.tmp")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\ncr\r", R"("tab\tnl\ncr\r")"},
      {std::string("\x01\x1f\b\f", 4), R"("\u0001\u001f\b\f")"},
      {"a&b<c>d", R"("a\u0026b\u003cc\u003ed")"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
      {"cut\xe2\x82", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},      // each stray byte
      {"over\xc0\xaf", "\"over\xef\xbf\xbd\xef\xbf\xbd\""},   // overlong '/'
      {"sur\xed\xa0\x80", "\"sur\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},  // UTF-16 surrogate
      {"big\xf4\x90\x80\x80", "\"big\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want) << "input: " << c.in;
    // Checks the output with the JSON parser too, so an expectation that is itself not valid JSON
    // cannot pass.
    EXPECT_TRUE(Json::accept(out)) << out;
  }
}

TEST(Timestamp, RFC3339WithOffset) {
  const std::time_t t = 1741944615;  // 2025-03-14T09:30:15Z
  struct Case {
    const char* tz;
    std::string timestamp;
    std::string id;
  };
  // POSIX zone strings count hours west of UTC, so their sign is the reverse of the printed
  // offset: "EET-2" gives +02:00. "YYY+10" puts 09:30:15 UTC at 23:30:15 on the day before, which
  // shows that the date in the ID follows local time as well. An offset of zero is printed as "Z".
  const Case cases[] = {
      {"UTC0", "2025-03-14T09:30:15Z", "20250314-093015"},
      {"EET-2", "2025-03-14T11:30:15+02:00", "20250314-113015"},
      {"XXX+5:30", "2025-03-14T04:00:15-05:30", "20250314-040015"},
      {"YYY+10", "2025-03-13T23:30:15-10:00", "20250313-233015"},
  };
  for (const Case& c : cases) {
    ScopedTZ tz(c.tz);
    EXPECT_EQ(FormatLocalTimestamp(t), c.timestamp) << c.tz;
    EXPECT_EQ(FormatSessionID(t), c.id) << c.tz;
  }
}

// Shares a log folder and a Logger among the tests. The Logger is built from dir_, so dir_ must
// stay declared before it.
class LoggerTest : public ::testing::Test {
 protected:
  // Only the parent is made here. The "logs" folder does not exist until a session starts or a
  // test creates it, which SessionsNewestFirst relies on.
  std::string dir_ = testing::MakeTempDir("logger") + "/logs";
  Logger logger_{dir_};

  // Uses EXPECT because ASSERT can only return from a function with no result.
  std::unique_ptr<Session> Start() {
    auto s = logger_.Start();
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return std::move(*s);
  }
  // A session's ID is its file name without the ".jsonl" ending.
  std::string FileOf(const Session& s) { return dir_ + "/" + s.ID() + ".jsonl"; }
};

TEST_F(LoggerTest, WritesLinesInKeyOrderAndLeavesOutZeroFields) {
  // A fixed zone lets the timestamp check below name the offset +02:00 whatever the machine is set
  // to.
  ScopedTZ tz("EET-2");
  auto s = Start();
  EXPECT_THAT(s->ID(), Shaped("99999999-999999"));
  s->Removed(R"(C:\Users\u\AppData\Local\Temp\a.tmp)", 1, 120);
  // A size of 0 must leave the "size" key out, while the rule adds a key of its own at the end.
  s->Removed("/tmp/zero & <size>", 3, 0, "tmp_files");
  s->Failed("/x/y", "remove /x/y: permission denied");
  CleanResult r;
  // The nonzero totals make the "files" and "size" keys appear on the closing line; the other two
  // counts are folded into its "error" text.
  r.FilesRemoved = 4;
  r.BytesFreed = 120;
  r.Errors = 1;
  r.Skipped = 2;
  s->End(r);
  ASSERT_TRUE(s->Close().has_value());

  const std::string text = ReadFile(FileOf(*s));
  EXPECT_THAT(text, Not(HasSubstr("\r")));
  EXPECT_THAT(text, HasSubstr(R"("path":"/tmp/zero \u0026 \u003csize\u003e")"));
  const auto lines = Lines(text);
  // Stops the test here on a wrong count, since j[0] to j[3] are indexed below.
  ASSERT_EQ(lines.size(), 4u);
  std::vector<Json> j;
  for (const auto& l : lines) j.push_back(Json::parse(l));

#ifdef _WIN32
  EXPECT_THAT(Keys(j[0]), ElementsAre("timestamp", "action", "path", "files", "size"));
#else
  // A backslash is part of a POSIX name: the readable "/" form is not its
  // bytes, so they follow.
  EXPECT_THAT(Keys(j[0]), ElementsAre("timestamp", "action", "path", "pathBytes", "files", "size"));
#endif
  EXPECT_EQ(j[0]["action"], "trashed");
  // The readable path is written with forward slashes on every platform, even where the backslash
  // was part of the name.
  EXPECT_EQ(j[0]["path"], "C:/Users/u/AppData/Local/Temp/a.tmp");
  EXPECT_EQ(j[0]["files"], 1);
  EXPECT_EQ(j[0]["size"], 120);
  EXPECT_THAT(j[0]["timestamp"].get<std::string>(),
              Shaped("9999-99-99T99:99:99+02:00"));

  EXPECT_THAT(Keys(j[1]), ElementsAre("timestamp", "action", "path", "files", "rule"));
  EXPECT_EQ(j[1]["rule"], "tmp_files");
  EXPECT_THAT(Keys(j[2]), ElementsAre("timestamp", "action", "path", "error"));
  EXPECT_EQ(j[2]["action"], "error");
  EXPECT_EQ(j[2]["error"], "remove /x/y: permission denied");
  EXPECT_THAT(Keys(j[3]), ElementsAre("timestamp", "action", "files", "size", "error"));
  EXPECT_EQ(j[3]["action"], "session_end");
  EXPECT_EQ(j[3]["error"], "1 errors, 2 skipped");
}

// Both endings share one layout. With nothing removed, "files" and "size" are left out as zero,
// but the "error" summary is still written with its zeros.
TEST_F(LoggerTest, ClosingLines) {
  struct Case {
    bool cancelled;
    std::string action;
  };
  for (const Case& c : {Case{false, "session_end"}, Case{true, "session_cancelled"}}) {
    const std::string dir = testing::MakeTempDir("closing");
    // The Logger is a temporary that is gone after this statement, so the session has to go on
    // working without it.
    auto s = Logger(dir).Start();
    ASSERT_TRUE(s.has_value());
    CleanResult r;
    r.Cancelled = c.cancelled;
    (*s)->End(r);
    ASSERT_TRUE((*s)->Close().has_value());
    const auto lines = Lines(ReadFile(dir + "/" + (*s)->ID() + ".jsonl"));
    ASSERT_EQ(lines.size(), 1u);
    const Json j = Json::parse(lines[0]);
    EXPECT_THAT(Keys(j), ElementsAre("timestamp", "action", "error"));
    EXPECT_EQ(j["action"], c.action);
    EXPECT_EQ(j["error"], "0 errors, 0 skipped");
  }
}

// The byte e9 would open a three-byte sequence, but the "." after it cannot continue one. Only
// that byte is replaced, and ".txt" survives.
TEST_F(LoggerTest, InvalidUtf8IsReplaced) {
  auto s = Start();
  s->Failed("/data/caf\xe9.txt", "bad \xff byte");
  ASSERT_TRUE(s->Close().has_value());
  const Json j = Json::parse(Lines(ReadFile(FileOf(*s)))[0]);
  EXPECT_EQ(j["path"], "/data/caf\xef\xbf\xbd.txt");
  EXPECT_EQ(j["error"], "bad \xef\xbf\xbd byte");
}

// A "trashing" line reaches the file before Trashing returns (with what was
// buffered before it), and a name that is not UTF-8 is kept byte for byte
// beside its readable form.
TEST_F(LoggerTest, TrashingLinesAreWrittenThroughAndKeepNamesExactly) {
  auto s = Start();
  const std::string file = FileOf(*s);
  // This line is still in the buffer when Trashing is called. Finding two lines afterwards shows
  // that the write-through takes earlier lines along, in order.
  s->Removed("/a", 1, 1);
  const std::string odd = "/data/caf\xe9.txt";
  ASSERT_TRUE(s->Trashing({odd, 1, 5, "/home/u/.local/share/Trash", "caf\xe9.txt", "rule"}).has_value());
  // Read before Close on purpose: that the line is already in the file is the point of the test.
  const auto lines = Lines(ReadFile(file));
  ASSERT_EQ(lines.size(), 2u);
  const Json j = Json::parse(lines[1]);
  EXPECT_THAT(Keys(j), ElementsAre("timestamp", "action", "path", "pathBytes", "files", "size", "trash", "entry",
                                   "entryBytes", "rule"));
  EXPECT_EQ(j["action"], "trashing");
  EXPECT_EQ(j["path"], "/data/caf\xef\xbf\xbd.txt");
  // The bytes form is the raw path in lowercase hex, two digits for each byte: 2f is "/", and e9
  // is the byte the readable form lost.
  EXPECT_EQ(j["pathBytes"], "2f646174612f636166e92e747874");
  // LoggedName prefers the bytes form, so it returns the exact name. "trash" has no bytes key,
  // because its text is already exact, and comes back as it stands.
  EXPECT_EQ(LoggedName(j, "path"), odd);
  EXPECT_EQ(LoggedName(j, "entry"), "caf\xe9.txt");
  EXPECT_EQ(LoggedName(j, "trash"), "/home/u/.local/share/Trash");
  EXPECT_TRUE(WellFormedEntry(j));
  // A damaged bytes form falls back to the readable text.
  EXPECT_EQ(LoggedName(Json{{"path", "/x"}, {"pathBytes", "zz"}}, "path"), "/x");
  ASSERT_TRUE(s->Close().has_value());
  // Unlike Removed, which drops a line silently after Close, Trashing reports failure, so a caller
  // can tell that the move was not recorded.
  EXPECT_FALSE(s->Trashing({"/b", 1, 1, "/t", "b", {}}).has_value()) << "a closed session notes no move";
}

TEST_F(LoggerTest, BuffersUntilFullOrClosed) {
  auto s = Start();
  const std::string file = FileOf(*s);
  s->Removed("/a", 1, 1);
  // The file exists from Start on, empty, so its size can be asked for before anything is written.
  EXPECT_EQ(fs::file_size(file), 0u) << "a line reached the file before the buffer filled";
  const std::string longName(200, 'n');
  for (int i = 0; i < 30; i++) s->Removed("/" + longName, 1, 1);  // > 4096 bytes
  const auto partial = fs::file_size(file);
  EXPECT_GT(partial, 0u);
  // Bounds what may be written early, so the buffer must drain in pieces near its own size.
  EXPECT_LE(partial, Logger::kBufferSize * 2);
  ASSERT_TRUE(s->Close().has_value());
  // Close writes whatever the buffer still holds: the first line and the 30 long ones make 31.
  EXPECT_EQ(Lines(ReadFile(file)).size(), 31u);
}

// After Close, Removed and End are ignored without an error and a second Close succeeds, so only
// the line for "/before" is in the file.
TEST_F(LoggerTest, CloseIsFinalAndIdempotent) {
  auto s = Start();
  s->Removed("/before", 1, 1);
  ASSERT_TRUE(s->Close().has_value());
  s->Removed("/after", 1, 1);
  s->End(CleanResult{});
  EXPECT_TRUE(s->Close().has_value());
  EXPECT_EQ(Lines(ReadFile(FileOf(*s))).size(), 1u);
}

TEST_F(LoggerTest, SessionsInTheSameSecondGetFilesOfTheirOwn) {
  // Three starts almost always fall in one second; retry across a boundary.
  for (int attempt = 0; attempt < 5; attempt++) {
    std::vector<std::unique_ptr<Session>> s;
    for (int i = 0; i < 3; i++) s.push_back(Start());
    // The first 15 characters are the date, dash and time, without a "-2" or "-3" ending. If the
    // first and third starts agree on them, all three fell in one second.
    if (s[0]->ID().substr(0, 15) != s[2]->ID().substr(0, 15)) {
      // Start the next attempt from an empty folder, so its names count from the first again.
      for (auto& x : s) {
        // The file must be closed before it is removed: on Windows a session's log is opened
        // without delete sharing, so removing it while open would fail.
        ASSERT_TRUE(x->Close().has_value());
        fs::remove(FileOf(*x));
      }
      continue;
    }
    const std::string base = s[0]->ID();
    EXPECT_THAT(base, Shaped("99999999-999999"));
    // The first session of a second has no number and the next one gets "-2"; "-1" is never used.
    EXPECT_EQ(s[1]->ID(), base + "-2");
    EXPECT_EQ(s[2]->ID(), base + "-3");
    // Each session writes a path of its own, so a line that landed in another session's file would
    // show up below.
    for (int i = 0; i < 3; i++) s[i]->Removed("/only/" + std::to_string(i), 1, 1);
    for (auto& x : s) ASSERT_TRUE(x->Close().has_value());
    for (int i = 0; i < 3; i++) {
      const auto lines = Lines(ReadFile(FileOf(*s[i])));
      ASSERT_EQ(lines.size(), 1u) << s[i]->ID();
      EXPECT_EQ(Json::parse(lines[0])["path"], "/only/" + std::to_string(i));
    }
    EXPECT_THAT(logger_.Sessions(), ElementsAre(base + "-3", base + "-2", base));
    return;
  }
  // Reached only when all five attempts ran across a second boundary.
  FAIL() << "no three sessions started within one second";
}

TEST(SessionNames, FormsAndOrder) {
  struct Case {
    std::string name;
    bool session;
  };
  // A count must be 2 or more without a leading zero, matching the names Start gives out. The
  // whole name has to fit, so extra text before or after it is rejected.
  const Case cases[] = {
      {"20250314-093015.jsonl", true},   {"20250314-093015-2.jsonl", true},
      {"20250314-093015-17.jsonl", true}, {"20250314-093015-1.jsonl", false},
      {"20250314-093015-0.jsonl", false}, {"20250314-093015-02.jsonl", false},
      {"20250314-093015-.jsonl", false},  {"20250314-093015-x.jsonl", false},
      {"20250314-093015.jsonl.bak", false}, {"20250314-09301.jsonl", false},
      {"2025031a-093015.jsonl", false},  {"20250314_093015.jsonl", false},
      {"notes.txt", false},              {".jsonl", false},
      {"20250314-093015", false},        {"x20250314-093015.jsonl", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSessionLogName(c.name), c.session) << c.name;

  std::vector<std::string> ids = {"20250314-093015", "20250314-093015-9", "20250314-093016",
                                  "20250314-093015-10", "20250314-093015-2", "20250101-000000"};
  // The comparison answers whether a is newer than b, so sorting with it puts the newest first.
  // Counts compare as numbers: "-10" comes before "-9", which plain text order would reverse. The
  // ID without a count is the oldest of its second.
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return NewerSession(a, b); });
  EXPECT_THAT(ids, ElementsAre("20250314-093016", "20250314-093015-10", "20250314-093015-9",
                               "20250314-093015-2", "20250314-093015", "20250101-000000"));
}

TEST_F(LoggerTest, WriteStatusIsOkAndCloseRepeatsIt) {
  auto s = Start();
  EXPECT_TRUE(s->WriteStatus().has_value());
  // The reason for a skip is stored under "error", and the line carries a file count but no size.
  s->Skipped("/changed/dir", 3, "changed since the scan");
  EXPECT_TRUE(s->WriteStatus().has_value());
  ASSERT_TRUE(s->Close().has_value());
  EXPECT_TRUE(s->Close().has_value());
  // The status can still be asked for after Close and stays the same.
  EXPECT_TRUE(s->WriteStatus().has_value());
  const Json j = Json::parse(Lines(ReadFile(FileOf(*s)))[0]);
  EXPECT_THAT(Keys(j), ElementsAre("timestamp", "action", "path", "files", "error"));
  EXPECT_EQ(j["action"], "skipped");
  EXPECT_EQ(j["files"], 3);
  EXPECT_EQ(j["error"], "changed since the scan");
}

TEST_F(LoggerTest, ReadGivesTheFileOrNotFound) {
  auto s = Start();
  s->Removed("/a", 1, 1);
  ASSERT_TRUE(s->Close().has_value());
  // Read takes the session ID, not a file name or path.
  auto text = logger_.Read(s->ID());
  ASSERT_TRUE(text.has_value()) << text.error().message();
  EXPECT_EQ(*text, ReadFile(FileOf(*s)));
  auto missing = logger_.Read("20000101-000000");
  ASSERT_FALSE(missing.has_value());
  // A missing log can be told apart from other failures, so a caller can treat an unknown ID
  // differently from a read error.
  EXPECT_TRUE(missing.error().IsNotFound()) << missing.error().message();
  fs::create_directories(dir_ + "/20000101-000001.jsonl");
  EXPECT_FALSE(logger_.Read("20000101-000001").has_value());  // a folder is no log
}

TEST_F(LoggerTest, StartFailsWhenTheFolderIsAFile) {
  const std::string base = testing::MakeTempDir("blocked");
  // The temporary stream closes at the end of the statement, so a regular file stands where the
  // log folder should be before Start runs.
  std::ofstream(base + "/logs") << "x";
  auto s = Logger(base + "/logs").Start();
  ASSERT_FALSE(s.has_value());
  EXPECT_THAT(s.error().message(), HasSubstr("logs"));
  // Here the blocking file is a parent of the wanted folder, so the folder cannot be created at
  // all.
  auto nested = Logger(base + "/logs/deeper").Start();
  EXPECT_FALSE(nested.has_value());
}

TEST_F(LoggerTest, SessionsNewestFirst) {
  EXPECT_TRUE(logger_.Sessions().empty());  // folder not made yet
  // Its ID would sort first if it were listed, so leaving out the file type check would be
  // noticed.
  fs::create_directories(dir_ + "/20250103-000000.jsonl");  // a folder, never listed
  for (const char* name : {"20250101-120000.jsonl", "20250102-080000.jsonl", "notes.txt", ".jsonl",
                           "20250101-120000.jsonl.bak", "20250101-120000-2.jsonl", "20250101-120000-10.jsonl"})
    std::ofstream(dir_ + "/" + name) << "{}\n";
  EXPECT_THAT(logger_.Sessions(), ElementsAre("20250102-080000", "20250101-120000-10", "20250101-120000-2",
                                              "20250101-120000", ""));
}

// The C++ library of the Windows build cannot open a folder to set its time.
void setFolderTime(const std::string& dir, fs::file_time_type t) {
#ifdef _WIN32
  // The file clock and the system clock may count from different starting points, so the time is
  // carried over as an age: t lies that far before now on either clock.
  const auto age = fs::file_time_type::clock::now() - t;
  const auto when = std::chrono::system_clock::now() - std::chrono::duration_cast<std::chrono::system_clock::duration>(age);
  // 100 ns units since 1601-01-01.
  const int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count() / 100 +
                        INT64_C(116444736000000000);
  // FILETIME holds the 64-bit tick count in two halves: the cast keeps the low 32 bits and the
  // shift yields the high ones.
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  // Windows opens a folder through CreateFileW only with FILE_FLAG_BACKUP_SEMANTICS.
  HANDLE h = CreateFileW(fs::path(dir).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &ft));
  CloseHandle(h);
#else
  fs::last_write_time(dir, t);
#endif
}

TEST_F(LoggerTest, PruneByModificationTime) {
  using namespace std::chrono;
  fs::create_directories(dir_ + "/old-folder");
  fs::create_directories(dir_ + "/20240101-000000.jsonl");  // a folder named like a log
  // Taken once, so every age in the table counts from the same moment.
  const auto now = fs::file_time_type::clock::now();
  struct Case {
    std::string name;
    fs::file_time_type mtime;
    bool kept30d;  // after Prune(30 days)
    bool keptZero; // after a further Prune(0)
  };
  // The ages 29 and 31 lie a day on either side of the 30-day limit, so neither the running time
  // of the test nor rounding to seconds can tip a case over. The log of 20250102 is 29 days old
  // and keeps its 400-day-old summary through the first prune; both go in the second.
  const Case cases[] = {
      {"20250101-000000.jsonl", now - days(31), false, false},
      {"20250101-000000-2.jsonl", now - days(31), false, false},
      {"20250102-000000.jsonl", now - days(29), true, false},
      {"20250109-000000.jsonl", now + hours(1), true, true},  // from the future
      // Only session logs go, however old anything else is.
      {"notes.txt", now - days(400), true, true},
      {"other.jsonl", now - days(400), true, true},
      {"20250101-000000.jsonl.bak", now - days(400), true, true},
      {"20250101-000000-1.jsonl", now - days(400), true, true},
      // A summary goes with its log however new it is; without a log, once
      // as old as a log that goes; while its log stays, it stays.
      {"20250101-000000.summary.json", now, false, false},
      {"20250102-000000.summary.json", now - days(400), true, false},
      {"20250109-000000.summary.json", now - days(400), true, true},
      {"20240301-000000.summary.json", now - days(31), false, false},
      {"20240302-000000.summary.json", now - days(29), true, false},
      {"notes.summary.json", now - days(400), true, true},
      // A summary's temporary file a crash left, once as old.
      {".20250101-000000.summary.json.1f-2.tmp", now - days(31), false, false},
      {".20250101-000000.summary.json.1f-3.tmp", now - days(29), true, false},
      {".notes.summary.json.1f-2.tmp", now - days(400), true, true},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ + "/" + c.name) << "x";
    // Set after the stream has closed, since writing the file would stamp it with the current time
    // again.
    fs::last_write_time(dir_ + "/" + c.name, c.mtime);
  }
  // Both folders are far older than either limit, so only their being folders keeps them.
  setFolderTime(dir_ + "/old-folder", now - days(400));
  setFolderTime(dir_ + "/20240101-000000.jsonl", now - days(400));

  EXPECT_TRUE(logger_.Prune(duration_cast<seconds>(days(365 * 1000))).has_value());  // beyond any file time: nothing goes
  for (const Case& c : cases) EXPECT_TRUE(fs::exists(dir_ + "/" + c.name)) << c.name;

  EXPECT_TRUE(logger_.Prune(duration_cast<seconds>(days(30))).has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ + "/" + c.name), c.kept30d) << c.name;
  // With an age of zero the limit is the present, so of the logs only the one dated an hour ahead
  // stays, and its summary with it. This runs on what the 30-day prune left, so keptZero describes
  // both together.
  EXPECT_TRUE(logger_.Prune(seconds(0)).has_value());
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ + "/" + c.name), c.keptZero) << c.name;
  EXPECT_TRUE(fs::is_directory(dir_ + "/old-folder"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/20240101-000000.jsonl"));

  // Nothing to list, nothing happens, and no error.
  EXPECT_TRUE(Logger(dir_ + "/missing").Prune(seconds(0)).has_value());
}

TEST_F(LoggerTest, ConcurrentWritersKeepLinesWhole) {
  auto s = Start();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
    threads.emplace_back([&, t] {
      // The thread number is captured by value because the loop changes it while threads run; the
      // session is shared by reference.
      for (int i = 0; i < 500; i++) s->Removed("/t" + std::to_string(t) + "/" + std::to_string(i), 1, i);
    });
  for (auto& t : threads) t.join();
  // Closed only after every thread has joined, because lines reported after Close are dropped and
  // the count of 4 times 500 would fall short.
  ASSERT_TRUE(s->Close().has_value());
  const auto lines = Lines(ReadFile(FileOf(*s)));
  ASSERT_EQ(lines.size(), 2000u);
  for (const auto& l : lines) EXPECT_TRUE(Json::accept(l)) << l;
}

}  // namespace
}  // namespace tidyhawk::cleaner
