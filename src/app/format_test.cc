// Sizes, counts and names as the command line prints them.
#include "app/format.h"

#include <gtest/gtest.h>

namespace tidyhawk::app {
namespace {

// Checks both directions: harmful bytes come out escaped, and printable text, accented letters and
// emoji included, comes out untouched.
TEST(Format, TerminalSafeEscapesControlsAndBadBytes) {
  struct Case {
    std::string in, want;
  };
  // Some literals are split, as in "\x9b" "31m", because a hex escape takes in all the hex digits
  // that follow it. The NUL case gives its length, or the string would end at the NUL. The
  // overlong slash (c0 af) and the surrogate (ed a0 80) are not valid UTF-8, so their bytes are
  // escaped one by one.
  const Case cases[] = {
      {"", ""},
      {"/home/u/.cache/plain name.bin", "/home/u/.cache/plain name.bin"},
      {"C:\\Users\\u\\a.tmp", "C:\\Users\\u\\a.tmp"},  // backslashes stay
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7f"},
      {"c1 \xc2\x9b" "31m \xc2\x85 \xc2\x80", "c1 \\u009b31m \\u0085 \\u0080"},
      {"\xc2\xa0nbsp", "\xc2\xa0nbsp"},  // U+00A0 is printable
      {"rtl \xe2\x80\xae" "fdp.exe", "rtl \\u202efdp.exe"},
      {"ls \xe2\x80\xa8 ps \xe2\x80\xa9", "ls \\u2028 ps \\u2029"},
      {"bad\xff", "bad\\xff"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
      {"over\xc0\xaf", "over\\xc0\\xaf"},
      {"sur\xed\xa0\x80", "sur\\xed\\xa0\\x80"},
      {"\x9b" "31m raw C1 byte", "\\x9b31m raw C1 byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.want) << c.in;
  // Nothing of what comes out is a control character.
  std::string all;
  // Every byte value once, in rising order, covers the controls that the table does not name.
  for (int b = 0; b < 256; b++) all.push_back(static_cast<char>(b));
  // The loop variable is unsigned: as a signed char, a byte from 0x80 up would be negative and
  // wrongly count as below 0x20.
  for (unsigned char c : TerminalSafe(all)) EXPECT_FALSE(c < 0x20 || c == 0x7f) << int(c);
}

// Units step by 1024: 1536 / 1024 = 1.5. The minus sign is not counted as a digit when grouping.
TEST(Format, BytesAndDigits) {
  EXPECT_EQ(FormatBytes(512), "512 B");
  EXPECT_EQ(FormatBytes(1536), "1.5 KB");
  EXPECT_EQ(GroupDigits(1234567), "1,234,567");
  EXPECT_EQ(GroupDigits(-1000), "-1,000");
}

// Zero takes the plural; the noun depends on n being exactly 1, not on its size.
TEST(Format, CountsAgreeWithTheirNoun) {
  EXPECT_EQ(Count(0, "file", "files"), "0 files");
  EXPECT_EQ(Count(1, "file", "files"), "1 file");
  EXPECT_EQ(Count(2, "rule", "rules"), "2 rules");
  EXPECT_EQ(Count(1234, "file", "files"), "1,234 files");
}

// The last case pins down the restricted form of the distance. Swapping "ca" to "ac" and then
// putting "b" between them would take 2 steps, but a swapped pair may not be edited again, so the
// answer is 3.
TEST(Format, EditDistanceCountsSwapsAsOneAndIgnoresCase) {
  EXPECT_EQ(EditDistance("scan", "scan"), 0u);
  EXPECT_EQ(EditDistance("scna", "scan"), 1u);  // a swap
  EXPECT_EQ(EditDistance("SCAN", "scan"), 0u);
  EXPECT_EQ(EditDistance("yess", "yes"), 1u);
  EXPECT_EQ(EditDistance("enabel", "enable"), 1u);
  EXPECT_EQ(EditDistance("", "log"), 3u);
  EXPECT_EQ(EditDistance("ca", "abc"), 3u);  // each letter edited once
}

// Covers both ways to a suggestion. "firefox", "--delete" and "system_cache" each begin a single
// known word and are answered by prefix; "restroe" and "--preveiw" are one swap away and are found
// by distance.
TEST(Format, SuggestionsForTypos) {
  const std::vector<std::string> commands = {"rules", "scan", "clean", "schedule", "sessions", "log",
                                             "restore", "free", "config", "exclude", "usage"};
  const std::vector<std::string> options = {"--help", "--json", "--quiet", "-q", "--yes", "-y", "--preview",
                                            "--delete-for-good", "--no-color"};
  const std::vector<std::string> rules = {"thumbnails", "system_caches", "system_temp", "system_logs", "trash",
                                          "firefox_cache", "chrome_cache"};
  const std::vector<std::string> sched = {"enable", "disable", "status"};
  // known points at the lists above, so they must stay alive as long as the cases do.
  struct Case {
    std::string word;
    const std::vector<std::string>* known;
    std::vector<std::string> want;
  } cases[] = {
      {"scna", &commands, {"scan"}},
      {"Scan", &commands, {"scan"}},
      {"sched", &commands, {"schedule"}},  // starts one command only
      {"s", &commands, {}},                // starts three, near none
      {"cleen", &commands, {"clean"}},
      {"restroe", &commands, {"restore"}},
      {"frobnicate", &commands, {}},
      {"--yess", &options, {"--yes"}},
      {"--jsno", &options, {"--json"}},
      {"--preveiw", &options, {"--preview"}},
      {"--no-colour", &options, {"--no-color"}},
      {"--delete", &options, {"--delete-for-good"}},
      {"-x", &options, {"-q", "-y"}},
      {"thumbnail", &rules, {"thumbnails"}},
      {"system_cache", &rules, {"system_caches"}},
      {"system_tmp", &rules, {"system_temp"}},
      {"firefox", &rules, {"firefox_cache"}},
      {"chrome_cahce", &rules, {"chrome_cache"}},
      {"enabel", &sched, {"enable"}},
      {"stauts", &sched, {"status"}},
      {"", &sched, {}},
  };
  // Whole lists are compared, so a surplus suggestion or a changed order fails too: "-x" is one
  // substitution from both "-q" and "-y", and they must come in the order of options.
  for (const auto& c : cases) EXPECT_EQ(Suggest(c.word, *c.known), c.want) << c.word;
  // The three sizes exercise each joint: no phrase at all, a single word without a joint, and a
  // comma followed by a final "or".
  EXPECT_EQ(DidYouMean({}), "");
  EXPECT_EQ(DidYouMean({"scan"}), " (did you mean scan?)");
  EXPECT_EQ(DidYouMean({"a", "b", "c"}), " (did you mean a, b or c?)");
}

// Each refusal is tried with the other conditions in favour of colour, so one check cannot hide
// behind another. NO_COLOR set to "0" still turns colour off, as its being non-empty is what
// counts, and an empty TERM does not.
TEST(Format, ColourOnlyOnATerminalNobodyTurnedItOffOn) {
  struct Case {
    bool flag;
    std::string noColor, term;
    bool terminal, want;
  } cases[] = {
      {false, "", "xterm-256color", true, true}, {false, "", "xterm", false, false},
      {true, "", "xterm", true, false},          {false, "1", "xterm", true, false},
      {false, "0", "xterm", true, false},        {false, "", "dumb", true, false},
      {false, "", "", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ColorWanted(c.flag, c.noColor, c.term, c.terminal), c.want) << c.flag << c.noColor << c.term << c.terminal;
  // With painting off there must be no reset code either, or redirected output would carry stray
  // escapes.
  EXPECT_EQ(Painted("x", Paint::kError, false), "x");
  EXPECT_EQ(Painted("x", Paint::kError, true), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(Painted("x", Paint::kBold, true), "\x1b[1mx\x1b[0m");
}

// Backslashes separate folders on every system, and the ending is matched without regard to case.
// "th" is shorter than the ending itself, so it also checks that short names are left alone.
TEST(Format, ProgramNameIsTheBaseNameWithoutExe) {
  EXPECT_EQ(ProgramName("/usr/bin/tidyhawk-cli"), "tidyhawk-cli");
  EXPECT_EQ(ProgramName("C:\\Tidyhawk\\tidyhawk-cli.EXE"), "tidyhawk-cli");
  EXPECT_EQ(ProgramName("./th"), "th");
}

}  // namespace
}  // namespace tidyhawk::app
