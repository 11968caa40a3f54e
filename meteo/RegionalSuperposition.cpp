#include "meteo/RegionalSuperposition.h"

#include <cstdio>

RegionalSuperposition::RegionalSuperposition(const std::string& section, DiagnosticsLog& log,
                                             const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*,
                                             int, int*, int, int) try
    : teilmodellklasse(log, section, settings, gridTable, false) {
    if (flowControl != 0) {
        if (controlFile) std::fclose(controlFile);
        controlFile = nullptr;
        fail(log, 17, moduleName, " is not built yet");
    }
} catch (ErrorCode) {
    throw;
} catch (...) {
    throw 103;
}

void RegionalSuperposition::RunStep(StepDate) {}
void RegionalSuperposition::WriteOutputs() {}
void RegionalSuperposition::FlushBuffers() {}
