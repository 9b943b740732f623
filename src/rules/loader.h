// Reading rule files from JSON and writing rule records back as JSON.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "rules/rule.h"

namespace tidyhawk::rules {

// Parses the text of one rule file. Keys the format does not know are ignored;
// a JSON null leaves a field at its default. Fails on malformed JSON, on a
// document that is not an object, and on any listed key whose value has the
// wrong JSON type (the message names the key, e.g.
// "rules[0].targets.linux[1].min_size: expected integer, got string").
// Never throws.
Result<RuleFile> ParseRuleFile(std::string_view text);

// The same over an already parsed document.
Result<RuleFile> RuleFileFromJson(const Json& doc);

// The written form: the file's keys in the file's order. Left out: "app" when
// there is none, a check's "path"/"value" when empty, "permanent" when false,
// a target's "pattern"/"max_age" when empty and "min_size" when 0. The keys of
// "targets" come out sorted.
Json ToJson(const Target& t);
Json ToJson(const Detection& d);
Json ToJson(const AppInfo& a);
Json ToJson(const Rule& r);
Json ToJson(const RuleFile& f);

}  // namespace tidyhawk::rules
