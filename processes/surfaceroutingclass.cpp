/*
 * Surface routing kept inactive: the constructor stores the sub-step count and calls
 * RefuseIfSwitchedOn, every setter, state read and step call does nothing, GetQg returns null, and
 * EndOfRun only releases.
 */
#include "processes/surfaceroutingclass.h"

surfaceroutingclass::surfaceroutingclass(int& error, const std::string& section, DiagnosticsLog& log,
                                         const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                         int subSteps)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    // The count is stored before RefuseIfSwitchedOn, both inside construct_reporting with the
    // constructor's error.
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        RefuseIfSwitchedOn();
    });
}

void surfaceroutingclass::SetSubStepCount(int count) { subStepCount = count; }
void surfaceroutingclass::SetDumpOptions(bool, bool, bool, long) {}
void surfaceroutingclass::SetQBb(double**) {}
void surfaceroutingclass::SetKelsqd(double*) {}
void surfaceroutingclass::SetKelsqi(double*) {}
void surfaceroutingclass::ReadStorageFile(const char*, int) {}
// Null is what the declaration gives for an inactive module.
double** surfaceroutingclass::GetQg() { return nullptr; }
void surfaceroutingclass::BeginStep(StepDate, int) {}
void surfaceroutingclass::RunSubStep(StepDate, int) {}
void surfaceroutingclass::EndStep(StepDate, int) {}
void surfaceroutingclass::FlushBuffers() {}
// EndOfRun takes Cleanup's place, so the release runs here through modelobject::Cleanup.
void surfaceroutingclass::EndOfRun(bool) { modelobject::Cleanup(); }
