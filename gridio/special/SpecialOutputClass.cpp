/*
 * Builds the special-output module on the shared module base and records nothing at its steps; a
 * non-zero flowControl makes construction stop with 17.
 */
#include "gridio/special/SpecialOutputClass.h"

#include <cstdio>

SpecialOutputClass::SpecialOutputClass(int& error, const std::string& section, DiagnosticsLog& log,
                                       const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                       int subSteps) try
    : teilmodellklasse(log, section, settings, gridTable, false) {
    error = 0;
    subStepCount = subSteps;
    if (flowControl != 0) {
        if (controlFile) std::fclose(controlFile);
        controlFile = nullptr;
        fail(log, 17, moduleName, " is not built yet");
    }
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 104;
    throw 104;
}

void SpecialOutputClass::RecordStep(long, long, long, long, long, bool, int) {}
void SpecialOutputClass::FlushBuffers() {}
