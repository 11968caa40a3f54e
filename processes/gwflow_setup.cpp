// Groundwater set-up: the section, the input grids, the eleven grids per
// layer with their initial heads, the lake section, tracers and teardown.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "core/control_scan.h"
#include "core/error.h"
#include "core/file_open.h"
#include "core/text_functions.h"
#include "framework/control_file_session.h"
#include "framework/grid_table.h"
#include "framework/text_writer.h"
#include "framework/tracer_types.h"
#include "gridio/output_files.h"
#include "processes/gwflowclass.h"
#include "tables/soil_table.h"

namespace {

// Each layer takes eleven grid-table entries: two for its current and previous heads and nine more
// made in MakeLayerGrids (k = 2 to 10).
constexpr std::size_t kEntriesPerLayer = 11;
// The byte budget of the control point rows. CreateControlPointFile divides it by the size of one
// row to get the capacity.
constexpr long kControlPointBytes = 2097152;

// Joins a prefix and a layer number, e.g. ("gw_k_x_", 2) gives "gw_k_x_2".
std::string layer_name(const char* prefix, int n) { return prefix + std::to_string(n); }

// heads.asc -> heads_old.asc, heads -> heads_old
std::string old_head_file_name(const std::string& name) {
    // The last dot decides where "_old" goes, so "a.b.asc" becomes "a.b_old.asc". With no dot,
    // "_old" is appended.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return name + "_old";
    return name.substr(0, dot) + "_old" + name.substr(dot);
}

}  // namespace

// Set-up runs inside construct_reporting. Inputs are read only while the module takes part in the
// run. The section must be read before the tuning, the inputs, the checks and the grids, since all
// of these use its layer count and settings.
gwflowclass::gwflowclass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                         GridTable* table, StatisticTableEntry*, int, int subSteps)
    : teilmodellklasse(log, section, settings, table, true, &error) {
    // Once the body has begun, subStepCount is set even if the module later turns out to be
    // switched off.
    construct_reporting(error, [&] {
        subStepCount = subSteps;
        // Routing-only runs and spin-up switch the groundwater flow off, whatever the section
        // asked for.
        if (flowControl != 0 && (routingOnly || spinUpSwitch != 0)) {
            ControlFileSession file(*this, ControlFileSession::kKeptOpen);
            flowControl = 0;
            file.Close();
        }
        // A module that is switched off reads nothing further and keeps no grids.
        if (flowControl == 0) return;
        {
            // This session is closed before ReadTuning and ReadLakeSection open control file
            // sessions of their own.
            ControlFileSession file(*this, ControlFileSession::kKeptOpen);
            BindProcessGrids();
            log_entry(*this->log, "file ", "gwflow", ", compiled at ", __DATE__, ", ", __TIME__);
            ReadSection(file.file());
            file.Close();
        }
        // A stop here ends the run: the grids listed so far leave the table
        // with what their write codes allocated there.
        try {
            // The order matters. RewriteTopThickness and CheckParameters need the layer grids
            // bound by BindInputs. MakeLayerGrids needs the checked thicknesses. WarnUnstableRows
            // needs the sub-step length and the cell sizes.
            ReadTuning();
            BindInputs();
            RewriteTopThickness();
            CheckParameters();
            MakeLayerGrids();
            // The nominal cell size stands for both directions. Per-cell sizes exist only through
            // CellSizeX/CellSizeY.
            cellSpacingX = cellSpacingY = domain.cellsize;
            WarnUnstableRows();
            CreateControlPointFile();
            // All per-row counters have domain.nrows + 1 slots, so they can be indexed by the
            // 1-based row number directly.
            const std::size_t rows = static_cast<std::size_t>(domain.nrows) + 1;
            rowMax.assign(rows, 0.0);
            rowOmegaSum.assign(rows, 0.0);
            rowOmegaCount.assign(rows, 0.0);
            rowZeroDenominator.assign(rows, 0);
            rowZeroCount.assign(rows, 0);
            rowDryWells.assign(rows, 0);
            rowWellCut.assign(rows, 0);
            rowDrained.assign(rows, 0);
            // Cleanup flushes the control point buffer only after this flag has been set to 1, so
            // nothing is flushed for a run that never got going.
            initialised = 0;
            ReadLakeSection("[lake_model]");
        } catch (...) {
            // The grids adopted so far go back before the error travels on to construct_reporting.
            own.ReleaseAll(true);
            throw;
        }
    });
}

// Only the stored count changes here. Values derived from it at set-up, such as the tracers' decay
// factors, are not recomputed.
void gwflowclass::SetSubStepCount(int count) { subStepCount = count; }

// timeStep is in minutes. With 60 minutes and 4 sub-steps this gives 3600 / 4 = 900 s. A count of
// 0 or below is treated as 1, so the result is never a division by zero.
double gwflowclass::SubStepSeconds() const { return 60.0 * timeStep / std::max(1, subStepCount); }

// The items must appear in exactly this order. Each ReadControlValue consumes the next value whose
// label it is given.
void gwflowclass::ReadSection(std::FILE* f) {
    ReadControlValue(f, solverMethod, "method in ");
    ReadControlValue(f, maxIterations, "maxiter in ");
    ReadControlValue(f, maxErrorAllowed, "maxerror_allowed in ");
    ReadControlValue(f, timeWeight, "alpha in ");
    ReadControlValue(f, sorParameter, "sor-parameter in ");
    // A relaxation factor of 0 or below selects adaptive relaxation instead of a fixed one.
    adaptiveRelaxation = sorParameter <= 0.0 ? 1 : 0;
    ReadControlValue(f, readStorageGrids, "grid read parameter in ");
    ReadControlValue(f, layerCount, "number of layers in ");
    // Below 1 there is nothing to compute; beyond this the grid table cannot
    // hold the layers' grids.
    const int mostLayers = kGridTableLimit / static_cast<int>(kEntriesPerLayer);
    if (layerCount < 1 || layerCount > mostLayers)
        fail(*log, 17, "in modul ", moduleName, ": number of layers (", layerCount, ") must be between 1 and ",
             mostLayers);
    const char* cellLabel = "control_row/column for control point fluxes in ";
    // Row and column are read as a pair from one line, and the rest of the line is skipped.
    if (!scan_int(f, controlRow) || !scan_int(f, controlColumn)) ControlFileError(cellLabel, moduleName);
    skip_rest_of_line(f);
    ReadControlValue(f, controlPointFileName, "name of the control point file  ");
    // The file name is made relative to the output directory.
    prepend_directory(outputDirectory, controlPointFileName);
    // 0 is accepted and means no control point. CreateControlPointFile then writes no file.
    if (controlRow < 0 || controlRow > domain.nrows)
        fail(*log, 8, "in modul ", moduleName, ":\n", "row index (", controlRow,
             ") for output-cell must be between ", 1, " and ", domain.nrows, " (Input as row col) or 0 0 ");
    if (controlColumn < 0 || controlColumn > domain.ncols)
        fail(*log, 9, "in modul ", moduleName, ":\n", "column index (", controlColumn,
             ") for output-cell must be between ", 1, " and ", domain.ncols, " (Input as row col) ");
    // The solver settings are checked before any layer item is read, so a bad method setting stops
    // the run early.
    CheckSolverSettings();
    // The pond flag sits on the line after the control point file name, before the first layer's
    // items.
    ReadPondFlag(f);

    // Slot 0 stays an empty Layer so that layers can be indexed 1 to layerCount. Cleanup and
    // MakeLayerGrids still loop over it.
    layers.assign(static_cast<std::size_t>(layerCount) + 1, Layer{});
    for (int n = 1; n <= layerCount; ++n) {
        Layer& l = layers[static_cast<std::size_t>(n)];
        // The items of a layer the section does not have would come from the next section.
        const std::string sectionEnd = SectionEndAhead(f);
        if (!sectionEnd.empty())
            fail(*log, 17, "error in control file, [", moduleName, "]: ", layerCount,
                 " layers are given, but the section ends after the items of layer ", n - 1, ": ", sectionEnd);
        read_grid_item(*this, f, l.headItem, "name of grid with hydraulic heads in ",
                       "Writegrid (hydraulic heads) in ");
        read_grid_item(*this, f, l.flowXItem, "name of grid with x-transmissivities in ",
                       "Writegrid x-transmissivities in ");
        read_grid_item(*this, f, l.flowYItem, "name of grid with y-transmissivities in ",
                       "Writegrid y-transmissivities in ");
        read_grid_item(*this, f, l.balanceItem, "name of grid with balances in ", "Writegrid balances in ");
        // The old head file name is always derived from the head grid name and is never read from
        // the section.
        l.oldHeadFileName = old_head_file_name(l.headItem.name);
    }
}

// A '1' or '0' must be the very first character of the line. Any other line is left unread, for
// the first layer's head item.
void gwflowclass::ReadPondFlag(std::FILE* f) {
    // This position is remembered so that the line can be handed back when it holds no flag.
    const long at = std::ftell(f);
    const int c = std::fgetc(f);
    if (c == '1') {
        usePondFlag = 1;
        skip_rest_of_line(f);
        // With the flag on but no ponding_storage grid, the ponds stay off instead of stopping the
        // run.
        if (const int i = FindGrid("ponding_storage", true)) {
            pondsUsed = 1;
            pondingIndex = i;
            pondingGrid = (*gridTable)[i].grid;
            log_entry(*log, "INFO: in modul ", moduleName, ": Use-Pond-Flag is ", 1,
                      "\n POND-Grid was found --> PONDs will be used in GW-Model");
        } else {
            pondsUsed = 0;
            pondingIndex = -1;
            log_entry(*log, "INFO: in modul ", moduleName, ": Use-Pond-Flag is ", 1,
                      "\n POND-Grid was not found --> no PONDs will be used in GW-Model");
        }
        return;
    }
    if (c == '0') {
        usePondFlag = pondsUsed = 0;
        // With an explicit 0 the index is 0, while the other two cases leave -1.
        pondingIndex = 0;
        skip_rest_of_line(f);
        log_entry(*log, "INFO: in modul ", moduleName, ": Use-Pond-Flag is ", 0,
                  "; --> no PONDs will be used in GW-Model");
        return;
    }
    // A flag behind a blank counts as absent and becomes the first head file
    // name: say so rather than write heads to "1".
    std::string line;
    // At end of file nothing is pushed back, and the line stays empty for the check below.
    if (c != EOF) {
        std::ungetc(c, f);
        read_line_rest(f, line);
    }
    // Comments after '#' and a trailing CR are cut off before the line is checked, so " 1   #
    // ponds" still counts as a misplaced flag.
    const std::string flag = drop_leading_blanks(line.substr(0, line.find_first_of("#\r")));
    if (flag.find_first_of("01") == 0 && flag.find_first_not_of(" \t", 1) == std::string::npos)
        log_entry(*log, "WARNING: in modul ", moduleName, ": the line \"", line.substr(0, line.find('\r')),
                  "\" after the control point file is taken as the head file name of layer 1; a pond flag must "
                  "begin the line");
    // The file goes back to the start of the line, which the first read_grid_item then reads. If
    // the position cannot be restored, the control file read stops.
    if (at < 0 || std::fseek(f, at, SEEK_SET) != 0) ControlFileError("Use-Pond-Flag in ", moduleName);
    usePondFlag = pondsUsed = 0;
    pondingIndex = -1;
    log_entry(*log, "INFO: in modul ", moduleName,
              ": no POND-Grid will be used because Use-Pond-Flag is not present");
}

// Lines count only while they end in CR+LF: the compiler ends comment lines
// and every line of a LF-only file with a bare LF, which ends the block.
void gwflowclass::ReadTuning() {
    ControlFileSession file(*this);
    // Without the section, frozenDepthScaling keeps the value it already had.
    if (SeekSection("[groundwater_tuning]", false)) {
        std::string raw;
        bool atEnd = false;
        bool bareLineFeed = false;
        while (!atEnd && read_control_line(file.file(), raw, atEnd)) {
            const std::string line = drop_leading_blanks(raw);
            // A line counts as CR+LF-terminated only if both a CR and a LF occur after its first
            // character, once leading blanks have been dropped.
            const bool crlf = line.size() > 1 && line.find('\n', 1) != std::string::npos &&
                              line.find('\r', 1) != std::string::npos;
            if (!crlf) {
                // A blank LF-only line ends the block silently. Only a line with content triggers
                // the notice below.
                bareLineFeed = line.find_first_not_of(" \t\r\n") != std::string::npos;
                break;
            }
            // Every matching line overwrites the value, so the last one wins. A line without '='
            // or with an unreadable number sets 0.
            if (line.find("frozenDepthScaling") == std::string::npos) continue;
            const std::size_t eq = line.find('=');
            double value = 0.0;
            if (eq != std::string::npos) {
                std::istringstream in(line.substr(eq + 1));
                if (!(in >> value)) value = 0.0;
            }
            frozenDepthScaling = value;
        }
        if (bareLineFeed)
            log_entry(*log, "INFO: in modul ", moduleName,
                      ": [groundwater_tuning] is read only over lines ending in CR+LF; the rest of the block is "
                      "ignored, frozenDepthScaling = ",
                      frozenDepthScaling);
    }
    // A failing close stops the run with the control file path in the message.
    file.Close("control file \"", controlFilePath, "\" cannot be closed");
}

void gwflowclass::BindInputs() {
    GridTable& t = *gridTable;
    // Each input is looked up by name through RequireGrid, and only its grid pointer is kept.
    auto required = [&](const std::string& name) { return t[RequireGrid(name)].grid; };
    elevationGrid = required("[elevation_model]");
    rechargeGrid = required("groundwater_recharge");
    groundwaterDistanceIndex = RequireGrid("groundwater_distance");
    groundwaterDistanceGrid = t[groundwaterDistanceIndex].grid;
    soilTypesGrid = required("soil_types");
    baseflowIndex = RequireGrid("baseflow");
    baseflowGrid = t[baseflowIndex].grid;
    // Per-cell sizes are bound only when relative cell areas are in use. Otherwise both stay null,
    // and MakeFaceFactors builds nothing.
    if (relCellArea) {
        cellSizeX = required("CellSizeX");
        cellSizeY = required("CellSizeY");
    }
    // GlacierizedCells takes precedence over ice_firn. Without either, glacierGrid stays as it
    // was.
    if (const int i = FindGrid("GlacierizedCells", true)) glacierGrid = t[i].grid;
    else if (const int j = FindGrid("ice_firn", true)) glacierGrid = t[j].grid;
    if (const int i = FindGrid("geodetic_heads", true)) {
        columnLevels = t[i].stack;
        columnLevelCount = t[i].levelCount;
    }

    for (int n = 1; n <= layerCount; ++n) {
        Layer& l = layers[static_cast<std::size_t>(n)];
        l.thickness = required(layer_name("aquifer_thickness_", n));
        l.kx = required(layer_name("gw_k_x_", n));
        l.ky = required(layer_name("gw_k_y_", n));
        // The storage coefficient's table index is kept only for layer 1. The other layers keep
        // just the grid.
        const int s = RequireGrid(layer_name("gw_storage_coeff_", n));
        if (n == 1) storageCoefficientIndex = s;
        l.storage = t[s].grid;
        l.fixedHead = required(layer_name("gw_boundary_fix_h_", n));
        l.fixedFlux = required(layer_name("gw_boundary_fix_q_", n));
    }
    // Leakage grids join layer n and n + 1, so the bottom layer has none and its kolmation stays
    // unset.
    for (int n = 1; n < layerCount; ++n)
        layers[static_cast<std::size_t>(n)].kolmation = required(layer_name("gw_kolmation_", n));

    // Permafrost thaw depth is used only when all three of its grids exist. Otherwise
    // ThawDepthTMod is tried, and only that path binds frozenSoilInGroundwater.
    const bool permafrost = FindGrid("PermafrostThawDepth", true) && FindGrid("SnowFreeDaysGrid", true) &&
                            FindGrid("ThawCoeffPermaFrost", true);
    if (permafrost) {
        thawDepthIndex = FindGrid("PermafrostThawDepth", true);
        thawDepthGrid = t[thawDepthIndex].grid;
    } else if (const int i = FindGrid("ThawDepthTMod", true)) {
        thawDepthIndex = i;
        thawDepthGrid = t[i].grid;
        if (const int j = FindGrid("frozenSoilInGroundwater", true)) {
            frozenSoilIndex = j;
            frozenSoilGrid = t[j].grid;
        }
    }
    // The silting-up storage feeds initial heads only when no DirectRunoffSiltingUp grid is
    // present.
    if (FindGrid("SurfStorSiltingUp", true) && !FindGrid("DirectRunoffSiltingUp", true))
        siltingUpStorageGrid = t[FindGrid("SurfStorSiltingUp", true)].grid;
}

// Layer 1 is the soil profile: its thickness comes from the soil table, in
// place, so the soil column sees the same values.
void gwflowclass::RewriteTopThickness() {
    // This writes straight into the aquifer_thickness_1 grid in the grid table.
    double** m = layers[1].thickness;
    const double nodata = domain.nodata;
    const int soils = soilTable ? soilTable->count() : 0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!IsOwn(r, c)) continue;
            const double type = soilTypesGrid[r][c];
            // The soil type is truncated to a table entry, so 3.7 reads as entry 3. Nodata gives
            // entry 0, which the check below rejects.
            const int entry = type > nodata ? static_cast<int>(type) : 0;
            // A cell with no thickness, no soil type or a type outside 1 to soils becomes nodata.
            // This includes every cell when no soil table exists.
            if (m[r][c] <= nodata || type <= nodata || entry < 1 || entry > soils) {
                m[r][c] = nodata;
                continue;
            }
            m[r][c] = (*soilTable)[entry].TotalDepth;
        }
}

// Settings under which the solver diverges, loses water or does nothing.
void gwflowclass::CheckSolverSettings() {
    // Each refusal stops the run with error 17, naming the key, its value and the reason.
    auto refuse = [&](const char* key, double value, const char* why) {
        fail(*log, 17, "in modul ", moduleName, ": [", moduleName, "] ", key, " = ", value, ": ", why);
    };
    // Negated comparisons also reject NaN, which would pass a plain "<= 0" test.
    if (!(timeStep > 0.0)) refuse("time interval", timeStep, "the sub-steps need a time interval above 0 minutes");
    if (solverMethod == 1) {
        if (!(sorParameter < 2.0))
            refuse("sor-parameter", sorParameter,
                   "a relaxation factor of 2 or more makes the heads diverge (below 2; 0 or less: adaptive)");
        if (maxIterations < 0) refuse("maxiter", maxIterations, "the iteration limit cannot be negative");
        if (!(maxErrorAllowed > 0.0))
            refuse("maxerror_allowed", maxErrorAllowed,
                   "the convergence threshold must be above 0 m, else every sub-step runs to maxiter");
        // A limit of 0 is accepted but reported, since it disables iteration.
        if (maxIterations == 0)
            log_entry(*log, "WARNING: in modul ", moduleName, ": [", moduleName,
                      "] maxiter = 0: one pass per layer and sub-step is made");
    } else if (solverMethod != 2) {
        // Methods other than 1 and 2 are not refused. The run goes on without a head solution.
        log_entry(*log, "WARNING: in modul ", moduleName, ": [", moduleName, "] method = ", solverMethod,
                  ": neither 1 (point-iterative) nor 2 (row-wise): the groundwater heads are not solved, only "
                  "layer 1 follows the soil column");
    }
}

// Nodata or negative parameters give transmissivities without meaning.
void gwflowclass::CheckParameters() {
    const double nodata = domain.nodata;
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        const std::pair<double**, const char*> grids[] = {
            {l.thickness, "aquifer_thickness_"}, {l.kx, "gw_k_x_"},
            {l.ky, "gw_k_y_"},                  {l.storage, "gw_storage_coeff_"},
            {l.kolmation, "gw_kolmation_"}};
        // The thickness checked here for layer 1 has already been replaced by RewriteTopThickness,
        // so nodata soil cells fail at this point.
        for (const auto& [grid, prefix] : grids) {
            if (!grid) continue;  // the bottom layer has no leakage coefficient
            for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                    if (!IsOwn(r, c)) continue;
                    const double v = grid[r][c];
                    // The first bad cell stops the run with error 10, giving its grid, row and
                    // column.
                    if (v <= nodata || v < 0.0 || std::isnan(v))
                        fail(*log, 10, "in modul ", moduleName, ": grid ", layer_name(prefix, n), " holds ", v,
                             " at row ", r, ", column ", c,
                             "; thickness, conductivity, storage and leakage coefficients must be given and not "
                             "negative");
                }
        }
    }
    WarnImplausibleCells();
}

// Values the solver takes but no aquifer has: the run goes on, the user hears of it.
void gwflowclass::WarnImplausibleCells() {
    // Both thresholds only trigger warnings and never stop the run.
    constexpr double kFastest = 0.1;      // m/s, beyond open gravel
    constexpr double kHighestHead = 50.0;  // m above the ground
    const double nodata = domain.nodata;
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        long fast = 0, high = 0, fastRow = 0, fastCol = 0, highRow = 0, highCol = 0;
        double fastValue = 0.0, highValue = 0.0;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!IsOwn(r, c)) continue;
                const double k = std::max(l.kx[r][c], l.ky[r][c]);
                // The counter is incremented on every hit, but the position and value are taken
                // only on the first one, which the message then names.
                if (k > kFastest && fast++ == 0) fastRow = r, fastCol = c, fastValue = k;
                const double H = l.fixedHead[r][c];
                // Fixed heads at nodata are skipped. Only a head more than 50 m above the
                // elevation grid counts.
                if (H > nodata && H > elevationGrid[r][c] + kHighestHead && high++ == 0)
                    highRow = r, highCol = c, highValue = H - elevationGrid[r][c];
            }
        if (fast > 0)
            log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": ", fast,
                      " cell(s) with a hydraulic conductivity above ", kFastest, " m/s (", layer_name("gw_k_x_", n),
                      "/", layer_name("gw_k_y_", n), "), the first at row ", fastRow, ", column ", fastCol, ": ",
                      fastValue, " m/s");
        if (high > 0)
            log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": ", high,
                      " fixed head(s) more than ", kHighestHead, " m above the ground (",
                      layer_name("gw_boundary_fix_h_", n), "), the first at row ", highRow, ", column ", highCol,
                      ": ", highValue, " m above it");
    }
}

void gwflowclass::MakeLayerGrids() {
    const int L = layerCount;
    // One contiguous run of 11 * L entries is requested. 0 means the table has no such run.
    const int first = gridTable->FreeRun(static_cast<int>(kEntriesPerLayer) * L);
    if (first == 0) fail(*log, 12, "no free grid (gridmaxanzahl must be larger than ", kGridTableLimit, ")!\n");
    // The heads take the first 2 * L entries and must exist before the loop below, which copies
    // them.
    InitialHeads(first);

    const double nodata = domain.nodata;
    const long rows = domain.nrows, cols = domain.ncols;
    // Entry number for slot k of layer n: first + 2L + 9(n-1) + (k-2). With first = 100 and L = 2,
    // layer 1 spans 104 to 112 and layer 2 spans 113 to 121. The last is 100 + 22 - 1, the end of
    // the run.
    auto grid = [&](int n, int k, const std::string& file, const std::string& name, int code) {
        double** g = matrix(1, rows, 1, cols, rows);
        own.AdoptAt(first + 2 * L + 9 * (n - 1) + (k - 2), g, nullptr, 1, rows, {file, name, code});
        layers[static_cast<std::size_t>(n)].index[k] = first + 2 * L + 9 * (n - 1) + (k - 2);
        return g;
    };
    for (int n = 1; n <= L; ++n) {
        Layer& l = layers[static_cast<std::size_t>(n)];
        const std::string oldOld = layer_name("gw_head_old_old_", n);
        l.previousSubStep = grid(n, 2, oldOld, oldOld, 0);
        l.previousIterate = grid(n, 3, oldOld, oldOld, 0);
        const std::string tx = layer_name("gw_transmissivity_x_", n), ty = layer_name("gw_transmissivity_y_", n);
        l.transmissivityX = grid(n, 4, tx, tx, 0);
        l.transmissivityY = grid(n, 5, ty, ty, 0);
        // The flux and balance grids carry the file name and write code read from the section, so
        // they are written out. The other grids get code 0.
        l.flowX = grid(n, 6, l.flowXItem.name, layer_name("gw_flow_x_", n), l.flowXItem.code);
        l.flowY = grid(n, 7, l.flowYItem.name, layer_name("gw_flow_y_", n), l.flowYItem.code);
        l.balance = grid(n, 8, l.balanceItem.name, layer_name("gw_balance", n), l.balanceItem.code);
        const std::string leak = layer_name("gw_leakage_", n), top = layer_name("aquifer_upper_limit", n);
        l.leakage = grid(n, 9, leak, leak, 0);
        l.upperLimit = grid(n, 10, top, top, 0);
        const Layer* above = n > 1 ? &layers[static_cast<std::size_t>(n) - 1] : nullptr;

        for (long r = 1; r <= rows; ++r)
            for (long c = 1; c <= cols; ++c) {
                // Cells outside a row's valid columns or not owned get nodata in all nine grids.
                const bool isOwn = validColumns[r].first <= c && c <= validColumns[r].last && IsOwn(r, c);
                if (!isOwn) {
                    for (double** g : {l.previousSubStep, l.previousIterate, l.transmissivityX, l.transmissivityY,
                                       l.flowX, l.flowY, l.balance, l.leakage, l.upperLimit})
                        g[r][c] = nodata;
                    continue;
                }
                const double h = l.head[r][c];
                l.previousSubStep[r][c] = l.previousIterate[r][c] = h;
                const double d = groundwaterDistanceGrid[r][c];
                // Transmissivity uses thickness plus groundwater distance. For example, (10 + -2)
                // * 1e-4 = 8e-4.
                l.transmissivityX[r][c] = (l.thickness[r][c] + d) * l.kx[r][c];
                l.transmissivityY[r][c] = (l.thickness[r][c] + d) * l.ky[r][c];
                // Layer 1's top is the ground. Each lower top is the upper top minus the upper
                // thickness, e.g. 500 - 10 gives 490 for layer 2.
                l.upperLimit[r][c] = above ? above->upperLimit[r][c] - above->thickness[r][c] : elevationGrid[r][c];
            }
    }
    volumeWork = volumeGrid.Make(rows, cols);
    const std::size_t cells = (static_cast<std::size_t>(rows) + 1) * (static_cast<std::size_t>(cols) + 1);
    // Slot 0 is included. The flat per-cell flags have (rows+1)(cols+1) entries, for 1-based
    // indexing.
    for (Layer& l : layers) {
        l.wellRanDry.assign(cells, 0);
        l.wellCut.assign(cells, 0.0);
        l.drainedDry.assign(cells, 0);
    }
    outflowShare = outflowShareGrid.Make(rows, cols);
    outflowFaces = outflowFacesGrid.Make(rows, cols);
    // The face factors come last, because they need the cell-size grids bound earlier.
    MakeFaceFactors();
}

namespace {

// A neighbour's size where it has one, else the cell's own (a face towards a
// cell outside the zones carries no flow; its factor must only stay finite).
inline double size_beside(double own, double other) { return other > 0.0 ? other : own; }

}  // namespace

// width is the mean dy and distance the mean dx of the cell and its east neighbour. For dx 100
// here and 200 east, with dy 100 in both, the factor becomes 100 / 150.
gwflowclass::Face gwflowclass::EastFace(long r, long c) const {
    const double dx = cellSizeX[r][c], dy = cellSizeY[r][c];
    return {(dy + size_beside(dy, cellSizeY[r][c + 1])) * 0.5, (dx + size_beside(dx, cellSizeX[r][c + 1])) * 0.5};
}

// The same as EastFace but towards row r + 1: width from dx, distance from dy.
gwflowclass::Face gwflowclass::SouthFace(long r, long c) const {
    const double dx = cellSizeX[r][c], dy = cellSizeY[r][c];
    return {(dx + size_beside(dx, cellSizeX[r + 1][c])) * 0.5, (dy + size_beside(dy, cellSizeY[r + 1][c])) * 0.5};
}

// Equal sizes give (a + a) / 2 = a exactly: the factors are the cell's own
// dy / dx and dx / dy, to the bit.
void gwflowclass::MakeFaceFactors() {
    // Without per-cell sizes, both factor pointers stay as they were.
    if (!cellSizeX || !cellSizeY) return;
    const long rows = domain.nrows, cols = domain.ncols;
    faceFactorX = faceFactorXGrid.Make(rows, cols);
    faceFactorY = faceFactorYGrid.Make(rows, cols);
    for (long r = 1; r <= rows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells whose sizes are not positive keep the value from Make.
            if (!(cellSizeX[r][c] > 0.0 && cellSizeY[r][c] > 0.0)) continue;
            // The last column has no east face and the last row no south face, so their factors
            // stay unset.
            if (c < cols) {
                const Face f = EastFace(r, c);
                faceFactorX[r][c] = f.width / f.distance;
            }
            if (r < rows) {
                const Face f = SouthFace(r, c);
                faceFactorY[r][c] = f.width / f.distance;
            }
        }
}

double gwflowclass::InitialHead(long r, long c) const {
    const double d = groundwaterDistanceGrid[r][c];
    double h = elevationGrid[r][c] + d;
    // "At the surface" means a groundwater distance below 1 mm in magnitude. Only then is stored
    // water added on top.
    const bool atSurface = std::fabs(d) < 0.001;
    if (pondsUsed == 1) {
        // A ponding value of 20 raises the head by 20 / 1000 = 0.02.
        if (atSurface) h += pondingGrid[r][c] / 1000.0;
    } else if (siltingUpStorageGrid && siltingUpStorageGrid[r][c] > 0.0 && atSurface) {
        h += siltingUpStorageGrid[r][c] / 1000.0;
    }
    return h;
}

void gwflowclass::InitialHeads(int first) {
    const long rows = domain.nrows, cols = domain.ncols;
    const double nodata = domain.nodata;
    for (int n = 1; n <= layerCount; ++n) {
        Layer& l = layers[static_cast<std::size_t>(n)];
        // Layer n's head sits at first + 2(n-1) and its old head right after, e.g. entries 102 and
        // 103 for layer 2 when first = 100.
        const int headIndex = first + 2 * (n - 1);
        const std::string headName = layer_name("gw_head_", n), oldName = layer_name("gw_head_old_", n);
        // With the read switch on, both head grids come from the state files named in the section
        // and the derived "_old" name, not from InitialHead.
        if (readStorageGrids == 1) {
            ReadStateGridFile(l.headItem.name, &l.head, 1, true, true, 0.0, true, false, 0, true);
            own.AdoptAt(headIndex, l.head, nullptr, 1, rows, {l.headItem.name, headName, l.headItem.code});
            ReadStateGridFile(l.oldHeadFileName, &l.oldHead, 1, true, true, 0.0, true, false, 0, true);
            own.AdoptAt(headIndex + 1, l.oldHead, nullptr, 1, rows, {l.oldHeadFileName, oldName, l.headItem.code});
        } else {
            // Nodata outside the model, as in the heads a run reads back: a
            // chain (through netCDF state grids too) writes what the whole run writes.
            l.head = matrix(1, rows, 1, cols, rows);
            own.AdoptAt(headIndex, l.head, nullptr, 1, rows, {l.headItem.name, headName, l.headItem.code});
            l.oldHead = matrix(1, rows, 1, cols, rows);
            own.AdoptAt(headIndex + 1, l.oldHead, nullptr, 1, rows, {l.oldHeadFileName, oldName, l.headItem.code});
            for (long r = 1; r <= rows; ++r)
                for (long c = 1; c <= cols; ++c) {
                    const bool isOwn = validColumns[r].first <= c && c <= validColumns[r].last && IsOwn(r, c);
                    l.head[r][c] = isOwn ? InitialHead(r, c) : nodata;
                    // Both grids start equal, so the first sub-step sees no change from a previous
                    // one.
                    l.oldHead[r][c] = l.head[r][c];
                }
        }
        // index[0] and index[1] hold the two head entries. index[2] to index[10] are set in
        // MakeLayerGrids.
        l.index[0] = headIndex;
        l.index[1] = headIndex + 1;
    }
}

// Method 2 is explicit across rows: beyond S dy^2 / (2 T) it goes unstable
// without a sign, so say so while the run can still be changed.
void gwflowclass::WarnUnstableRows() {
    if (solverMethod != 2) return;
    const double dt = SubStepSeconds();
    for (int n = 1; n <= layerCount; ++n) {
        const Layer& l = layers[static_cast<std::size_t>(n)];
        double stable = HUGE_VAL;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!IsOwn(r, c)) continue;
                // T uses thickness times ky alone, without the groundwater distance added in
                // MakeLayerGrids. Cells with zero T or zero storage are skipped.
                const double t = l.thickness[r][c] * l.ky[r][c];
                const double dy = cellSizeY ? cellSizeY[r][c] : domain.cellsize;
                // For S 0.1, dy 100 m and T 0.01 m²/s, the limit is 0.1 * 10000 / 0.02 = 50000 s.
                // A 3600 s sub-step stays below it.
                if (t > 0.0 && l.storage[r][c] > 0.0) stable = std::min(stable, l.storage[r][c] * dy * dy / (2.0 * t));
            }
        // If no cell qualifies, the limit stays HUGE_VAL and no warning is given.
        if (dt > stable)
            log_entry(*log, "WARNING: in modul ", moduleName, ": layer ", n, ": the sub-step of ", dt,
                      " s is longer than the largest stable one of method 2 across rows, ", stable,
                      " s; the heads may oscillate");
    }
}

void gwflowclass::CreateControlPointFile() {
    // Row 0 or column 0 means no control point, and no file is made.
    if (controlRow <= 0 || controlColumn < 1) return;
    // With regions, only the process that owns the control cell writes the file.
    if (mpiRegions && mpiRegions[controlRow][controlColumn] != processNumber) return;
    // Example: two layers give (12 + 5) * 8 = 136 bytes per row, and a capacity of 2097152 / 136 =
    // 15420 rows. A row larger than the budget gives a capacity of 1.
    const long rowBytes = (6L * layerCount + 5) * 8;
    controlPointCapacity = rowBytes > kControlPointBytes ? 1 : static_cast<std::uint64_t>(kControlPointBytes / rowBytes);
    // Rows are made when first filled (RecordControlPoint): a short run needs
    // a few, not the capacity's thousands of small blocks.
    controlPointRows.assign(1, ControlPointRecord{});
    controlPointCount = 0;

    // The file name is claimed before opening, with this module named as its owner.
    claim_output_file(*log, controlPointFileName, "the control point file of [" + moduleName + "]");
    TextFileWriter out;
    const char* openError = "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n";
    if (!out.Open(*log, controlPointFileName, "wt"))
        fail(*log, 62, openError, controlPointFileName, ": ", open_failure_reason());
    std::string& b = out.buffer();
    // The header has the four date columns, then six labelled columns per layer, each followed by
    // a tab.
    b += "YY\tMM\tDD\tHH\tcontrol_point_fluxes[" + std::to_string(controlRow) + "][" +
         std::to_string(controlColumn) + "]";
    for (int lr = 1; lr <= layerCount; ++lr) {
        const std::string n = std::to_string(lr);
        for (const char* label : {"1", "2", "3", "4", "up", "down"}) b += "[lr: " + n + ", " + label + "]\t";
    }
    b += "\n";
    // A failed write or close stops the run with the same message as a failed open.
    if (!out.Finish()) fail(*log, 62, openError, controlPointFileName, ": ", system_reason());
}

void gwflowclass::ReadLakeSection(const std::string& section) {
    // Without a lake_codes grid, the lake model is off and the control file is not read.
    if (FindGrid("lake_codes", true) == 0) {
        log_entry(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName, ".\n");
        return;
    }
    ControlFileSession file(*this);
    SeekSection(section, true);
    ReadControlValue(file.file(), lakeFlowControl, "flow control parameter for ");
    // Spin-up reads the flag but always switches lakes off, before any check can fail.
    if (spinUpSwitch != 0) {
        lakeFlowControl = 0;
        return;
    }
    if (lakeFlowControl == 0) return;
    const char* rule = "\n=======================================\n";
    // Lakes need the pond flag. The control file is closed before stopping.
    if (usePondFlag == 0) {
        file.TryClose();
        fail(*log, 214, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
             "Error in initialization method for ", section, ".\n", "pond_use must be set in ", moduleName, "\n",
             "for using the ", section, "\n", rule);
    }
    ReadControlValue(file.file(), lakeInitMethod, "initialization method for ");
    file.Close("error closing ", controlFilePath, "after reading initialization method for ", section);
    // RequireGrid is given a grid that FindGrid has already seen.
    lakeCodesGrid = (*gridTable)[RequireGrid("lake_codes")].grid;
    // Both the lake and the ponding grid must exist. The initialisation method is only checked
    // once the ponding grid is found.
    if (const int i = FindGrid("ponding_storage", true)) {
        pondingGrid = (*gridTable)[i].grid;
        if (lakeInitMethod != 1 && lakeInitMethod != 2)
            fail(*log, 214, "\n=======================================\n", "!!!! ERROR !!!! \n\n ",
                 "Error in initialization method for ", section, ".\n", "Lake initialization method (",
                 lakeInitMethod, ") not valid.\n",
                 "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                 "In either case, theta_soil will be set to saturation,\n",
                 "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n", "will be set to 0.",
                 rule);
        return;
    }
    fail(*log, 28, "\n=======================================\n", "!!!! ERROR !!!! \n\n",
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,", "\nboth grids must be present.", rule);
}

void gwflowclass::SetQg(double** qg) {
    // While the module is switched off, the pointer is ignored and stays as it was.
    if (flowControl != 0) borrowedQg = qg;
}

void gwflowclass::SetRiverExchange(RiverExchange* exchange) {
    if (flowControl != 0) borrowedRiverExchange = exchange;
}

void gwflowclass::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                              StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    // A switched-off module reports success without touching the tracer lists.
    if (flowControl == 0) return;
    report_into(error, [&] {
        tracerCount = count;
        tracerDefinitions = definitions;
        // With no tracers, only the count and the definitions pointer are stored.
        if (count <= 0) return;
        if (!definitions) fail(*log, 103, "no tracer definitions handed to ", moduleName);
        tracers.clear();
        tracers.resize(static_cast<std::size_t>(count) + 1);
        const long rows = domain.nrows, cols = domain.ncols;
        const std::string module4 = moduleName.substr(0, 4);
        for (int i = 1; i <= count; ++i) {
            // The definitions are read at indices 1 to count, so the array must hold count + 1
            // entries.
            const TracerDefinition& d = definitions[i];
            Tracer& t = tracers[static_cast<std::size_t>(i)];
            t.radioactive = d.radioactive == 1;
            // The exponent is the sub-step length converted from minutes to days, divided by the
            // half-life scaled by the fixed factor. So the factor is the share left after one
            // sub-step.
            if (t.radioactive)
                t.decayFactor = std::exp(-(timeStep / std::max(1, subStepCount) / 60.0 / 24.0) /
                                         (1.442695041111 * d.halfLife));
            t.layers.clear();
            t.layers.resize(static_cast<std::size_t>(layerCount) + 1);
            const std::string name3 = d.name.substr(0, 3);
            int last = 0;
            for (int n = 1; n <= layerCount; ++n) {
                TracerLayer& tl = t.layers[static_cast<std::size_t>(n)];
                // The statistics file name is path, the first 3 letters of the tracer name, the
                // first 4 of the module name, the layer number, then the extension.
                const OutputItem statFile{d.path + name3 + module4 + std::to_string(n) + "." + d.statext, d.statcode};
                tl.statistic = MakeZoneStatistic(
                    statFile, 99,
                    "tracer concentration for tracer " + std::to_string(i) + " in layer " + std::to_string(n) + " (" +
                        d.name + ") ",
                    zones, zones ? static_cast<std::size_t>(zoneCount) + 1 : 0, zoneCount, statisticTable,
                    statisticTableSize);
                // Each layer's concentration grid takes whichever single table entry is free
                // first. These entries need not be contiguous.
                const int entry = gridTable->FreeEntry();
                if (entry == 0) fail(*log, 12, "no free grid left ", kGridTableLimit);
                const std::string gridName = "concstor_tracer_" + std::to_string(i) + "_layer_" +
                                             std::to_string(n) + "_" + moduleName;
                // The order differs from the statistics file: layer number before the module part.
                tl.storageFileName = d.path + name3 + std::to_string(n) + module4 + "." + d.gridext;
                if (readStorageGrids == 1) {
                    ReadStateGridFile(tl.storageFileName, &tl.storage, 1, true, true, 0.0, true, false, 0, true);
                } else {
                    tl.storage = matrix(1, rows, 1, cols, rows);
                    // A concentration from the start, evaporating or not: the
                    // sub-step mixes it as one.
                    for (long r = 1; r <= rows; ++r)
                        for (long c = 1; c <= cols; ++c) {
                            const bool isOwn = validColumns[r].first <= c && c <= validColumns[r].last && IsOwn(r, c);
                            // Every owned cell starts at the definition's initial groundwater
                            // concentration.
                            tl.storage[r][c] = isOwn ? d.gwini : domain.nodata;
                        }
                }
                own.AdoptAt(entry, tl.storage, nullptr, 1, rows, {tl.storageFileName, gridName, d.gridcode});
                tl.storageIndex = last = entry;
            }
            // The flux grid goes right after the last layer's entry if that slot is within the
            // table and unnamed. Otherwise the first free entry is taken.
            int fluxEntry = last + 1;
            if (last == 0 || fluxEntry >= kGridTableLimit || (*gridTable)[fluxEntry].HasGridName())
                fluxEntry = gridTable->FreeEntry();
            if (fluxEntry == 0) fail(*log, 12, "no free grid left ", kGridTableLimit);
            const std::string fluxName = "concflux_tracer_" + std::to_string(i) + "_" + moduleName;
            t.flux = matrix(1, rows, 1, cols, rows);
            own.AdoptAt(fluxEntry, t.flux, nullptr, 1, rows, {fluxName, fluxName, 0});
            t.fluxIndex = fluxEntry;
            // The work grid is made per tracer and cleared again in FreeTracers.
            t.upperOld = t.upperOldGrid.Make(rows, cols);
        }
    });
}

void gwflowclass::FreeTracers() {
    if (flowControl == 0) return;
    // Slot 0 of each list is visited too, and its null pointers are simply skipped.
    for (Tracer& t : tracers) {
        for (TracerLayer& tl : t.layers) {
            if (tl.storage) own.Release(tl.storage, true);
            tl.storage = nullptr;
            // The statistic's inner object is released before the owning pointer is reset.
            if (tl.statistic && tl.statistic->statistic) tl.statistic->statistic->Release();
            tl.statistic.reset();
        }
        if (t.flux) own.Release(t.flux, true);
        t.flux = nullptr;
        t.upperOld = nullptr;
        t.upperOldGrid = WorkGrid{};
    }
    tracers.clear();
}

void gwflowclass::Cleanup() {
    // Flow-related state exists only for an active module. The base cleanup runs in every case.
    if (flowControl > 0) {
        if (controlRow > 0) {
            // The buffered rows are written out only once the run has been initialised, and before
            // the rows are freed.
            if (initialised == 1) FlushControlPointBuffer();
            // Swapping with an empty vector gives back the capacity as well as the rows.
            std::vector<ControlPointRecord>().swap(controlPointRows);
            controlPointCapacity = controlPointCount = 0;
        }
        // The tracer grids are released before ReleaseAll returns the layer grids.
        FreeTracers();
        own.ReleaseAll(true);
        for (Layer& l : layers) l = Layer{};
        layers.clear();
        volumeWork = nullptr;
        volumeGrid = WorkGrid{};
        outflowShare = nullptr;
        outflowShareGrid = WorkGrid{};
        outflowFaces = nullptr;
        outflowFacesGrid = WorkGridOf<unsigned char>{};
        faceFactorX = faceFactorY = nullptr;
        faceFactorXGrid = faceFactorYGrid = WorkGrid{};
        terms = PointTerms{};
    }
    // The base class cleans up after the module's own grids are gone.
    teilmodellklasse::Cleanup();
}
