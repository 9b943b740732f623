// The drive steps behind Places on Windows, swappable for the tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trash/places.h"

namespace tidyhawk::trash {

struct DriveOps {
  // The root of the volume holding a folder ("C:\\", "\\\\server\\share\\").
  std::function<std::optional<std::string>(const std::string& folder)> VolumeRoot;
  // GetDriveTypeW of a volume root (DRIVE_FIXED, DRIVE_REMOTE, ...).
  std::function<unsigned(const std::string& root)> DriveType;
  // Whether the volume is read-only.
  std::function<bool(const std::string& root)> ReadOnly;
  // Free and total bytes of the volume.
  std::function<std::optional<DriveSpace>(const std::string& root)> Space;
};

// The running system's steps.
const DriveOps& SystemDriveOps();

// Why a drive of this type has no Recycle Bin: "" for a fixed disk,
// kNetwork for a share, kNoBin for every other kind.
std::string_view NoBinReason(unsigned driveType);

// The place of a volume root, through ops.
Place PlaceOfVolume(const std::string& root, const DriveOps& ops);

// The place of a folder through ops, as Places::Of gives it.
Result<Place> PlaceOfFolder(const std::string& folder, const DriveOps& ops);

}  // namespace tidyhawk::trash
