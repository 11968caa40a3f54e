#include "processes/siltingupclass.h"

siltingupclass::siltingupclass(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void siltingupclass::SelectWaterInput(bool) {}
void siltingupclass::RunStep(StepDate) {}
void siltingupclass::FlushBuffers() {}
