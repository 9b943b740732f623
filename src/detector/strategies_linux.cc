#include "detector/detector.h"

namespace tidyhawk::detector {

// The same entry as on Windows, so the catalogue's "program_exists" checks
// behave alike on both systems.
void RegisterStrategies(StrategyTable& table) { table.emplace("program_exists", ProgramExists); }

}  // namespace tidyhawk::detector
