/*
 * Builds the module and answers its coupling and step operations with fixed results. The
 * constructor keeps only the sub-step count and calls RefuseIfSwitchedOn inside
 * construct_reporting, which also receives the error flag. Most operations do nothing or return
 * null, false or zero. PreSpinUpStep stops the run, and EndOfRun only cleans up.
 */
#include "unsatzon/unsatzonmodellklasse.h"

unsatzonmodellklasse::unsatzonmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                           const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*,
                                           int, IrrigationTable*, void*, void*, void*, int subSteps)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    // The statistic table, its size, the irrigation table and the three river-link pointers are
    // unnamed and unused; the base class gets the grid table and the error flag.
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        RefuseIfSwitchedOn();
    });
}

// The count is stored as given, zero included; SetUpTracer divides by max(count, 1), so a zero
// count there still yields one sub-step.
void unsatzonmodellklasse::SetSubStepCount(int count) { subStepCount = count; }
void unsatzonmodellklasse::ComputeDrainablePoreVolume() {}
void unsatzonmodellklasse::SelectWaterInput(bool) {}
void unsatzonmodellklasse::SetDumpOptions(bool, bool, bool, long) {}
bool unsatzonmodellklasse::HeatTransferActive() { return false; }
bool unsatzonmodellklasse::LayeredSnowActive() { return false; }
SnowLayerProperties* unsatzonmodellklasse::GetSnowLayerProperties() { return nullptr; }
double unsatzonmodellklasse::GetTOffsetFreshSnow() { return 0.0; }
double** unsatzonmodellklasse::GetQBb() { return nullptr; }
double** unsatzonmodellklasse::GetQg() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqd() { return nullptr; }
double* unsatzonmodellklasse::GetKelsqi() { return nullptr; }
const char* unsatzonmodellklasse::GetStorageFileName() { return nullptr; }
RiverExchange* unsatzonmodellklasse::GetRiverExchange() { return nullptr; }
void unsatzonmodellklasse::SetSurfaceRoutingActive(bool active) { surfaceRoutingActive = active; }
void unsatzonmodellklasse::prepareMPIReinfiltration() {}
void unsatzonmodellklasse::BeginStep(StepDate, int) {}
void unsatzonmodellklasse::RunSubStep(StepDate, int) {}
void unsatzonmodellklasse::EndStep(StepDate, int) {}
void unsatzonmodellklasse::FlushBuffers() {}
void unsatzonmodellklasse::InitProfileFromGroundwater(int) {}

// Every call stops the run with code 1040. HeatTransferActive returns false here, and pre-spin-up
// needs heat transfer.
void unsatzonmodellklasse::PreSpinUpStep(StepDate) {
    // Never active as long as it is a stand-in.
    fail(*log, 1040, "heat transfer model not active in unsatzon_model. This is required for pre-SpinUp!");
}

void unsatzonmodellklasse::PreSpinUpFinish() {}

// The qualified call runs modelobject's Cleanup directly and does not dispatch to this class's
// override; append is ignored.
void unsatzonmodellklasse::EndOfRun(bool) { modelobject::Cleanup(); }
