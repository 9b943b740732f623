// The trash age's shared steps (age.cc), written against plain text and a
// swappable reader so that any build can test the Recycle Bin's side.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/pathlex.h"

namespace tidyhawk::trash {

// The names of path below root, a folder above it ("/a/b/c" below "/a" ->
// {"b","c"}); either slash counts in the Windows style.
std::vector<std::string_view> PartsBelow(std::string_view path, std::string_view root, platform::PathStyle style);

// TrashedAt over Recycle Bin folders: a path below a trash root is
// <root>\<SID>\$R<name>[\...] (the item, or something inside it) or
// <root>\<SID>\$I<name> (its record); the deletion time is the one in
// <root>\<SID>\$I<name>, read through readFile. Anything else (desktop.ini, a
// record that cannot be read or parsed) has no known age.
std::optional<std::time_t> BinTrashedAt(const std::string& path, const std::vector<std::string>& roots,
                                        platform::PathStyle style,
                                        const std::function<Result<std::string>(const std::string&)>& readFile);

}  // namespace tidyhawk::trash
