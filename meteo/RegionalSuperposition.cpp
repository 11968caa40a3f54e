#include "meteo/RegionalSuperposition.h"

RegionalSuperposition::RegionalSuperposition(const std::string& section, DiagnosticsLog& log,
                                             const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*,
                                             int, int*, int, int)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    ErrorCode unreported = 0;
    construct_reporting(unreported, [&] { RefuseIfSwitchedOn(); });
}

void RegionalSuperposition::RunStep(StepDate) {}
void RegionalSuperposition::WriteOutputs() {}
void RegionalSuperposition::FlushBuffers() {}
