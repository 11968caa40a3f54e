// Tracers of the unsaturated zone: their set-up (storage stacks, the
// concentration grids of direct runoff and interflow, statistics, point
// file), the statistics and outputs of a step, and their release.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "framework/tracer_types.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// A point file's buffer may hold this many bytes before it is written. Its row capacity is this
// divided by OpenTracerPointFile's byte estimate of one row. For example, 10 layers give 8 x 10 +
// 40 = 120 bytes a row, so 2097152 / 120 = 17476 rows.
constexpr long kPointBufferBytes = 2097152;

// The name is the tracer's path, then at most the first three characters of its name, then
// `middle`, a dot and the extension. For example, name "tritium", middle "unsat" and extension
// "mit" give path + "triunsat.mit".
std::string tracer_file(const TracerDefinition& t, const std::string& middle, const std::string& extension) {
    return t.path + t.name.substr(0, 3) + middle + "." + extension;
}

}  // namespace

// Tracers are numbered 1..count, and slot 0 of each per-tracer array is unused. `definitions` must
// therefore hold count + 1 entries. Its pointer is kept, not copied: TracerTransport and
// CellTracersStore read it in every step. A negative count is treated as 0. With 0 tracers,
// everything stays empty and nothing is registered.
void unsatzonmodellklasse::SetUpTracers(int count, TracerDefinition* definitions, StatisticTableEntry* table,
                                        int tableSize) {
    // FreeTracers reads tracerStates, so it must run before the array is deleted.
    FreeTracers();
    delete[] tracerStates;
    tracerStates = nullptr;
    tracerCount = std::max(count, 0);
    tracerDefinitions = definitions;
    state.tracerGrids.clear();
    state.tracerConcQD.clear();
    state.tracerConcQI.clear();
    state.tracerEvaporating.clear();
    if (tracerCount == 0) return;
    if (!definitions) fail(*log, 103, "no tracer definitions handed to ", moduleName);
    const std::size_t entries = static_cast<std::size_t>(tracerCount) + 1;
    tracerStates = new TracerState[entries];
    state.tracerGrids.resize(entries);
    state.tracerConcQD.assign(entries, nullptr);
    state.tracerConcQI.assign(entries, nullptr);
    state.tracerEvaporating.assign(entries, 0);
    // Point files are written only where a control row is set and this process owns the control
    // point.
    state.tracerPointOwned = config.controlRow > 0 && state.controlPointOwned;
    // The groundwater-table pass runs only after every tracer has its stack and storage grid.
    for (int i = 1; i <= tracerCount; ++i) SetUpTracer(i, definitions[i], table, tableSize);
    for (int i = 1; i <= tracerCount; ++i) TracerAtGroundwaterTable(i, definitions[i]);
}

int unsatzonmodellklasse::FreeGridEntry(int from) {
    const int g = gridTable->FreeEntry(from);
    if (g == 0)
        fail(*log, 12, "no free grid left. please contact the author to set the number of grids to a larger value ",
             kGridTableLimit);
    return g;
}

// Tracer i's decay, statistic, input, point file, storage stack and concentration grids.
void unsatzonmodellklasse::SetUpTracer(int i, const TracerDefinition& d, StatisticTableEntry* table,
                                       int tableSize) {
    const int L = config.maxLayerCount;
    const double nodata = domain.nodata;
    // The max guards the decay formula against a sub-step count of 0.
    const int K = std::max(subStepCount, 1);
    const std::string module5 = moduleName.substr(0, 5);
    TracerState& s = tracerStates[i];
    TracerGrids& x = state.tracerGrids[static_cast<std::size_t>(i)];
    state.tracerEvaporating[static_cast<std::size_t>(i)] = d.evaporating ? 1 : 0;
    // The decay of one sub-step, kept by this module: other modules step differently.
    if (d.radioactive == 1)
        s.decayFactor =
            d.halfLife > 0 ? std::exp(-(timeStep / K / 60.0 / 24.0) / (1.442695041111 * d.halfLife)) : 0.0;

    const std::string header = unsatzon::format_text("tracer concentration for tracer %d (%s) ", i, d.name.c_str());
    s.statistic =
        MakeZonalStatistic(s.zones, s.statisticFileName, inputs.soilZoneTable.data(), inputs.soilZoneTable.size(),
                           zoneCount, tracer_file(d, module5, d.statext), d.statcode, 99, header, table, tableSize);

    const std::string n = std::to_string(i);
    // The grid pointer is borrowed from the grid table, not owned.
    x.input = (*gridTable)[RequireOneOfFourGrids("concflux_tracer_" + n + "_interception_model",
                                                 "concflux_tracer_" + n + "_snow_model",
                                                 "concflux_tracer_" + n + "_irrigation",
                                                 "concflux_tracer_" + n + "_input")]
                  .grid;
    if (state.tracerPointOwned) OpenTracerPointFile(x.point, tracer_file(d, "point", d.statext), header);

    // The storage entry is searched from 1. QD is then searched from g + 1 and QI from qdIndex +
    // 1, so the three entries are distinct and ascending.
    const int g = FreeGridEntry(1);
    const std::string gridName = unsatzon::format_text("concstor_tracer_%d_%s", i, moduleName.c_str());
    s.storageFileName = tracer_file(d, module5, d.gridext);
    // The stack must exist before RegisterGrid, which receives it together with its row range.
    MakeTracerStack(x, d, s.storageFileName);
    // This grid holds the groundwater-table concentrations at set-up. EndStepTracers overwrites it
    // with the top-layer concentrations of each step.
    s.storage = NewGrid(0.0, nodata);
    // A stack read from file spans rows 1..nrows; a new one spans only the own rows. Passing
    // stackFirst and stackLast keeps the registration consistent with either case.
    RegisterGrid(g, s.storageFileName, s.storage, x.stack, L, gridName, d.gridcode, static_cast<int>(x.stackFirst),
                 static_cast<int>(x.stackLast));
    s.storageIndex = g;

    // Both concentration grids start at 0 on own cells.
    const std::string qd = unsatzon::format_text("_CONC_QD_%i_", i);
    const std::string qi = unsatzon::format_text("_CONC_QI_%i_", i);
    double** qdGrid = NewGrid(0.0, nodata);
    x.qdIndex = FreeGridEntry(g + 1);
    RegisterGrid(x.qdIndex, qd, qdGrid, nullptr, 1, qd, 0, static_cast<int>(domain.firstRow),
                 static_cast<int>(domain.lastRow));
    state.tracerConcQD[static_cast<std::size_t>(i)] = qdGrid;
    double** qiGrid = NewGrid(0.0, nodata);
    x.qiIndex = FreeGridEntry(x.qdIndex + 1);
    RegisterGrid(x.qiIndex, qi, qiGrid, nullptr, 1, qi, 0, static_cast<int>(domain.firstRow),
                 static_cast<int>(domain.lastRow));
    state.tracerConcQI[static_cast<std::size_t>(i)] = qiGrid;

    if (config.groundwaterModelActive)
        x.groundwater =
            (*gridTable)[RequireGrid(unsatzon::format_text("concstor_tracer_%d_layer_1_%s", i, "groundwater_flow"))]
                .grid;
}

// The buffer and the header line of a tracer's file at the control point.
void unsatzonmodellklasse::OpenTracerPointFile(SinglePointBuffer& b, const std::string& fileName,
                                               const std::string& header) {
    const int L = config.maxLayerCount;
    // Each row is estimated at 8 bytes per layer plus 40. If one row exceeds the buffer, capacity
    // falls back to 1.
    const long rowBytes = 8L * L + 40;
    b.fileName = fileName;
    // Value 0 of each row is a spare slot followed by layers 1..L. Rows are numbered 1..capacity,
    // so dates and data get capacity + 1 rows and row 0 is unused.
    b.values = L + 1;
    b.capacity = rowBytes <= kPointBufferBytes ? kPointBufferBytes / rowBytes : 1;
    b.count = 0;
    b.dates.assign(static_cast<std::size_t>(b.capacity) + 1, StepDate{});
    b.data.assign(static_cast<std::size_t>(b.capacity + 1) * static_cast<std::size_t>(b.values), 0.0);
    // Mode "wt" truncates the file, which then holds only the header. WriteSinglePointBuffer
    // appends the rows later.
    FILE* file = open_output_file(*log, b.fileName, "wt");
    if (!file) fail(*log, 65, "error opening tracer concentration file ", b.fileName, ": ", open_failure_reason());
    std::string text =
        "YY\tMM\tDD\tHH\t" + header + unsatzon::format_text("[%d][%d]", config.controlRow, config.controlColumn);
    for (int k = 1; k <= L; ++k) text += unsatzon::format_text("[%d]\t", k);
    text += "\n";
    const bool written = std::fputs(text.c_str(), file) >= 0;
    // A failed write or close stops the run with 65, just like a failed open.
    if (std::fclose(file) != 0 || !written)
        fail(*log, 65, "error opening tracer concentration file ", b.fileName, ": ", system_reason());
}

// The storage stack of a tracer: read with the state grids, else from the
// start concentrations above and below the groundwater table.
void unsatzonmodellklasse::MakeTracerStack(TracerGrids& x, const TracerDefinition& d, const std::string& fileName) {
    const int L = config.maxLayerCount;
    const double nodata = domain.nodata;
    if (readStorageGrids == 1) {
        double*** stack = nullptr;
        // A read stack must have exactly L levels. Otherwise it is freed and the run stops with
        // 13.
        const int levels = ReadStateStackFile(fileName, &stack, true);
        if (levels != L) {
            if (stack) free_matrix_3d(stack, 1, domain.nrows);
            fail(*log, 13, "wrong number of levels in stack ", fileName, " (there are ", levels, " levels, it must be ",
                 L);
        }
        x.stack = stack;
        x.stackFirst = 1;
        x.stackLast = domain.nrows;
        return;
    }
    x.stack = NewStack(L, 0.0, nodata);
    x.stackFirst = domain.firstRow;
    x.stackLast = domain.lastRow;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            double* v = x.stack[r][c];
            // A cell outside its row's valid columns, or one this process does not compute, gets
            // nodata in every layer.
            const bool own = c >= validColumns[r].first && c <= validColumns[r].last && ValidCell(r, c);
            if (!own) {
                std::fill(v + 1, v + L + 1, nodata);
                continue;
            }
            const SoilType& type = SoilOf(r, c);
            const int w = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
            for (int k = 1; k <= L; ++k) {
                // Layers above the cell's groundwater layer start at soilini; that layer and the
                // ones below start at gwini.
                const double c0 = k < w ? d.soilini : d.gwini;
                // Evaporating tracers are stored as concentrations. Others are stored as amounts:
                // water in mm (1000 x theta x thickness) times concentration. For example, theta
                // 0.3, thickness 0.1 m and c0 2 give 60. outputs.theta must therefore be set
                // before this runs.
                v[k] = d.evaporating
                           ? c0
                           : 1000.0 * outputs.theta[r][c][k] * type.thickness[static_cast<std::size_t>(k)] * c0;
            }
        }
}

// The concentration at the groundwater table of every cell with a zone.
void unsatzonmodellklasse::TracerAtGroundwaterTable(int i, const TracerDefinition& d) {
    const double nodata = domain.nodata;
    TracerGrids& x = state.tracerGrids[static_cast<std::size_t>(i)];
    double** storage = tracerStates[i].storage;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only a nodata zone value is skipped; ValidCell is not checked.
            if (inputs.soilZoneGrid[r][c] == nodata) continue;
            const int w = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
            const double v = x.stack[r][c][w];
            double conc = v;
            if (!d.evaporating) {
                const double water =
                    1000.0 * outputs.theta[r][c][w] * SoilOf(r, c).thickness[static_cast<std::size_t>(w)];
                // An amount is turned back into a concentration per mm of water, or 0 when the
                // layer is dry. A positive maxConc caps it. For example, v 60 over 30 mm gives 2,
                // and maxConc 1.5 lowers that to 1.5.
                conc = water > 0 ? v / water : 0.0;
                if (d.maxConc > 0 && conc > d.maxConc) conc = d.maxConc;
            }
            storage[r][c] = conc;
            if (x.groundwater) x.groundwater[r][c] = conc;
        }
}

void unsatzonmodellklasse::FreeTracers() {
    // When flowControl is 0 nothing is freed and the per-tracer vectors are left as they are.
    if (flowControl == 0) return;
    // The loop stops at the shorter of tracerCount and the grid vector, so a set-up that stopped
    // part way can still be freed. tracerStates itself is not deleted here; SetUpTracers deletes
    // it.
    for (int i = 1; tracerStates && i <= tracerCount && static_cast<std::size_t>(i) < state.tracerGrids.size(); ++i) {
        TracerState& s = tracerStates[i];
        TracerGrids& x = state.tracerGrids[static_cast<std::size_t>(i)];
        // Each grid leaves the grid table before its memory is freed.
        if (s.storageIndex > 0 && gridTable) UnregisterGrid(s.storageIndex);
        s.storageIndex = 0;
        if (x.stack) free_matrix_3d(x.stack, x.stackFirst, x.stackLast);
        x.stack = nullptr;
        if (s.storage) free_matrix(s.storage, domain.firstRow, domain.lastRow, 1, domain.ncols);
        s.storage = nullptr;
        s.storageFileName.clear();
        if (s.statistic) s.statistic->Release();
        s.statistic.reset();
        // Buffered rows are written only once the model is initialised.
        if (x.point.count > 0 && initialised) WriteSinglePointBuffer(x.point, 1, 0);
        x.point = SinglePointBuffer{};
        // The loop visits the QD vector and then the QI vector. Each is paired with its own
        // grid-table entry.
        for (auto* pair : {&state.tracerConcQD, &state.tracerConcQI}) {
            const int index = pair == &state.tracerConcQD ? x.qdIndex : x.qiIndex;
            if (index > 0 && gridTable) UnregisterGrid(index);
            double**& grid = (*pair)[static_cast<std::size_t>(i)];
            if (grid) free_matrix(grid, domain.firstRow, domain.lastRow, 1, domain.ncols);
            grid = nullptr;
        }
        x.qdIndex = x.qiIndex = 0;
    }
    state.tracerGrids.clear();
    state.tracerConcQD.clear();
    state.tracerConcQI.clear();
    state.tracerEvaporating.clear();
}

void unsatzonmodellklasse::BeginStepTracers() {
    // Each step's sums restart here. TracerStatisticsPass then adds to them, and EndStepTracers
    // stores them.
    for (int i = 1; tracerStates && i <= tracerCount; ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->ResetSums();
}

// The concentration at the groundwater table that leaves the cells as base
// flow, in row order on the main thread.
void unsatzonmodellklasse::TracerStatisticsPass() {
    if (tracerCount == 0 || !tracerStates) return;
    const double nodata = domain.nodata;
    for (int i = 1; i <= tracerCount; ++i) {
        const bool evaporates = state.tracerEvaporating[static_cast<std::size_t>(i)] != 0;
        double*** stack = state.tracerGrids[static_cast<std::size_t>(i)].stack;
        std::vector<ZoneRecord>& zones = tracerStates[i].zones;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const double g = GlacierFraction(r, c);
                // Fully glaciated cells add nothing. Other cells count only with their soil share
                // f = 1 - g.
                if (g >= 1.0) continue;
                const double f = 1.0 - g;
                // With the groundwater model, only cells with positive river exfiltration count,
                // and B is that exfiltration. Otherwise B is the cell's base flow.
                if (config.groundwaterModelActive &&
                    !(outputs.riverExfiltrationGrid && outputs.riverExfiltrationGrid[r][c] > 0))
                    continue;
                const double B =
                    config.groundwaterModelActive ? outputs.riverExfiltrationGrid[r][c] : outputs.baseflow[r][c];
                const int k = GroundwaterLayerOf(static_cast<int>(r), static_cast<int>(c));
                double m = stack[r][c][k];
                // For non-evaporating tracers, the amount in the groundwater layer becomes a
                // concentration, or 0 when that layer has no water.
                if (!evaporates) {
                    const double water =
                        1000.0 * outputs.theta[r][c][k] * SoilOf(r, c).thickness[static_cast<std::size_t>(k)];
                    m = water > 0 ? m / water : 0.0;
                }
                // A relative cell area of nodata or less, or a missing grid, counts as 1.
                const double w = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
                ZoneRecord& z = zones[static_cast<std::size_t>(
                    inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])])];
                // Evaporating tracers are weighted by flow. For example, m 2, B 0.5, w 1 and f 0.8
                // add 0.8 to valueSum and 0.4 to both weightSum and areaSum. Other tracers are
                // weighted by area and soil share only.
                if (evaporates) {
                    z.valueSum += m * B * w * f;
                    z.weightSum += B * f;
                    z.areaSum += B * w * f;
                } else {
                    z.valueSum += m * w * f;
                    z.weightSum += f;
                    z.areaSum += w * f;
                }
            }
    }
}

void unsatzonmodellklasse::TracerPointRows() {
    if (!state.tracerPointOwned || tracerCount == 0) return;
    const long r = config.controlRow, c = config.controlColumn;
    const int L = config.maxLayerCount;
    const SoilType& type = SoilOf(r, c);
    for (int i = 1; i <= tracerCount; ++i) {
        TracerGrids& x = state.tracerGrids[static_cast<std::size_t>(i)];
        SinglePointBuffer& b = x.point;
        // A buffer with no values was never opened, or was reset, and is skipped.
        if (b.values == 0) continue;
        // A full buffer is written before a row is added, and again as soon as it fills. It
        // therefore never exceeds its capacity.
        if (b.count >= b.capacity) WriteSinglePointBuffer(b, 1, 0);
        ++b.count;
        b.dates[static_cast<std::size_t>(b.count)] = currentDate;
        double* v = b.Row(b.count);
        v[0] = 0.0;
        const bool evaporates = state.tracerEvaporating[static_cast<std::size_t>(i)] != 0;
        for (int k = 1; k <= L; ++k) {
            const double value = x.stack[r][c][k];
            const double th = outputs.theta[r][c][k];
            v[k] = evaporates ? value
                              : (th <= 0.00001 ? 1e9 : value / (type.thickness[static_cast<std::size_t>(k)] * 1000.0 * th));
        }
        if (b.count >= b.capacity) WriteSinglePointBuffer(b, 1, 0);
    }
}

void unsatzonmodellklasse::EndStepTracers(const StepDate& date) {
    if (tracerCount == 0 || !tracerStates) return;
    for (int i = 1; i <= tracerCount; ++i) {
        TracerState& s = tracerStates[i];
        TracerGrids& x = state.tracerGrids[static_cast<std::size_t>(i)];
        const bool evaporates = state.tracerEvaporating[static_cast<std::size_t>(i)] != 0;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const double v = x.stack[r][c][1];
                const double th = outputs.theta[r][c][1];
                // The storage grid gets the concentration of layer 1. 99999 marks a layer-1 theta
                // of at most 1e-4.
                s.storage[r][c] = evaporates ? v
                                  : th <= 0.0001 ? 99999.0
                                                 : v / (th * 1000.0 * SoilOf(r, c).thickness[1]);
            }
        // The storage grid is filled first: the stack output, DrawTracerRunoff and the statistic
        // all read this step's values.
        WriteStackOutput(s.storageIndex);
        DrawTracerRunoff(i);
        if (s.statistic) s.statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
    }
}

void unsatzonmodellklasse::FlushTracerBuffers() {
    for (int i = 1; tracerStates && i <= tracerCount; ++i) {
        // Point rows exist only on the process that owns the control point. Statistic buffers are
        // written for every tracer that has one.
        if (static_cast<std::size_t>(i) < state.tracerGrids.size() && state.tracerPointOwned)
            WriteSinglePointBuffer(state.tracerGrids[static_cast<std::size_t>(i)].point, 1, 0);
        if (tracerStates[i].statistic) tracerStates[i].statistic->WriteBuffer();
    }
}
