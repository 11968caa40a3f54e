#include "radiation_et/expokorrklasse.h"

expokorrklasse::expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void expokorrklasse::RunStep(StepDate) {}

double** expokorrklasse::GetCorrectedRadiation() { return nullptr; }
