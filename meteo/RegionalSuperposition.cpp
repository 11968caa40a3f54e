#include "meteo/RegionalSuperposition.h"

RegionalSuperposition::RegionalSuperposition(const std::string& section, DiagnosticsLog& log,
                                             const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*,
                                             int, int*, int, int) try
    : teilmodellklasse(log, section, settings, gridTable, true) {
    RefuseIfSwitchedOn();
} catch (ErrorCode) {
    throw;
} catch (...) {
    throw 103;
}

void RegionalSuperposition::RunStep(StepDate) {}
void RegionalSuperposition::WriteOutputs() {}
void RegionalSuperposition::FlushBuffers() {}
