#include "processes/data_assimilation.h"

data_assimilation::data_assimilation(int& error, const std::string& section, DiagnosticsLog& log,
                                     const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                     StepDate, std::vector<SP_class*>*, long*, int subSteps) try
    : teilmodellklasse(log, section, settings, gridTable, false) {
    error = 0;
    subStepCount = subSteps;
    RefuseIfSwitchedOn();
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 103;
    throw 103;
}

void data_assimilation::RunStep(StepDate) {}
void data_assimilation::FlushBuffers() {}
