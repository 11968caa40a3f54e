/*
 * Builds only the base part of the interception module, runs RefuseIfSwitchedOn inside
 * construct_reporting, and does nothing when a step runs or buffers are flushed.
 */
#include "radiation_et/interzeptionsmodellklasse.h"

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                                     const ModelSettings& settings, GridTable* gridTable,
                                                     StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void interzeptionsmodellklasse::RunStep(StepDate) {}
void interzeptionsmodellklasse::FlushBuffers() {}
