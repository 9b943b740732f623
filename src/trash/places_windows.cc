// Places on Windows: the Recycle Bin exists on fixed disks only; a share or
// a removable, CD or RAM drive deletes for good what is "recycled" there.
#include "trash/places_windows.h"

#include <map>

#include <fmt/format.h>

#include "platform/utf16.h"

#include <windows.h>

namespace tidyhawk::trash {

namespace {

std::optional<std::string> volumeRoot(const std::string& folder) {
  if (folder.find('\0') != std::string::npos) return std::nullopt;
  wchar_t root[MAX_PATH + 1];
  if (!GetVolumePathNameW(platform::Widen(folder).c_str(), root, MAX_PATH + 1)) return std::nullopt;
  return platform::Narrow(root);
}

unsigned driveType(const std::string& root) { return GetDriveTypeW(platform::Widen(root).c_str()); }

bool readOnly(const std::string& root) {
  DWORD flags = 0;
  if (!GetVolumeInformationW(platform::Widen(root).c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
    return false;
  return (flags & FILE_READ_ONLY_VOLUME) != 0;
}

}  // namespace

const DriveOps& SystemDriveOps() {
  static const DriveOps ops{
      .VolumeRoot = volumeRoot,
      .DriveType = driveType,
      .ReadOnly = readOnly,
      .Space = [](const std::string& root) { return platform::SpaceOf(root); },
  };
  return ops;
}

std::string_view NoBinReason(unsigned type) {
  switch (type) {
    case DRIVE_FIXED:
      return {};
    case DRIVE_REMOTE:
      return kNetwork;
    default:  // DRIVE_REMOVABLE, DRIVE_CDROM, DRIVE_RAMDISK, unknown
      return kNoBin;
  }
}

Place PlaceOfVolume(const std::string& root, const DriveOps& ops) {
  Place p;
  p.Drive = root;
  p.NoTrash = std::string(NoBinReason(ops.DriveType(root)));
  p.ReadOnly = ops.ReadOnly(root);
  if (auto s = ops.Space(root)) p.Space = *s;
  return p;
}

Result<Place> PlaceOfFolder(const std::string& folder, const DriveOps& ops) {
  auto root = ops.VolumeRoot(folder);
  if (!root) return Fail(fmt::format("could not tell the drive of the folder {}", folder));
  return PlaceOfVolume(*root, ops);
}

struct Places::Impl {
  std::map<std::string, Place> known;  // by volume root
};

Places::Places() : impl_(std::make_unique<Impl>()) {}
Places::~Places() = default;

// Windows has no mount keys: the walk never records one, and a folder is
// asked by its path.
Result<Place> Places::OfMount(uint64_t, const std::string& folder) { return Of(folder); }

Result<Place> Places::Of(const std::string& folder) {
  const DriveOps& ops = SystemDriveOps();
  auto root = ops.VolumeRoot(folder);
  if (!root) return Fail(fmt::format("could not tell the drive of the folder {}", folder));
  if (auto it = impl_->known.find(*root); it != impl_->known.end()) return it->second;
  Place p = PlaceOfVolume(*root, ops);
  impl_->known.emplace(*root, p);
  return p;
}

}  // namespace tidyhawk::trash
