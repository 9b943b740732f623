// ParseRuleFile on any text: an error or a rule file, never a crash; a file
// it accepts survives being written out and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "rules/loader.h"

using namespace tidyhawk::rules;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = ParseRuleFile(text);
  if (!file) {
    FUZZ_CHECK(!file.error().message().empty(), "an error without a message");
    return 0;
  }
  tidyhawk::Json written = ToJson(*file);
  auto again = RuleFileFromJson(written);
  FUZZ_CHECK(again.has_value(), "a written rule file does not read back");
  FUZZ_CHECK(ToJson(*again) == written, "a rule file changes on a round trip");
  auto reparsed = ParseRuleFile(written.dump());
  FUZZ_CHECK(reparsed.has_value() && *reparsed == *again, "the written text does not parse back");
  return 0;
}
