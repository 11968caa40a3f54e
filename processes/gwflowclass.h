#pragma once
// Multi-layer groundwater flow by finite differences: per sub-step the heads
// of L stacked layers, the lateral flows, the leakage between layers, the
// hand-back to the soil column and the balance residual of every cell.
// reads: "[elevation_model]", "groundwater_recharge" (bound, never read),
//   "groundwater_distance", "soil_types", "baseflow" (written each sub-step),
//   "CellSizeX"/"CellSizeY" (with "RelCellArea"), "GlacierizedCells" or
//   "ice_firn", "ponding_storage", "PermafrostThawDepth" or "ThawDepthTMod",
//   "frozenSoilInGroundwater", "SurfStorSiltingUp", "lake_codes", the stack
//   "geodetic_heads" (the soil columns' lowest level, when they run); per layer n
//   "aquifer_thickness_<n>" (layer 1 rewritten from the soil profile),
//   "gw_k_x_<n>", "gw_k_y_<n>", "gw_storage_coeff_<n>", "gw_boundary_fix_h_<n>",
//   "gw_boundary_fix_q_<n>", "gw_kolmation_<n>" (n < L); Qg and the river
//   records through setters (kept, never read).
// registers: per layer "gw_head_<n>", "gw_head_old_<n>" (head write code),
//   "gw_head_old_old_<n>" (twice), "gw_transmissivity_x_<n>", "_y_<n>",
//   "gw_flow_x_<n>", "gw_flow_y_<n>", "gw_balance<n>" (codes from the section),
//   "gw_leakage_<n>", "aquifer_upper_limit<n>"; per tracer and layer
//   "concstor_tracer_<i>_layer_<n>_groundwater_flow", per tracer
//   "concflux_tracer_<i>_groundwater_flow".
// state: the head grids from their files when the read flag is 1; no state block.
// control file: [groundwater_flow], [groundwater_tuning], [lake_model].
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"

struct RiverExchange;
class FirstError;

class gwflowclass : public teilmodellklasse {
public:
    // The zone data in settings are those of the unsaturated zone.
    gwflowclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize, int subStepCount);

    void Cleanup() override;
    void SetSubStepCount(int count) override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    // ---- own virtual operations, in slot order ----
    virtual void ReadLakeSection(const std::string& section);
    virtual void ComputeTransmissivities();
    virtual void FlushControlPointBuffer();
    virtual void ComputeFlows();
    // One red-black pass of method 1; the largest weighted change.
    virtual double SolvePointIterative(int layer);
    // One row-implicit solution of method 2; the largest change.
    virtual double SolveRowTridiagonal(int layer);
    // Own cells whose last two changes have opposite signs beyond maxErrorAllowed.
    virtual double CountOscillations(double** head, double** previous, double** before);
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void SetQg(double** qg);
    virtual void SetRiverExchange(RiverExchange* exchange);
    virtual void FlushBuffers();

    // Leakage between layer n and n+1 from the heads at this moment.
    void ComputeLeakage(int layer);
    // The iteration control of one layer: passes until converged or maxIterations.
    void SolveLayer(int layer);
    void StopOnNonFiniteHead(int layer);
    // Balance residual and tracer transport of one layer, after the flows.
    void BalanceAndTracers(int layer);
    // The other phases of a sub-step, in their order around the solve.
    void StartSubStep();
    // Layer 1's leakage down at most what it holds above layer 2's top once it took the column's head.
    void LimitTopLayerLeakage(double dt);
    void HandBackBaseflow(double dt);
    void CommitLayer(int layer);

    // One layer's grids; borrowed ones first, then the eleven owned entries.
    struct Layer {
        OutputItem headItem, flowXItem, flowYItem, balanceItem;
        std::string oldHeadFileName;
        // borrowed
        double** thickness = nullptr;
        double** kx = nullptr;
        double** ky = nullptr;
        double** storage = nullptr;
        double** fixedHead = nullptr;
        double** fixedFlux = nullptr;
        double** kolmation = nullptr;  // null for the bottom layer
        // owned
        double** head = nullptr;           // h
        double** oldHead = nullptr;        // h0: start of the sub-step
        double** previousSubStep = nullptr;  // h-: start of the previous sub-step
        double** previousIterate = nullptr;  // p
        double** transmissivityX = nullptr;
        double** transmissivityY = nullptr;
        double** flowX = nullptr;
        double** flowY = nullptr;
        double** balance = nullptr;
        double** leakage = nullptr;
        double** upperLimit = nullptr;
        int index[11] = {};  // grid table entries of the owned grids, in registration order
        // Reported once per step.
        bool convergenceWarned = false;
        bool zeroDenominatorWarned = false;
        // Per cell: 1 once its well ran dry and was named, 2 while waiting to be named.
        std::vector<char> wellRanDry;
        std::vector<double> wellCut;  // per cell, of the sub-step: see WellFluxOf
        // Per cell: 1 once it gave more than it held and was named, 2 while waiting to be named.
        std::vector<char> drainedDry;
        bool wellCutUsed = false;
    };

    // A grid of the module's own, in the table of no one: freed with its owner.
    template <typename T>
    struct WorkGridOf {
        std::vector<T> cells;
        std::vector<T*> rows;
        T** Make(long nrows, long ncols) {
            const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
            cells.assign((static_cast<std::size_t>(nrows) + 1) * stride, T{});
            rows.assign(static_cast<std::size_t>(nrows) + 1, nullptr);
            for (long r = 1; r <= nrows; ++r) rows[static_cast<std::size_t>(r)] = cells.data() + r * stride;
            return rows.data();
        }
    };
    using WorkGrid = WorkGridOf<double>;

    // What a point-iterative pass needs of a cell that stays the same over the
    // passes of one solve, worked out by the first: the passes after it read
    // only the heads, the transmissivities and these, and divide once at most
    // (the relaxation), where the first divides up to seven times per cell.
    // The values are the very expressions the first pass evaluates, so the
    // heads keep every bit.
    struct PointTerms {
        // A scoped enumeration, not a char: a store of one cannot alias the doubles.
        enum class Kind : unsigned char { kSkip, kFixed, kNoDenominator, kUnconfined, kConfined };
        WorkGridOf<Kind> kindGrid;
        WorkGrid inverseGrid, restGrid;
        Kind** kind = nullptr;
        double** inverse = nullptr;  // 1 / (theta sum C + A S / dt)
        double** rest = nullptr;     // A (S h0 / dt + sources)
        std::vector<char> square;    // per row: dy / dx and dx / dy are 1 in every solved cell
        std::vector<char> finite;    // per row: old heads and conductances finite
        // Fully implicit with finite terms: the old heads weigh 0 exactly and
        // are not read at all.
        bool implicit = false;
        int layer = 0;      // the layer they were worked out for, 0 none
        bool kept = false;  // within SolveLayer: kept from pass to pass
    };

    // Per tracer: decay, the flux grid as work grid, and per layer the storage
    // grid and its zone statistic.
    struct TracerLayer {
        std::unique_ptr<ZoneStatistic> statistic;
        std::string storageFileName;
        double** storage = nullptr;
        int storageIndex = 0;
    };
    struct Tracer {
        double decayFactor = 1.0;
        bool radioactive = false;
        double** flux = nullptr;    // new concentrations of the layer being balanced
        int fluxIndex = 0;
        double** upperOld = nullptr;  // the layer above at the start of the sub-step
        WorkGrid upperOldGrid;
        std::vector<TracerLayer> layers;  // 1..L
    };

    struct ControlPointRecord {
        std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
        std::vector<double> values;  // 6L + 1, index 0 unused
    };

    // ---- settings ----
    int solverMethod = 0;
    int maxIterations = 0;
    double maxErrorAllowed = 0.0;
    double timeWeight = 1.0;
    double sorParameter = 1.0;
    int adaptiveRelaxation = 0;
    int layerCount = 0;
    int controlRow = 0;
    int controlColumn = 0;
    std::string controlPointFileName;
    int usePondFlag = 0;
    int pondsUsed = 0;
    double frozenDepthScaling = 1.0;
    int lakeFlowControl = 0;
    int lakeInitMethod = 0;

    // ---- solver results ----
    int iterationCount = 0;
    double lastChange = 0.0;
    double omegaSum = 0.0;
    double omegaCount = 0.0;
    long oscillationCount = 0;
    double oscillationSum = 0.0;
    double oscillationMax = 0.0;

    double cellSpacingX = 0.0;
    double cellSpacingY = 0.0;

    std::vector<Layer> layers;  // 1..L
    std::vector<Tracer> tracers;  // 1..T

    // ---- borrowed input grids and their entries ----
    double** elevationGrid = nullptr;
    double** rechargeGrid = nullptr;
    double** groundwaterDistanceGrid = nullptr;
    double** soilTypesGrid = nullptr;
    double** baseflowGrid = nullptr;
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    double** glacierGrid = nullptr;
    double** pondingGrid = nullptr;
    double** thawDepthGrid = nullptr;
    double** frozenSoilGrid = nullptr;
    double** siltingUpStorageGrid = nullptr;
    double** lakeCodesGrid = nullptr;
    double*** columnLevels = nullptr;  // the soil columns' layer bounds, null without them
    int columnLevelCount = 0;
    int groundwaterDistanceIndex = 0;
    int baseflowIndex = 0;
    int storageCoefficientIndex = 0;
    int pondingIndex = -1;
    int thawDepthIndex = -1;
    int frozenSoilIndex = -1;

    double** borrowedQg = nullptr;
    RiverExchange* borrowedRiverExchange = nullptr;

    // ---- control point ----
    std::vector<ControlPointRecord> controlPointRows;  // 1..capacity
    std::uint64_t controlPointCapacity = 0;
    std::uint64_t controlPointCount = 0;

    // Sub-step length in seconds.
    double SubStepSeconds() const;
    // True when cell (r, c) counts as one of this process's cells.
    bool IsOwn(long r, long c) const {
        return zoneGrid[r][c] != domain.nodata && (!mpiRegions || mpiRegions[r][c] == processNumber);
    }
    double Glacier(long r, long c) const { return glacierGrid ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0; }
    // The face a cell shares with its east (south) neighbour: its width and
    // the distance between the two centres, the same for both cells.
    struct Face {
        double width, distance;
    };
    Face EastFace(long r, long c) const;
    Face SouthFace(long r, long c) const;
    // The water a cell of layer n holds at head h as the solver stores it,
    // none at the layer's bottom: method 1 with layer 1's coefficient over the
    // saturated part below the upper limit and the layer's own above it,
    // method 2 with the layer's own throughout.
    double StoredVolume(const Layer& l, long r, long c, double area, double h) const;
    // Here so that the balance pass inlines it into its cell loop.
    static double StoredVolumeOf(int method, double area, double top, double m, double first, double own, double h) {
        if (method == 2) return area * own * std::max(0.0, m - (top - h));
        if (h >= top) return area * first * m + area * own * (h - top);
        return area * first * std::max(0.0, m - (top - h));
    }
    // The fixed flux of a cell (0 where none). A well takes at most the water
    // above the layer's bottom at the start of the sub-step and what the
    // leakage brings in it, so the head stops at the bottom.
    double WellFlux(const Layer& l, long r, long c) const;
    // The same from the cell's values: q the fixed flux (above nodata), s1
    // and sn layer 1's and the layer's own coefficient, leak the leakage
    // into the cell (1/s times m, as the solver adds it).
    // cut: what the well gives up so that the flow out of the cell within
    // the sub-step leaves its head at the bottom (m/s, 0 mostly).
    static double WellFluxOf(int method, double q, double top, double m, double s1, double sn, double h0,
                             double leak, double dt, double cut) {
        if (!(q < 0.0)) return q;
        const double s = method == 2 || h0 >= top ? sn : s1;
        const double most = s * std::max(0.0, m - (top - h0)) / dt + leak;
        const double taken = q < -most ? (most > 0.0 ? -most : 0.0) : q;
        return cut > 0.0 ? std::min(0.0, taken + cut) : taken;
    }

private:
    void ReadSection(std::FILE* file);
    void ReadPondFlag(std::FILE* file);
    void ReadTuning();
    void BindInputs();
    void RewriteTopThickness();
    void CheckSolverSettings();
    void CheckParameters();
    void WarnImplausibleCells();
    void MakeLayerGrids();
    void InitialHeads(int entry);
    double InitialHead(long r, long c) const;
    void WarnUnstableRows();
    void CreateControlPointFile();
    void WriteControlPointRows();
    void RecordControlPoint();
    void ReportSolver(int layer);
    void TracerZoneSums(int layer);
    void WarnZeroDenominators(int layer);
    template <bool Prepare, bool Implicit>
    void PointIterativeRows(int n, const Layer& l, long r, long other);
    void TransmissivityRow(int n, const Layer& l, long r);
    void BalanceRow(int n, long r);
    void WarnDryWells(int layer);
    bool CutBelowTheBottom(int layer);
    void WarnDrainedCells(int layer);

    OwnedGrids own{*this};
    std::vector<double> rowMax, rowOmegaSum, rowOmegaCount;  // per row, merged after each half-sweep
    std::vector<long> rowZeroDenominator;                     // first such column per row, 0 none
    std::vector<long> rowZeroCount;
    std::vector<long> rowDryWells;                            // per row: wells newly run dry
    std::vector<char> rowWellCut;                             // per row: a cut in the last scan
    std::vector<long> rowDrained;                             // per row: cells newly cut at their bottom
    // Of the last scan for cells below their bottom: per cell the share of
    // its outflow it can give, and its faces (bits north, east, south, west)
    // that carry the outflow.
    double** outflowShare = nullptr;
    WorkGrid outflowShareGrid;
    unsigned char** outflowFaces = nullptr;
    WorkGridOf<unsigned char> outflowFacesGrid;
    // A tracer's rows that the cells of one row of the balance mix from.
    struct TracerRow {
        const double *own, *north, *south, *fromAbove, *fromBelow;
        double* flux;
    };
    std::vector<TracerRow> tracerRowWork;  // per row, one per tracer
    // The balance of a row, by step: its view of the grids, each cell's
    // inflows, then the tracers each cell mixes.
    struct Inflows;
    struct BalanceView;
    TracerRow* TracerRowsOf(const BalanceView& v);
    void BalanceGlacierCell(int n, long r, long c);
    template <int Method, int Tracers>
    void MixTracers(const BalanceView& v, long c, const Inflows& in, double inflow, double well,
                    const TracerRow* rowTracers, double* volumeRow);
    // A cell below its bottom: what its well gives up, the share of its outflow it can give.
    bool CutWell(const BalanceView& v, long c, double s, double well);
    double OutflowShare(const BalanceView& v, long c, double s, double floor, double well, unsigned char& faces) const;
    std::vector<double> rowWork;                              // method 2: five arrays per thread
    double** volumeWork = nullptr;  // new water volume per cell of the layer being balanced
    WorkGrid volumeGrid;
    // Cells of different size only: width / distance of every east and south
    // face, the factor of its transmissivity in the conductance.
    double** faceFactorX = nullptr;
    double** faceFactorY = nullptr;
    WorkGrid faceFactorXGrid, faceFactorYGrid;
    void MakeFaceFactors();
    PointTerms terms;
};
