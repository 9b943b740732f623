// The real location of a path on Windows: paths are taken as written there
// (a junction on the way to a rule's folder is not looked through).
#include "scanner/exclusions.h"

namespace tidyhawk::scanner {

std::optional<std::string> Exclusions::NativeRealPath(const std::string&) { return std::nullopt; }

}  // namespace tidyhawk::scanner
