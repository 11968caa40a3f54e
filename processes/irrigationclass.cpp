#include "processes/irrigationclass.h"

#include <cstdio>

irrigationclass::irrigationclass(int& error, const std::string& section, DiagnosticsLog& log,
                                 const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                 IrrigationTable*) try
    : teilmodellklasse(log, section, settings, gridTable, true) {
    error = 0;
    // Irrigation cannot work on hydrologic response units.
    if (settings.spinUpSwitch != 0 && flowControl != 0) {
        if (controlFile) std::fclose(controlFile);
        controlFile = nullptr;
        flowControl = 0;
    }
    RefuseIfSwitchedOn();
} catch (ErrorCode code) {
    error = code;
} catch (...) {
    error = 103;
    throw 103;
}

void irrigationclass::SetRiverExchange(RiverExchange*) {}
void irrigationclass::SetQg(double**) {}
void irrigationclass::LinkSoilTracerGrids() {}
void irrigationclass::SetMaxIrrigation(double**, double**) {}
void irrigationclass::SetRoutingTargets(RoutingTarget*) {}
void irrigationclass::SetAbfrel(SubbasinAreas*) {}
IrrigationDemand* irrigationclass::GetSurfaceWaterDemand() { return nullptr; }
void irrigationclass::RunStep(StepDate) {}
void irrigationclass::FlushBuffers() {}
