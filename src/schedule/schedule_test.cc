// The Task Scheduler side over swappable operations: what would be
// registered and removed. Runs on both systems (the Windows build under wine).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "schedule/schedule.h"

namespace tidyhawk::schedule {
namespace {

// What the Task Scheduler would be given, through the swappable operations.
TEST(ScheduleTaskTest, TasksAreRegisteredAndRemovedThroughTheOperations) {
  // The entry that is not ours runs through the whole test: it makes the count 3 after two tasks
  // are enabled and 1 after they are disabled.
  std::map<std::string, std::string> registered{{"Someone else's", "<Task/>"}};
  TaskOps ops;
  // The three operations share the map by reference, so each check below sees at once what
  // EnableTasks and DisableTasks did.
  ops.Register = [&](const std::string& n, const std::string& xml) -> Status {
    registered[n] = xml;
    return Ok();
  };
  ops.Remove = [&](const std::string& n) -> Status {
    registered.erase(n);
    return Ok();
  };
  // A missing task is a successful answer holding an empty optional, not an error; an error would
  // mean the question could not be answered.
  ops.Query = [&](const std::string& n) -> Result<std::optional<std::string>> {
    auto it = registered.find(n);
    return it == registered.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The period yields the cleaning task and the percentage yields the low space check, so a plan
  // with both registers two.
  ASSERT_TRUE(EnableTasks({std::string("month"), 15, "C:\\Program Files\\Tidyhawk\\tidyhawk-cli.exe"}, ops));
  // Asserted before the lookups below, because operator[] would quietly add an empty entry for a
  // task that was never registered.
  ASSERT_EQ(registered.size(), 3u);
  const std::string& clean = registered[kCleanTask];
  EXPECT_NE(clean.find("<ScheduleByMonth>"), std::string::npos);
  EXPECT_NE(clean.find("<Command>C:\\Program Files\\Tidyhawk\\tidyhawk-cli.exe</Command>"), std::string::npos);
  // The closing tag right behind the words matters: without it the low space task's longer
  // arguments would match as well.
  EXPECT_NE(clean.find("<Arguments>clean --scheduled</Arguments>"), std::string::npos);
  EXPECT_NE(clean.find("<LogonType>InteractiveToken</LogonType>"), std::string::npos);
  const std::string& low = registered[kLowSpaceTask];
  EXPECT_NE(low.find("<Interval>PT1H</Interval>"), std::string::npos);
  EXPECT_NE(low.find("<Arguments>clean --scheduled --if-low-space</Arguments>"), std::string::npos);
  for (const auto& [every, by] : {std::pair{"day", "<ScheduleByDay>"}, std::pair{"week", "<ScheduleByWeek>"}})
    EXPECT_NE(TaskXml(every, "p", {})->find(by), std::string::npos) << every;
  // Vectors compare in order, so the cleaning task must be listed before the low space check.
  EXPECT_EQ(InspectTasks(ops).Entries, (std::vector<std::string>{kCleanTask, kLowSpaceTask}));
  EXPECT_EQ(InspectTasks(ops).Active, true);

  // Only the period now: the check goes.
  ASSERT_TRUE(EnableTasks({std::string("day"), std::nullopt, "C:\\t.exe"}, ops));
  EXPECT_FALSE(registered.contains(kLowSpaceTask));
  ASSERT_TRUE(DisableTasks(ops));
  EXPECT_EQ(registered.size(), 1u);  // the other program's task stays
  // Active must hold false here; an optional left empty does not equal false and would fail.
  EXPECT_EQ(InspectTasks(ops).Active, false);

  // A task of our name not made by us is never replaced.
  registered[kCleanTask] = "<Task>theirs</Task>";
  // The text lacks kMarker, which is what sets a task of theirs apart from an earlier one of ours,
  // such as the one the next test starts with.
  EXPECT_FALSE(EnableTasks({std::string("day"), std::nullopt, "C:\\t.exe"}, ops));
  // Leaving a foreign task in place still counts as success, so disabling does not fail because of
  // it.
  ASSERT_TRUE(DisableTasks(ops));
  EXPECT_EQ(registered[kCleanTask], "<Task>theirs</Task>");
}

// The text of the one element `tag` of xml with the five entities read back;
// "(unreadable: ...)" when there is not exactly one or it holds markup.
std::string elementText(const std::string& xml, const std::string& tag) {
  // Only a bare opening tag is matched, so an element with attributes counts as not found.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t at = xml.find(open);
  // A second opening tag is what an unescaped "</Command><Command>" in a program path would
  // produce, so it is reported instead of the first element's text being returned.
  if (at == std::string::npos || xml.find(open, at + 1) != std::string::npos)
    return "(unreadable: not one " + tag + ")";
  const size_t end = xml.find(close, at);
  // For "<Command>a</Command>" at 0 the opening tag takes 9 characters and the closing one starts
  // at 10, which leaves a length of 1.
  const std::string raw = xml.substr(at + open.size(), end - at - open.size());
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '<' || raw[i] == '>') return "(unreadable: markup)";
    if (raw[i] != '&') {
      out.push_back(raw[i]);
      continue;
    }
    bool known = false;
    // Each reference is read back once and its result is not looked at again: "&amp;lt;" gives
    // "&lt;", not "<". Numeric references such as "&#10;" are not in the list and end as
    // unreadable.
    for (const auto& [entity, c] : {std::pair{"&amp;", '&'}, std::pair{"&lt;", '<'}, std::pair{"&gt;", '>'},
                                    std::pair{"&quot;", '"'}, std::pair{"&apos;", '\''}})
      if (raw.compare(i, std::string_view(entity).size(), entity) == 0) {
        out.push_back(c);
        // One less than the entity's length, since the loop's own step adds the last one: "&amp;"
        // at 3 moves i to 7, and the next character read is at 8.
        i += std::string_view(entity).size() - 1;
        known = true;
        break;
      }
    if (!known) return "(unreadable: an unknown reference)";
  }
  return out;
}

// Whether every character of text is one XML 1.0 carries (its Char rule).
bool allXmlChars(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const size_t len = DecodeUtf8(text, i, cp);
    // The zero length is tested first: it marks bytes that do not decode, and adding it to i would
    // keep the loop on the same spot for ever. DEL (U+007F) passes, as the table below expects.
    if (len == 0 || (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || cp == 0xFFFE || cp == 0xFFFF) return false;
    i += len;
  }
  return true;
}

// A program path reaches the task's XML escaped and read back whole, or is
// refused, naming the character, before the Task Scheduler is asked
// anything.
TEST(ScheduleTaskTest, TasksCarryOnlyWhatXmlAndTheSchedulerCan) {
  const struct {
    const char* what;
    std::string program;
    const char* refusal;  // the start of the message; nullptr: carried
  } cases[] = {
      {"markup", "C:\\A&B <x> \"q\" 'y'\\tidyhawk-cli.exe", nullptr},
      {"a closing tag", "C:\\x</Command><Command>C:\\evil.exe\\tidyhawk-cli.exe", nullptr},
      {"one percent sign", "C:\\100% sure\\tidyhawk-cli.exe", nullptr},
      {"letters beyond ASCII, DEL", "C:\\Utilizatori\\Ștefan\x7f\\tidyhawk-cli.exe", nullptr},
      {"newline", "C:\\a\nb\\tidyhawk-cli.exe",
       "the program folder holds a newline, which a Task Scheduler task cannot carry: C:\\a\nb"},
      {"tab", "C:\\a\tb\\tidyhawk-cli.exe", "the program folder holds a tab, which"},
      {"carriage return", "C:\\a\rb\\tidyhawk-cli.exe", "the program folder holds a carriage return, which"},
      {"escape", "C:\\a\x1b[2J\\tidyhawk-cli.exe", "the program folder holds the control character U+001B, which"},
      {"not UTF-8", "C:\\a\xff\\tidyhawk-cli.exe", "the program folder holds bytes that are not UTF-8, which"},
      {"noncharacter", "C:\\a\xef\xbf\xbf\\tidyhawk-cli.exe",
       "the program folder holds the noncharacter U+FFFF, which"},
      {"a variable", "C:\\%USERPROFILE%\\tidyhawk-cli.exe",
       "the program path holds two percent signs (%), which the Task Scheduler reads as an environment variable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built directly as well, so that the text and the refusal can be compared with what
    // EnableTasks does with the same program.
    const auto xml = TaskXml("hour", c.program, {"clean", "--scheduled", "--if-low-space"});
    // The earlier task carries our marker, so EnableTasks may replace it and a refusal can only
    // come from the program path.
    std::map<std::string, std::string> registered{{kCleanTask, "<Task>" + std::string(kMarker) + " earlier</Task>"}};
    // Counts the calls that change something, Register and Remove; Query is left out.
    int calls = 0;
    TaskOps ops;
    ops.Register = [&](const std::string& n, const std::string& x) -> Status {
      ++calls;
      registered[n] = x;
      return Ok();
    };
    ops.Remove = [&](const std::string& n) -> Status {
      ++calls;
      registered.erase(n);
      return Ok();
    };
    ops.Query = [&](const std::string& n) -> Result<std::optional<std::string>> {
      auto it = registered.find(n);
      return it == registered.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    const auto before = registered;
    const auto st = EnableTasks({std::string("week"), 5, c.program}, ops);
    if (c.refusal) {
      ASSERT_FALSE(xml);
      // Only the start is compared, so a row may stop at "which" and leave out the path that
      // follows.
      EXPECT_TRUE(xml.error().message().starts_with(c.refusal)) << xml.error().message();
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().message(), xml.error().message());
      // The map alone could not show a task removed and then put back with the same text; the
      // count can.
      EXPECT_EQ(calls, 0);
      EXPECT_EQ(registered, before);
      continue;
    }
    ASSERT_TRUE(xml) << xml.error().message();
    EXPECT_TRUE(allXmlChars(*xml));
    EXPECT_EQ(elementText(*xml, "Command"), c.program);
    EXPECT_EQ(elementText(*xml, "Arguments"), "clean --scheduled --if-low-space");
    EXPECT_EQ(elementText(*xml, "Interval"), "PT1H");
    ASSERT_TRUE(st) << st.error().message();
    // The earlier task held no Command element, so finding the whole path here also proves that it
    // was replaced.
    EXPECT_EQ(elementText(registered[kCleanTask], "Command"), c.program);
  }
}

}  // namespace
}  // namespace tidyhawk::schedule
