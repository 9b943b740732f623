// config::Decode on any bytes: an error or settings, never a crash; accepted
// settings survive Encode and Decode unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "config/config.h"

using namespace tidyhawk::config;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto config = Decode(bytes);
  if (!config) return 0;
  auto again = Decode(Encode(*config));
  FUZZ_CHECK(again.has_value(), "encoded settings do not decode");
  FUZZ_CHECK(*again == *config, "settings change on a round trip");
  UserConfig n = config->Normalise();
  FUZZ_CHECK(n.LogRetentionDays > 0 && n.MaxScanParallel >= 0, "normalised settings out of bounds");
  FUZZ_CHECK(n.Normalise() == n, "normalising twice changes settings");
  return 0;
}
