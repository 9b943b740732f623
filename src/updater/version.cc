/*
 * Finds the program's own version and decides which of two version texts is newer. The version
 * comes from the project.json built into the program and is worked out once per process.
 * Comparison trims each text, cuts it at the dots and compares the first three parts as numbers,
 * so a malformed part counts as 0 instead of causing an error.
 */
#include "updater/version.h"

#include <charconv>
#include <span>

#include "base/embedded.h"
#include "base/json.h"

namespace tidyhawk {
std::span<const EmbeddedFile> EmbeddedProjectFile();
}  // namespace tidyhawk

namespace tidyhawk::updater {

namespace {

std::string initialVersion() {
  for (const EmbeddedFile& f : EmbeddedProjectFile())
    if (f.Path == "project.json") return VersionFromProjectFile(f.Data, kBuiltInVersion);
  return std::string(kBuiltInVersion);
}

// Length of the Unicode white-space character (as Go's unicode.IsSpace counts
// them) that starts at s[i], or 0. Version texts come from a server, so
// non-ASCII spaces such as U+00A0 are trimmed too.
size_t spaceAt(std::string_view s, size_t i) {
  auto u = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = u(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  // The characters left to test all take three bytes, so this return also keeps u(i + 1) and u(i +
  // 2) inside the text.
  if (i + 2 >= s.size()) return 0;
  unsigned cp = 0;
  if (c == 0xE1 && u(i + 1) == 0x9A && u(i + 2) == 0x80) cp = 0x1680;
  if (c == 0xE2 && u(i + 1) == 0x80) {
    unsigned char t = u(i + 2);
    // U+2000 to U+200A, U+2028, U+2029 and U+202F. Only a non-zero cp matters, so 0x2000 stands
    // for them all.
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) cp = 0x2000;
  }
  if (c == 0xE2 && u(i + 1) == 0x81 && u(i + 2) == 0x9F) cp = 0x205F;
  if (c == 0xE3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) cp = 0x3000;
  return cp ? 3 : 0;
}

std::string_view trimSpace(std::string_view s) {
  size_t n;
  while (!s.empty() && (n = spaceAt(s, 0)) > 0) s.remove_prefix(n);
  // From the end: try each possible character length.
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    // A match must reach exactly to the end. For text ending in E3 80 80, lengths 1 and 2 start at
    // a continuation byte and give 0; length 3 gives 3, and the whole character goes.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      if (spaceAt(s, s.size() - len) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
  }
  return s;
}

std::vector<std::string> splitVersion(std::string_view v) {
  v = trimSpace(v);
  if (!v.empty() && v.front() == 'v') v.remove_prefix(1);
  std::vector<std::string> parts;
  size_t start = 0;
  // Empty parts are kept so that later ones hold their index: "1..2" gives "1", "" and "2", and an
  // empty text gives one empty part.
  for (;;) {
    size_t dot = v.find('.', start);
    parts.emplace_back(v.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

}  // namespace

const std::string& Version() {
  static const std::string version = initialVersion();
  return version;
}

std::string VersionFromProjectFile(std::string_view project_json, std::string_view fallback) {
  Json doc = Json::parse(project_json, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, text that does not parse gives a discarded value, which is not an object
  // either.
  if (!doc.is_object()) return std::string(fallback);
  auto info = doc.find("info");
  if (info == doc.end() || !info->is_object()) return std::string(fallback);
  auto version = info->find("productVersion");
  if (version == info->end() || !version->is_string()) return std::string(fallback);
  const auto& text = version->get_ref<const std::string&>();
  return text.empty() ? std::string(fallback) : text;
}

std::int64_t versionPart(const std::vector<std::string>& parts, std::size_t index) {
  if (index >= parts.size()) return 0;
  const std::string& p = parts[index];
  size_t digits = 0;
  while (digits < p.size() && p[digits] >= '0' && p[digits] <= '9') ++digits;
  std::int64_t n = 0;
  // Only the counted digits are passed, since from_chars would accept a leading minus sign. A
  // number too large sets ec.
  auto [end, ec] = std::from_chars(p.data(), p.data() + digits, n);
  if (digits == 0 || ec != std::errc() || end != p.data() + digits) return 0;
  return n;
}

int CompareVersions(std::string_view a, std::string_view b) {
  std::vector<std::string> pa = splitVersion(a), pb = splitVersion(b);
  // The first difference decides: for "1.10.0" and "1.9.9" the parts 1 and 1 tie, then 10 beats 9
  // and the result is 1.
  for (size_t i = 0; i < 3; ++i) {
    std::int64_t x = versionPart(pa, i), y = versionPart(pb, i);
    if (x != y) return x > y ? 1 : -1;
  }
  return 0;
}

}  // namespace tidyhawk::updater
