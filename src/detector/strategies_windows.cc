#include "detector/detector.h"

namespace tidyhawk::detector {

void registerStrategies(StrategyTable& table) { table.emplace("program_exists", programExists); }

}  // namespace tidyhawk::detector
