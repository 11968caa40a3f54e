#pragma once
// Soil water by the Varivazu equation, runoff components, soil heat and frozen
// soil, layered snow.
//
// reads: "zonegrid_soilmodel", "[elevation_model]", "MPIRegions", "MPIHelper",
//   per land-use layer l "landuse<l>", "root_depth<l>",
//   "vegetation_coverage_degree<l>", "leaf_area_index<l>",
//   "SurfaceCanopyResistance<l>", "SurfaceIntercepResistance<l>",
//   "RoughnessLength<l>" (l = 1..L) and "pot_transpiration<l>",
//   "real_transpiration<l>" (l = 0..L); "SurfaceEvaporationResistance",
//   "albedo", "potential_evaporation", "real_evaporation", "slope_angle",
//   "soil_types"; optional "gw_storage_coeff_1", "gw_k_x_1", "gw_k_y_1",
//   "snowstorage_solid", "flow_times", "ETR2ETP", "DirectRunoffSiltingUp" else
//   "SurfStorSiltingUp", the glacier grids, "lake_codes"; by switch
//   "clay_depth", "drainage_depth", "drainage_distance", "max_ponding_storage"
//   (m, turned into mm in place), "temperature", "T_Lower_Boundary_Condition",
//   "HeatFlux_Lower_Boundary_Condition", the ice-wedge and ArcVeg grids,
//   "irrigation_codes", the HRU grids, "PermafrostThawDepth"; the water input
//   "throughfall0", "snowcover_outflow" or "precipitation".
//   Fills when present: "SB_1_REL_grid" and the four field-capacity grids.
// registers: the soil stacks "theta", "geodetic_heads", "hydraulic_heads",
//   "q_down" and the grids and stacks listed in unsatzon_grids.cpp, with the
//   write codes of [unsatzon_model], [heat_transfer] and [ArcVegIntegration].
// state: state grids and stacks by the read flag; block "[unsatzon_model_v2]"
//   of the storage file.
// control file: [unsatzon_model], [heat_transfer], [ArcVegIntegration],
//   [unsatzon_tuning], [permafrost], [LayeredSnowModel], [lake_model].
//
// Set-up is split by concern: settings (unsatzon_settings.cpp), grids and
// statistics (unsatzon_grids.cpp), initial columns (unsatzon_initial_state.cpp),
// lakes, single-point files, root-zone grids and the coupling operations each
// in a file of their own. The column kernels of the Varivazu step work on one
// cell's SoilColumn (soil_column.h): heads, fluxes and balancing
// (column_heads_fluxes.cpp), limitation and river exchange (column_limits.cpp),
// root uptake and macropores (column_roots.cpp), depth integrals and the
// drainable pore volume (column_integrals.cpp).
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/routing_exchange.h"
#include "framework/teilmodellklasse.h"
#include "framework/zone_statistic.h"
#include "tables/snow_layer_properties.h"
#include "unsatzon/column_tracers.h"

class IrrigationTable;
class StateBlockReader;
class SoilTable;
class SoilType;
class LanduseType;
struct SoilColumn;
class zonalstatistic;
class RiverLink;
struct RiverLinkCell;
struct SnowLayerProperties;
struct HeatColumn;
struct ColumnDumps;
struct ColumnDumpWork;
namespace unsatzon {
struct CarriedHead;
struct LayerCurve;
}

class unsatzonmodellklasse final : public teilmodellklasse {
public:
    // The set-up's river links (largest first) and, per region, cells of links.
    using RiverLinkList = std::vector<std::unique_ptr<RiverLink>>;
    using LinkCellLists = std::vector<std::vector<RiverLinkCell>>;
    // The river-link vectors of the set-up are borrowed; null without them.
    unsatzonmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                         GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                         IrrigationTable* irrigationTable, const RiverLinkList* riverLinks,
                         const LinkCellLists* ownRegionLinkCells, const LinkCellLists* exchangeCells,
                         int subStepCount);
    ~unsatzonmodellklasse();

    void Cleanup() override;
    void SetSubStepCount(int count) override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;

    // ---- coupling operations ----
    virtual void ComputeDrainablePoreVolume();
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    // Under dump mode, the names of the dump files claimed at the set-up (written at the steps).
    void ClaimDumpFiles();
    virtual bool HeatTransferActive();
    virtual bool LayeredSnowActive();
    virtual SnowLayerProperties* GetSnowLayerProperties();
    virtual double GetTOffsetFreshSnow();
    // Per-subbasin base flow and runoff, row 0 water, rows 1.. tracers; null until the tracer set-up.
    virtual double** GetQBb();
    virtual double** GetQg();
    virtual double* GetKelsqd();
    virtual double* GetKelsqi();
    virtual const char* GetStorageFileName();
    virtual unsigned int GetReadGridsFlag();
    virtual RiverExchange* GetRiverExchange();
    virtual void SetSurfaceRoutingActive(bool active);
    virtual void ShiftRiverExchange();
    virtual void AverageRiverExchange();
    // E, the doubles of one row-0 cell record; 0 without in-order re-infiltration.
    virtual long prepareMPIReinfiltration();

    // ---- step operations ----
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void FlushBuffers();
    virtual void InitProfileFromGroundwater(int partnerTimeStep);
    virtual void PreSpinUpStep(StepDate date);
    virtual void PreSpinUpFinish();
    // Final outputs and the state block; in place of Cleanup.
    virtual void EndOfRun(bool append);

    // ---- sub-step of the soil columns (unsatzon_substep.cpp) ----
    // The per-cell body over rows firstRow..last own row; the caller raises the first error.
    virtual void SoilColumnSubStep(StepDate date, int subStep, long firstRow);
    // Water that crossed the groundwater table in an inner step, mm (recharge positive).
    virtual double ExchangeAtGroundwaterTable(int row, int col, int& tableStart, int& tableNow, double& headStart,
                                              double& headNow, double dt, double dtMm, const double* bottomElevation,
                                              const double* theta, const double* thetaSat, const double* thetaStart,
                                              const double* taken, const double* thickness,
                                              const double* externalFlux, double& gwIn, double& gwOut);
    // lambda[j] for j = u+1..N; snow layers up to u get -9999.
    virtual void ThermalConductivities(int u, double* lambda, int soilTypeEntry, const double* se,
                                       const double* theta, double lambdaWater, double lambdaIce,
                                       const double* thetaSat);
    virtual void CopyMasterCellStates();
    struct SinglePointBuffer;
    // Appends the buffered rows, values first..last (last 0: the layer count), and empties the buffer.
    virtual void WriteSinglePointBuffer(SinglePointBuffer& buffer, int first, int last);
    void WritePointBuffers(bool onlyFull);
    // ---- runoff concentration hooks ----
    // One call per own cell and sub-step: its soil share 1 - g and its glacier share g.
    // The cell's glacier share, 0..1.
    double GlacierFraction(long row, long col) const {
        if (!inputs.glacierGrid) return 0.0;
        const double g = inputs.glacierGrid[row][col];
        return g > 1.0 ? 1.0 : (g > 0.0 ? g : 0.0);
    }
    // Ks and Kw of the thermal conductivity per soil type and layer, [0] the snow type.
    void PrepareThermalFactors();
    // Totals of the last sub-step, for tests and the benchmark.
    struct SubStepCounts {
        long cells = 0, innerSteps = 0, iterations = 0, clamps = 0;
    };

    // ---- dump files of misbehaving columns (unsatzon_dump.cpp) ----
    // The sub-step's trigger rows; inactive without dump mode.
    void PrepareDumps(ColumnDumps& dumps, long firstRow, long lastRow) const;
    // A thread's snapshot store, null while the dumps are inactive.
    std::unique_ptr<ColumnDumpWork> MakeDumpWork(ColumnDumps& dumps, const SoilColumn& col) const;
    // The column at the start of an inner step; transpiration per land-use layer 1..L (mm so far).
    void TakeDumpSnapshot(ColumnDumpWork& work, const SoilColumn& col, const double* fieldCap,
                          const double* transpiration, double evaporation, double waterInputRate, int innerStep,
                          long r, long c) const;
    // After the iteration: tests, repairs, keeps the files; a stop is recorded in errors.
    // Returns the change the repair made to the cell's base flow rate (m/s).
    double CheckColumnForDump(ColumnDumpWork& work, SoilColumn& col, long r, long c, const StepDate& date,
                            int innerStep, int innerSteps, FirstError& errors);
    void ComposeDumpFiles(const ColumnDumpWork& work, const SoilColumn& col, long r, long c, const StepDate& date,
                          int innerSteps, std::string& binary, std::string& readable) const;
    // After the region, in row order: files within the limit, the count, the log entries;
    // a file refused (a link at its name) is recorded in errors.
    void FinishDumps(ColumnDumps& dumps, FirstError& errors);
    // ---- dumps of columns with heat transfer and layered snow (unsatzon_dump_views.cpp) ----
    // Points the thread's dump at the cell's heat arrays and snow stacks, with the scalars of the moment.
    void ShowColumnToDump(ColumnDumpWork& work, HeatColumn& heat, const SoilColumn& col, long r, long c) const;

    // ---- column kernels of the Varivazu step (column_*.cpp), on one cell's SoilColumn ----
    // Fluxes are positive upward, in m/s; flux[k] is the lower boundary of layer k.
    virtual double DarcyFlux(double k, double headUpper, double headLower, double thicknessUpper,
                             double thicknessLower);
    virtual void ComputeHydraulicHeads(int topIndex, int row, int col, int iteration, int* evaporationLayer,
                                       const SoilType* type, double* meanSuction, const double* riverInflow,
                                       const double* riverOutflow, double* suctionOld, const double* thetaOld,
                                       const double* thetaMean, double* head, const double* bottomElevation,
                                       const double* liquidFraction, const double* thetaLow,
                                       const double* thetaHigh);
    // Returns the largest change of theta.
    virtual double UpdateWaterContent(int topIndex, int row, int col, int iteration, int* evaporationLayer,
                                      double dt, const double* riverInflow, const double* riverOutflow,
                                      double* theta, double* thetaMean, const double* thetaOld, const double* flux,
                                      const double* lateralOutflow, const double* thickness,
                                      std::int64_t* relaxation);
    // ks: the column's work array of saturated conductivities.
    virtual void ComputeLayerFluxes(int topIndex, int row, int col, int soilTypeEntry, int evaporationLayer,
                                    double drainageDistance, double waterInput, double dt, int clayLayer,
                                    double* lateralOutflow, double* flux, double* riverInflow, double* riverOutflow,
                                    double* riverConcentration, const double* thetaLow, const double* thetaHigh,
                                    const double* thetaOld, const double* thetaMean,
                                    const double* bottomElevation, const double* head, const double* thickness,
                                    double* drainageFlux, double* totalRiverInflow, double* totalRiverOutflow,
                                    const double* liquidFraction, double* ks);
    // Returns the new flux[V]; may scale lateralOutflow[V].
    virtual double BalanceInterfaceFlux(int V, int soilTypeEntry, const double* bottomElevation,
                                        double* lateralOutflow, const double* head, double thetaOldV,
                                        double thetaOldJ, double fluxAbove, double flux, double fluxBelow, double dt,
                                        const double* liquidFraction, const double* thetaLow,
                                        const double* thetaHigh);
    // The soil layers only (from layer 1 down).
    virtual void LimitFluxes(int topIndex, int row, int col, int passes, int* evaporationLayer, double dt,
                             double* riverInflow, double* riverOutflow, const double* thetaOld, double* thetaTrial,
                             const double* thetaHigh, const double* thetaLow, double* flux, double* lateralOutflow,
                             const double* thickness, double* totalRiverInflow, double* totalRiverOutflow,
                             const double* liquidFraction);
    virtual void LimitFluxesInPlace(int topIndex, int row, int col, int passes, int* evaporationLayer, double dt,
                                    double* riverInflow, double* riverOutflow, const double* thetaOld,
                                    double* thetaTrial, const double* thetaHigh, const double* thetaLow,
                                    double* flux, double* lateralOutflow, const double* thickness,
                                    double* totalRiverInflow, double* totalRiverOutflow,
                                    const double* liquidFraction);
    virtual void RiverExchangeFluxes(int row, int col, int groundwaterLayer, double* riverInflow,
                                     double* riverOutflow, double dt, double* riverConcentration,
                                     const double* thetaLow, const double* thetaHigh, const double* thetaOld,
                                     const double* thetaMean, const SoilType* type, const double* bottomElevation,
                                     const double* head, const double* thickness, double* totalRiverInflow,
                                     double* totalRiverOutflow);
    // Returns the number of rooted layers; rootDepth may be raised to layer 1.
    virtual int RootWaterUptake(int row, int col, int soilTypeEntry, double* rootedFraction, double* transpiration,
                                double rootDist, double hReduDry, double tReduWet, double limitReduWet,
                                double potentialEvaporation, double dt, double evapMaxDepth, double* evaporation,
                                double* rootDepth, double* vegetationCover, double* potentialTranspiration,
                                const double* thickness, const double* thetaHigh, const double* thetaLow,
                                const double* theta, const double* liquidFraction, const double* bottomElevation,
                                double* extraction, double* rootShare, int groundwaterLayer);
    // Returns the depth (mm) that entered the macropores; lowers *waterInput.
    virtual double MacroporeInfiltration(double* waterInput, const SoilType* type, const double* thickness,
                                         double* capacity, const double* thetaHigh, double a, double* theta,
                                         double* inflow);
    virtual double DepthIntegral(const SoilType* type, const double* thickness, const double* value, int mode,
                                 double topDepth, double bottomDepth);
    // Makes the per-type caches of the kernels; the constructor calls it, a test
    // that changes the soil table calls it again.
    void PrepareColumnKernels();

    // ---- set-up operations the application and the later module files call ----
    void ReadLakeSection(const std::string& header);
    // A cell of a lake (lakes on, its "lake_codes" value 0 or more).
    bool LakeCell(long r, long c) const;
    bool ReadLayeredSnowModel();
    void BindWaterInputGrid(bool interceptionFirst);
    // Root-zone grids declared by the user: bound once, refilled every step.
    void BindFieldCapacityGrids();
    void BindRelativeRootZoneMoistureGrid();
    void UpdateFieldCapacityGrids();
    void UpdateRelativeRootZoneMoisture();
    // The initial columns of the compute branch over the own rows (also the benchmark's entry).
    void ComputeInitialColumns();

    // Result files named in the sections, kept for the tracer set-up and the read branch.
    struct FileNames {
        OutputItem qdrainStat, gwstandStat, gwnStat, sb1Stat, sb2Stat, rootStat, infexStat, pondStat, qdStat, qiStat,
            qbStat, qgStat, gwinStat, gwexStat, macroStat, infiltStat, substepsStat, temperStat;
        OutputItem sb05, sb1, wurz, theta, hh, hgeo, qunten, gwstand, gwtheta, gwn, gwlevel, qdrain, satt, infex, qd,
            qi, deltagw, gwin, gwex, pond, uprise, percol, macropore, irrig, substeps;
        OutputItem temper, thawdepth, seStack;
        OutputItem excessIce, avgdd, avinmax7, avinhlp, avtdavg, avindavg, avsnowfree, avpgp, avinscal, avnmin,
            avnmintot, avson;
        std::string qbottomFile, thetaFile, hhydFile, otherFile, etrFile, interflowFile, temperatureFile;
    };
    // One buffered single-point file: rows 1..capacity, each a date and `values` doubles.
    struct SinglePointBuffer {
        std::string fileName;
        int values = 0;
        long capacity = 0;
        long count = 0;
        std::vector<StepDate> dates;  // 0..capacity
        std::vector<double> data;     // (capacity + 1) * values
        double* Row(long row) { return data.data() + row * values; }
    };
    struct GlacierShare {
        int flag = 0;
        double glacierSum = 0.0;
        double iceFreeSum = 0.0;
    };

    // ---- river exchange records and initial base flow (unsatzon_river_exchange.cpp) ----
    // With the groundwater model: the records, the river grids and the two
    // river statistics; without it all stay null.
    void SetUpRiverExchange(StatisticTableEntry* table, int tableSize);
    // Base flow of every own cell and its subbasin means in Qg before the first step.
    void InitialBaseflow();
    // Frees what SetUpRiverExchange made; unregister false leaves the grid table alone.
    void ReleaseRiverExchange(bool unregister);

    // ---- in-order re-infiltration along the river links (unsatzon_row_zero.cpp) ----
    // The cells of the own river links are gathered, in link order, as the columns of an
    // extra row 0 of every grid and stack the column computation uses; one thread computes
    // that row, so the river's take is shared out in a fixed order.
    struct RowZeroStack {
        double*** stack = nullptr;
        int levels = 0;  // values carried per cell: levels 0..levels-1
    };
    // The values of one cell as the row-0 exchange carries them, in record order. The one
    // list of them: a feature with per-cell grids or stacks of its own adds them here.
    void RowZeroRecord(std::vector<double**>& grids, std::vector<RowZeroStack>& stacks) const;
    // 1 when the grid got a row 0 of `cells` zeroed doubles (the module's, lent to the grid
    // while a sub-step runs), 0 for a null grid (or one already given).
    int allocateGridElementsInRow0(double** grid, long cells);
    // `levels` when the stack got row-0 cells into one zeroed block, 0 for a null stack.
    int allocateStackElementsInRow0(double*** stack, long cells, int levels);
    // Writes / reads the record of (row, col) from `position` on; return the position after it.
    long PackCell(long row, long col, double* buffer, long position) const;
    long UnpackCell(long row, long col, const double* buffer, long position);
    long PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer, long position) const;
    void ExchangeToRowZero();
    void ExchangeFromRowZero();
    void SwapInRowZero();
    void SwapOutRowZero();
    // Gives the grids their own row 0 back and drops the row-0 cells and buffers.
    void ReleaseRowZero();
    // A cell of an exchange and the start of its record in a buffer.
    struct RecordPlace {
        long row = 0, col = 0;
        double* record = nullptr;
    };
    // Every record of `places` between its cell and the buffer, grid by grid over blocks of cells.
    void CopyRecords(const std::vector<RecordPlace>& places, bool toBuffer);

    // ---- runoff concentration and its state block (unsatzon_flow_time_zones.cpp,
    //      unsatzon_runoff_concentration.cpp, unsatzon_state_block.cpp) ----
    struct FlowTimeZone {
        double n = 0.0, sx = 0.0, zonenwert = 0.0, rel = 0.0, RelCellSum = 0.0;
    };
    using FlowTimeZoneRows = std::vector<std::vector<std::vector<FlowTimeZone>>>;  // [row 0..T][1..n][0..m]
    virtual void ComputeFlowTimeZones();
    // Rows 0..T of QD, QI, QBb, Qg, QDd, QIi, zeroed.
    void MakeRunoffArrays();
    // With surface routing all runoff enters zone 1 and leaves in its step:
    // zones 2..m hold no weights, only water still in transit from a run
    // without surface routing, gathered in zone 2.
    void ConfineZonesToSurfaceRouting();
    // A state file written with surface routing switched otherwise than now:
    // its runoff concentration cannot be carried on without losing or making
    // water, so the run stops (71) naming both settings.
    void RefuseSurfaceRoutingSwitch();
    // The first subbasin whose zones 2..m or storages still carry water, 0 for none.
    int SubbasinWithRunoffInTransit() const;
    // BeginStep: every zone one step closer to the outlet.
    void AdvanceFlowTimeZones();
    // RunSubStep, once per own cell and sub-step, in row order.
    void AddCellToFlowTimeZones(long row, long col);
    // EndStep on process 0: storages, QBb, Qg and the four statistic records.
    void DrawRunoffConcentration(const StepDate& date);
    // EndStep, per tracer after its storage grid: QBb and Qg rows and its statistic record.
    void DrawTracerRunoff(int tracer);
    virtual double** GetQD();
    virtual double** GetQI();
    // ---- soil tracers (unsatzon_tracers*.cpp, column_tracers.cpp) ----
    void FreeTracers() override;
    // One step of every tracer of a cell: limitation, transport, mixing; the decay is the caller's.
    virtual void TracerTransport(int row, int col, int* groundwaterLayer, unsatzon::ColumnTracerWork& work,
                                 double totalRiverOutflow, double dt, double E, const unsatzon::TracerWater& water,
                                 const double* riverConcentration, double* surfaceWaterRate,
                                 double* totalInterflow);
    void SetUpTracers(int count, TracerDefinition* definitions, StatisticTableEntry* table, int tableSize);
    void SetUpTracer(int i, const TracerDefinition& d, StatisticTableEntry* table, int tableSize);
    void OpenTracerPointFile(SinglePointBuffer& buffer, const std::string& fileName, const std::string& header);
    struct TracerGrids;
    void MakeTracerStack(TracerGrids& grids, const TracerDefinition& d, const std::string& fileName);
    void TracerAtGroundwaterTable(int i, const TracerDefinition& d);
    // The next free entry of the grid table from `from` on; stops with 12 when there is none.
    int FreeGridEntry(int from);
    void BeginStepTracers();
    void TracerStatisticsPass();
    void TracerPointRows();
    void EndStepTracers(const StepDate& date);
    void FlushTracerBuffers();
    // The per-cell step's part: load before the inner steps, one step after each, store after the last.
    // waterInput: the new water of the inner step that reaches the surface (mm), macropore water apart.
    void CellTracersLoad(unsatzon::ColumnTracerWork& work, long row, long col);
    void CellTracersStep(unsatzon::ColumnTracerWork& work, const SoilColumn& column, const double* taken,
                         long row, long col, int tableStart, double headStart, int groundwaterLayer, double dt,
                         double waterInput, double surfaceReturn, double directRunoff, double interflowRate);
    void CellTracersStore(unsatzon::ColumnTracerWork& work, long row, long col);
    struct TracerGrids {
        double*** stack = nullptr;  // amount or concentration per layer
        long stackFirst = 0, stackLast = 0;
        double** input = nullptr;         // borrowed: the concentration of the water input
        double** groundwater = nullptr;   // borrowed: c_gw of the groundwater model
        int qdIndex = 0, qiIndex = 0;
        SinglePointBuffer point;
    };
    virtual void CheckStorageValue(double* control, const char* label);
    [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double control, double stored);
    virtual int WriteStorageFile(bool append);
    virtual void ReadStorageFile();

    // ---- soil heat transfer and frozen soil (column_heat*.cpp, unsatzon_heat*.cpp) ----
    // Column kernels over the layers topIndex+1..n of one cell.
    virtual void LatentHeatCapacity(int topIndex, const double* theta, const double* thetaLow,
                                    double* phaseChangeCapacity);
    // The top temperature is nFactor x (surface, or air when the surface is -9999 or less).
    virtual void ConductiveHeatFluxes(int topIndex, double* heatFlux, const double* heatConductivity,
                                      const double* thickness, const double* layerTemperature,
                                      double lowerBoundaryTemperature, double airTemperature, double nFactor,
                                      double surfaceTemperature);
    virtual void TemperatureChange(int topIndex, double* temperatureChange, const double* heatFlux,
                                   const double* thickness, const double* heatCapacity, int timeStep);
    virtual void ApplyTemperatureChange(int topIndex, double* nextTemperature, const double* layerTemperature,
                                        const double* temperatureChange, const double* heatFlux,
                                        double lowerBoundaryTemperature, double airTemperature,
                                        double surfaceTemperature, bool bounded);
    virtual void SolveHeatImplicit(int topIndex, int row, int col, const double* heatConductivity,
                                   const double* heatCapacity, double dt, double nFactor, double surfaceTemperature,
                                   const double* thickness, const double* layerTemperature, double* lower,
                                   double* diagonal, double* upper, double* rhs, double* nextTemperature,
                                   const double* macroporeInflow, const double* flux);
    // SolveHeatImplicit without advection on the chain's own arrays (conductivity,
    // capacity, temperature into next), to the last bit the same; the rows
    // whose layers are unchanged since the last solve are kept with their
    // elimination.
    void SolveHeatConduction(HeatColumn& heat, int topIndex, int row, int col, double dt, const double* thickness);
    virtual void InitSoilTemperatureProfile();
    // The chain of a cell: load and heat steps count, the heat steps of an inner
    // step, thaw depth, frozen groundwater and write-back.
    void HeatLoadCell(HeatColumn& heat, SoilColumn& col, long row, long column);
    // One heat step of `length` s from heat.temperature into heat.next.
    void HeatStep(HeatColumn& heat, SoilColumn& column, long row, long col, double length);
    // Heat steps over `length` s, halved where a layer would leave the step's range.
    void HeatAdvance(HeatColumn& heat, SoilColumn& column, long row, long col, double length, int halvings);
    void HeatSplitSteps(HeatColumn& heat, int& innerSteps) const;
    void HeatInnerStep(HeatColumn& heat, SoilColumn& col, long row, long column, double innerStep);
    void HeatFinishCell(HeatColumn& heat, SoilColumn& col, long row, long column);
    // Excess ice ([ArcVegIntegration]): thicker layers with more pore space at
    // load; interflow melts the ice after each inner step and the column settles.
    void HeatExcessIceLoad(SoilColumn& col, long row, long column);
    void HeatExcessIceMelt(SoilColumn& col, long row, long column, double dt);
    // SE, its slope, conductivities, latent term and heat capacities of the
    // active layers from heat.temperature; then n-factor and upper boundary.
    void HeatProperties(HeatColumn& heat, SoilColumn& col, long row, long column);
    void HeatUpperBoundary(HeatColumn& heat, const SoilColumn& col, long row, long column);
    // Step drive: the first profile, the per-date tables and glaciated cells
    // before the sub-step, thaw-depth statistic and outputs after it.
    void HeatBeginStep();
    void HeatBeforeSubStep(const StepDate& date);
    void HeatAfterSubStep();
    void HeatWriteOutputs();
    // The threshold temperature at which a layer's SE falls to dTModSEForStat.
    double ThawThreshold(int soilTypeEntry, int layer) const {
        return heatThreshold_[static_cast<std::size_t>(soilTypeEntry)][static_cast<std::size_t>(layer)];
    }

    // ---- soil temperature pre-spin-up (unsatzon_prespinup.cpp) ----
    // Parallel bodies of PreSpinUpStep and PreSpinUpFinish.
    void AccumulateDegreeDays(bool lastOfDay);
    void SetTemperaturesFromDegreeDays(double years);
    // Frees the four pre-spin-up grids; unregister false leaves the grid table alone.
    void ReleasePreSpinUp(bool unregister = true);
    // Minute of the day at which the step of `date` ends; a multiple of 1440 ends the day.
    long StepEndMinute(const StepDate& date) const {
        return (date.hour + static_cast<long>(minToIntEnd / 60.0)) * 60 + date.minute;
    }

    // ---- ArcVeg vegetation core (unsatzon_arcveg.cpp) ----
    virtual void RunArcVeg(StepDate date);
    // Set-up checks of what the core reads; the constructor calls it after the registration.
    void PrepareArcVeg();
    void ArcVegDailyAccumulation(int jd, const StepDate& date);
    void ArcVegCore();
    struct ArcVegSnowHeights {
        double*** heights = nullptr;
        int levels = 0;
    };
    bool ArcVegTakesPart(long r, long c) const;
    long ArcVegDrawCount(long r, long c) const;
    void ArcVegDrawsInCellOrder();
    void ArcVegCell(long r, long c, const double* u, const ArcVegSnowHeights& snow, FirstError& errors);
    bool ArcVegLanduses(long r, long c, const LanduseType** lu, FirstError& errors) const;
    void ArcVegInundationScaling(long r, long c, const LanduseType* const* lu, double* inscal) const;
    void ArcVegGrowth(const LanduseType* const* lu, int P, double* nmin, const double* inscal, double* const* biomass,
                      double* const* retrans) const;
    void ArcVegRetranslocateAndSenesce(const LanduseType* const* lu, double* const* biomass, double* const* retrans,
                                       double& son) const;
    void ArcVegMoveSurface(long r, long c, double dz, const ArcVegSnowHeights& snow);
    void WriteArcVegOutputs();
    // The elevation model the core rewrites, as "<its file>_out".
    void WriteArcVegElevation();
    // The file WriteArcVegElevation writes the moved elevation model to; empty where it writes none.
    std::string ArcVegElevationFile() const;
    void CopyArcVegMasterCells();

    // ---- layered snow model (unsatzon_snow_layers.cpp, column_snow_layers.cpp) ----
    // Snow layer j of S sits at column index j - S; stack element e holds column index e - S,
    // element 0 the totals (water equivalents) or the top of the pack (heights).
    struct SnowLayerFiles {
        OutputItem swes, swel, temperSnow, thetaSnow, hhydSnow, hgeoSnow, quSnow, thickSnow, densSnow, upperIndex;
    };
    // The snow state of one column between its load and its write-back.
    struct SnowCell {
        double surfaceExcess = 0.0;  // of the cell, mm
        double stepExcess = 0.0;     // of the inner step, mm
        double routedExcess = 0.0;   // excess routed to the surface, mm
        double lateralOutflow = 0.0; // of the snow layers, mm
        bool lastSubStep = true;     // of the model step
    };
    void ReadLayeredSnowProperties();
    void InitLayeredSnowGrids();
    // Properties, grids and the kernels' snow type, once the model is on.
    void SetUpLayeredSnow();
    // Undoes SetUpLayeredSnow, also one that stopped part way: its grids and
    // stacks leave the table and are freed, the kernels see the soil alone
    // again. The fuzz target sets the snow up for every input over one model.
    void ReleaseLayeredSnow();
    // The upper layer index and the snow temperatures from the soil and the air (parallel over rows).
    void InitSnowTemperatures();
    // Water (mm) leaving the pack; arrays as documented in column_snow_layers.cpp.
    double UpdateSnowLayers(double* solid, double* liquid, double* theta, const double* thetaHigh, double* thickness,
                            double* liquidFraction, double* density, double* layerTemperature) const;
    // The column's upper layer index: the highest snow layer with content, 1 without snow.
    int SnowUpperLayer(const double* solid) const;
    // Per computed cell; temperature is the column's (index -S..N), null without heat transfer.
    int LoadSnowLayers(SoilColumn& col, double* temperature, SnowCell& cell, long row, long column, int subStep);
    void ReleaseSnowWater(SoilColumn& col, double* temperature, SnowCell& cell, long row, long column);
    void SettleSnowLayers(SoilColumn& col, double* temperature, SnowCell& cell, long row, long column);
    void EndSnowInnerStep(const SoilColumn& col, SnowCell& cell);
    void WriteBackSnowLayers(const SoilColumn& col, const double* temperature, const SnowCell& cell, long row,
                             long column);
    void WriteSnowLayerOutputs();

private:
    // ---- settings (unsatzon_settings.cpp) ----
    void ReadModuleSection();
    void ReadSubbasinTable();
    void ReadHeatTransferSection();
    void ReadArcVegSection();
    void ReadTuningSection();
    void ReadPermafrostSection();
    void ApplyHeatDefaults();
    void MakeFeatureText();
    // ---- grids (unsatzon_grids.cpp) ----
    void BindForeignGrids();
    void MakeStatistics(StatisticTableEntry* table, int tableSize);
    ZoneStatistic* MakeStatistic(const OutputItem& file, int precision, const std::string& title,
                                 StatisticTableEntry* table, int tableSize);
    void RegisterOwnGrids();
    void BindAfterRegistration();
    void CheckHydrologicResponseUnits();
    // Frees what the module made; unregister false leaves the grid table alone (it may be gone).
    void ReleaseAll(bool unregister = true);
    // ---- initial state (unsatzon_initial_state.cpp) ----
    void CheckSoilTypes();
    void SetInitialState();
    void CheckStateColumns();
    void ComputeGroundwaterLevels();
    void FinishLowerBoundary();
    void DerivedGrids();
    void IceWedges();
    void GlacierShares(StatisticTableEntry* table, int tableSize);
    // Which subbasins hold glacier cells: the snow model's glacier runoff
    // enters Qg there. Counted again after each step of a dynamic glacier,
    // whose yearly update may give a subbasin its first glacier cell.
    void CountGlacierShares();
    void StartOfRunReport();
    // ---- single-point files (unsatzon_single_point.cpp) ----
    void OpenSinglePointFiles();

    // A new grid of the own rows: `valid` on valid cells, `other` on all others.
    double** NewGrid(double valid, double other, long extraRows = 0);
    double*** NewStack(int levels, double valid, double other);
    // Takes the next entry of the module's block and keeps the memory for the clean-up.
    int RegisterOwn(const std::string& fileName, double** grid, double*** stack, int levels, const std::string& name,
                    int writeCode, long extraRows = 0);
    double** ReadStateGrid(const OutputItem& file);
    double*** ReadStateStack(const OutputItem& file, int expectedLevels, bool inundationHelper,
                             const StateQuantity& quantity = kAnyStateValue);
    double** Bind(const std::string& name, bool required);

public:
    // A cell of the own rows whose soil-model zone has a value and that this process computes.
    bool ValidCell(long row, long col) const {
        return inputs.soilZoneGrid[row][col] != domain.nodata && (!mpiRegions || mpiRegions[row][col] == processNumber);
    }
    const SoilType& SoilOf(long row, long col) const;

private:
    // Per soil type and layer the water content at 3.45 m suction, before the
    // mapping onto a cell's bounds; [0] the snow type.
    std::vector<std::vector<double>> fieldCapacityTheta_;
    std::vector<std::vector<double>> thermalKs_, thermalKw_;  // [entry][layer], [0] the snow type
    // Heat transfer: per soil type and layer the thaw threshold and log of the
    // solid conductivity; per land use the n-factors of the current date.
    std::vector<std::vector<double>> heatThreshold_, heatLogSolid_;
    std::vector<double> nFactorAtDate_, nFactorFreezing_, nFactorThawing_;
    bool heatTablesMade_ = false;
    void MakeHeatTables();
    struct CellWork;
    // One cell's sub-step (unsatzon_substep.cpp, unsatzon_substep_end.cpp), in its steps.
    void ColumnCell(CellWork& work, long row, long col, const StepDate& date, int subStep, bool haloRow,
                    FirstError& errors, std::string& logLines);
    void ClearGlacierCell(long row, long col);
    void LoadColumn(CellWork& work, long row, long col, int subStep);
    int InnerStepCount(const CellWork& work, double subStepSeconds) const;
    void InnerStep(CellWork& work, int step, const StepDate& date, FirstError& errors, std::string& logLines);
    void InnerStepInputs(CellWork& work);
    double TranspireSurfaceWater(CellWork& work, double water) const;
    void RootUptakeAndEvaporation(CellWork& work);
    double TakeRootUptake(CellWork& work, int rootedLayers) const;
    double TakeSoilEvaporation(CellWork& work, int rootedLayers) const;
    double DrainAboveFieldCapacity(CellWork& work, int layer, double need) const;
    void DrawBaseflow(CellWork& work);
    void VarivazuIteration(CellWork& work);
    void AddRiverLinkInfiltration(const CellWork& work, FirstError& errors);
    void FinishInnerStep(CellWork& work);
    double TableLayerHead(CellWork& work);
    double SurfaceRunoff(CellWork& work, double& excess);
    void WriteSubStepGrids(CellWork& work);
    void WriteProfileGrids(CellWork& work);
    void StoreColumn(CellWork& work);
    void AppendControlPointRows(const CellWork& work, const StepDate& date);
    void StatisticsPass(int subStep);
    void SinglePointRows();
    void WriteStepOutputs();
    void ModelEndReport();
    // Of the type's layer mapped onto the cell's bounds; entry 0 is the snow type.
    double FieldCapacity(const SoilType& type, int entry, int layer, double lo, double hi) const;
    // The flux step of ComputeLayerFluxes on the cell's column, in its steps.
    void LayerFluxes(SoilColumn& col, int row, int column, double drainageDistance, double waterInput, int clayLayer,
                     double* riverConcentration);
    int LastFluxBoundary(const SoilColumn& col, int groundwaterLayer, int excessIce) const;
    void SaturatedConductivities(SoilColumn& col, int last, bool frozenBelow, double thawDepth) const;
    // What the lateral outflow of a layer depends on beside the layer itself.
    struct LateralDrive {
        const double* iceFactor = nullptr;
        double slopeFactor = 0.0;
        double drainageDistance = 0.0;
        int drainLayer = -10000;
        double drainShare = 0.0;  // of the drain layer's lateral outflow
    };
    // What the iteration reads of the cell beside its column: fixed over an inner step.
    struct FluxFrame {
        int groundwaterLayer = 0;
        int excessIce = -9999;
        bool frozenBelow = false;  // permafrost below the thaw depth
        double thawDepth = 0.0;
        LateralDrive drive;
        bool ksatSet = false;  // the column's saturated conductivities hold for every layer
        int bottom = -1;       // the active bottom when no river flow can change it, else -1
    };
    FluxFrame FluxFrameOf(int row, int column, double drainageDistance) const;
    // LayerFluxes with the cell's frame.
    void FrameFluxes(SoilColumn& col, int row, int column, const FluxFrame& frame, double waterInput, int clayLayer,
                     double* riverConcentration);
    // ActiveBottom of the column with the frame's layers.
    int FrameBottom(const SoilColumn& col, const FluxFrame& frame) const;
    // UpdateWaterContent down to a bottom already found.
    double UpdateWaterTo(int bottom, int topIndex, int iteration, double dt, const double* riverInflow,
                         const double* riverOutflow, double* theta, double* thetaMean, const double* thetaOld,
                         const double* flux, const double* lateralOutflow, const double* thickness,
                         std::int64_t* relaxation) const;
    struct CarriedKr;
    LateralDrive LateralDriveOf(int row, int column, double drainageDistance) const;
    void BoundaryFluxes(SoilColumn& col, int groundwaterLayer, int excessIce, int last, int clayLayer,
                        LateralDrive& drive);
    [[gnu::always_inline]] inline double BoundaryConductivity(const SoilColumn& col, int W,
                                                              const unsatzon::LayerCurve& cW, double fW,
                                                              int groundwaterLayer, int excessIce, int clayLayer,
                                                              CarriedKr& carry) const;
    [[gnu::always_inline]] inline void LayerLateralOutflow(SoilColumn& col, int W, const unsatzon::LayerCurve& cW,
                                                           double fW, bool interflowForm, LateralDrive& drive) const;
    void BalanceBoundaries(SoilColumn& col, int last) const;
    // RootWaterUptake on the cell's column (its type, time step and arrays).
    struct RootReduction {
        double rootDist, hReduDry, tReduWet, limitReduWet;
    };
    int RootUptake(SoilColumn& col, const RootReduction& reduction, double potentialEvaporation,
                   double evapMaxDepth, double* rootDepth, double* vegetationCover, double* potentialTranspiration,
                   int groundwaterLayer);
    // ThermalConductivities with the column's type.
    void ColumnConductivities(const SoilColumn& col, int u, double* lambda, const double* se, const double* theta,
                              double lw, double li, const double* ts) const;
    // BalanceInterfaceFlux on the column's type; carry hands the lower
    // layer's head from one boundary to the next. Inline: the per-layer call
    // costs as much as its common path.
    [[gnu::always_inline]] inline double BalanceInterface(int V, const SoilColumn& col, double* lateralOutflow,
                                                          const double* head, double thetaOldV, double thetaOldJ,
                                                          double fluxAbove, double flux, double fluxBelow, double dt,
                                                          unsatzon::CarriedHead* carry) const;
    // The column's curves, liquid shares and layer geometry for layers from..to
    // (SoilColumn::curve and the arrays after it), fixed over an iteration.
    void BindLayerCurves(SoilColumn& col, int from, int to) const;
    // Binds layers down to `to` that are not yet bound; an iteration starts with none.
    void BindThrough(SoilColumn& col, int to) const;
    // Arrays of the thread's for the bound curves of a column lent by a kernel's own argument list.
    void LendScratchCurves(SoilColumn& view) const;
    // ComputeHydraulicHeads on the cell's column with its bound curves.
    void ColumnHeads(SoilColumn& col, int row, int column, int iteration, const FluxFrame& frame) const;
    void LimitColumn(int top, int bottom, int passes, double dt, double* riverInflow, double* riverOutflow,
                     const double* thetaOld, double* thetaTrial, const double* thetaHigh, const double* thetaLow,
                     double* flux, double* lateralOutflow, const double* thickness, double* totalRiverInflow,
                     double* totalRiverOutflow, const double* liquidFraction) const;
    int ActiveBottom(int row, int col, int evaporationLayer, const double* riverInflow,
                     const double* riverOutflow) const;
    // The first layer above the last that holds excess ice; -9999 when none does.
    int ExcessIceLayer(int row, int col) const;
    // The cell's "groundwater_level" as a layer 1..n; a table below the layers (0) counts as in layer n.
    int GroundwaterLayerOf(int row, int col) const;
    OwnedGrids ownedGrids{*this};
    // True for a grid or stack held by `ownedGrids`, registered or not.
    bool Owns(double** grid) const;
    bool Owns(double*** stack) const;
    std::vector<std::unique_ptr<ZoneStatistic>> statistics;
    int nextEntry = 0;
    // Where the layered snow's registrations began: held entries and nextEntry.
    struct SnowMark {
        std::size_t owned = 0;
        int nextEntry = 0;
    };
    std::optional<SnowMark> snowMark;
    bool ownLowerBoundary = false;
    bool ownEtrToEtp = false;
    bool active = false;
    bool constructed = false;
    // The zones and runoff arrays exist for the current tracer count.
    bool RunoffStateMade() const;
    // The sub-step count the flow-time zones are counted in (at least 1).
    int SubStepsOfZones() const { return subStepCount > 0 ? subStepCount : 1; }
    // The parts of ReadStorageFile: the head of the block up to the tracer
    // count, the zones of one subbasin of one row, one zone line.
    struct StoredRunoffLayout {
        double step = 0.0;         // minutes
        double weightScale = 1.0;  // this run's sub-steps over the stored ones
    };
    StoredRunoffLayout ReadStorageHead(StateBlockReader& in, bool version2);
    void ReadStoredZones(StateBlockReader& in, int e, int k, int Ns, const StoredRunoffLayout& stored);
    void ReadStoredZone(StateBlockReader& in, int e, FlowTimeZone& z, const char* label, double weightScale);
    // The layer fluxes of the last step, from which the heat the water carries
    // starts (advective heat transfer): "[unsatzon_layer_fluxes]".
    bool CarriesLayerFluxes() const { return config.heatTransferMethod > 0 && config.heatModellingMethod >= 12; }
    void AppendLayerFluxes(std::string& block) const;
    void ReadLayerFluxes(const std::string& path);
    std::vector<double> runoffValues;  // the six runoff arrays
    std::vector<double*> runoffRows;

public:
    // ---- the module's data, by role ----
    // Settings of the control-file sections and switches the application sets.
    struct Config {
        bool externalGroundwaterTable = false;
        // Items of [LayeredSnowModel] the kernels read; the defaults hold while it is not read.
        double dSEeffectivenessSoil = 1.0;
        double dSEeffectiveness = 0.0;
        double dDrainageDensitiySnow = 0.0;
        const SoilType* snowType = nullptr;  // snow type 1 of the layered snow model
        // [unsatzon_model]
        int solutionMethod = 0;
        int surfaceWaterInteraction = 0;
        int pond_use = 0;
        int drainageUse = 0;
        int clayUse = 0;
        double kSatClay = 0.0;
        double ini_gw_level = 0.0;
        std::string storageFileName;
        double dParameterMinStep = 0.0;
        int controlRow = 0;
        int controlColumn = 0;
        int landuseLayerCount = 1;
        int maxLayerCount = 0;
        std::string featureText;
        FileNames files;

        // The subbasin table, index 1..n.
        std::vector<double> subbasinCode;
        std::vector<double> kelsqdArray;  // minutes
        std::vector<double> kelsqiArray;  // minutes
        std::vector<double> drainageDensity;
        std::vector<double> inverseBaseflowRecession;  // 1 / kelsqlat, 0 for constant base flow
        std::vector<double> maxBaseflow;
        std::vector<double> snowRunoffFraction;

        // The optional sections.
        double max_error = 1e-5;
        double max_iterations = 100.0;
        int heatTransferMethod = 0;   // the switch of [heat_transfer]
        int heatModellingMethod = 0;  // its method
        double dTModLowBoundBase = 12.0;
        double dTModLapseRate = -0.007;
        double dTModCDrySoil = 800.0;
        double dTModRhoDrySoil = 1500.0;
        double dTModLamDrySoil = 0.58;
        double dTModKmin = 1e-10;
        double dTModLamWat = 0.5562;
        double dTModLamIce = 2.33;
        double dTModCWater = 4187.0;
        double dTModCIce20 = 1940.0;
        double dTModCIce0 = 2090.0;
        double dTModLatHeat = 3.34e5;
        double dTModRhoWater = 1000.0;
        double dTModFactor = 1.22;
        double dTModSEForStat = 0.5;
        double dTModShortestStep = 60.0;
        double dTModLongestStep = 1800.0;
        double dTModNFactorFreezing = 1.0;
        double dTModNFactorThawing = 1.0;
        int arcVegSwitch = 0;
        int AVStartDay = 0, AVEndDay = 0, AVInundationWait = 0;
        int AVNumClimZon = 0, AVNumPGPs = 0;
        std::vector<std::vector<double>> AVNMinParam;  // [1..zones][1..PGPs]
        int AVActClim = 0, AVLUSEType = 0, AVLayerCnt = 0;
        double AVSoilDryDensity = 0.0;
        double reducedKSat = 1e-9;
        int layeredSnowMethod = 0;
        int snowLayerCount = 0;
        SnowLayerProperties* snowLayerProperties = nullptr;
        double tOffsetFreshSnow = 0.0;

        // [lake_model]
        int lakeFlowControl = 0;
        int lakeInitMethod = 0;
        // Coupling.
        int groundwaterModelActive = 0;  // set by the application
        bool surfaceRoutingActive = false;
        bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
        std::int64_t maxDumpFiles = 0;
        bool interceptionFirst = false;
        bool hruMode = false;
        bool initTemperatureProfile = false;
        bool heatFluxLowerBoundary = false;
        bool siltingUpStorageInput = false;  // "SurfStorSiltingUp" stands in for "DirectRunoffSiltingUp"
        int layeredSnowModelMethod = 0;
        double dLayeredSnowMaxDensity[2] = {0.0, 0.0};  // read and kept
        double dWaterHoldingCapacity = 0.0;
        SnowLayerFiles snowLayerFiles;
        std::unique_ptr<SnowLayerProperties> snowTypeTable;
        bool initSnowTemperatures = false;
    } config;
    // Grids, tables and lists of other modules and of the set-up, borrowed.
    struct Inputs {
        double** gwHead = nullptr;
        // River exchange grids (groundwater model with surface water interaction).
        double **riverDepth = nullptr, **riverWidth = nullptr, **riverLinks = nullptr, **kolmation = nullptr;
        // The soil-model zones.
        double** soilZoneGrid = nullptr;
        std::vector<ZoneRecord> soilZoneTable;
        std::vector<int> soilZoneIndex;

        double** lakeCodes = nullptr;
        double** waterInputGrid = nullptr;
        IrrigationTable* irrigationTable = nullptr;  // borrowed, null without irrigation
        // Grids of other modules.
        double** elevation = nullptr;
        std::vector<double**> landuseGrid, rootDepth, vegetationCover, leafAreaIndex, canopyResistance,
            interceptionResistance, roughnessLength;                // 1..L
        std::vector<double**> potTranspiration, realTranspiration;  // 0..L
        double **soilEvaporationResistance = nullptr, **albedo = nullptr, **potentialEvaporation = nullptr,
               **realEvaporation = nullptr, **slopeAngle = nullptr, **soilTypes = nullptr;
        double **gwStorageCoeff = nullptr, **gwKx = nullptr, **gwKy = nullptr, **permafrostThawDepth = nullptr;
        double **clayDepth = nullptr, **drainageDepth = nullptr, **drainageDistance = nullptr,
               **maxPondingStorage = nullptr;
        double **snowSolid = nullptr, **flowTimes = nullptr, **airTemperature = nullptr,
               **heatFluxLowerBoundaryGrid = nullptr;
        double **iceWedgeUpperDepth = nullptr, **iceWedgeLowerDepth = nullptr;
        std::vector<double**> arcVegFraction, arcVegBiomass, arcVegRetrans;  // 1..L
        double **irrigationCodes = nullptr, **etrToEtp = nullptr, **siltingUpInput = nullptr;
        double **colmationFrozen = nullptr, **colmationUnfrozen = nullptr, **gwColmation = nullptr;
        double **iceFirn = nullptr, **glacierMassBalance = nullptr, **glacierizedCells = nullptr,
               **glacierizedCellsOld = nullptr;
        double** glacierGrid = nullptr;  // the glacier fraction, when there is one
        double **hruGrid = nullptr, **hruMaster = nullptr;

        // The snow model's grids, null where it registers none.
        double **surfTemp = nullptr, **surfTempOnGlacier = nullptr, **snowEnergyBalance = nullptr,
               **snowEnergyBalanceOnGlacier = nullptr, **rainFraction = nullptr, **snowStorageSolid = nullptr,
               **snowStorageLiquid = nullptr, **snowStorageTotal = nullptr, **meltFromSnowcover = nullptr;
        double** aquiferThickness = nullptr;
        std::vector<double**> groundwaterTracerGrids;  // 1..T, the groundwater model's first layer
        // Borrowed from the set-up: the links (largest first), per owning region the own
        // cells of its links, per region the cells of the own links.
        const RiverLinkList* rowZeroLinks = nullptr;
        const LinkCellLists* ownRegionLinkCells = nullptr;
        const LinkCellLists* exchangeCells = nullptr;
    } inputs;
    // Grids, stacks and statistics the module makes and owns.
    struct Outputs {
        double** qDownGrid = nullptr;  // the grid registered with the "q_down" stack
        double **riverInfiltrationGrid = nullptr, **riverExfiltrationGrid = nullptr;
        // Own grids and stacks.
        double*** theta = nullptr;
        double*** geodeticHeads = nullptr;
        double*** hydraulicHeads = nullptr;
        double*** qDown = nullptr;
        double*** soilTemperature = nullptr;
        double*** soilSE = nullptr;
        double*** excessIceFactor = nullptr;
        double*** avInundationHelper = nullptr;
        double*** avInScal = nullptr;
        double*** avNMin = nullptr;
        double** lowerBoundaryTemperature = nullptr;
        double **avGDD = nullptr, **avInMax7DAvg = nullptr, **avTDAvg = nullptr, **avInDAvg = nullptr,
               **avSnowFree = nullptr, **avSON = nullptr, **avPGP = nullptr, **avNMinTot = nullptr;
        double **groundwaterDistance = nullptr, **groundwaterLevel = nullptr, **thetaInGroundwaterLevel = nullptr,
               **baseflow = nullptr, **pondingStorage = nullptr, **qDownExt = nullptr, **sb1Grid = nullptr,
               **meanThetaInRootZone = nullptr, **irrigationAmounts = nullptr, **maxPumping = nullptr,
               **sbLow = nullptr, **sbHigh = nullptr, **gwTableExtern = nullptr, **balance = nullptr,
               **tangensBeta = nullptr, **sb2Grid = nullptr, **macroporeInfiltration = nullptr,
               **numberOfSubsteps = nullptr, **rootGrid = nullptr, **groundwaterRecharge = nullptr,
               **capillaryUprise = nullptr, **percolation = nullptr, **directflow = nullptr, **interflow = nullptr,
               **infiltrationExcess = nullptr, **totalInfiltration = nullptr, **infiltrationSaturation = nullptr,
               **frozenSoilInGroundwater = nullptr, **thawDepth = nullptr, **drainageFlow = nullptr,
               **drainageLevel = nullptr;

        // Root-zone grids of the user.
        double **sb1RelGrid = nullptr, **minFieldCapacity = nullptr, **maxFieldCapacity = nullptr,
               **usableFieldCapacity = nullptr, **usableFieldCapacityPerc = nullptr;
        bool fieldCapacityGridsBound = false;
        bool relativeMoistureGridBound = false;

        // Statistics.
        ZoneStatistic *gwstandStatistic = nullptr, *gwnStatistic = nullptr, *sb1Statistic = nullptr,
                      *sb2Statistic = nullptr, *rootStatistic = nullptr, *infexStatistic = nullptr,
                      *qdStatistic = nullptr, *qiStatistic = nullptr, *qbStatistic = nullptr, *qgStatistic = nullptr,
                      *macroStatistic = nullptr, *infiltStatistic = nullptr, *substepsStatistic = nullptr,
                      *thawDepthStatistic = nullptr, *qdrainStatistic = nullptr, *pondStatistic = nullptr,
                      *glacierStatistic = nullptr;
        std::vector<GlacierShare> glacierShares;  // 1..n, empty without a glacier grid
        ZoneStatistic *gwinStatistic = nullptr, *gwexStatistic = nullptr;

        double **freezingDegreeDays = nullptr, **thawingDegreeDays = nullptr, **dailyTemperature = nullptr,
               **annualTemperature = nullptr;
        double** avInundationHelperGrid = nullptr;  // the grid registered with "AVINHLP"
        double ***snowLayerTheta = nullptr, ***snowLayerGeodetic = nullptr, ***snowLayerHeads = nullptr,
               ***snowLayerSolid = nullptr, ***snowLayerLiquid = nullptr, ***snowLayerThickness = nullptr,
               ***snowLayerDensity = nullptr, ***snowLayerTemperature = nullptr, ***snowLayerQDown = nullptr;
        double** upperIndexSnow = nullptr;
    } outputs;
    // What the module carries between its calls.
    struct State {
        SubStepCounts lastCounts;
        bool stepLookupsDone = false;
        std::atomic<long> dumpFilesWritten{0};
        RiverExchange* riverExchange = nullptr;  // made by the tracer set-up with the groundwater model
        double** Qg = nullptr;
        double** QBb = nullptr;
        int preSpinUpIndex = 0;  // entries i..i+3 of the grid table
        long preSpinUpSteps = 0;
        long preSpinUpDaySteps = 0;
        StepDate preSpinUpDate;  // of the last pre-spin-up step
        unsigned char arcVegSeasonActive = 0;
        std::vector<double> arcVegDraws;                  // the season's draws in cell order
        std::vector<long> arcVegRowDraws;                 // first draw of every own row
        std::vector<RiverExchange> riverExchangeRecords;  // 0..n; riverExchange points here
        int riverInfiltrationEntry = 0, riverExfiltrationEntry = 0;
        int rowZeroGridCount = 0, rowZeroStackCount = 0;
        long rowZeroCells = 0;               // N, the columns of row 0
        long rowZeroValues = 0;              // E, the doubles of one cell record
        std::vector<double**> rowZeroGrids;  // the grids that got a row 0, in record order
        std::vector<std::vector<double>> rowZeroRows;  // their rows 0, N doubles each; lent during a sub-step
        std::vector<RowZeroStack> rowZeroStacks;
        std::vector<std::vector<double>> rowZeroStackBlocks;         // per stack: N x (levels + 1) doubles
        std::vector<std::vector<double*>> rowZeroStackCells;         // per stack: the N cell pointers
        // Cell side per owning region, link side per region; the own region shares one buffer.
        std::vector<std::vector<double>> sendBuffers, receiveBuffers;
        std::vector<long> bufferPositions;
        std::vector<RecordPlace> ownLinkCellPlaces, rowZeroPlaces;  // made once by the preparation
        std::vector<double*> savedGridRows;
        std::vector<double**> savedStackRows;
        ValidColumnRange savedColumnRange;
        bool rowZeroSwapped = false;
        long rowZeroControlColumn = -1;  // the control point's column in row 0 when it lies on an own link
        bool controlPointOwned = false;
        SinglePointBuffer qbottomBuffer, thetaBuffer, hhydBuffer, otherBuffer, etrBuffer, interflowBuffer,
            temperatureBuffer;
        std::vector<double> maxzeit;  // 0..n
        FlowTimeZoneRows zoneFZT_QD, zoneFZT_QI;
        double **QD = nullptr, **QI = nullptr, **QDd = nullptr, **QIi = nullptr;  // rows 0..T, like Qg
        std::vector<double**> tracerConcQD, tracerConcQI;  // 1..T: the tracer set-up's "_CONC_QD/QI_" grids
        std::vector<char> tracerEvaporating;               // 1..T
        StateBlockReader* storageFile = nullptr;           // open only inside the reader
        std::string storageFilePath;                       // the file the reader has open
        // The block was read, and whether its file holds surface routing's block too.
        bool runoffStateRead = false;
        bool stateHasSurfaceRouting = false;
        int stateWriteError = 0;                           // 64 when the block could not be written
        std::vector<TracerGrids> tracerGrids;              // 1..T
        bool tracerPointOwned = false;
    } state;
};

// Mode 1: the integral of value over [topDepth, bottomDepth] (value x m); any
// other mode: the thickness-weighted mean of value / theta_sat over the range;
// 1 for a range of at most 1e-8 m. A bottom depth of 9999 is the whole column.
double layer_depth_integral(const SoilTable& table, int layers, int soilTypeEntry, const double* thickness,
                            const double* value, int mode, double topDepth, double bottomDepth);
