#include "radiation_et/expokorrklasse.h"

#include <cstdio>

expokorrklasse::expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int) try
    : teilmodellklasse(log, section, settings, gridTable, false) {
    error = 0;
    if (flowControl != 0) {
        if (controlFile) std::fclose(controlFile);
        controlFile = nullptr;
        fail(log, 17, moduleName, " is not built yet");
    }
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 103;
    throw 103;
}

void expokorrklasse::RunStep(StepDate) {}

double** expokorrklasse::GetCorrectedRadiation() { return nullptr; }
