/*
 * Sets up the evaporation submodel on the shared submodel base and records the sub-step count and
 * the snow method for later use. The radiation, snow storage, lake section, step and buffer entry
 * points accept their arguments and take no action here.
 */
#include "radiation_et/verdunstungsmodellklasse.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                                   const ModelSettings& settings, GridTable* gridTable,
                                                   StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    // The base receives error by address and construct_reporting receives it by reference, so a
    // refusal raised by RefuseIfSwitchedOn reaches the caller's error code.
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void verdunstungsmodellklasse::SetSubStepCount(int count) { subStepCount = count; }
void verdunstungsmodellklasse::SetCorrectedRadiation(double**) {}
void verdunstungsmodellklasse::SetSolidSnowStorage(double**) {}
void verdunstungsmodellklasse::SetSnowMethod(int method) { snowMethod = method; }
void verdunstungsmodellklasse::ReadLakeSection(const std::string&) {}
void verdunstungsmodellklasse::RunPotentialStep(StepDate) {}
void verdunstungsmodellklasse::RunSnowEvaporation(StepDate) {}
void verdunstungsmodellklasse::BeginStep(StepDate, int) {}
void verdunstungsmodellklasse::RunSubStep(StepDate, int) {}
void verdunstungsmodellklasse::EndStep(StepDate, int) {}
void verdunstungsmodellklasse::FlushBuffers() {}
