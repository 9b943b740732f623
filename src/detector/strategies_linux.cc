#include "detector/detector.h"

namespace tidyhawk::detector {

// The same entry as on Windows, so the catalogue's "program_exists" checks
// behave alike on both systems.
void registerStrategies(StrategyTable& table) { table.emplace("program_exists", programExists); }

}  // namespace tidyhawk::detector
