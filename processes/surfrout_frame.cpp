// The step frame of surface routing: flow-time zones built from "flow_times",
// shifted one zone per step, zone 1 drained through the two linear storages
// into `Qg` together with the baseflow.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "core/error.h"
#include "core/file_open.h"
#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "processes/surfaceroutingclass.h"

namespace {

// More zones than this over all subbasins is a flow-time grid in the wrong unit.
constexpr double kMostZones = 1e7;

struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Formats the log name for a process number; a 32-byte buffer holds the fixed text plus the digits
// of any int.
std::string model_log_name(int process) {
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", process);
    return name;
}

// Weight sum and area sum the share, value sum the share times the value.
void put_weighted(ZoneStatistic* s, int zone, double share, double value) {
    // A null statistic or a zone beyond its records is skipped.
    if (!s || static_cast<std::size_t>(zone) >= s->zones.size()) return;
    ZoneRecord& z = s->zones[static_cast<std::size_t>(zone)];
    // The record is assigned, not added to, so each call replaces the zone's sums for the step.
    z.weightSum = share;
    z.valueSum = share * value;
    z.areaSum = share;
}

}  // namespace

// Finds each subbasin's longest flow time, sizes both zone sets by it, and counts cell weights per
// zone in row 0. It then turns the counts into the per-zone shares held in every row, and finally
// sums the zones from the last one down.
void surfaceroutingclass::ComputeFlowTimeZones() {
    const int n = zoneCount;
    // Row 0 carries water and rows 1..tracerCount the tracers; a negative tracerCount still gives
    // the one water row.
    const int rows = std::max(tracerCount, 0) + 1;
    std::string gridFile = "flow_times";
    // The grid's file name from the grid table is used only in messages; without one, the messages
    // say "flow_times".
    if (const int i = FindGrid("flow_times", true); i > 0 && (*gridTable)[i].fileName)
        gridFile = *(*gridTable)[i].fileName;

    log_entry(*log, "looking for longest flow travel time");
    // Indexed by subbasin 1..n, with slot 0 unused; without a flow-time grid every subbasin gets
    // exactly one zone.
    maxzeit.assign(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
    if (!flowTimes) {
        for (int s = 1; s <= n; ++s) maxzeit[static_cast<std::size_t>(s)] = 1;
    } else {
        // Adds only the growth of each subbasin's maximum, so maxima rising 0 to 5 to 12 add 5 and
        // then 7, giving the total zone count.
        double zonesInAll = 0.0;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!OwnCell(r, c)) continue;
                const double t = flowTimes[r][c];
                // Such a cell would index outside its subbasin's zones.
                if (t == domain.nodata || !(t >= 0.0) || !(t < 2147483647.0))
                    fail(*log, 6, "flow time ", t, " of cell (row ", r, ", column ", c, ") in ", gridFile,
                         " is negative or nodata");
                // Truncates, so a flow time of 3.7 puts the cell in zone 3, and times below 1 go
                // to zone 0.
                const int k = static_cast<int>(t);
                int& m = maxzeit[static_cast<std::size_t>(SubbasinOf(r, c))];
                if (k > m) {
                    zonesInAll += k - m;
                    if (zonesInAll > kMostZones)
                        fail(*log, 6, "flow time ", t, " of cell (row ", r, ", column ", c, ") in ", gridFile,
                             " gives more than ", kMostZones, " flow-time zones");
                    m = k;
                }
            }
    }
    log_entry(*log, "done");
    zoneFZT_QD.Make(rows, maxzeit);
    zoneFZT_QI.Make(rows, maxzeit);

    std::string table;
    // With no grid, all water and tracer shape sits in zone 1 with share 1.
    if (!flowTimes) {
        for (int r = 0; r < rows; ++r)
            for (int s = 1; s <= n; ++s) {
                zoneFZT_QD.ShapeAt(r, s, 1).rel = 1.0;
                zoneFZT_QI.ShapeAt(r, s, 1).rel = 1.0;
            }
        // Only process 0 appends the note, matching WriteFlowTimeTable.
        if (processNumber == 0) {
            const std::string name = model_log_name(processNumber);
            if (!append_model_log(*log, name,
                                  "flow time distribution will not be calculated (no flow time grid provided)\n"))
                log_entry(*log, "WARNING: log-file ", name, " could not be opened: ", open_failure_reason());
        }
    } else {
        // Per-subbasin tallies for the zero-flow-time warning: cell count, their weight, and the
        // weight of all cells.
        std::vector<double> zeroCells(maxzeit.size(), 0.0), zeroWeight(maxzeit.size(), 0.0),
            allWeight(maxzeit.size(), 0.0);
        for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!OwnCell(r, c)) continue;
                const int s = SubbasinOf(r, c);
                const int k = static_cast<int>(flowTimes[r][c]);
                // A cell weighs its relative area when that grid exists, otherwise 1.
                const double w = relCellArea ? relCellArea[r][c] : 1.0;
                // Both sets get identical counts in row 0, zone k, including zone 0.
                for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI}) {
                    FlowTimeZoneSet::Sums& z = set->At(0, s, k);
                    z.n += w;
                    z.RelCellSum += w;
                }
                allWeight[static_cast<std::size_t>(s)] += w;
                if (k == 0) {
                    zeroCells[static_cast<std::size_t>(s)] += 1.0;
                    zeroWeight[static_cast<std::size_t>(s)] += w;
                }
            }
            *log << ".";
        }
        *log << "[end-entry]";

        table = "Flow time distribution:\n";
        char text[96];
        auto flush_table = [&] { WriteFlowTimeTable(table); };
        for (int s = 1; s <= n; ++s) {
            const int code = static_cast<int>(zones[s].code);
            const int m = maxzeit[static_cast<std::size_t>(s)];
            std::snprintf(text, sizeof text, "TG\t%4d\t(%3d\tZonen):", code, m);
            table += text;
            double v = 0.0;
            // The total leaves out zone 0, so shares describe only cells that reach a draining
            // zone.
            for (int k = 1; k <= m; ++k) v += zoneFZT_QD.At(0, s, k).n;
            // The table written so far is flushed before failing, so the log shows which subbasin
            // stopped the run.
            if (m <= 0 || v == 0.0) {
                flush_table();
                fail(*log, 6, "all cells in ", gridFile, ", subbasin ", code, " are NODATA!");
            }
            for (int k = 1; k <= m; ++k) {
                FlowTimeZoneSet::Sums& qd = zoneFZT_QD.At(0, s, k);
                // Share of zone k in the subbasin; weights 2, 1, 1 in zones 1 to 3 give 0.5, 0.25,
                // 0.25.
                const double rel = qd.n / v;
                for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI})
                    for (int r = 0; r < rows; ++r) set->ShapeAt(r, s, k) = FlowTimeZoneSet::Shape{double(k), rel};
                std::snprintf(text, sizeof text, "\t%5.3f", rel);
                table += text;
                // Zone 1 is the one EndStep drains, so a subbasin with nothing there is refused.
                if (k == 1 && !(rel > 0.0)) {
                    flush_table();
                    fail(*log, 61, "in flow-travel-time grid: the first time zone of subbasin ", code,
                         " has no cells!");
                }
                // Only the QD set's count is cleared once read; RelCellSum and the QI counts stay
                // for the summing below.
                qd.n = 0.0;
            }
            table += "\n";
            const std::size_t i = static_cast<std::size_t>(s);
            // These cells sit in zone 0, which no step ever reads from.
            if (zeroCells[i] > 0.0)
                log_entry(*log, "WARNING: ", static_cast<long>(zeroCells[i]), " cells (",
                          100.0 * zeroWeight[i] / allWeight[i], " % of the area) of subbasin ", code,
                          " have flow time 0 in ", gridFile, ": their surface runoff and interflow never drain");
        }
        flush_table();
    }

    // Runs from the last zone down, so zone k ends up holding zones k..m; RelCellSum 2, 1, 1 in
    // zones 1 to 3 become 4, 2, 1. Zone 0 is never added in.
    for (int s = 1; s <= n; ++s)
        for (FlowTimeZoneSet* set : {&zoneFZT_QD, &zoneFZT_QI})
            for (int k = maxzeit[static_cast<std::size_t>(s)]; k >= 2; --k) {
                const FlowTimeZoneSet::Sums& from = set->At(0, s, k);
                FlowTimeZoneSet::Sums& to = set->At(0, s, k - 1);
                to.n += from.n;
                to.RelCellSum += from.RelCellSum;
            }
}

// The table goes to "modell_<process>.log"; when that cannot be opened, to the diagnostics log.
void surfaceroutingclass::WriteFlowTimeTable(const std::string& text) {
    // Only process 0 writes, and an empty table writes nothing.
    if (processNumber != 0 || text.empty()) return;
    const std::string name = model_log_name(processNumber);
    if (!append_model_log(*log, name, text)) {
        log_entry(*log, "WARNING:warning: error opening log-file ", name, ": ", open_failure_reason());
        log_entry(*log, "INFO: ", text);
    }
}

// Progress is reported even with routing off; otherwise the statistics are cleared and both zone
// sets move one zone, so EndStep then drains the water that has just reached zone 1.
void surfaceroutingclass::BeginStep(StepDate date, int) {
    ReportProgress(date);
    if (flowControl == 0) return;
    stepDate = date;
    for (ZoneStatistic* s : {directStatistic.get(), interflowStatistic.get(), baseflowStatistic.get(),
                             totalStatistic.get(), storageStatistic.get()})
        if (s) s->Reset();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->ResetSums();
    zoneFZT_QD.Shift();
    zoneFZT_QI.Shift();
}

// Drains one subbasin through a linear storage with recession factor t = exp(-dt/k). The inflow is
// zone 1's sx per RelCellSum, and the new store is (1-t)*inflow + t*old. With dt = k, t is about
// 0.368, so an inflow of 10 into an empty store gives about 6.32.
void surfaceroutingclass::DrainStore(FlowTimeZoneSet& set, TracerRows& zone, TracerRows& store, const double* k,
                                     int s, double dt) {
    const double t = std::exp(-dt / k[s]);
    const FlowTimeZoneSet::Sums& first = set.At(0, s, 1);
    // A zone 1 without cell weight gives inflow 0 rather than dividing by zero.
    zone[0][s] = first.RelCellSum > 0.0 ? first.sx / first.RelCellSum : 0.0;
    for (int r = 1; r <= tracerCount; ++r) {
        const FlowTimeZoneSet::Sums& z = set.At(r, s, 1);
        zone[r][s] = z.RelCellSum > 0.0 ? z.sx / z.RelCellSum : 0.0;
    }
    const double old = store[0][s];
    const double now = (1.0 - t) * zone[0][s] + t * old;
    store[0][s] = now;
    for (int r = 1; r <= tracerCount; ++r)
        store[r][s] = now > 0.0 ? (t * old * store[r][s] + (1.0 - t) * zone[0][s] * zone[r][s]) / now : 0.0;
}

void surfaceroutingclass::EndStep(StepDate, int) {
    if (flowControl == 0) return;
    const int n = zoneCount;
    // The storage constants and baseflow come from outside this class, and every step reads them.
    if (!kelsqd || !kelsqi || !QBb)
        fail(*log, 57, "storage constants or baseflow of ", moduleName, " not linked -> programmers error!");
    // Checked on the first step only, then remembered in storesChecked.
    if (!storesChecked) {
        // exp(+dt/k) would grow the store without bound.
        for (int s = 1; s <= n; ++s)
            for (const auto& [k, name] : {std::pair{kelsqd, "kelsqd"}, std::pair{kelsqi, "kelsqi"}})
                if (!(k[s] > 0.0))
                    fail(*log, 10, "storage constant ", name, " = ", k[s], " min of subbasin ",
                         static_cast<int>(zones[s].code), " is not above 0 (", moduleName, ")");
        storesChecked = true;
    }
    const double dt = timeStep;
    // Routing and the area-weighted statistics run on process 0 only; every process then stores
    // the statistics and mixes tracers from whatever Qg holds.
    if (processNumber == 0) {
        for (int s = 1; s <= n; ++s) {
            zoneFZT_QD.Prefetch(s + 8);
            zoneFZT_QI.Prefetch(s + 8);
            const double share = zones[s].relativeArea;
            DrainStore(zoneFZT_QD, QDzone, QDd, kelsqd, s, dt);
            DrainStore(zoneFZT_QI, QIzone, QIi, kelsqi, s, dt);
            // Total runoff per subbasin: direct, interflow and baseflow storage outputs.
            Qg[0][s] = QDd[0][s] + QIi[0][s] + QBb[0][s];
            put_weighted(directStatistic.get(), s, share, QDd[0][s]);
            put_weighted(interflowStatistic.get(), s, share, QIi[0][s]);
            put_weighted(baseflowStatistic.get(), s, share, QBb[0][s]);
            put_weighted(totalStatistic.get(), s, share, Qg[0][s]);
        }
    }
    // Statistics are stamped with currentDate, not the stepDate kept in BeginStep.
    const StepDate& d = currentDate;
    for (ZoneStatistic* s : {directStatistic.get(), interflowStatistic.get(), totalStatistic.get(),
                             baseflowStatistic.get(), storageStatistic.get()})
        if (s && s->statistic) s->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);

    // Each tracer in Qg is the flow-weighted mean of its three parts; QB 1 at 2, QI 1 at 4 and QD
    // 2 at 0 give (2+4+0)/4 = 1.5.
    for (int r = 1; r <= tracerCount; ++r) {
        TracerState& state = tracerStates[r];
        for (int s = 1; s <= n; ++s) {
            const double sum = QBb[0][s] + QIi[0][s] + QDd[0][s];
            Qg[r][s] = sum > 0.0 ? (QBb[0][s] * QBb[r][s] + QIi[0][s] * QIi[r][s] + QDd[0][s] * QDd[r][s]) / sum
                                 : 0.0;
            // Tracer records get weight 1, so their value is the mixed value itself, not an area
            // share.
            if (static_cast<std::size_t>(s) < state.zones.size()) {
                ZoneRecord& z = state.zones[static_cast<std::size_t>(s)];
                z.weightSum = 1.0;
                z.valueSum = Qg[r][s];
                z.areaSum = 1.0;
            }
        }
        if (state.statistic) state.statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
        // The silting-up grid is written only when own finds its index above 0.
        if (const int i = own.IndexOf(tracerSiltingUp[static_cast<std::size_t>(r)]); i > 0) WriteGridOutput(i, 1, 0);
    }
    WriteGridOutput(velocityIndex, 1, 0);
    WriteStackOutput(velocityIndex);
    WriteGridOutput(fluxIndex, 1, 0);
    WriteStackOutput(fluxIndex);
}

// Returns null when routing is off, and fails when Qg or its water row is missing.
double** surfaceroutingclass::GetQg() {
    if (flowControl == 0) return nullptr;
    if (Qg.empty())
        fail(*log, 57,
             "Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
    if (!Qg[0])
        fail(*log, 57,
             "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)");
    return Qg.rows();
}

// Writes the buffered statistics of the five flows and every tracer; does nothing with routing
// off.
void surfaceroutingclass::FlushBuffers() {
    if (flowControl == 0) return;
    for (ZoneStatistic* s : {directStatistic.get(), interflowStatistic.get(), baseflowStatistic.get(),
                             totalStatistic.get(), storageStatistic.get()})
        if (s && s->statistic) s->statistic->WriteBuffer();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->WriteBuffer();
}
