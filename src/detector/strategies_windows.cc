/*
 * Enters "program_exists", answered by ProgramExists, in the strategy table on Windows.
 */
#include "detector/detector.h"

namespace tidyhawk::detector {

void RegisterStrategies(StrategyTable& table) { table.emplace("program_exists", ProgramExists); }

}  // namespace tidyhawk::detector
