// The step drive of the unsaturated zone: begin, sub-steps, end, the
// statistics pass, the single-point rows, flushing and the end of the run.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/file_open.h"
#include "core/signals.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Returns the zonal statistic a wrapper holds, or null when the wrapper itself is null, so the
// loops below can pass unset outputs and skip them.
zonalstatistic* stat_of(ZoneStatistic* s) { return s ? s->statistic.get() : nullptr; }

}  // namespace

// Does nothing while flow control is 0 or the module is inactive; otherwise it binds its grids
// once, stamps the step date, starts heat and snow, then clears every statistic's sums so that the
// sub-steps of this step add into empty records.
void unsatzonmodellklasse::BeginStep(StepDate date, int) {
    if (flowControl == 0 || !active) return;
    // The grid lookups run once per run, guarded by the flag set at the end of this block; a
    // lookup index of 0 counts as not found and leaves the member as it was.
    if (!state.stepLookupsDone) {
        if (const int i = FindGrid("MPIRegions", false)) mpiRegions = (*gridTable)[i].grid;
        if (const int i = FindGrid("gw_head_1", false)) inputs.gwHead = (*gridTable)[i].grid;
        if (const int i = FindGrid("q_down", false)) outputs.qDownGrid = (*gridTable)[i].grid;
        // The river exchange grids are bound only while the groundwater model is active; otherwise
        // they stay as they were.
        if (config.groundwaterModelActive) {
            if (const int i = FindGrid("river_infiltration", false))
                outputs.riverInfiltrationGrid = (*gridTable)[i].grid;
            if (const int i = FindGrid("river_exfiltration", false))
                outputs.riverExfiltrationGrid = (*gridTable)[i].grid;
        }
        // The water input grid is bound only if nothing has bound it yet; the interception flag
        // chooses which source it is.
        if (!inputs.waterInputGrid) BindWaterInputGrid(config.interceptionFirst);
        // A missing land-use table stops the run with code 17, after the water input is bound.
        if (!landuseTable) fail(*log, 17, "the land-use table of ", moduleName, " is missing");
        state.stepLookupsDone = true;
    }
    // Later calls of the step read this date: the single-point rows are stamped with it.
    currentDate = date;
    ReportProgress(date, nullptr, config.featureText.c_str());
    HeatBeginStep();
    // Snow temperatures are initialised only when heat transfer, layered snow and the init flag
    // are all on.
    if (config.heatTransferMethod > 0 && config.layeredSnowMethod > 0 && config.initSnowTemperatures)
        InitSnowTemperatures();
    AdvanceFlowTimeZones();
    // The thaw-depth statistic is cleared here whatever the heat settings, while EndStep stores it
    // only with heat transfer and heat modelling on.
    for (ZoneStatistic* s :
         {outputs.gwstandStatistic, outputs.gwnStatistic, outputs.macroStatistic, outputs.substepsStatistic,
          outputs.infiltStatistic, outputs.sb1Statistic, outputs.sb2Statistic, outputs.glacierStatistic,
          outputs.rootStatistic, outputs.infexStatistic, outputs.qdStatistic, outputs.qiStatistic, outputs.qbStatistic,
          outputs.gwinStatistic, outputs.gwexStatistic, outputs.qgStatistic, outputs.qdrainStatistic,
          outputs.pondStatistic, outputs.thawDepthStatistic})
        if (zonalstatistic* z = stat_of(s)) z->ResetSums();
    // An unwritten statistic keeps no sums of its own: the base flow's are cleared here.
    if (outputs.qbStatistic && !outputs.qbStatistic->statistic->isOn())
        for (ZoneRecord& z : outputs.qbStatistic->zones) z.weightSum = z.valueSum = z.areaSum = 0.0;
    // Tracers start their step last, after the water statistics are cleared.
    BeginStepTracers();
}

// Each sub-step runs heat, the soil columns, HRU copying, the water and tracer statistics, and
// then the point rows, in this order; an inactive module or flow control 0 skips all of it.
void unsatzonmodellklasse::RunSubStep(StepDate date, int subStep) {
    if (flowControl == 0 || !active) return;
    HeatBeforeSubStep(date);
    {
        // A failing sub-step leaves no grid holding the module's row 0.
        struct RowZeroLent {
            unsatzonmodellklasse& m;
            // The destructor runs when the block is left, whether normally or by an exception, so
            // SwapOutRowZero follows the column pass whatever the interaction setting.
            ~RowZeroLent() { m.SwapOutRowZero(); }
        } lent{*this};
        // With surface-water interaction above 1, exchange values go to row 0 before the columns
        // run and come back after them.
        if (config.surfaceWaterInteraction > 1) ExchangeToRowZero();
        // When row-zero grids are in use, the columns start one row above the domain so that row
        // is computed too; e.g. a first row of 10 starts the loop at 9.
        SoilColumnSubStep(date, subStep, state.rowZeroGridCount > 0 ? domain.firstRow - 1 : domain.firstRow);
        if (config.surfaceWaterInteraction > 1) ExchangeFromRowZero();
    }
    // Master-cell states are copied before the statistics pass so that the statistics see the
    // copied values.
    if (config.hruMode) CopyMasterCellStates();
    StatisticsPass(subStep);
    HeatAfterSubStep();
    TracerStatisticsPass();
    SinglePointRows();
    TracerPointRows();
}

// Every own cell adds its share to the zone statistics. Blocks of rows sum in
// parallel into partial records, which are added in block order: the totals do
// not depend on the thread count.
void unsatzonmodellklasse::StatisticsPass(int) {
    const double nodata = domain.nodata;
    // Entries with factor K have their sub-step value multiplied by the sub-step count; e.g. with
    // 4 sub-steps a value of 0.5 adds 2.0.
    const double K = subStepCount;
    // A null stat marks an entry to skip; grid is the per-cell source and factor scales its value.
    struct Entry {
        ZoneStatistic* stat;
        double** grid;
        double factor;
    };
    // Base flow (index 0) and glacier resizing (index 1) have values of their own.
    std::vector<Entry> entries = {{outputs.qbStatistic, nullptr, K},
                                  {outputs.glacierStatistic, nullptr, 1.0},
                                  {outputs.sb1Statistic, outputs.sb1Grid, 1.0},
                                  {outputs.sb2Statistic, outputs.sb2Grid, 1.0},
                                  {outputs.rootStatistic, outputs.rootGrid, 1.0},
                                  {outputs.infexStatistic, outputs.infiltrationExcess, K},
                                  {outputs.gwnStatistic, outputs.groundwaterRecharge, K},
                                  {outputs.macroStatistic, outputs.macroporeInfiltration, K},
                                  {outputs.substepsStatistic, outputs.numberOfSubsteps, 1.0},
                                  {outputs.infiltStatistic, outputs.totalInfiltration, K},
                                  {outputs.gwstandStatistic, outputs.groundwaterDistance, 1.0},
                                  {outputs.pondStatistic, outputs.pondingStorage, 1.0},
                                  {outputs.qdrainStatistic, outputs.drainageFlow, K},
                                  {outputs.gwinStatistic, outputs.riverInfiltrationGrid, K},
                                  {outputs.gwexStatistic, outputs.riverExfiltrationGrid, K}};
    // Base flow reaches the runoff whether or not its statistic is written.
    for (Entry& e : entries)
        if (!e.stat || (e.stat != outputs.qbStatistic && !e.stat->statistic->isOn()) ||
            (e.stat != outputs.qbStatistic && e.stat != outputs.glacierStatistic && !e.grid))
            e.stat = nullptr;
    const int E = static_cast<int>(entries.size());
    // Zone indices run from 0 to zoneCount, so each entry keeps zoneCount + 1 records.
    const int Z = zoneCount + 1;
    constexpr long kBlockRows = 8;
    const long first = domain.firstRow, last = domain.lastRow;
    // This is the number of blocks of up to 8 rows, rounded up: rows 1..20 give (19 + 8) / 8 = 3
    // blocks, covering rows 1–8, 9–16 and 17–20.
    const long blocks = (last - first + kBlockRows) / kBlockRows;
    // With no rows there are no blocks, and the flow-time zones get no cells either.
    if (blocks <= 0) return;
    // Each block owns a slice of blocks × entries × zones × 3 sums (weight, area-weighted weight,
    // area-weighted value), so no two threads write the same sum.
    std::vector<double> part(static_cast<std::size_t>(blocks) * E * Z * 3, 0.0);
    const long cells = (last - first + 1) * domain.ncols;
#pragma omp parallel for schedule(dynamic, 1) if (worth_threads(cells))
    for (long b = 0; b < blocks; ++b) {
        double* p = part.data() + static_cast<std::size_t>(b) * E * Z * 3;
        // The last block is cut at the last row.
        const long rEnd = std::min(last, first + (b + 1) * kBlockRows - 1);
        for (long r = first + b * kBlockRows; r <= rEnd; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                // The zone is looked up from the cell's soil-zone code.
                const int zone = inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])];
                const double g = GlacierFraction(r, c);
                const double f = 1.0 - g;
                // The relative cell area is used only when its grid exists and the value is above
                // nodata; otherwise the weight is 1.
                const double w = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
                // For w = 0.5, weight f = 0.8 and value 2, the three sums gain 0.8, 0.4 and 0.8.
                auto add = [&](int e, double value, double weight) {
                    double* q = p + (static_cast<std::size_t>(e) * Z + zone) * 3;
                    q[0] += weight;
                    q[1] += w * weight;
                    q[2] += weight * value * w;
                };
                double resizing = 0.0;
                // Glacier resizing counts only when both glacier values are non-negative and
                // differ: (old − new) × sb2, e.g. old 1, new 0 and sb2 30 give 30.
                if (entries[1].stat && inputs.glacierizedCellsOld[r][c] != inputs.glacierizedCells[r][c] &&
                    inputs.glacierizedCellsOld[r][c] >= 0 && inputs.glacierizedCells[r][c] >= 0)
                    resizing =
                        (inputs.glacierizedCellsOld[r][c] - inputs.glacierizedCells[r][c]) * outputs.sb2Grid[r][c];
                // The unglaciered share of the cell adds the entries' values with weight f.
                if (g < 1.0) {
                    if (entries[0].stat) {
                        double b0;
                        // With the groundwater model, base flow is the river exfiltration, or 0
                        // without its grid; without it, base flow is the cell's base flow less
                        // irrigation from a table entry whose origin is 1.
                        if (config.groundwaterModelActive) {
                            b0 = outputs.riverExfiltrationGrid ? outputs.riverExfiltrationGrid[r][c] : 0.0;
                        } else {
                            // The groundwater irrigation of the sub-step, mm, is no base flow.
                            double i = 0.0;
                            if (outputs.irrigationAmounts && inputs.irrigationCodes &&
                                inputs.irrigationCodes[r][c] != nodata &&
                                (*inputs.irrigationTable)[static_cast<int>(inputs.irrigationCodes[r][c])].origin == 1)
                                i = outputs.irrigationAmounts[r][c];
                            b0 = outputs.baseflow[r][c] - i;
                        }
                        add(0, K * b0, f);
                    }
                    if (entries[1].stat) add(1, resizing, f);
                    // From index 2 on, every active entry reads its grid and scales it by its
                    // factor.
                    for (int e = 2; e < E; ++e) {
                        const Entry& x = entries[static_cast<std::size_t>(e)];
                        if (x.stat) add(e, x.factor * x.grid[r][c], f);
                    }
                }
                // The glaciered share adds value 0 with weight g to every active entry except
                // resizing, so the glaciered part still enters the weight sums.
                if (g > 0.0) {
                    for (int e = 0; e < E; ++e)
                        if (entries[static_cast<std::size_t>(e)].stat) add(e, e == 1 ? resizing : 0.0, g);
                }
            }
    }
    // The partial sums are merged serially in block order, so the totals are the same for any
    // thread count.
    for (long b = 0; b < blocks; ++b) {
        const double* p = part.data() + static_cast<std::size_t>(b) * E * Z * 3;
        for (int e = 0; e < E; ++e) {
            ZoneStatistic* s = entries[static_cast<std::size_t>(e)].stat;
            if (!s) continue;
            for (int z = 0; z < Z; ++z) {
                const double* q = p + (static_cast<std::size_t>(e) * Z + z) * 3;
                ZoneRecord& rec = s->zones[static_cast<std::size_t>(z)];
                rec.weightSum += q[0];
                rec.areaSum += q[1];
                rec.valueSum += q[2];
            }
        }
    }
    // The runoff concentration takes the cells in row order.
    for (long r = first; r <= last; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            // AddCellToFlowTimeZones runs serially, cell by cell in row order.
            AddCellToFlowTimeZones(r, c);
        }
}

void unsatzonmodellklasse::SinglePointRows() {
    // Only the process that owns the control point records point rows.
    if (!state.controlPointOwned) return;
    const long r = config.controlRow, c = config.controlColumn;
    const int n = config.maxLayerCount;
    auto append = [&](SinglePointBuffer& b, double*** stack) {
        // A buffer without values or with every row filled gets nothing.
        if (b.values == 0 || b.count >= b.capacity) return;
        // The count rises before it is used, so rows and dates start at index 1.
        ++b.count;
        b.dates[static_cast<std::size_t>(b.count)] = currentDate;
        double* v = b.Row(b.count);
        // Column 0 of a row is set to 0, and layers 1..n are copied from the cell's stack.
        v[0] = 0.0;
        for (int k = 1; k <= n; ++k) v[k] = stack[r][c][k];
    };
    append(state.qbottomBuffer, outputs.qDown);
    append(state.thetaBuffer, outputs.theta);
    append(state.hhydBuffer, outputs.hydraulicHeads);
    // Only buffers whose rows are used up are written here; FlushBuffers writes the rest.
    WritePointBuffers(true);
}

// The water point buffers with their layer ranges (last 0: every layer);
// onlyFull: those whose rows are used up.
void unsatzonmodellklasse::WritePointBuffers(bool onlyFull) {
    const int L = config.landuseLayerCount;
    // A last layer of 0 means every layer; the other buffer takes a fixed 6L + 18 columns, and
    // only the evapotranspiration buffer starts at column 0.
    const struct {
        SinglePointBuffer* buffer;
        int first, last;
    } buffers[] = {{&state.qbottomBuffer, 1, 0},       {&state.thetaBuffer, 1, 0}, {&state.hhydBuffer, 1, 0},
                   {&state.otherBuffer, 1, 6 * L + 18}, {&state.etrBuffer, 0, 0},   {&state.interflowBuffer, 1, 0}};
    for (const auto& p : buffers) {
        const SinglePointBuffer& b = *p.buffer;
        // With onlyFull off, every buffer is passed on; an empty one returns without opening its
        // file.
        if (!onlyFull || (b.values != 0 && b.count >= b.capacity)) WriteSinglePointBuffer(*p.buffer, p.first, p.last);
    }
}

void unsatzonmodellklasse::WriteSinglePointBuffer(SinglePointBuffer& b, int first, int last) {
    if (b.count == 0) return;
    // A last layer of 0 writes through the maximum layer count.
    const int end = last == 0 ? config.maxLayerCount : last;
    const SigintPause pause;
    log_entry(*log, "write ", b.fileName);
    // The file is opened for appending, so each flush adds its rows after the earlier ones.
    FILE* file = open_output_file(*log, b.fileName, "a+");
    // An open failure stops the run with code 65.
    if (!file) fail(*log, 65, "\nerror opening file ", b.fileName, ": ", open_failure_reason());
    bool ok = true;
    // Each row is year, month, day and hour, then the values from first to end, all tab-separated;
    // writing stops at the first failed print.
    for (long i = 1; i <= b.count && ok; ++i) {
        const StepDate& d = b.dates[static_cast<std::size_t>(i)];
        ok = std::fprintf(file, "%ld\t%ld\t%ld\t%ld", d.year, d.month, d.day, d.hour) > 0;
        const double* v = b.Row(i);
        for (int k = first; k <= end && ok; ++k) ok = std::fprintf(file, "\t%g", v[k]) > 0;
        ok = ok && std::fputc('\n', file) != EOF;
    }
    // The file is closed even after a failed write, and the close result is combined with the
    // write result.
    ok = std::fclose(file) == 0 && ok;
    if (!ok) fail(*log, 65, "\nerror writing file ", b.fileName);
    // The byte report is (layers + 4) × rows × 8 against a fixed 2097152; e.g. 20 layers and 100
    // rows give 19200.
    log_entry(*log, "(", (config.maxLayerCount + 4L) * b.count * 8L, " of ", 2097152, " buffer-bytes)");
    // Resetting the count makes the next row start at index 1 again.
    b.count = 0;
}

void unsatzonmodellklasse::EndStep(StepDate date, int) {
    if (flowControl == 0 || !active) return;
    if (config.arcVegSwitch != 0) RunArcVeg(date);
    ShiftRiverExchange();
    // Only process 0 draws the runoff concentration.
    if (processNumber == 0) DrawRunoffConcentration(date);
    const bool thaw = config.heatTransferMethod > 0 && config.heatModellingMethod > 0;
    // Each statistic stores this step's sums under the step date; the thaw depth is included only
    // when heat transfer and heat modelling are both on.
    for (ZoneStatistic* s :
         {outputs.gwstandStatistic, outputs.gwnStatistic, outputs.infiltStatistic, outputs.macroStatistic,
          outputs.substepsStatistic, outputs.sb1Statistic, outputs.sb2Statistic, outputs.glacierStatistic,
          outputs.rootStatistic, outputs.infexStatistic, outputs.qdStatistic, outputs.qiStatistic, outputs.qbStatistic,
          outputs.gwinStatistic, outputs.gwexStatistic, outputs.qgStatistic, outputs.qdrainStatistic,
          outputs.pondStatistic, thaw ? outputs.thawDepthStatistic : nullptr})
        if (zonalstatistic* z = stat_of(s)) z->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
    // Outputs are written before the field-capacity grids and the relative root-zone moisture are
    // updated for the next step.
    WriteStepOutputs();
    UpdateFieldCapacityGrids();
    UpdateRelativeRootZoneMoisture();
    EndStepTracers(date);
}

void unsatzonmodellklasse::WriteStepOutputs() {
    static const char* const kGrids[] = {"SB_1_grid", "SB_2_grid", "ROOTgrid"};
    static const char* const kStacks[] = {"theta", "hydraulic_heads", "geodetic_heads", "q_down"};
    static const char* const kMore[] = {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                                        "macropore_infiltration", "number_of_substeps", "Capillar_Uprise",
                                        "Percolation", "groundwater_level", "infiltration_excess",
                                        "infiltration_saturation", "directflow", "interflow", "baseflow",
                                        "river_infiltration", "river_exfiltration", "ponding_storage",
                                        "drainage_flow"};
    auto grid = [&](const char* name) {
        // A lookup of 0 means the grid is absent, and nothing is written.
        if (const int i = FindGrid(name, false)) WriteGridOutput(i, 1, 0);
    };
    for (const char* name : kGrids) grid(name);
    for (const char* name : kStacks)
        if (const int i = FindGrid(name, false)) WriteStackOutput(i);
    for (const char* name : kMore) {
        const std::string s = name;
        // Substep counts are written only for solution methods above 2, river exchange only with
        // the groundwater model, ponding only when pond_use is 1, and drainage only when its grid
        // exists.
        if (s == "number_of_substeps" && config.solutionMethod <= 2) continue;
        if ((s == "river_infiltration" || s == "river_exfiltration") && !config.groundwaterModelActive) continue;
        if (s == "ponding_storage" && config.pond_use != 1) continue;
        if (s == "drainage_flow" && !outputs.drainageFlow) continue;
        grid(name);
    }
    HeatWriteOutputs();
    if (config.arcVegSwitch != 0) WriteArcVegOutputs();
    WriteSnowLayerOutputs();
}

void unsatzonmodellklasse::FlushBuffers() {
    if (flowControl == 0 || !active) return;
    if (state.controlPointOwned) {
        // At a flush every point buffer is written, full or not.
        WritePointBuffers(false);
        if (config.heatTransferMethod > 0 && config.heatModellingMethod > 0)
            WriteSinglePointBuffer(state.temperatureBuffer, 1, 0);
    }
    // The thaw-depth statistic is flushed only with heat transfer and heat modelling on.
    for (ZoneStatistic* s :
         {outputs.qdStatistic, outputs.qiStatistic, outputs.qbStatistic, outputs.gwinStatistic, outputs.gwexStatistic,
          outputs.qgStatistic, outputs.sb1Statistic, outputs.sb2Statistic, outputs.glacierStatistic,
          outputs.rootStatistic, outputs.gwstandStatistic, outputs.gwnStatistic, outputs.infiltStatistic,
          outputs.macroStatistic, outputs.substepsStatistic, outputs.infexStatistic, outputs.pondStatistic,
          outputs.qdrainStatistic,
          config.heatTransferMethod > 0 && config.heatModellingMethod > 0 ? outputs.thawDepthStatistic : nullptr})
        if (zonalstatistic* z = stat_of(s)) z->WriteBuffer();
    FlushTracerBuffers();
}

void unsatzonmodellklasse::ModelEndReport() {
    const int n = config.maxLayerCount;
    std::string text;
    if (state.controlPointOwned) {
        // The control point's water is the sum of thickness × content over layers, times 1000;
        // e.g. layers of 0.1 m at 0.3 give 30 per 1 m of depth.
        const SoilType& t = SoilOf(config.controlRow, config.controlColumn);
        double sum = 0.0;
        const double* th = outputs.theta[config.controlRow][config.controlColumn];
        for (int k = 1; k <= n; ++k) sum += t.thickness[static_cast<std::size_t>(k)] * th[k];
        text +=
            unsatzon::format_text("(mpi_rank %d) soil water content (control point r=%d c=%d) at model-end: %lf mm\n",
                                  processNumber, config.controlRow, config.controlColumn, 1000.0 * sum);
    }
    // A sums area-weighted water in the unglaciered share, B the area-weighted pore volume
    // (saturated content) in the glaciered share, and weights sums the plain cell weights.
    double A = 0.0, B = 0.0, weights = 0.0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells with a soil-zone code of 0 or less are left out.
            if (!ValidCell(r, c) || !(inputs.soilZoneGrid[r][c] > 0)) continue;
            const SoilType& t = SoilOf(r, c);
            const double g = GlacierFraction(r, c);
            const double w = relCellArea && relCellArea[r][c] > domain.nodata ? relCellArea[r][c] : 1.0;
            double water = 0.0, pores = 0.0;
            for (int k = 1; k <= n; ++k) {
                const double d = t.thickness[static_cast<std::size_t>(k)];
                water += outputs.theta[r][c][k] * d;
                pores += t.theta_sat[static_cast<std::size_t>(k)] * d;
            }
            A += w * (1.0 - g) * water;
            B += w * g * pores;
            weights += w;
        }
    // Only process 0 writes the means, and only when some weight was summed; both shares divide by
    // the same total weight.
    if (processNumber == 0 && weights > 0) {
        text += unsatzon::format_text("mean soil water content for all cells at model-end: %lf m^3/m^2\n",
                                      A / weights + B / weights);
        text += unsatzon::format_text(
            "mean soil water content for unglacierized or only partly unglacierized cells at model-end: %lf "
            "m^3/m^2\n",
            A / weights);
        text += unsatzon::format_text(
            "mean soil water content for partly or completely glacierized cells at model-end: %lf m^3/m^2\n",
            B / weights);
    }
    // With no text, no log is opened.
    if (text.empty()) return;
    const std::string name = unsatzon::format_text("modell_%d.log", processNumber);
    // A log that cannot be opened gives only a warning.
    if (!append_model_log(*log, name, text))
        log_entry(*log, "WARNING: the model log ", name, " cannot be opened (", open_failure_reason(),
                  "); the model-end report of ", moduleName, " is not written");
}

void unsatzonmodellklasse::EndOfRun(bool append) {
    // Flow control 0 or below, or an inactive module, only cleans up.
    if (flowControl <= 0 || !active) {
        Cleanup();
        return;
    }
    if (config.pond_use == 1)
        if (const int i = FindGrid("ponding_storage", false)) WriteGridOutput(i, 1, 0);
    // The storage file, the end report and the buffer flush need an initialised module; tracers
    // are freed and cleanup runs either way.
    if (initialised) {
        WriteStorageFile(append);
        ModelEndReport();
        FlushBuffers();
    }
    if (config.arcVegSwitch != 0) WriteArcVegElevation();
    FreeTracers();
    Cleanup();
}
