/*
 * Turns the JSON text of an update manifest into a VersionManifest and answers questions about it.
 * ParseManifest walks the top-level members and passes each known one to a reader: readString for
 * plain texts, readPlatform for the systems' entries, which in turn uses readFile for nested
 * objects. The readers write straight into the result and return a Status, and the first error
 * ends the parse. ForOS and PlatformInfo::For then pick the entry and the file for a system and a
 * program. ParseUtcTime stands apart: ParseManifest keeps the expiry as text and does not check
 * its form.
 */
#include "updater/manifest.h"

#include <cctype>
#include <sstream>

#include "base/civil_date.h"
#include "base/json.h"

namespace tidyhawk::updater {

namespace {

bool sameKey(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

Status readString(const Json& v, std::string_view key, std::string& out) {
  // Null leaves `out` as it was, not cleared: in {"version":"1","Version":null} the version stays
  // "1".
  if (v.is_null()) return Ok();
  if (!v.is_string()) return Fail(fmt::format("{} is a {}, not a string", key, v.type_name()));
  out = v.get<std::string>();
  return Ok();
}

// An optional object under `key`: each member goes to `member(name, value)`,
// which reads the names it knows; an error names the object.
template <class Member>
Status readObject(const Json& v, std::string_view key, Member member) {
  if (v.is_null()) return Ok();
  if (!v.is_object()) return Fail(fmt::format("{} is a {}, not an object", key, v.type_name()));
  // Stops at the first error. Wrapping adds the key at each level, so an error deep inside still
  // tells where it was found.
  for (auto it = v.begin(); it != v.end(); ++it) {
    Status st = member(it.key(), it.value());
    if (!st) return FailWrap(key, st.error());
  }
  return Ok();
}

// The members every file entry has.
Status readFileMember(std::string_view name, const Json& v, std::string& filename, std::string& checksum) {
  if (sameKey(name, "filename")) return readString(v, "filename", filename);
  if (sameKey(name, "checksum")) return readString(v, "checksum", checksum);
  return Ok();
}

Status readFile(const Json& v, std::string_view key, FileInfo& out) {
  return readObject(v, key, [&](std::string_view name, const Json& member) {
    return readFileMember(name, member, out.Filename, out.Checksum);
  });
}

// The desktop program's file has no object of its own: its filename and checksum are direct
// members of the entry, next to "web" and "cli". That is why names not matched here go on to
// readFileMember.
Status readPlatform(const Json& v, std::string_view key, PlatformInfo& out) {
  return readObject(v, key, [&](std::string_view name, const Json& member) {
    if (sameKey(name, "web")) return readFile(member, "web", out.Web);
    if (sameKey(name, "cli")) return readFile(member, "cli", out.Cli);
    if (sameKey(name, "download")) return readString(member, "download", out.Download);
    return readFileMember(name, member, out.Filename, out.Checksum);
  });
}

}  // namespace

std::string_view ProgramName(Program program) {
  switch (program) {
    case Program::kDesktop: return "tidyhawk";
    case Program::kWeb: return "tidyhawk-web";
    case Program::kCli: return "tidyhawk-cli";
  }
  return "tidyhawk";
}

// Returns a copy. An unpublished web or cli file comes back empty; there is no fallback to the
// desktop file, which would replace one program with another.
FileInfo PlatformInfo::For(Program program) const {
  switch (program) {
    case Program::kDesktop: return FileInfo{Filename, Checksum};
    case Program::kWeb: return Web;
    case Program::kCli: return Cli;
  }
  return {};
}

// The pointer refers into this manifest and must not outlive it.
const PlatformInfo* VersionManifest::ForOS(std::string_view os) const {
  if (os == "windows") return &Windows;
  if (os == "linux") return &Linux;
  if (os == "darwin") return &Darwin;
  return nullptr;
}

Result<VersionManifest> ParseManifest(std::string_view body) {
  Json doc;
  try {
    // Stream extraction reads one value and leaves the rest unread.
    std::istringstream in{std::string(body)};
    in >> doc;
  } catch (const Json::exception& e) {
    return Fail(fmt::format("invalid json: {}", JsonErrorMessage(e.what())));
  }
  VersionManifest m;
  // A bare null counts as a manifest with nothing set, so callers can get an empty Version without
  // an error.
  if (doc.is_null()) return m;
  if (!doc.is_object()) return Fail(fmt::format("the manifest is a {}, not an object", doc.type_name()));
  // Keys are visited in document order, so of two keys differing only in case
  // the later one wins.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const std::string& k = it.key();
    // Repeated platform keys merge, as both write into the same entry:
    // {"linux":{"filename":"a"},"Linux":{"checksum":"b"}} gives filename "a" and checksum "b".
    Status st = Ok();
    if (sameKey(k, "version")) st = readString(it.value(), "version", m.Version);
    else if (sameKey(k, "expires")) st = readString(it.value(), "expires", m.Expires);
    else if (sameKey(k, "darwin")) st = readPlatform(it.value(), "darwin", m.Darwin);
    else if (sameKey(k, "darwin_bundle")) st = readPlatform(it.value(), "darwin_bundle", m.DarwinBundle);
    else if (sameKey(k, "windows")) st = readPlatform(it.value(), "windows", m.Windows);
    else if (sameKey(k, "linux")) st = readPlatform(it.value(), "linux", m.Linux);
    // A wrong type under any known key rejects the whole manifest, even in the entry of another
    // system.
    if (!st) return Fail(st.error());
  }
  return m;
}

std::optional<int64_t> ParseUtcTime(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SSZ": digits where the pattern has 'd'.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:ddZ";
  // Equal lengths let the loop index both strings, and the fixed layout lets `num` read each field
  // at a known offset.
  if (text.size() != kPattern.size()) return std::nullopt;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (kPattern[i] == 'd' ? !digit : text[i] != kPattern[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t len) {
    int v = 0;
    // The pattern check has left only digits here: for "12" at offset 5, v goes 1, then 12.
    for (size_t i = at; i < at + len; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), s = num(17, 2);
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return std::nullopt;
  // For 2026-12-18T09:30:05Z: 20805 days * 86400 + 32400 + 1800 + 5 = 1797586205.
  return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + s;
}

}  // namespace tidyhawk::updater
