// ParseManifest on any body the update server (or whatever answers in its
// place) might send: an error or a manifest, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "updater/manifest.h"

using namespace tidyhawk::updater;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto m = ParseManifest(body);
  if (!m) {
    FUZZ_CHECK(!m.error().message().empty(), "an error without a message");
    return 0;
  }
  for (std::string_view os : {"linux", "windows"})
    FUZZ_CHECK(m->ForOS(os) != nullptr, "no entry for a supported OS");
  FUZZ_CHECK(m->ForOS("plan9") == nullptr, "an entry for an unknown OS");
  return 0;
}
