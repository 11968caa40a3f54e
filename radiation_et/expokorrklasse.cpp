#include "radiation_et/expokorrklasse.h"

expokorrklasse::expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log,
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

void expokorrklasse::RunStep(StepDate) {}

double** expokorrklasse::GetCorrectedRadiation() { return nullptr; }
