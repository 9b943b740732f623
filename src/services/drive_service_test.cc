// The drive service over fake operations: each drive with its space, the
// home's first as listed, those whose space cannot be read left out.
#include "services/drive_service.h"

#include <gtest/gtest.h>

namespace tidyhawk::services {
namespace {

TEST(DriveServiceTest, GivesEachReadableDriveWithItsSpace) {
  DriveOps ops;
  ops.List = [] {
    return std::vector<platform::UserDrive>{{"/home", true}, {"/gone", false}, {"/empty", false}, {"/data", false}};
  };
  ops.Space = [](const std::string& path) -> std::optional<platform::DriveSpace> {
    if (path == "/home") return platform::DriveSpace{30, 100};
    if (path == "/empty") return platform::DriveSpace{0, 0};
    if (path == "/data") return platform::DriveSpace{500, 400};  // more free than total: used is 0
    return std::nullopt;
  };
  const Json got = Json(DriveService(ops).Drives());
  EXPECT_EQ(got, Json::parse(R"([
    {"path":"/home","home":true,"freeBytes":30,"totalBytes":100,"usedBytes":70},
    {"path":"/data","home":false,"freeBytes":500,"totalBytes":400,"usedBytes":0}])"));
  EXPECT_EQ(Json(DriveService(DriveOps{{}, {}}).Drives()), Json::array()) << "no system side: no drives";
}

}  // namespace
}  // namespace tidyhawk::services
