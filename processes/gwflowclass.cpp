/*
 * Builds the groundwater flow process by recording the sub-step count and calling
 * RefuseIfSwitchedOn inside construct_reporting; its Qg setter and step, sub-step and flush
 * operations have empty bodies.
 */
#include "processes/gwflowclass.h"

gwflowclass::gwflowclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                         GridTable* gridTable, StatisticTableEntry*, int, int subSteps)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        RefuseIfSwitchedOn();
    });
}

void gwflowclass::SetSubStepCount(int count) { subStepCount = count; }
void gwflowclass::SetRiverExchange(RiverExchange* exchange) {
    // The pointer is stored only when flowControl is nonzero; with zero, any pointer stored
    // earlier stays.
    if (flowControl != 0) borrowedRiverExchange = exchange;
}
void gwflowclass::SetQg(double**) {}
void gwflowclass::BeginStep(StepDate, int) {}
void gwflowclass::RunSubStep(StepDate, int) {}
void gwflowclass::EndStep(StepDate, int) {}
void gwflowclass::FlushBuffers() {}
