// Surface routing set-up: the section, the sub-time-step bounds, the grids and
// stacks of the module, the statistics, the tracer grids, and the end of the run.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.h"
#include "core/parallel.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/surfaceroutingclass.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

namespace {

const char* const kGridsFull = "no free grid anymore, allowed number of grids is ";

// T / floor(T / bound) when the bound fits into T at least once, else T.
double snap_to_fraction(double T, double bound) {
    // Worked example: T 900 s and bound 120 s give floor(7.5) = 7 parts, so the result is 900 / 7
    // ≈ 128.57 s. A bound of 1000 s gives 0 parts, so the result is T itself and a bound longer
    // than T is cut to T.
    const double parts = std::floor(T / bound);
    // The check on parts keeps a bound longer than T from dividing by zero.
    return parts >= 1.0 ? T / parts : T;
}

// "<file name> <statcode>" on one line; anything else leaves the statistic off.
OutputItem read_optional_statistic_line(std::FILE* f) {
    // The buffer holds kControlTextLength characters plus room for the newline and the terminator,
    // so a longer line is cut.
    char line[kControlTextLength + 2];
    if (!std::fgets(line, sizeof line, f)) return {};
    // If the buffer has no newline, the line was cut. The rest of it, up to the newline or end of
    // file, is read and dropped so that the next read starts on the following line.
    if (!std::strchr(line, '\n')) {
        int ch;
        while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
        }
    }
    // Leading blanks are skipped. The name runs up to the next blank, tab or line end.
    char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    char* end = p;
    while (*end && *end != ' ' && *end != '\t' && *end != '\r' && *end != '\n') ++end;
    // An empty or all-blank line returns an empty OutputItem, which leaves the statistic off.
    if (end == p) return {};
    OutputItem item;
    item.name.assign(p, end);
    // errno is cleared because strtol only sets it on failure. For example, "qsr.stat 12" gives
    // name "qsr.stat" and code 12, while "qsr.stat" alone leaves last equal to end and returns an
    // empty item.
    errno = 0;
    char* last = nullptr;
    const long code = std::strtol(end, &last, 10);
    // A code outside the int range is treated like a missing code, so the statistic stays off.
    if (last == end || errno == ERANGE || code < INT_MIN || code > INT_MAX) return {};
    item.code = static_cast<int>(code);
    return item;
}

}  // namespace

// All rows share one block of rows × (zones + 1) zeros, with a table of row pointers into it, so
// a[r][s] takes zones 0 to zones. Example: rows 3 and zones 4 give 15 doubles, and row 2 starts at
// offset 10.
void surfaceroutingclass::TracerRows::Make(int rows, int zones) {
    const std::size_t width = static_cast<std::size_t>(zones) + 1;
    data_.assign(static_cast<std::size_t>(rows) * width, 0.0);
    rows_.assign(static_cast<std::size_t>(rows), nullptr);
    for (std::size_t r = 0; r < rows_.size(); ++r) rows_[r] = data_.data() + r * width;
}

surfaceroutingclass::surfaceroutingclass(int& error, const std::string& section, DiagnosticsLog& log,
                                         const ModelSettings& settings, GridTable* table,
                                         StatisticTableEntry* statisticTable, int statisticTableSize, int subSteps)
    : teilmodellklasse(log, section, settings, table, true, &error) {
    construct_reporting(error, [&] {
        // A non-positive sub-step count is taken as 1, the same rule as SetSubStepCount.
        // SnapSubTimeSteps divides by this value.
        subStepCount = subSteps > 0 ? subSteps : 1;
        BindProcessGrids();
        SwitchOffForRoutingOnly();
        // If flowControl is 0 after SwitchOffForRoutingOnly, the module stays off. No control file
        // is read and nothing is allocated.
        if (flowControl == 0) return;
        // ReadSection reads through controlFile, so the session stays open until the Close after
        // ReadSection.
        ControlFileSession file(*this, ControlFileSession::kKeptOpen);
        log_entry(*this->log, "file ", "surfrout", ", compiled at ", __DATE__, ", ", __TIME__);
        // In spin-up the module switches itself off and closes the file without reading its
        // section.
        if (spinUpSwitch != 0) {
            flowControl = 0;
            file.Close();
            return;
        }
        // The run stops if either glacier grid is found in the grid table.
        if (FindGrid("GlacierizedCells", true) > 0 || FindGrid("GlacierCodes", true) > 0)
            fail(*this->log, 2,
                 "error: Surface routing module cannot be used when glacier model is active. Remove grids for "
                 "glacier codes and glaciated cell fractions from the grid list");
        elevation = (*gridTable)[RequireGrid("[elevation_model]")].grid;
        // Without a multilayer table there is one land-use layer, and with one there are at least
        // one. The vectors get layerCount + 1 slots because layers are numbered from 1, so slot 0
        // stays null.
        layerCount = multilayerLanduseTable ? std::max(1, multilayerLanduseTable->layerCount()) : 1;
        landuseLayers.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
        coverageLayers.assign(static_cast<std::size_t>(layerCount) + 1, nullptr);
        for (int n = 1; n <= layerCount; ++n) {
            landuseLayers[static_cast<std::size_t>(n)] = (*gridTable)[RequireGrid("landuse" + std::to_string(n))].grid;
            coverageLayers[static_cast<std::size_t>(n)] =
                (*gridTable)[RequireGrid("vegetation_coverage_degree" + std::to_string(n))].grid;
        }
        soilTypes = (*gridTable)[RequireGrid("soil_types")].grid;
        surfaceStorage = (*gridTable)[RequireGrid("SurfStorSiltingUp")].grid;
        // The order matters. ReadSection checks timeStep and reads the sub-step bounds that
        // SnapSubTimeSteps adjusts. MakeGrids needs the land-use layers bound above, and
        // MakeStatistics needs the statistic items just read.
        ReadSection();
        file.Close("error closing control file \"", controlFilePath, "\"");
        SnapSubTimeSteps();
        MakeGrids();
        MakeStatistics(statisticTable, statisticTableSize);
        BindInputs();
        // The per-zone arrays are indexed 1 to zoneCount with a spare slot 0. A negative zoneCount
        // still gives one slot.
        const std::size_t n = static_cast<std::size_t>(std::max(zoneCount, 0)) + 1;
        storageAtSubStepStart.assign(n, ZoneRecord{});
        storageAtSubStepEnd.assign(n, ZoneRecord{});
        riverInflow.assign(n, 0.0);
        riverCellCount.assign(n, 0.0);
        // This is reached only when every step above succeeded. EndOfRun writes the storage file
        // only when initialised is 1.
        SetInitialised(1);
    });
}

void surfaceroutingclass::ReadSection() {
    std::FILE* f = controlFile;
    // Each ReadControlValue takes the next entry of the section, so the reads follow the fixed
    // line order of the control file.
    ReadControlValue(f, flowpathMethod, "method for flowpath-calculation ");
    // Only methods 1 to 6 are accepted. Any other value stops the run with code 10.
    if (flowpathMethod < 1 || flowpathMethod > 6)
        fail(*log, 10, "\n-----------------error------------\ninvalid method (", flowpathMethod, ") read for ",
             moduleName, "\n");
    read_statistic_item(*this, f, directStatItem,
                        "name of the statistics for direct runoff from surface routing (QDSR) ");
    read_statistic_item(*this, f, interflowStatItem, "name of the statistics for interflow from surface routing (QISR) ");
    read_statistic_item(*this, f, baseflowStatItem, "name of the statistics for baseflow from surface routing (QBSR) ");
    read_statistic_item(*this, f, totalStatItem,
                        "name of the statistics for total runoff from surface routing (QGSR) ");
    read_grid_item(*this, f, velocityItem, "name of the surface-routing-velocity-stack, ",
                   "Writegrid for surface-routing-velocity-stack, ");
    read_grid_item(*this, f, fluxItem, "name of the surface-routing-fluxes-stack, ",
                   "Writegrid for surface-routing-fluxes-stack, ");
    ReadControlValue(f, maxErrorANL, "maximum iteration error for A_NL [m] in ");
    ReadControlValue(f, maxIterANL, "maximum iteration steps for A_NL in ");
    ReadControlValue(f, maxErrorVelocity, "maximum iteration error [m/s] for velocity in ");
    ReadControlValue(f, maxIterVelocity, "maximum iteration steps for velocity in ");
    ReadControlValue(f, minSubTimeStep, "minimum sub time step [s] in ");
    ReadControlValue(f, maxSubTimeStep, "maximum sub time step [s] in ");
    ReadControlValue(f, minCropFlowDepth, "minimum flow depth to take into account the roughness of the crops [m] in ");
    ReadControlValue(f, concentrationFactor, "Concentration factor [1/1] in ");
    ReadControlValue(f, readStorageGrids, "read control parameter for storage grids for ");
    // The surface-storage statistic line may be left out: then it is off.
    storageStatItem = read_optional_statistic_line(f);
    // Without a time interval no inner step runs and the water never moves.
    if (!(timeStep > 0.0))
        fail(*log, 17, "error in control file, [", moduleName, "]: time interval for ", moduleName, " = ", timeStep,
             ": must be above 0 minutes");
    // A non-positive bound would make the inner-step loop endless.
    if (!(minSubTimeStep > 0.0) || !(maxSubTimeStep > 0.0))
        fail(*log, 10, "\n-----------------error------------\nsub time step bounds must be above 0 (minimum ",
             minSubTimeStep, " s, maximum ", maxSubTimeStep, " s) for ", moduleName, "\n");
}

// T is the outer time step in seconds split over subStepCount sub-steps; timeStep is in minutes.
// Example: timeStep 15 and subStepCount 1 give T 900, which turns a maximum of 120 s into 128.57 s
// and leaves a minimum of 10 s unchanged (900 / 90).
void surfaceroutingclass::SnapSubTimeSteps() {
    const double T = timeStep * 60.0 / subStepCount;
    const double maxOld = maxSubTimeStep, minOld = minSubTimeStep;
    maxSubTimeStep = snap_to_fraction(T, maxSubTimeStep);
    // Only a changed bound is logged: the maximum as INFO and the minimum as WARNING.
    if (maxSubTimeStep != maxOld)
        log_entry(*log, "INFO: longest allowed subtimestep changed from ", maxOld, " to ", maxSubTimeStep,
                  ". Must be integer fraction of time step in seconds.");
    minSubTimeStep = snap_to_fraction(T, minSubTimeStep);
    if (minSubTimeStep != minOld)
        log_entry(*log, "WARNING: shortest allowed subtimestep changed from ", minOld, " to ", minSubTimeStep,
                  ". Must be integer fraction of time step in seconds.");
}

void surfaceroutingclass::SetSubStepCount(int count) { subStepCount = count > 0 ? count : 1; }

// The highest-numbered layer whose cell isn't nodata decides. Example: with two layers, layer 2
// nodata and layer 1 = 5, the result is 5. All nodata gives 0, which MakeGrids treats as no land
// use.
int surfaceroutingclass::LanduseEntry(long r, long c) const {
    for (int n = layerCount; n >= 1; --n) {
        const double v = landuseLayers[static_cast<std::size_t>(n)][r][c];
        if (v != domain.nodata) return static_cast<int>(v);
    }
    return 0;
}

// The new grid is registered with own. Own cells get valid and other cells get other, but a zero
// value is never written, so those cells keep what own.Grid returned.
double** surfaceroutingclass::HaloGrid(const std::string& name, double valid, double other) {
    double** grid = own.Grid({"", name, 0}, kGridsFull, kGridTableLimit, "!");
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            const double v = OwnCell(r, c) ? valid : other;
            if (v != 0.0) grid[r][c] = v;
        }
    return grid;
}

// A grid another module or the control file made is used as it is and left to its owner.
double** surfaceroutingclass::SharedOrOwnGrid(const std::string& name, double valid, bool& owned) {
    // A grid counts as shared only when it is both found and allocated. owned tells the caller
    // whether the grid was made here.
    if (const int i = FindGrid(name, true); i > 0 && (*gridTable)[i].grid) {
        owned = false;
        return (*gridTable)[i].grid;
    }
    owned = true;
    return HaloGrid(name, valid, domain.nodata);
}

void surfaceroutingclass::MakeGrids() {
    const double nodata = domain.nodata;
    // stack_entry allocates a grid and a stack, sets nodata outside own cells, and registers both
    // with own.Adopt. It returns the grid-table index that Adopt gives.
    auto stack_entry = [&](const OutputItem& item, const char* name, double**& grid, double***& stack,
                           std::size_t zeroLevels) {
        grid = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
        stack = matrix_3d(domain.firstRow, domain.lastRow, 1, domain.ncols, 9, domain.nrows);
        // The allocation has cleared them: only cells outside get nodata.
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = 1; c <= domain.ncols; ++c)
                if (!OwnCell(r, c)) {
                    grid[r][c] = nodata;
                    std::fill(stack[r][c], stack[r][c] + zeroLevels, nodata);
                }
        return own.Adopt(grid, stack, domain.firstRow, domain.lastRow, {item.name, name, item.code, 9}, kGridsFull,
                         kGridTableLimit, "!");
    };
    // The velocity and flux indices are kept. The weights stack has an empty output item, so its
    // index is dropped.
    velocityIndex = stack_entry(velocityItem, "SurfaceRoutingVelocity", velocityGrid, velocityStack, 10);
    fluxIndex = stack_entry(fluxItem, "SurfaceRoutingFluxes", fluxGrid, fluxStack, 10);
    stack_entry(OutputItem{}, "SurfaceRoutingWeights", weightsGrid, weightsStack, 10);
    head = HaloGrid("SurfaceRoutingHead", 0.0, nodata);
    headOld = HaloGrid("SurfaceRoutingHeadOld", 0.0, nodata);
    // Own cells start with a roughness of 10. Cells outside are left as own.Grid returned them,
    // because 0 isn't written.
    roughnessX = HaloGrid("SurfaceRoutingRoughnessX", 10.0, 0.0);
    roughnessY = HaloGrid("SurfaceRoutingRoughnessY", 10.0, 0.0);
    // Nothing is written here. The loop below fills every own cell from the land-use table.
    manning = HaloGrid("SurfaceRoutingManningCoeff", 0.0, 0.0);
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            if (!OwnCell(r, c)) continue;
            const int entry = LanduseEntry(r, c);
            // A cell without land use keeps the table's default roughness.
            manning[r][c] = landuseTable && entry >= 1 && entry <= landuseTable->count()
                                ? (*landuseTable)[entry].GetSR_K_ST()
                                : 10.0;
            // A roughness of 0 stops the water, a negative one sends it uphill.
            if (!(manning[r][c] > 0.0) || !std::isfinite(manning[r][c]))
                fail(*log, 29, "[landuse_table]: land use ", entry, " (", (*landuseTable)[entry].GetName(),
                     "): SR_K_ST = ", manning[r][c], " must be above 0 for ", moduleName, " (row ", r, ", column ",
                     c, ")");
        }
    // Each SharedOrOwnGrid call resets owned. Only plan curvature uses it: the grid is computed
    // here only when no other module supplied it.
    bool owned = false;
    planCurvature = SharedOrOwnGrid("Plancurvature", 0.0, owned);
    if (owned) ComputePlanCurvature();
    qIn = SharedOrOwnGrid("SurfaceRoutingQIn", 0.0, owned);
    qOut = SharedOrOwnGrid("SurfaceRoutingQOut", 0.0, owned);
    // If the grid isn't shared, own cells get a critical shear stress of 0.9 and the rest get
    // nodata.
    criticalShearStress = SharedOrOwnGrid("CriticalShearStress", 0.9, owned);
}

void surfaceroutingclass::MakeStatistics(StatisticTableEntry* table, int tableSize) {
    // Without zones the statistics get 0 entries, otherwise zoneCount + 1, matching the 1-based
    // zone arrays.
    const std::size_t entries = zones ? static_cast<std::size_t>(zoneCount) + 1 : 0;
    directStatistic = MakeZoneStatistic(directStatItem, 5, "Direct_Discharge_Surface_Routing", zones, entries,
                                        zoneCount, table, tableSize);
    interflowStatistic = MakeZoneStatistic(interflowStatItem, 5, "Interflow_Surface_Routing", zones, entries,
                                           zoneCount, table, tableSize);
    baseflowStatistic = MakeZoneStatistic(baseflowStatItem, 5, "Baseflow_Surface_Routing", zones, entries, zoneCount,
                                          table, tableSize);
    totalStatistic = MakeZoneStatistic(totalStatItem, 6, "Total_Runoff_Surface_Routing", zones, entries, zoneCount,
                                       table, tableSize);
    storageStatistic = MakeZoneStatistic(storageStatItem, 6, "Surface_Storage_in_SurfaceRouting_Module", zones,
                                         entries, zoneCount, table, tableSize);
}

void surfaceroutingclass::BindInputs() {
    // RequireGrid is used for grids that must exist. flow_times is optional and keeps its previous
    // value when absent.
    auto required = [&](const char* name) { return (*gridTable)[RequireGrid(name)].grid; };
    directflow = required("directflow");
    interflow = required("interflow");
    riverDepth = required("river_depth");
    riverWidth = required("river_width");
    riverLinks = required("river_links");
    if (const int i = FindGrid("flow_times", true); i > 0) flowTimes = (*gridTable)[i].grid;
    // The cell-size grids are needed only when relCellArea is set.
    if (relCellArea) {
        cellSizeX = required("CellSizeX");
        cellSizeY = required("CellSizeY");
    }
}

// While the module is off, the setters ignore the pointer passed in.
void surfaceroutingclass::SetQBb(double** qbb) {
    if (flowControl != 0) QBb = qbb;
}
// The zone outflows are the module's own arrays: nothing from outside replaces them.
void surfaceroutingclass::SetQD(double**) {}
void surfaceroutingclass::SetQI(double**) {}
void surfaceroutingclass::SetKelsqd(double* k) {
    if (flowControl != 0) kelsqd = k;
}
void surfaceroutingclass::SetKelsqi(double* k) {
    if (flowControl != 0) kelsqi = k;
}

void surfaceroutingclass::SetDumpOptions(bool dump, bool closeAfter, bool repairAfter, long maxFiles) {
    dumpMode = dump;
    closeAfterDump = closeAfter;
    repairAfterDump = repairAfter;
    maxDumpFiles = maxFiles;
}

void surfaceroutingclass::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                      StatisticTableEntry* statisticTable, int statisticTableSize) {
    // error is cleared first, so a switched-off module reports success without touching tracers.
    error = 0;
    if (flowControl == 0) return;
    construct_reporting(error, [&] {
        // A negative count is taken as 0. An error from the base class is thrown as an ErrorCode,
        // so construct_reporting reports it and the rest is skipped.
        teilmodellklasse::InitTracers(error, count > 0 ? count : 0, definitions, statisticTable, statisticTableSize);
        if (error != 0) throw static_cast<ErrorCode>(error);
        // The flow-time zones come first. The outflow arrays then get tracerCount + 1 rows (row 0
        // for runoff) and zoneCount + 1 columns.
        ComputeFlowTimeZones();
        BindTracerGrids();
        const int rows = std::max(tracerCount, 0) + 1;
        for (TracerRows* a : {&Qg, &QDzone, &QDd, &QIzone, &QIi}) a->Make(rows, zoneCount);
    });
}

void surfaceroutingclass::BindTracerGrids() {
    const std::size_t n = static_cast<std::size_t>(std::max(tracerCount, 0)) + 1;
    tracerDirect.assign(n, nullptr);
    tracerInterflow.assign(n, nullptr);
    tracerSiltingUp.assign(n, nullptr);
    // The grids count as shared only when there are tracers. The flag turns false as soon as one
    // silting-up grid has to be made here.
    sharedTracerGrids = tracerCount > 0;
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string k = std::to_string(t);
        tracerDirect[static_cast<std::size_t>(t)] = (*gridTable)[RequireGrid("_CONC_QD_" + k + "_")].grid;
        tracerInterflow[static_cast<std::size_t>(t)] = (*gridTable)[RequireGrid("_CONC_QI_" + k + "_")].grid;
        const std::string name = "concstor_tracer_" + k + "_SiltingUpModel";
        if (const int i = FindGrid(name, true); i > 0 && (*gridTable)[i].grid) {
            tracerSiltingUp[static_cast<std::size_t>(t)] = (*gridTable)[i].grid;
            continue;
        }
        sharedTracerGrids = false;
        const TracerState& s = tracerStates[t];
        // A silting-up grid made here is named from the tracer's storage file name and gridcode.
        // It holds 0 in own cells and nodata elsewhere.
        double** grid = own.Grid({s.storageFileName, name, tracerDefinitions[t].gridcode}, kGridsFull,
                                 kGridTableLimit, "!");
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = 1; c <= domain.ncols; ++c) grid[r][c] = OwnCell(r, c) ? 0.0 : domain.nodata;
        tracerSiltingUp[static_cast<std::size_t>(t)] = grid;
    }
}

void surfaceroutingclass::FreeTracers() {
    if (flowControl == 0) return;
    // The outflow arrays and the concentration pointers are cleared before the base class frees
    // the tracers.
    for (TracerRows* a : {&Qg, &QDzone, &QDd, &QIzone, &QIi}) a->Clear();
    tracerDirect.clear();
    tracerInterflow.clear();
    teilmodellklasse::FreeTracers();
}

void surfaceroutingclass::EndOfRun(bool append) {
    if (flowControl != 0) {
        // The storage file is written before FreeTracers and before the zone records are cleared,
        // because WriteStorageFile reads QDd, QIi, the zone records and maxzeit.
        if (initialised == 1 && !storageFileName.empty()) WriteStorageFile(append);
        FreeTracers();
        for (std::unique_ptr<ZoneStatistic>* s :
             {&directStatistic, &interflowStatistic, &baseflowStatistic, &totalStatistic, &storageStatistic}) {
            // The statistic inside is released before its owner is reset.
            if (*s && (*s)->statistic) (*s)->statistic->Release();
            s->reset();
        }
        storageAtSubStepStart.clear();
        storageAtSubStepEnd.clear();
        riverInflow.clear();
        riverCellCount.clear();
        storageFileName.clear();
        maxzeit.clear();
        zoneFZT_QD.Clear();
        zoneFZT_QI.Clear();
        // ReleaseAll frees what own made or adopted. The member pointers are then set to null so
        // none points at freed grids.
        own.ReleaseAll(true);
        velocityGrid = fluxGrid = weightsGrid = head = headOld = roughnessX = roughnessY = manning = nullptr;
        velocityStack = fluxStack = weightsStack = nullptr;
        planCurvature = qIn = qOut = criticalShearStress = nullptr;
        tracerSiltingUp.clear();
        landuseLayers.clear();
        coverageLayers.clear();
        // Swapping with an empty vector frees the memory, which clear alone would keep.
        std::vector<CellLanduse>().swap(cellLanduse);
        std::vector<double>().swap(outflowScale);
        std::vector<long>().swap(cappedCells);
        std::vector<double>().swap(faceEast);
        std::vector<double>().swap(faceSouth);
        std::vector<unsigned char>().swap(cellKind);
        std::vector<unsigned char>().swap(neighbourKind);
    }
    // Cleanup runs whether or not the module was on.
    modelobject::Cleanup();
}
