// Glob::Compile on any pattern, then Match on candidates. Input: the pattern on
// the first line, one candidate per further line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "match/glob.h"

using tidyhawk::match::Glob;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string_view pattern = in.substr(0, nl);
  auto glob = Glob::Compile(pattern);
  if (!glob) return 0;
  std::string_view rest = nl == std::string_view::npos ? std::string_view{} : in.substr(nl + 1);
  std::vector<std::string_view> candidates;
  for (;;) {
    size_t end = rest.find('\n');
    candidates.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  for (std::string_view c : candidates) {
    bool match = glob->Match(c);
    if (match && glob->MaxSeparators() >= 0) {
      FUZZ_CHECK(std::count(c.begin(), c.end(), '/') <= glob->MaxSeparators(),
                 "a match holds more separators than MaxSeparators allows");
    }
    if (!glob->Incremental()) continue;
    uint64_t whole = glob->Advance(glob->Start(), c);
    FUZZ_CHECK(glob->Accepts(whole) == match, "incremental matching disagrees with Match");
    // Any split between two characters gives the same state as reading the
    // text at once; a dead prefix can never match. Splitting inside a UTF-8
    // sequence would make two U+FFFD of one character, so the cut moves back
    // over continuation bytes (a decoder never takes any other byte into the
    // character before it). Walkers split after "/", always a boundary.
    size_t cut = c.size() / 2;
    while (cut > 0 && (static_cast<unsigned char>(c[cut]) & 0xC0) == 0x80) --cut;
    uint64_t prefix = glob->Advance(glob->Start(), c.substr(0, cut));
    FUZZ_CHECK(glob->Advance(prefix, c.substr(cut)) == whole || prefix == 0,
               "incremental state depends on where the text was split");
    FUZZ_CHECK(prefix != 0 || !match, "a dead prefix matched");
  }
  return 0;
}
