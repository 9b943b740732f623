// The Task Scheduler side over swappable operations: what would be
// registered and removed. Runs on both systems (the Windows build under wine).
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "schedule/schedule.h"

namespace tidyhawk::schedule {
namespace {

// What the Task Scheduler would be given, through the swappable operations.
TEST(ScheduleTaskTest, TasksAreRegisteredAndRemovedThroughTheOperations) {
  std::map<std::string, std::string> registered{{"Someone else's", "<Task/>"}};
  TaskOps ops;
  ops.Register = [&](const std::string& n, const std::string& xml) -> Status {
    registered[n] = xml;
    return Ok();
  };
  ops.Remove = [&](const std::string& n) -> Status {
    registered.erase(n);
    return Ok();
  };
  ops.Query = [&](const std::string& n) -> Result<std::optional<std::string>> {
    auto it = registered.find(n);
    return it == registered.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  ASSERT_TRUE(EnableTasks({std::string("month"), 15, "C:\\Program Files\\Tidyhawk\\tidyhawk-cli.exe"}, ops));
  ASSERT_EQ(registered.size(), 3u);
  const std::string& clean = registered[kCleanTask];
  EXPECT_NE(clean.find("<ScheduleByMonth>"), std::string::npos);
  EXPECT_NE(clean.find("<Command>C:\\Program Files\\Tidyhawk\\tidyhawk-cli.exe</Command>"), std::string::npos);
  EXPECT_NE(clean.find("<Arguments>clean --scheduled</Arguments>"), std::string::npos);
  EXPECT_NE(clean.find("<LogonType>InteractiveToken</LogonType>"), std::string::npos);
  const std::string& low = registered[kLowSpaceTask];
  EXPECT_NE(low.find("<Interval>PT1H</Interval>"), std::string::npos);
  EXPECT_NE(low.find("<Arguments>clean --scheduled --if-low-space</Arguments>"), std::string::npos);
  for (const auto& [every, by] : {std::pair{"day", "<ScheduleByDay>"}, std::pair{"week", "<ScheduleByWeek>"}})
    EXPECT_NE(TaskXml(every, "p", {}).find(by), std::string::npos) << every;
  EXPECT_EQ(InspectTasks(ops).Entries, (std::vector<std::string>{kCleanTask, kLowSpaceTask}));
  EXPECT_EQ(InspectTasks(ops).Active, true);

  // Only the period now: the check goes.
  ASSERT_TRUE(EnableTasks({std::string("day"), std::nullopt, "C:\\t.exe"}, ops));
  EXPECT_FALSE(registered.contains(kLowSpaceTask));
  ASSERT_TRUE(DisableTasks(ops));
  EXPECT_EQ(registered.size(), 1u);  // the other program's task stays
  EXPECT_EQ(InspectTasks(ops).Active, false);

  // A task of our name not made by us is never replaced.
  registered[kCleanTask] = "<Task>theirs</Task>";
  EXPECT_FALSE(EnableTasks({std::string("day"), std::nullopt, "C:\\t.exe"}, ops));
  ASSERT_TRUE(DisableTasks(ops));
  EXPECT_EQ(registered[kCleanTask], "<Task>theirs</Task>");
}

}  // namespace
}  // namespace tidyhawk::schedule
