/*
 * Converts between JSON and rule records in both directions. Parsing turns text into a document,
 * then descends through one reader per record kind, handing each the location of its value so that
 * an error can name the full path to the key. The first error ends the descent and is passed up,
 * and exceptions from the JSON library are turned into errors in the two public parse functions.
 * Writing mirrors this with one ToJson overload per record, leaving out optional keys whose
 * absence reads back as the same default.
 */
#include "rules/loader.h"

#include <exception>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "base/json_read.h"

namespace tidyhawk::rules {
namespace {

// The value under key, or nullptr when the key is missing or null: both leave
// the field at its default.
const Json* field(const Json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  // Points into obj, so the result is valid only while obj is alive and unchanged.
  return &*it;
}

// The scalar readers share one contract: a missing or null key succeeds without touching out, and
// a wrong type fails before out is written. The value the record was built with therefore serves
// as the default, and no key is mandatory.
Status readString(const Json& obj, const char* key, const std::string& where, std::string& out) {
  const Json* v = field(obj, key);
  if (!v) return Ok();
  if (!v->is_string()) return JsonTypeError(JsonMember(where, key), "string", *v);
  out = v->get<std::string>();
  return Ok();
}

Status readBool(const Json& obj, const char* key, const std::string& where, bool& out) {
  const Json* v = field(obj, key);
  if (!v) return Ok();
  if (!v->is_boolean()) return JsonTypeError(JsonMember(where, key), "boolean", *v);
  out = v->get<bool>();
  return Ok();
}

Status readInt64(const Json& obj, const char* key, const std::string& where, int64_t& out) {
  const Json* v = field(obj, key);
  if (!v) return Ok();
  // This test must come first: is_number_integer is also true for unsigned values, which would
  // then bypass the range check. 9223372036854775807 passes, one more is refused.
  if (v->is_number_unsigned()) {
    // Above the signed range: refuse rather than wrap to a negative size.
    if (v->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
      return Fail(fmt::format("{}: integer out of range", JsonMember(where, key)));
    out = static_cast<int64_t>(v->get<uint64_t>());
    return Ok();
  }
  // Negative integers arrive here and are accepted. Fractions fail, as do literals too large for
  // 64 bits, which the parser stores as floating point.
  if (!v->is_number_integer()) return JsonTypeError(JsonMember(where, key), "integer", *v);
  out = v->get<int64_t>();
  return Ok();
}

// Reads an array of records; a null element gives a record with defaults.
template <typename T, typename ReadFn>
Status readList(const Json* v, const std::string& where, std::vector<T>& out, ReadFn read) {
  if (!v) return Ok();
  if (!v->is_array()) return JsonTypeError(where, "array", *v);
  // Elements are gathered in a local list, so a failure at any index leaves out as it was.
  std::vector<T> items;
  items.reserve(v->size());
  for (size_t i = 0; i < v->size(); ++i) {
    T item{};
    const Json& e = (*v)[i];
    if (!e.is_null()) {
      // The index is added to the location: element 1 of "rules" is reported as "rules[1]", and
      // keys inside it as "rules[1].id".
      if (auto st = read(e, fmt::format("{}[{}]", where, i), item); !st) return st;
    }
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return Ok();
}

// Fields go straight into out, so a failure can leave it half filled. That does no harm under
// readList, which drops the item along with the error.
Status readTarget(const Json& v, const std::string& where, Target& out) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = readString(v, "path", where, out.Path); !st) return st;
  if (auto st = readString(v, "pattern", where, out.Pattern); !st) return st;
  if (auto st = readString(v, "max_age", where, out.MaxAge); !st) return st;
  return readInt64(v, "min_size", where, out.MinSize);
}

Status readDetection(const Json& v, const std::string& where, Detection& out) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = readString(v, "type", where, out.Type); !st) return st;
  if (auto st = readString(v, "path", where, out.Path); !st) return st;
  return readString(v, "value", where, out.Value);
}

Status readApp(const Json& v, const std::string& where, AppInfo& out) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = readString(v, "name", where, out.Name); !st) return st;
  if (auto st = readString(v, "id", where, out.ID); !st) return st;
  // Gives "app.detection" when where is "app"; readList appends the index, as in
  // "app.detection[0].path".
  std::string at = JsonMember(where, "detection");
  return readList(field(v, "detection"), at, out.Detection, readDetection);
}

Status readTargets(const Json* v, const std::string& where,
                   std::map<std::string, std::vector<Target>>& out) {
  if (!v) return Ok();
  if (!v->is_object()) return JsonTypeError(where, "object", *v);
  std::map<std::string, std::vector<Target>> targets;
  for (const auto& [os, list] : v->items()) {
    // Indexing creates the entry before the list is read, which is what keeps a system with a null
    // list in the map. Names are taken as they stand, without a check against known systems.
    std::vector<Target>& slot = targets[os];
    // A null list still names the system, with no targets under it.
    const Json* lp = list.is_null() ? nullptr : &list;
    if (auto st = readList(lp, JsonMember(where, os), slot, readTarget); !st) return st;
  }
  out = std::move(targets);
  return Ok();
}

// Only the keys asked for here are looked up, which is how unknown ones get ignored. Risk is
// stored as read; its text is not checked against a set of levels.
Status readRule(const Json& v, const std::string& where, Rule& out) {
  if (!v.is_object()) return JsonTypeError(where, "object", v);
  if (auto st = readString(v, "id", where, out.ID); !st) return st;
  if (auto st = readString(v, "name", where, out.Name); !st) return st;
  if (auto st = readString(v, "description", where, out.Description); !st) return st;
  if (auto st = readString(v, "risk", where, out.Risk); !st) return st;
  if (auto st = readTargets(field(v, "targets"), JsonMember(where, "targets"), out.Targets); !st)
    return st;
  return readBool(v, "permanent", where, out.Permanent);
}


}  // namespace

Result<RuleFile> RuleFileFromJson(const Json& doc) {
  try {
    if (!doc.is_object()) return JsonTypeError("rule file", "object", doc);
    RuleFile f;
    // Top-level keys have no parent, so messages about them begin with the key itself, as in
    // "type: expected string, got boolean".
    const std::string root;
    if (auto st = readString(doc, "schema_version", root, f.SchemaVersion); !st) return Fail(st.error());
    if (auto st = readString(doc, "type", root, f.Type); !st) return Fail(st.error());
    if (auto st = readString(doc, "category", root, f.Category); !st) return Fail(st.error());
    // App is set only if the key holds a value: null leaves it unset, while an empty object gives
    // an AppInfo with default fields.
    if (const Json* app = field(doc, "app")) {
      AppInfo a;
      if (auto st = readApp(*app, "app", a); !st) return Fail(st.error());
      f.App = std::move(a);
    }
    if (auto st = readList(field(doc, "rules"), "rules", f.Rules, readRule); !st)
      return Fail(st.error());
    return f;
  } catch (const std::exception& e) {
    return Fail(JsonErrorMessage(e.what()));
  }
}

Result<RuleFile> ParseRuleFile(std::string_view text) {
  Json doc;
  try {
    // The whole range must be a single document, so "{} {}" is an error rather than a read of the
    // first object.
    doc = Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Fail(JsonErrorMessage(e.what()));
  }
  return RuleFileFromJson(doc);
}

// The order of the assignments is the order of the keys in the output. The path is written even
// when empty; the other keys appear only when they differ from the default a reader would supply.
Json ToJson(const Target& t) {
  Json j = Json::object();
  j["path"] = t.Path;
  if (!t.Pattern.empty()) j["pattern"] = t.Pattern;
  if (!t.MaxAge.empty()) j["max_age"] = t.MaxAge;
  if (t.MinSize != 0) j["min_size"] = t.MinSize;
  return j;
}

Json ToJson(const Detection& d) {
  Json j = Json::object();
  j["type"] = d.Type;
  if (!d.Path.empty()) j["path"] = d.Path;
  if (!d.Value.empty()) j["value"] = d.Value;
  return j;
}

Json ToJson(const AppInfo& a) {
  Json j = Json::object();
  j["name"] = a.Name;
  j["id"] = a.ID;
  // Stays an array when there are no checks, so "detection" is written as [] and not left out.
  Json checks = Json::array();
  for (const Detection& d : a.Detection) checks.push_back(ToJson(d));
  j["detection"] = std::move(checks);
  return j;
}

Json ToJson(const Rule& r) {
  Json j = Json::object();
  j["id"] = r.ID;
  j["name"] = r.Name;
  j["description"] = r.Description;
  j["risk"] = r.Risk;
  Json targets = Json::object();  // std::map iterates in sorted key order
  for (const auto& [os, list] : r.Targets) {
    // A system without targets is written with an empty array, so its key survives being read
    // back.
    Json arr = Json::array();
    for (const Target& t : list) arr.push_back(ToJson(t));
    targets[os] = std::move(arr);
  }
  j["targets"] = std::move(targets);
  if (r.Permanent) j["permanent"] = true;
  return j;
}

Json ToJson(const RuleFile& f) {
  Json j = Json::object();
  j["schema_version"] = f.SchemaVersion;
  j["type"] = f.Type;
  // Written even when empty. For a file loaded through the registry this is the filled-in
  // category, which need not have been in the source text.
  j["category"] = f.Category;
  if (f.App) j["app"] = ToJson(*f.App);
  Json rules = Json::array();
  for (const Rule& r : f.Rules) rules.push_back(ToJson(r));
  j["rules"] = std::move(rules);
  return j;
}

}  // namespace tidyhawk::rules
