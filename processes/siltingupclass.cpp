#include "processes/siltingupclass.h"

siltingupclass::siltingupclass(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int) try
    : teilmodellklasse(log, section, settings, gridTable, true) {
    error = 0;
    RefuseIfSwitchedOn();
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 103;
    throw 103;
}

void siltingupclass::SelectWaterInput(bool) {}
void siltingupclass::RunStep(StepDate) {}
void siltingupclass::FlushBuffers() {}
