#include "processes/data_assimilation.h"

data_assimilation::data_assimilation(int& error, const std::string& section, DiagnosticsLog& log,
                                     const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                     StepDate, std::vector<SP_class*>*, long*, int subSteps)
    : teilmodellklasse(log, section, settings, gridTable, false, &error) {
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        RefuseIfSwitchedOn();
    });
}

void data_assimilation::RunStep(StepDate) {}
void data_assimilation::FlushBuffers() {}
