#include "processes/irrigationclass.h"

#include <cstdio>

#include "framework/control_file_session.h"

irrigationclass::irrigationclass(int& error, const std::string& section, DiagnosticsLog& log,
                                 const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                 IrrigationTable*)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    construct_reporting(error, [&] {
        // Irrigation cannot work on hydrologic response units.
        if (settings.spinUpSwitch != 0 && flowControl != 0) {
            ControlFileSession file(*this, ControlFileSession::kKeptOpen);
            flowControl = 0;
        }
        RefuseIfSwitchedOn();
    });
}

void irrigationclass::SetRiverExchange(RiverExchange* exchange) {
    if (flowControl != 0) riverExchange = exchange;
}
void irrigationclass::SetQg(double**) {}
void irrigationclass::LinkSoilTracerGrids() {}
void irrigationclass::SetMaxIrrigation(double**, double**) {}
void irrigationclass::SetRoutingTargets(RoutingTarget*) {}
void irrigationclass::SetAbfrel(SubbasinAreas*) {}
IrrigationDemand* irrigationclass::GetSurfaceWaterDemand() { return nullptr; }
void irrigationclass::RunStep(StepDate) {}
void irrigationclass::FlushBuffers() {}
