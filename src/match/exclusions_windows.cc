// The real location of a path on Windows: paths are taken as written there
// (a junction on the way to a rule's folder is not looked through).
#include "match/exclusions.h"

namespace tidyhawk::match {

std::optional<std::string> Exclusions::NativeRealPath(const std::string&) { return std::nullopt; }

}  // namespace tidyhawk::match
