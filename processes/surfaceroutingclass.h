#pragma once
// Surface routing: the surface water of every cell ("directflow") moves over
// the terrain from cell to cell in sub-time-steps; what reaches river cells,
// and the interflow, enters flow-time zones per subbasin, then two linear
// storages; with the baseflow they form `Qg`, which channel routing takes in
// place of the unsaturated zone's.
// reads: "[elevation_model]", "landuse<n>", "vegetation_coverage_degree<n>",
//   "soil_types", "SurfStorSiltingUp", "directflow", "interflow", "river_depth",
//   "river_width", "river_links", "flow_times" (optional), "CellSizeX"/"CellSizeY"
//   (with "RelCellArea"), "MPIRegions"; per tracer "_CONC_QD_<t>_", "_CONC_QI_<t>_"
//   and "concstor_tracer_<t>_SiltingUpModel" (made here when absent);
//   through setters `QBb`, `kelsqd`, `kelsqi` of the unsaturated zone.
// registers: "SurfaceRoutingVelocity", "SurfaceRoutingFluxes" (grids with stacks,
//   write codes from the section), "SurfaceRoutingWeights", "SurfaceRoutingHead",
//   "SurfaceRoutingHeadOld", "SurfaceRoutingRoughnessX/Y", "SurfaceRoutingManningCoeff",
//   and when absent "Plancurvature", "SurfaceRoutingQIn", "SurfaceRoutingQOut",
//   "CriticalShearStress".
// state: block "[SurfaceRoutingModel]" of the storage file (zones, QDd, QIi).
// control file: [SurfaceRoutingModel].
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/parallel.h"
#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"
#include "processes/surfrout_formulas.h"
#include "processes/surfrout_zones.h"

class FirstError;
class StateBlockReader;

class surfaceroutingclass final : public teilmodellklasse {
public:
    surfaceroutingclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                        GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                        int subStepCount);

    void SetSubStepCount(int count) override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    // ---- flow-time zones and the step frame ----
    virtual void ComputeFlowTimeZones();
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    // Final outputs, the state block and the release; in place of Cleanup.
    virtual void EndOfRun(bool append);
    virtual void FlushBuffers();
    // Per-subbasin runoff (row 0 water in mm per step, rows 1.. tracers); null when inactive.
    virtual double** GetQg();
    virtual void SetQBb(double** qbb);
    virtual void SetQD(double** qd);
    virtual void SetQI(double** qi);
    virtual void SetKelsqd(double* kelsqd);  // minutes, by subbasin index
    virtual void SetKelsqi(double* kelsqi);

    // ---- cell formulas ----
    virtual void FillFromNeighbours(long row, long col, double** grid);
    virtual void ComputePlanCurvature();
    // kind: 1 river cell, 2 interior cell with all neighbours in zones, 3 any other.
    virtual void SteepestSlope(long row, long col, double& slope, double& direction, int& kind);
    virtual void FlowWeights(long row, long col, int& kind, int innerStep, double slope, double direction);
    virtual void CellVelocityAndFlux(long row, long col, int innerStep, int refresh, int kind);
    virtual double StableTimeStep();  // s
    virtual void CellInOutFlow(long row, long col, double factor);
    virtual double StricklerCoefficient(long row, long col, int entry, int mode, double v, double h, double rc,
                                        double S);
    // ---- heads (method 6) ----
    virtual void ComputeFaceConveyance();
    virtual double IterateHeads(int iteration, double timeStepSeconds);
    virtual void ComputeVelocitiesAndFluxes();

    // ---- state ----
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    virtual int WriteStorageFile(bool append);
    [[noreturn]] virtual void StorageValueMismatch(const std::string& label, double current, double stored);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    // Under dump mode, the names of the dump files claimed at the set-up (written at the steps).
    void ClaimDumpFiles();

    // ---- what tests and the application read ----
    const FlowTimeZoneSet& DirectZones() const { return zoneFZT_QD; }
    const FlowTimeZoneSet& InterflowZones() const { return zoneFZT_QI; }
    FlowTimeZoneSet& DirectZones() { return zoneFZT_QD; }
    FlowTimeZoneSet& InterflowZones() { return zoneFZT_QI; }
    const std::vector<int>& MaxZeit() const { return maxzeit; }
    double** GetQDd() { return QDd.rows(); }
    double** GetQIi() { return QIi.rows(); }
    double** GetQDzone() { return QDzone.rows(); }
    double MaxSubTimeStep() const { return maxSubTimeStep; }
    double MinSubTimeStep() const { return minSubTimeStep; }
    int FlowpathMethod() const { return flowpathMethod; }
    double InnerTimeStep() const { return innerTimeStep; }
    int InnerStepCount() const { return innerStepCount; }
    int LastSweepCount() const { return lastSweepCount; }
    long SweepCount() const { return sweepCount; }  // head sweeps of the run
    long DumpFileCount() const { return dumpFileCount; }
    const std::vector<double>& RiverInflow() const { return riverInflow; }
    // Called after every inner step with its index (from 0), so that a check
    // can follow the water across cells without the module keeping a copy; it
    // reads the fluxes and shares below and InnerTimeStep(). Under method 6
    // levels 3 and 5 hold the flux through the east and south face, signed
    // toward the east and the south, which moves the water of both cells.
    void SetInnerStepObserver(std::function<void(int)> observer) { innerStepObserver = std::move(observer); }
    // The flux toward each neighbour (m3/s, levels 1..8) of the last inner step,
    // before the share below.
    const double* CellFluxes(long row, long col) const { return fluxStack[row][col]; }
    // The share of its computed outflow the cell gave in the last inner step
    // (under method 6 of what it gives through its faces).
    double OutflowShare(long row, long col) const {
        return outflowScale.empty() ? 1.0 : outflowScale[static_cast<std::size_t>(row * (domain.ncols + 1) + col)];
    }
    int stateWriteError = 0;
    // Fewer cells than this run on one thread (a test lowers it to see the threads at work).
    long minCellsForThreads = kMinCellsForThreads;  // 64 when the block could not be written

private:
    // Rows 0..tracers of doubles by subbasin 0..n.
    class TracerRows {
    public:
        void Make(int rows, int zones);
        void Clear() { data_.clear(); rows_.clear(); }
        double** rows() { return rows_.empty() ? nullptr : rows_.data(); }
        double* operator[](int r) { return rows_[static_cast<std::size_t>(r)]; }
        bool empty() const { return rows_.empty(); }

    private:
        std::vector<double> data_;
        std::vector<double*> rows_;
    };
    // What a cell's land use gives the velocity, refreshed once per date.
    struct CellLanduse {
        int entry = 0;  // 0: no land use
        int mode = 3;
        double rc = 0.5;
        double stem = 0.0;  // d_p, m
        surfrout::CropDrag drag;  // this cell's stems, kept until the next date
        surfrout::CropLogs logs;  // of its stem values
    };
    // A land-use entry's roughness values, read once per date.
    struct EntryRoughness {
        surfrout::CropRoughness crop;
        surfrout::RoughnessCoefficients below, above;
    };
    struct StepContext;
    // One direction of one cell whose velocity is iterated: what the cell
    // gives it, then the state of the iteration (the depth from base / vm,
    // or fixed when fixedDepth > 0; up to three runs, see AdvanceVelocity).
    struct VelocityTask {
        enum Phase { kFirst, kConcentrated, kCapped, kDone };
        int slot = 0, k = 0;  // the cell's place in its batch, the direction
        CellLanduse* lu = nullptr;
        surfrout::CropRoughness crop;  // the cell's stems (mode 2)
        bool fixedK = true, stems = false;
        double S = 0.0, b = 0.0, q = 0.0, h0 = 0.0, kSoil = 0.0, criticalShear = 0.0;
        Phase phase = kFirst;
        int n = 0;
        bool fixed = false;
        double base = 0.0, lnBase = 0.0, depth = 0.0, lnDepth = 0.0, power = 0.0, vm = 0.0, lnVm = 0.0;
        double vOld = 0.0, vNew = 0.0, kNow = 0.0, h = 0.0, hF = 0.0, F = 1.0;
    };
    // Cells of a row whose velocities are iterated side by side: the exp and
    // log chains of different cells overlap, where one cell's must wait on
    // each other. Each cell's numbers are those it gets alone.
    struct CellFlowBatch {
        static constexpr int kCells = 16, kTasks = 64;
        struct Cell {
            long r = 0, c = 0;
            double h0 = 0.0, lastBound = 0.0;
            int task[8] = {};  // -1: no velocity to iterate toward k
            bool moving[8] = {};  // weight > 0 and water in the cell
        } cells[kCells];
        VelocityTask tasks[kTasks];
        int cellCount = 0, taskCount = 0;
        bool Full() const { return cellCount == kCells || taskCount + 8 > kTasks; }
    };
    void QueueCellVelocity(CellFlowBatch& batch, long r, long c, int innerStep, int refresh, int kind);
    void SolveVelocities(CellFlowBatch& batch);
    void FinishCellVelocities(CellFlowBatch& batch);
    void BeginVelocityRun(VelocityTask& t, double base, double fixedDepth) const;
    void AdvanceVelocity(VelocityTask& t) const;

    // set-up
    void ReadSection();
    void SnapSubTimeSteps();
    void BindInputs();
    void MakeGrids();
    void MakeStatistics(StatisticTableEntry* table, int tableSize);
    double** HaloGrid(const std::string& name, double valid, double other);
    double** SharedOrOwnGrid(const std::string& name, double valid, bool& owned);
    void BindTracerGrids();
    int LanduseEntry(long row, long col) const;
    void RefreshLanduse(const StepDate& date);
    double CellStrickler(CellLanduse* lu, double v, double lnV, double h, double lnH, double S) const;

    // flow-time zones
    void WriteFlowTimeTable(const std::string& text);
    void DrainStore(FlowTimeZoneSet& set, TracerRows& zone, TracerRows& store, const double* k, int s, double dt);

    // state: the velocities each cell's iteration starts from (methods 1 to 4)
    bool IteratesVelocities() const { return flowpathMethod >= 1 && flowpathMethod <= 4; }
    void AppendVelocities(std::string& block) const;
    void ReadVelocities(const std::string& path);

    // sub-step
    void StartPass();
    void StorageSums(std::vector<ZoneRecord>& sums) const;
    void CellFlowPass(int innerStep, int refresh);
    bool WeightsFixedBySurface() const { return flowpathMethod == 1 || flowpathMethod == 2; }
    void KeepWeights(long row, long col, int kind, int innerStep);
    void HeadFlowPass();
    template <typename Flows>
    void ShareOutflows(const Flows& flows, bool passThrough);
    void ShareCellOutflows(double dt);
    void ShareFaceOutflows(double dt);
    double CellArea(long r, long c) const {
        return (cellSizeX ? cellSizeX[r][c] : domain.cellsize) * (cellSizeY ? cellSizeY[r][c] : domain.cellsize);
    }
    void StoragePass();
    void FaceStoragePass();
    void Deliver(const StepDate& date);

    // heads
    double EffectiveHead(long pr, long pc, long qr, long qc, double h0) const;
    void MarkNeighbourKinds();
    void HeadCell(long r, long c, int iteration, double dt, double& change, FirstError& errors);
    // "surfrout_dump_row_<r>_col_<c>_iteration_<i>_<yyyymmddhh>.dmp"
    std::string DumpFileName(long r, long c, int iteration, const StepDate& date) const;
    // The refusal of a link at the name (the FATAL text), empty otherwise.
    std::string WriteDumpFile(long r, long c, int iteration, double dt, const double* values, std::size_t count);

    bool Threaded() const {
        return static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols >= minCellsForThreads;
    }
    // body(r) for every row, on the team where Threaded() and as a plain loop
    // elsewhere: the inner steps call these loops many times a step.
    template <typename RowBody>
    void EachRow(const RowBody& body) const {
        for_rows_dynamic_on(Threaded(), domain.firstRow, domain.lastRow, body);
    }
    void FlowRow(CellFlowBatch& batch, long r, int innerStep, int refresh, bool kept);
    bool OwnCell(long r, long c) const {
        return zoneGrid[r][c] != domain.nodata && (!mpiRegions || mpiRegions[r][c] == processNumber);
    }
    bool RiverCell(long r, long c) const { return riverWidth[r][c] > 0.0 && riverDepth[r][c] > 0.0; }
    int SubbasinOf(long r, long c) const { return zoneIndex[static_cast<int>(zoneGrid[r][c])]; }
    // Surface for slopes: the DEM, plus the depth under methods 3..5 where the cell lies in a zone.
    double Surface(long r, long c, bool neighbour) const {
        double z = elevation[r][c];
        if ((flowpathMethod >= 3 && flowpathMethod <= 5) && (!neighbour || zoneGrid[r][c] > 0.0)) z += head[r][c];
        return z;
    }

    OwnedGrids own{*this};
    // settings
    int flowpathMethod = 0;
    OutputItem directStatItem, interflowStatItem, baseflowStatItem, totalStatItem, storageStatItem;
    OutputItem velocityItem, fluxItem;
    double maxErrorANL = 0.0;
    int maxIterANL = 0;
    double maxErrorVelocity = 0.0;
    int maxIterVelocity = 0;
    double minSubTimeStep = 0.0;  // s
    double maxSubTimeStep = 0.0;
    double minCropFlowDepth = 0.0;
    double concentrationFactor = 1.0;

    // borrowed grids
    double** elevation = nullptr;
    std::vector<double**> landuseLayers;   // 1..L
    std::vector<double**> coverageLayers;  // 1..L
    double** soilTypes = nullptr;
    double** surfaceStorage = nullptr;  // "SurfStorSiltingUp", mm
    double** directflow = nullptr;
    double** interflow = nullptr;
    double** riverDepth = nullptr;
    double** riverWidth = nullptr;
    double** riverLinks = nullptr;
    double** flowTimes = nullptr;
    double** cellSizeX = nullptr;
    double** cellSizeY = nullptr;
    int layerCount = 1;

    // grids and stacks of the module (or borrowed where another module made them)
    double** velocityGrid = nullptr;
    double*** velocityStack = nullptr;
    double** fluxGrid = nullptr;
    double*** fluxStack = nullptr;
    double** weightsGrid = nullptr;
    double*** weightsStack = nullptr;
    double** head = nullptr;
    double** headOld = nullptr;
    double** roughnessX = nullptr;
    double** roughnessY = nullptr;
    double** manning = nullptr;
    double** planCurvature = nullptr;
    double** qIn = nullptr;
    double** qOut = nullptr;
    double** criticalShearStress = nullptr;
    int velocityIndex = 0, fluxIndex = 0;

    // per cell, the module's own working memory (not in the grid table)
    std::vector<CellLanduse> cellLanduse;  // (ncols + 1) * row + col
    std::vector<EntryRoughness> entryRoughness;  // by land-use entry 1..n
    std::vector<double> outflowScale;      // share of the computed outflow a cell can give in the inner step
    std::vector<long> cappedCells;         // (ncols + 1) * row + col of the cells whose share is below 1
    // Method 6: the flux through the cell's east and south face (m3/s, toward
    // the east or south) that moves water, 0 where a head or the flux is not
    // finite (a cell the dump mode left NaN holds its water and takes none)
    // and for cells outside, so that the passes read neighbours without a test.
    std::vector<double> faceEast, faceSouth;
    // Methods 1 and 2: the kind of each cell after its weights, kept from the
    // sub-step's first inner step, whose slopes and weights the DEM alone fixes.
    std::vector<unsigned char> cellKind;
    // Method 6, by (ncols + 1) * row + col over rows 0..nrows + 1: what a cell
    // is to its neighbours' heads (kOutside, kRiver, kGround below).
    std::vector<unsigned char> neighbourKind;
    StepDate landuseDate{-1, -1, -1, -1, -1};

    // statistics
    std::unique_ptr<ZoneStatistic> directStatistic, interflowStatistic, baseflowStatistic, totalStatistic,
        storageStatistic;

    // per subbasin
    TracerRows Qg, QDzone, QIzone, QDd, QIi;
    double** QBb = nullptr;  // borrowed
    double* kelsqd = nullptr;
    double* kelsqi = nullptr;
    std::vector<int> maxzeit;
    FlowTimeZoneSet zoneFZT_QD, zoneFZT_QI;
    std::vector<ZoneRecord> storageAtSubStepStart, storageAtSubStepEnd;
    std::vector<double> riverInflow, riverCellCount;
    bool storesChecked = false;
    bool riverlessWarned = false;

    // tracers
    std::vector<double**> tracerDirect;     // "_CONC_QD_<t>_"
    std::vector<double**> tracerInterflow;  // "_CONC_QI_<t>_"
    std::vector<double**> tracerSiltingUp;  // "concstor_tracer_<t>_SiltingUpModel"
    bool sharedTracerGrids = false;

    // state file and dumps
    std::string storageFileName;
    bool dumpMode = false, closeAfterDump = false, repairAfterDump = false;
    long maxDumpFiles = 0;
    long dumpFileCount = 0;

    // sub-step bookkeeping
    std::function<void(int)> innerStepObserver;
    double innerTimeStep = 0.0;
    int innerStepCount = 0;
    int lastSweepCount = 0;
    long sweepCount = 0;
    StepDate stepDate;
};
