#pragma once
// Irrigation amounts and the demand on surface water.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[irrigation]" switches it on. It is
// off whenever hydrologic response units are in use.
// control file: [irrigation].
#include <string>

#include "framework/teilmodellklasse.h"

class IrrigationTable;
struct IrrigationDemand;
struct RiverExchange;
struct RoutingTarget;
struct SubbasinAreas;

class irrigationclass final : public teilmodellklasse {
public:
    // The zone data in settings are those of the unsaturated zone.
    irrigationclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                    GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                    IrrigationTable* irrigationTable);

    virtual void SetRiverExchange(RiverExchange* exchange);
    virtual void SetQg(double** qg);
    virtual void LinkSoilTracerGrids();
    // Active irrigation needs routing: a null array stops the run with 60.
    virtual void SetMaxIrrigation(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    virtual void SetRoutingTargets(RoutingTarget* targets);
    virtual void SetAbfrel(SubbasinAreas* abfrel);
    virtual IrrigationDemand* GetSurfaceWaterDemand();
    virtual void RunStep(StepDate date);
    virtual void FlushBuffers();

    // The unsaturated zone's records; null while switched off or without the groundwater model.
    RiverExchange* riverExchange = nullptr;
};
