/*
 * Turns the progress and result records into JSON, nested failures and drives through their own
 * to_json overloads, and writes optional keys only when they carry something.
 */
#include "cleaner/records.h"

namespace tidyhawk::cleaner {

double CleanProgress::PercentOf(int64_t done, int64_t total) {
  if (total <= 0) return 100;
  // Both counts become double before dividing; as integers, 8 of 10 would give 0 instead of 80.
  return static_cast<double>(done) / static_cast<double>(total) * 100;
}

void to_json(Json& j, const CleanProgress& p) {
  j = Json::object();
  j["currentPath"] = p.CurrentPath;
  j["currentRule"] = p.CurrentRule;
  j["filesTotal"] = p.FilesTotal;
  j["filesDone"] = p.FilesDone;
  j["bytesCleaned"] = p.BytesCleaned;
  j["percent"] = p.Percent;
}

void to_json(Json& j, const CleanResult& r) {
  j = Json::object();
  j["filesRemoved"] = r.FilesRemoved;
  j["bytesFreed"] = r.BytesFreed;
  j["bytesReclaimed"] = r.BytesReclaimed;
  j["errors"] = r.Errors;
  j["skipped"] = r.Skipped;
  j["duration"] = r.Duration;
  j["cancelled"] = r.Cancelled;
  j["sessionId"] = r.SessionID;
  // This key is present even without samples, as null rather than an empty array, unlike the
  // optional keys below, which are left out.
  j["errorSamples"] = r.ErrorSamples.empty() ? Json(nullptr) : Json(r.ErrorSamples);
  if (r.FilesDeleted != 0) j["filesDeleted"] = r.FilesDeleted;
  if (!r.Failures.empty()) j["failures"] = r.Failures;
  if (!r.LogError.empty()) j["logError"] = r.LogError;
  if (!r.Drives.empty()) {
    j["drives"] = Json::array();
    for (const CleanDrive& d : r.Drives) j["drives"].push_back(d);
  }
}

void to_json(Json& j, const CleanDrive& d) {
  j = Json{{"drive", d.Drive}, {"freeBefore", d.FreeBefore}, {"freeAfter", d.FreeAfter}};
}

void to_json(Json& j, const CleanFailure& f) {
  j = Json::object();
  j["reason"] = f.Reason;
  j["files"] = f.Files;
  j["paths"] = f.Paths;
  if (!f.Code.empty()) j["code"] = f.Code;
}

}  // namespace tidyhawk::cleaner
