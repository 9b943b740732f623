/*
 * Turns the JSON text of the running-application table into a GuardTable and refuses whatever does
 * not fit the format. ParseGuardTable checks the document and hands each app to readApp, which
 * hands each system's entry to readPattern, which reads its lists through stringList. A place
 * string grows on the way down, so an error can say where it arose. The first error ends the
 * parse, so a caller gets a complete table or none. BuiltInGuardTable sends the embedded text
 * through the same parser.
 */
#include "guard/table.h"

#include <algorithm>
#include <initializer_list>
#include <set>

#include <fmt/format.h>

#include "base/json.h"
#include "base/json_read.h"

namespace tidyhawk::guard {
namespace {

constexpr std::string_view kTablePath = "guard/running_apps.json";

// Refuses keys outside allowed: a misspelt key must not pass unnoticed.
Status onlyKeys(const Json& obj, const std::string& where, std::initializer_list<std::string_view> allowed) {
  // The callers have already checked that obj is an object. An empty where stands for the top
  // level and is reported as "table".
  for (const auto& [key, value] : obj.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
      return Fail(fmt::format("{}: unknown key \"{}\"", where.empty() ? "table" : where, key));
  }
  return Ok();
}

// A required, non-empty string member.
Result<std::string> requiredString(const Json& obj, std::string_view key, const std::string& where) {
  auto it = obj.find(key);
  if (it == obj.end()) return Fail(fmt::format("{}: missing", JsonMember(where, key)));
  // A null value counts as present, so it gets the type error and not "missing".
  if (!it->is_string()) return JsonTypeError(JsonMember(where, key), "string", *it);
  std::string s = it->get<std::string>();
  if (s.empty()) return Fail(fmt::format("{}: empty", JsonMember(where, key)));
  return s;
}

// Reads an array of non-empty strings, stopping at the first bad element. An empty array is no
// error here; readPattern decides whether the pattern can do without it.
Result<std::vector<std::string>> stringList(const Json& v, const std::string& where, bool isName) {
  if (!v.is_array()) return JsonTypeError(where, "array", v);
  std::vector<std::string> out;
  for (size_t i = 0; i < v.size(); ++i) {
    const std::string at = fmt::format("{}[{}]", where, i);
    if (!v[i].is_string()) return JsonTypeError(at, "string", v[i]);
    std::string s = v[i].get<std::string>();
    if (s.empty()) return Fail(fmt::format("{}: empty", at));
    // Names are compared with the last component of a path, so one with a separator could not
    // match. Both separators are refused whatever the system.
    if (isName && s.find_first_of("/\\") != std::string::npos)
      return Fail(fmt::format("{}: a process name holds no path separator: \"{}\"", at, s));
    out.push_back(std::move(s));
  }
  return out;
}

Result<ProcessPattern> readPattern(const Json& v, const std::string& where) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = onlyKeys(v, where, {"names", "paths"}); !st) return Fail(st.error());
  ProcessPattern p;
  if (auto it = v.find("names"); it != v.end()) {
    auto names = stringList(*it, JsonMember(where, "names"), true);
    if (!names) return Fail(names.error());
    p.Names = std::move(*names);
  }
  if (auto it = v.find("paths"); it != v.end()) {
    auto paths = stringList(*it, JsonMember(where, "paths"), false);
    if (!paths) return Fail(paths.error());
    p.Paths = std::move(*paths);
  }
  // A missing list and an empty one look the same here: either is fine as long as the other list
  // has an entry. With neither, the pattern could match no process.
  if (p.Names.empty() && p.Paths.empty())
    return Fail(fmt::format("{}: no process names or paths", where));
  return p;
}

Result<GuardedApp> readApp(const Json& v, const std::string& where) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = onlyKeys(v, where, {"id", "name", "processes"}); !st) return Fail(st.error());
  GuardedApp app;
  auto id = requiredString(v, "id", where);
  if (!id) return Fail(id.error());
  app.ID = std::move(*id);
  auto name = requiredString(v, "name", where);
  if (!name) return Fail(name.error());
  app.Name = std::move(*name);

  const std::string procWhere = JsonMember(where, "processes");
  auto it = v.find("processes");
  if (it == v.end()) return Fail(fmt::format("{}: missing", procWhere));
  if (!it->is_object()) return JsonTypeError(procWhere, "object", *it);
  if (it->empty()) return Fail(fmt::format("{}: no system listed", procWhere));
  for (const auto& [os, pattern] : it->items()) {
    if (std::find(std::begin(kGuardOSKeys), std::end(kGuardOSKeys), os) == std::end(kGuardOSKeys))
      return Fail(fmt::format("{}: unknown system \"{}\" (expected linux, windows or darwin)", procWhere, os));
    auto p = readPattern(pattern, JsonMember(procWhere, os));
    if (!p) return Fail(p.error());
    app.Processes.emplace(os, std::move(*p));
  }
  return app;
}

// Accepts "1" and whatever begins with "1.". The dot matters: "1.2" passes, while "10" is refused
// and not taken for major version 1.
Status checkSchemaVersion(const Json& doc) {
  auto version = requiredString(doc, "schema_version", "");
  if (!version) return Fail(version.error());
  const std::string& s = *version;
  if (s != "1" && !s.starts_with("1."))
    return Fail(fmt::format("schema_version: unsupported version \"{}\" (this program reads 1.x)", s));
  return Ok();
}

}  // namespace

// The pointer leads into Apps, so it holds only while the table lives and Apps is not changed.
const GuardedApp* GuardTable::Find(std::string_view appId) const {
  for (const GuardedApp& a : Apps)
    if (a.ID == appId) return &a;
  return nullptr;
}

Result<GuardTable> ParseGuardTable(std::string_view text) {
  Json doc;
  // Json::parse throws on malformed text, empty text included; the exception becomes a failed
  // Result here.
  try {
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    return Fail(fmt::format("not valid JSON: {}", JsonErrorMessage(e.what())));
  }
  if (!doc.is_object()) return JsonTypeError("table", "object", doc);
  if (auto st = onlyKeys(doc, "", {"schema_version", "apps"}); !st) return Fail(st.error());
  if (auto st = checkSchemaVersion(doc); !st) return Fail(st.error());

  GuardTable table;
  // Relies on checkSchemaVersion having found the key with a string value.
  table.SchemaVersion = doc["schema_version"].get<std::string>();
  auto apps = doc.find("apps");
  if (apps == doc.end()) return Fail("apps: missing");
  if (!apps->is_array()) return JsonTypeError("apps", "array", *apps);
  std::set<std::string> seen;
  for (size_t i = 0; i < apps->size(); ++i) {
    const std::string where = fmt::format("apps[{}]", i);
    auto app = readApp((*apps)[i], where);
    if (!app) return Fail(app.error());
    // The id is recorded before the app is moved into the table, since the move leaves app->ID
    // unspecified.
    if (!seen.insert(app->ID).second)
      return Fail(fmt::format("{}.id: \"{}\" is listed twice", where, app->ID));
    table.Apps.push_back(std::move(*app));
  }
  return table;
}

Result<GuardTable> BuiltInGuardTable() {
  for (const EmbeddedFile& f : EmbeddedGuardTable()) {
    if (f.Path != kTablePath) continue;
    auto table = ParseGuardTable(f.Data);
    if (!table) return FailWrap(fmt::format("parsing {}", kTablePath), table.error());
    return table;
  }
  // Reached only when no embedded file has the path; a table that is found but does not parse has
  // already returned its error above.
  return Fail(fmt::format("{} is not built into the program", kTablePath), ErrorKind::kNotFound);
}

}  // namespace tidyhawk::guard
