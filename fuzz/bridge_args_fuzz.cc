// What the page sends reaches Bridge::Dispatch as JSON. Any document, taken
// as a whole call message and as the argument array of bound test methods,
// gets exactly one answer carrying the call's id, and never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "check.h"

using namespace tidyhawk;
using namespace tidyhawk::bridge;

namespace {

// Built on the first call and never freed, so one bridge serves every input of the run. A handler
// that kept state between calls would make a crash depend on earlier inputs.
const Bridge& TestBridge() {
  static const Bridge* bridge = [] {
    auto* b = new Bridge;
    (void)b->Bind("fuzz", "Probe", "Mixed",
                  MakeHandler([](std::vector<std::string> ids, std::optional<int64_t> limit, bool flag,
                                 double ratio) {
                    return Json{{"ids", ids}, {"limit", limit ? Json(*limit) : Json()},
                                {"flag", flag}, {"ratio", ratio}};
                  }));
    (void)b->Bind("fuzz", "Probe", "Small",
                  MakeHandler([](uint8_t a, int16_t b, std::optional<std::vector<std::optional<uint32_t>>> c)
                                  -> Result<Json> {
                    // A first argument of 7 takes the error path of a handler that returns Result.
                    // Otherwise the braces build a three-element array, with null last when c is
                    // absent.
                    if (a == 7) return Fail("seven is refused");
                    return Json{a, b, c ? Json(c->size()) : Json()};
                  }));
    (void)b->Bind("fuzz", "Probe", "Throws", MakeHandler([](std::string s) -> Status {
                    // Nothing in this harness catches exceptions, so one that left Dispatch would
                    // end the process.
                    if (s.empty()) throw std::runtime_error("empty");
                    return {};
                  }));
    (void)b->Bind("fuzz", "Probe", "Raw", MakeHandler([](Json j) { return j; }));
    return b;
  }();
  return *bridge;
}

void CheckAnswer(const Json& call, const Json& answer) {
  FUZZ_CHECK(answer.is_object(), "the answer is not an object");
  FUZZ_CHECK(answer.contains("id"), "the answer has no id");
  // A document such as 5 or [1,2] has no id to compare, yet its answer must still contain one.
  if (call.is_object() && call.contains("id"))
    FUZZ_CHECK(answer["id"] == call["id"], "the answer carries another id");
  // Inequality of two bools is exclusive or: both present or both absent fails.
  FUZZ_CHECK(answer.contains("result") != answer.contains("error"),
             "the answer has both or neither of result and error");
  if (answer.contains("error")) FUZZ_CHECK(answer["error"].is_string(), "the error is not text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text yields a discarded value, so only well-formed JSON goes
  // further.
  if (doc.is_discarded()) return 0;
  const Bridge& bridge = TestBridge();

  CheckAnswer(doc, bridge.Dispatch(doc));
  for (const char* name : {"fuzz.Probe.Mixed", "fuzz.Probe.Small", "fuzz.Probe.Throws",
                           "fuzz.Probe.Raw", "fuzz.Probe.missing"}) {
    // The document becomes args unchanged, array or not: [7, 0, null] offers Small a = 7. The
    // fixed id means CheckAnswer compares ids on every one of these calls.
    Json call = {{"id", 1}, {"name", name}, {"args", doc}};
    CheckAnswer(call, bridge.Dispatch(call));
  }

  (void)DecodeArgs<int, std::string>(doc);
  (void)DecodeArgs<uint64_t, int8_t, float>(doc);
  (void)DecodeArgs<std::vector<std::vector<int32_t>>>(doc);
  return 0;
}
