// The Recycle Bin's reach by drive type, through swapped drive steps, and the
// real steps on the drive the test runs from.
#include <gtest/gtest.h>

#include <windows.h>

#include "testsupport/temp_dir.h"
#include "trash/places.h"
#include "trash/places_windows.h"

namespace tidyhawk::trash {
namespace {

// Runs each drive type through NoBinReason and again through PlaceOfFolder with swapped steps, so
// both the mapping and its way into NoTrash are checked without a real drive of that kind.
TEST(PlacesWindows, DriveTypeDecidesTheBin) {
  struct Case {
    unsigned type;
    std::string_view reason;
  } cases[] = {
      {DRIVE_FIXED, ""},         {DRIVE_REMOTE, kNetwork}, {DRIVE_REMOVABLE, kNoBin},
      {DRIVE_CDROM, kNoBin},     {DRIVE_RAMDISK, kNoBin},  {DRIVE_UNKNOWN, kNoBin},
      {DRIVE_NO_ROOT_DIR, kNoBin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(NoBinReason(c.type), c.reason);
    // Two of these steps capture c by reference, which holds because ops lives only for this turn
    // of the loop.
    DriveOps ops{
        .VolumeRoot = [](const std::string&) { return std::optional<std::string>("E:\\"); },
        .DriveType = [&](const std::string& root) {
          // DriveType must be asked about the root that VolumeRoot gave, not about the folder
          // E:\photos\cache.
          EXPECT_EQ(root, "E:\\");
          return c.type;
        },
        .ReadOnly = [&](const std::string&) { return c.type == DRIVE_CDROM; },
        .Space = [](const std::string&) { return std::optional<DriveSpace>(DriveSpace{5, 9}); },
    };
    auto p = PlaceOfFolder("E:\\photos\\cache", ops);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(p->Drive, "E:\\");
    EXPECT_EQ(p->NoTrash, c.reason);
    EXPECT_EQ(p->ReadOnly, c.type == DRIVE_CDROM);
    EXPECT_EQ(p->Space.FreeBytes, 5);
    EXPECT_EQ(p->Space.TotalBytes, 9);
  }
  // Without a volume root PlaceOfFolder fails before it asks the other steps, so the fixed-disk
  // answer here cannot turn into a place.
  DriveOps none{
      .VolumeRoot = [](const std::string&) { return std::optional<std::string>(); },
      .DriveType = [](const std::string&) { return unsigned{DRIVE_FIXED}; },
      .ReadOnly = [](const std::string&) { return false; },
      .Space = [](const std::string&) { return std::optional<DriveSpace>(); },
  };
  EXPECT_FALSE(PlaceOfFolder("Q:\\x", none));
}

// Places::Of takes its steps from SystemDriveOps, so this asks Windows itself about the temporary
// folder's volume.
TEST(PlacesWindows, RealFolderHasADrive) {
  testsupport::TempDir dir;
  Places places;
  auto p = places.Of(dir.path().string());
  ASSERT_TRUE(p) << p.error().message();
  EXPECT_FALSE(p->Drive.empty());
  EXPECT_GT(p->Space.TotalBytes, 0);
}

}  // namespace
}  // namespace tidyhawk::trash
