/*
 * Maps a file name to a kind by its extension, using a JSON table built into the program. Parsing
 * checks the table and leaves a sorted list of extensions, each paired with the index of its kind.
 * Classify's binary search depends on that order; it answers Kinds.size() when no kind fits, which
 * Name turns into "other".
 */
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "usage/usage.h"

namespace tidyhawk::usage {
namespace {

constexpr std::string_view kTablePath = "usage/file_kinds.json";

// ASCII only, whatever the locale. Bytes of other characters pass unchanged and so match none of
// the table's extensions.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

size_t KindTable::Classify(std::string_view name) const {
  const size_t dot = name.rfind('.');
  // No extension, or a hidden file's name without one (".bashrc").
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size() || name.size() - dot > 16)
    return Kinds.size();
  // The length check above counts the dot, so at most 15 characters are left to copy. "a.tar.GZ"
  // gives "gz".
  char ext[16];
  size_t n = 0;
  for (size_t i = dot + 1; i < name.size(); ++i) ext[n++] = lower(name[i]);
  const std::string_view key(ext, n);
  auto it = std::lower_bound(byExtension_.begin(), byExtension_.end(), key,
                             [](const auto& e, std::string_view k) { return e.first < k; });
  return it != byExtension_.end() && it->first == key ? it->second : Kinds.size();
}

std::string_view KindTable::Name(size_t index) const {
  return index < Kinds.size() ? std::string_view(Kinds[index].ID) : std::string_view("other");
}

Result<KindTable> ParseKindTable(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(JsonErrorMessage(e.what()));
  }
  if (!doc.is_object() || !doc.contains("kinds") || !doc["kinds"].is_array())
    return Fail("the table needs a \"kinds\" array");
  KindTable table;
  std::set<std::string> ids;
  for (size_t i = 0; i < doc["kinds"].size(); ++i) {
    const Json& k = doc["kinds"][i];
    const std::string where = fmt::format("kinds[{}]", i);
    // k is const, and operator[] on a const object must not be given a missing key, so contains
    // comes first.
    if (!k.is_object() || !k.contains("id") || !k["id"].is_string() || !k.contains("extensions") ||
        !k["extensions"].is_array())
      return Fail(fmt::format("{}: needs a string \"id\" and an \"extensions\" array", where));
    KindTable::Kind kind;
    kind.ID = k["id"].get<std::string>();
    // Name answers "other" for an index outside the table, so no entry may take that id.
    if (kind.ID.empty() || kind.ID == "other" || !ids.insert(kind.ID).second)
      return Fail(fmt::format("{}.id: \"{}\" is empty, \"other\" or listed twice", where, kind.ID));
    for (const Json& e : k["extensions"]) {
      if (!e.is_string()) return Fail(fmt::format("{}.extensions: not a string", where));
      std::string ext = e.get<std::string>();
      const bool plain = !ext.empty() && ext.size() < 16 && std::all_of(ext.begin(), ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
      });
      if (!plain) return Fail(fmt::format("{}.extensions: \"{}\" is not a lower-case extension without a dot", where, ext));
      // The kind is pushed only after this loop, so the present size is the index it will get: 0
      // for the first.
      table.byExtension_.emplace_back(ext, table.Kinds.size());
      kind.Extensions.push_back(std::move(ext));
    }
    table.Kinds.push_back(std::move(kind));
  }
  // Besides serving Classify's search, sorting puts equal extensions side by side, so comparing
  // neighbours finds a repeat within one kind or across two.
  std::sort(table.byExtension_.begin(), table.byExtension_.end());
  for (size_t i = 1; i < table.byExtension_.size(); ++i)
    if (table.byExtension_[i].first == table.byExtension_[i - 1].first)
      return Fail(fmt::format("extension \"{}\" is listed twice", table.byExtension_[i].first));
  return table;
}

Result<KindTable> BuiltInKindTable() {
  for (const EmbeddedFile& f : EmbeddedKindTable()) {
    if (f.Path != kTablePath) continue;
    auto table = ParseKindTable(f.Data);
    // ParseKindTable sees only the text, so the path is added to its error here.
    if (!table) return FailWrap(fmt::format("parsing {}", kTablePath), table.error());
    return table;
  }
  return Fail(fmt::format("{} is not built into the program", kTablePath), ErrorKind::kNotFound);
}

}  // namespace tidyhawk::usage
