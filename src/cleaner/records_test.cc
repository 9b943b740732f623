/*
 * Pins the exact JSON text of the records, so a renamed, reordered or newly added key fails here.
 * Results start from the all-zero default and get fields set step by step, which shows when the
 * optional keys appear. The last test covers progress and its percentage, including totals of zero
 * and below.
 */
#include "cleaner/records.h"

#include <gtest/gtest.h>

namespace tidyhawk::cleaner {
namespace {

TEST(Records, NewResultIsAllZeroWithNullSamples) {
  EXPECT_EQ(DumpJson(Json(CleanResult{})),
            R"({"filesRemoved":0,"bytesFreed":0,"bytesReclaimed":0,"errors":0,"skipped":0,)"
            R"("duration":0.0,"cancelled":false,"sessionId":"","errorSamples":null})");
}

TEST(Records, ResultWithSamples) {
  CleanResult r;
  r.FilesRemoved = 3;
  // Larger than 32 bits can hold, so a narrowed byte count would show in the text.
  r.BytesFreed = 5000000000;
  r.BytesReclaimed = 10;
  r.Errors = 2;
  r.Skipped = 1;
  r.Duration = 1.5;
  r.Cancelled = true;
  r.SessionID = "20250314-093015";
  r.ErrorSamples = {"/a: gone", "/b: denied"};
  EXPECT_EQ(DumpJson(Json(r)),
            R"({"filesRemoved":3,"bytesFreed":5000000000,"bytesReclaimed":10,"errors":2,)"
            R"("skipped":1,"duration":1.5,"cancelled":true,"sessionId":"20250314-093015",)"
            R"("errorSamples":["/a: gone","/b: denied"]})");
  // An incomplete log adds its cause after the samples; the keys above stay.
  r.LogError = "write /logs/x.jsonl: no space left on device";
  EXPECT_EQ(DumpJson(Json(r)),
            R"({"filesRemoved":3,"bytesFreed":5000000000,"bytesReclaimed":10,"errors":2,)"
            R"("skipped":1,"duration":1.5,"cancelled":true,"sessionId":"20250314-093015",)"
            R"("errorSamples":["/a: gone","/b: denied"],)"
            R"("logError":"write /logs/x.jsonl: no space left on device"})");
}

TEST(Records, DeletionsAndFailuresFollowTheSpecifiedKeys) {
  CleanResult r;
  r.FilesRemoved = 3;
  r.FilesDeleted = 2;
  r.Errors = 4;
  // Code is left empty in both failures, so no "code" key is expected.
  r.Failures = {{"permission denied", 3, {"/var/log/a", "/var/log/b"}}, {"read-only file system", 1, {"/mnt/x"}}};
  EXPECT_EQ(DumpJson(Json(r)),
            R"({"filesRemoved":3,"bytesFreed":0,"bytesReclaimed":0,"errors":4,"skipped":0,)"
            R"("duration":0.0,"cancelled":false,"sessionId":"","errorSamples":null,"filesDeleted":2,)"
            R"("failures":[{"reason":"permission denied","files":3,"paths":["/var/log/a","/var/log/b"]},)"
            R"({"reason":"read-only file system","files":1,"paths":["/mnt/x"]}]})");
  // Only the "drives" part is compared. A drive whose free space did not change, 7 before and
  // after, is still listed.
  r.Drives = {{"/", 100, 250}, {"/tmp", 7, 7}};
  EXPECT_EQ(DumpJson(Json(r)["drives"]),
            R"([{"drive":"/","freeBefore":100,"freeAfter":250},{"drive":"/tmp","freeBefore":7,"freeAfter":7}])");
}

TEST(Records, CleanProgress) {
  EXPECT_EQ(DumpJson(Json(CleanProgress{})),
            R"({"currentPath":"","currentRule":"","filesTotal":0,"filesDone":0,)"
            R"("bytesCleaned":0,"percent":100.0})");
  struct Case {
    int64_t done, total;
    double percent;
  };
  // Totals of 0 and -1 give 100 whatever is done, while 0 of 10 is a real 0. One of three has no
  // exact double, hence the tolerant comparison.
  for (const Case& c : {Case{0, 0, 100}, Case{5, -1, 100}, Case{0, 10, 0}, Case{8, 10, 80},
                        Case{1, 3, 100.0 / 3}})
    EXPECT_DOUBLE_EQ(CleanProgress::PercentOf(c.done, c.total), c.percent) << c.done << "/" << c.total;
}

}  // namespace
}  // namespace tidyhawk::cleaner
