#pragma once
// Irrigation: per step the amount every irrigated cell gets (date lists, soil
// moisture or ETR/ETP controlled), taken from groundwater (capped by the
// pumping maximum) or from surface water (capped by what reservoirs and rivers
// offer), added to the step's precipitation; the subbasin sums of the
// surface-water demand go to channel routing.
// reads: "precipitation" (written in place), "irrigation_codes",
//   "Max_Pumping", "irrigation_amounts" (written in place), "SB_1_grid",
//   "SBLOW_grid", "SBHIGH_grid", "ETR2ETP", "root_depth1"; per tracer
//   "concflux_tracer_<t>_input" and "concstor_tracer_<t>_unsatzon_model";
//   through setters routing's maxirrig, maxirrigFromReservoirs, RoutingTarget,
//   abfrel and the unsaturated zone's RiverExchange records (lowered in place).
// registers: nothing of its own but the tracer grids of the base.
// state: the block "[irrigation_amounts]" of the state file (irrigation_state.cpp).
// control file: [irrigation].
#include <memory>
#include <string>
#include <vector>

#include "framework/routing_exchange.h"
#include "framework/teilmodellklasse.h"

class IrrigationTable;
struct IrrigationType;

// What the amount rule of a cell looks at.
struct IrrigationCellState {
    double amount = 0.0;      // what "irrigation_amounts" holds when the step begins, mm
    double soilMoisture = 0.0;  // SB_1, volume fraction
    double lowerMoisture = 0.0;  // SBLOW
    double upperMoisture = 0.0;  // SBHIGH
    double rootDepth = 0.0;      // m
    double etRatio = 1.0;        // ETR/ETP
};

// The amount of one cell before the pumping cap (mm per step of dt minutes).
double irrigation_amount(const IrrigationType& entry, const IrrigationCellState& cell, double dt, long month,
                         long day);

class irrigationclass final : public teilmodellklasse {
public:
    // The zone data in settings are those of the unsaturated zone; its
    // spin-up switch, routing-only flag and response units come with them.
    irrigationclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                    GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                    IrrigationTable* irrigationTable);

    void Cleanup() override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    virtual void RunStep(StepDate date);
    virtual void SetQg(double** qg);
    virtual IrrigationDemand* GetSurfaceWaterDemand();
    virtual void SetRiverExchange(RiverExchange* exchange);
    // Active irrigation needs routing: a null array stops the run with 60.
    virtual void SetMaxIrrigation(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    virtual void SetRoutingTargets(RoutingTarget* targets);
    virtual void SetAbfrel(SubbasinAreas* abfrel);
    virtual void LinkSoilTracerGrids();
    virtual void FlushBuffers();
    // The amounts the next step starts from travel in the state file `name`:
    // read when the read flag takes states, written at the end of the run
    // (WriteRunningState: 0 or the code).
    void SetStateFile(const char* name, int readFlag);
    ErrorCode WriteRunningState();

    // The unsaturated zone's records; null while switched off or without the groundwater model.
    RiverExchange* riverExchange = nullptr;
    double** maxirrig = nullptr;                // borrowed from routing
    double** maxirrigFromReservoirs = nullptr;  // borrowed from routing
    RoutingTarget* routingTargets = nullptr;
    SubbasinAreas* abfrel = nullptr;
    double** borrowedQg = nullptr;

private:
    bool Idle() const { return flowControl == 0 || spinUpSwitch == 1; }
    void ReadSection();
    void BindGrids();
    void AmountPass(long month, long day);
    void SurfaceWaterPass();
    void ShortagePass();
    void PrecipitationPass();
    void WriteOutputs(const StepDate& date);
    // Subbasin index of a zone code, 0 for a code outside the table. Per cell: inline.
    int SubbasinOf(double zoneCode) const {
        const int code = static_cast<int>(zoneCode);
        if (code < 0 || code > largestZoneCode || !zoneIndex) return 0;
        return zoneIndex[code];
    }
    // Adds a cell to the demand records whether or not their statistic writes.
    void AddDemand(long r, long c, int k, double amount) {
        IrrigationDemand& d = surfaceWaterStatistic->zones[static_cast<std::size_t>(k)];
        double w = 1.0;
        if (relCellArea && relCellArea[r][c] > domain.nodata) w = relCellArea[r][c];
        d.weightSum += 1.0;
        d.valueSum += amount * w;
        d.areaSum += w;
    }
    void ResetDemand(bool wholeStatistic);
    void WarnUnsuppliedSubbasins();
    void LowerRiverFlow(int subbasin, double cubicMetres);

    IrrigationTable* irrigationTable = nullptr;  // borrowed
    OutputItem groundwaterStatItem, surfaceWaterStatItem;
    std::unique_ptr<ZoneStatistic> groundwaterStatistic, surfaceWaterStatistic;

    // borrowed grids
    double** precipitationGrid = nullptr;
    double** irrigationAmountGrid = nullptr;
    double** soilMoistureGrid = nullptr;
    double** lowerMoistureGrid = nullptr;
    double** upperMoistureGrid = nullptr;
    double** maxPumpingGrid = nullptr;
    double** irrigationCodeGrid = nullptr;
    double** etRatioGrid = nullptr;
    double** rootDepthGrid = nullptr;
    std::vector<double**> soilTracerStorageGrids;  // 1..tracerCount
    std::vector<double**> tracerInputGrids;        // 1..tracerCount
    int irrigationAmountIndex = 0;

    // per subbasin 0..n, reused every step
    std::vector<double> demand, reservoirShare, riverShare, cut;
    std::vector<IrrigationDemand> stepDemand;  // the records of the step while the statistic stores them
    bool shortage = false;
    bool supplyChecked = false;
    std::string stateFileName;  // empty: no state file
};
