// Runoff concentration per subbasin: the cells' runoff enters the flow-time
// zones in every sub-step, zone 1 passes two linear storages at the end of the
// step, and the zones move one step closer to the outlet at the next start.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/tracer_types.h"
#include "unsatzon/unsatzonmodellklasse.h"

// Lays six arrays over one shared buffer, in the order Qg, QD, QDd, QI, QIi, QBb. Each array gets
// tracerCount + 1 rows of zoneCount + 1 values: row 0 is the water and rows 1 to tracerCount are
// the tracers. For 2 tracers and 4 subbasins that is 3 rows of 5, so 90 values and 18 row
// pointers, and QD starts at row pointer 3. A second call reallocates the buffer and repoints all
// six.
void unsatzonmodellklasse::MakeRunoffArrays() {
    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    const size_t width = static_cast<size_t>(zoneCount) + 1;
    runoffValues.assign(6 * rows * width, 0.0);
    runoffRows.assign(6 * rows, nullptr);
    for (size_t i = 0; i < runoffRows.size(); ++i) runoffRows[i] = runoffValues.data() + i * width;
    // The six array pointers are rebound in this order, so each one takes the next block of rows
    // in runoffRows.
    double*** arrays[] = {&state.Qg, &state.QD, &state.QDd, &state.QI, &state.QIi, &state.QBb};
    for (size_t a = 0; a < 6; ++a) *arrays[a] = runoffRows.data() + a * rows;
}

// Moves each subbasin's zones, in the water row and in every tracer row, one step toward the
// outlet. Zone k's content goes to zone k - 1 for k from 2 up, and the last zone is emptied. With
// zones 1 to 3, zone 1 takes zone 2, zone 2 takes zone 3, and zone 3 is zeroed. Zone 1's old
// content is overwritten, so it must already have been routed through the storages by
// DrawRunoffConcentration.
void unsatzonmodellklasse::AdvanceFlowTimeZones() {
    for (FlowTimeZoneRows* a : {&state.zoneFZT_QD, &state.zoneFZT_QI})
        for (auto& row : *a)
            for (size_t s = 1; s < row.size(); ++s) {
                std::vector<FlowTimeZone>& zones = row[s];
                const size_t m = zones.size() - 1;
                for (size_t k = 2; k <= m; ++k) {
                    zones[k - 1].n = zones[k].n;
                    zones[k - 1].sx = zones[k].sx;
                    zones[k - 1].RelCellSum = zones[k].RelCellSum;
                }
                // With a single entry (m = 0) there is no zone to clear, and entry 0 is left
                // alone.
                if (m >= 1) {
                    zones[m].n = 0.0;
                    zones[m].sx = 0.0;
                    zones[m].RelCellSum = 0.0;
                }
            }
}

// Folds every zone from 3 up into zone 2 and zeroes them. After this only zones 1 and 2 hold
// runoff, so all the waiting water reaches zone 1 at the next AdvanceFlowTimeZones. Vectors with
// fewer than three entries have nothing to fold.
void unsatzonmodellklasse::ConfineZonesToSurfaceRouting() {
    for (FlowTimeZoneRows* a : {&state.zoneFZT_QD, &state.zoneFZT_QI})
        for (size_t e = 0; e < a->size(); ++e)
            for (size_t s = 1; s < (*a)[e].size(); ++s) {
                std::vector<FlowTimeZone>& zones = (*a)[e][s];
                if (zones.size() < 3) continue;
                FlowTimeZone& second = zones[2];
                for (size_t k = 3; k < zones.size(); ++k) {
                    second.n += zones[k].n;
                    second.sx += zones[k].sx;
                    second.RelCellSum += zones[k].RelCellSum;
                    zones[k].n = zones[k].sx = zones[k].RelCellSum = 0.0;
                }
                // The water row's weights divide by the cells of the step alone.
                if (e == 0) second.n = second.RelCellSum = 0.0;
            }
}

// Returns the first subbasin, from 1 up, whose direct-flow or interflow storage outflow is
// nonzero, or whose water row holds runoff in any zone from 2 up. It returns 0 when none does.
// Zone 1 is not looked at, and a missing QDd or QIi array counts as empty.
int unsatzonmodellklasse::SubbasinWithRunoffInTransit() const {
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t s = static_cast<size_t>(k);
        if ((state.QDd && state.QDd[0][s] != 0.0) || (state.QIi && state.QIi[0][s] != 0.0)) return k;
        for (const FlowTimeZoneRows* a : {&state.zoneFZT_QD, &state.zoneFZT_QI}) {
            if (a->empty() || s >= (*a)[0].size()) continue;
            const std::vector<FlowTimeZone>& zones = (*a)[0][s];
            for (size_t z = 2; z < zones.size(); ++z)
                if (zones[z].sx != 0.0) return k;
        }
    }
    return 0;
}

// Without surface routing the subbasins' runoff waits in the zones and the
// two storages; with it, in surface routing's own. Neither takes the other's
// water over: one block would be lost and the other read as if it were its own.
void unsatzonmodellklasse::RefuseSurfaceRoutingSwitch() {
    // Only a run that read the runoff blocks from a storage file can carry water across the
    // switch.
    if (!state.runoffStateRead) return;
    const bool on = config.surfaceRoutingActive;
    // Switching surface routing on is refused only if runoff is still in transit, so a file whose
    // zones and storages are all empty passes. Switching it off is always refused.
    const int s = on && !state.stateHasSurfaceRouting ? SubbasinWithRunoffInTransit() : 0;
    const bool switchedOff = !on && state.stateHasSurfaceRouting;
    if (s == 0 && !switchedOff) return;
    // Stays empty when the run only switched surface routing off, so the message then carries no
    // subbasin detail.
    char held[160] = "";
    if (s > 0)
        std::snprintf(held, sizeof held, " (subbasin %ld: storage outflows QDd %g, QIi %g mm)",
                      static_cast<long>(config.subbasinCode[static_cast<size_t>(s)]), state.QDd[0][s],
                      state.QIi[0][s]);
    fail(*log, 71, "the storage file ", state.storageFilePath, " was written with surface routing ",
         on ? "off" : "on", " and this run has it ", on ? "on" : "off",
         " ([SurfaceRoutingModel] flow control parameter): the water in the subbasins' runoff concentration",
         held, on ? " would never reach the rivers" : " would be lost, and the file's own read as water it never held",
         ". Run with surface routing as the run that wrote the file did, or start without the file's blocks ",
         "([unsatzon_model] read control parameter for storage grids = 3)");
}

// Adds one cell's runoff of a sub-step to its subbasin's flow-time zone. The zone comes from the
// flow-time grid, or is zone 1 when that grid is missing or surface routing is on. The glacier
// share g is clamped to [0, 1]. It adds area to the counts n and RelCellSum but no water to sx.
// For example, with w = 1, g = 0.25, direct flow 2 and K = 4, qd.sx grows by 2·1·0.75·4 = 6 and
// RelCellSum grows by 0.75 + 0.25 = 1.
void unsatzonmodellklasse::AddCellToFlowTimeZones(long r, long c) {
    const double K = subStepCount;
    double g = 0.0;
    if (inputs.glacierGrid) g = std::clamp(inputs.glacierGrid[r][c], 0.0, 1.0);
    const double f = 1.0 - g;
    const double w = relCellArea ? relCellArea[r][c] : 1.0;
    // The soil-zone code of the cell is mapped through soilZoneIndex to the subbasin's position 1
    // to zoneCount.
    const size_t s = static_cast<size_t>(inputs.soilZoneIndex[static_cast<size_t>(inputs.soilZoneGrid[r][c])]);
    const size_t z = inputs.flowTimes && !config.surfaceRoutingActive ? static_cast<size_t>(inputs.flowTimes[r][c]) : 1;
    FlowTimeZone& qd = state.zoneFZT_QD[0][s][z];
    FlowTimeZone& qi = state.zoneFZT_QI[0][s][z];
    // A fully glaciated cell adds no water and no tracer here.
    if (g < 1.0) {
        const double d = outputs.directflow[r][c];
        const double q = outputs.interflow[r][c];
        qd.n += f;
        qd.sx += d * w * f * K;
        qd.RelCellSum += w * f;
        qi.n += f;
        qi.sx += q * w * f * K;
        qi.RelCellSum += w * f;
        // The loop stops at the shortest of the tracer count and the three tracer vectors, so no
        // tracer index runs past any of them.
        const size_t tracers = std::min({static_cast<size_t>(tracerCount) + 1, state.tracerConcQD.size(),
                                         state.tracerConcQI.size(), state.tracerEvaporating.size()});
        for (size_t e = 1; e < tracers; ++e) {
            // For an evaporating tracer, sx gathers concentration times flow while RelCellSum
            // gathers area times flow. route_storage's division then gives the flow-weighted mean
            // concentration.
            const bool evaporates = state.tracerEvaporating[e] != 0;
            const double cD = state.tracerConcQD[e][r][c];
            const double cI = state.tracerConcQI[e][r][c];
            FlowTimeZone& td = state.zoneFZT_QD[e][s][z];
            // Concentrations: no step factor.
            td.sx += (evaporates ? cD * d : cD) * w * f;
            td.n += d * f;
            td.RelCellSum += w * d * f;
            FlowTimeZone& ti = state.zoneFZT_QI[e][s][z];
            ti.sx += (evaporates ? cI * q : cI) * w * f;
            ti.n += q * f;
            ti.RelCellSum += w * q * f;
        }
    }
    // Done for any glacier share, including a full one, so a glaciated area still counts in the
    // subbasin's weights.
    if (g > 0.0) {
        qd.n += g;
        qd.RelCellSum += w * g;
        qi.n += g;
        qi.RelCellSum += w * g;
    }
}

namespace {

// One linear storage: the arrival of zone 1 and the new outflow, tracers mixed
// with the water that stays in the storage.
void route_storage(std::vector<std::vector<std::vector<unsatzonmodellklasse::FlowTimeZone>>>& zones,
                   double** arrival, double** outflow, int tracers, size_t s, double v, double G) {
    // The water's arrival is zone 1's weighted sum divided by its weights.
    const unsatzonmodellklasse::FlowTimeZone& water = zones[0][s][1];
    arrival[0][s] = water.sx / water.RelCellSum;
    for (int e = 1; e <= tracers; ++e) {
        const unsatzonmodellklasse::FlowTimeZone& t = zones[static_cast<size_t>(e)][s][1];
        // A tracer zone with no flow-weighted area gives concentration 0.
        arrival[e][s] = t.RelCellSum > 0.0 ? t.sx / t.RelCellSum : 0.0;
    }
    // Linear storage with v = exp(-timeStep / k) and G = 1 - v. For k = timeStep, v ≈ 0.368 and G
    // ≈ 0.632, so an arrival of 10 and an old outflow of 5 give 6.32 + 1.84 = 8.16. With v = 0 the
    // outflow equals the arrival.
    const double O = G * arrival[0][s] + v * outflow[0][s];
    // Tracer outflows mix the old outflow's concentration and the arrival's by their water shares.
    // They are computed before outflow[0][s] is replaced, because they need the old outflow.
    for (int e = 1; e <= tracers; ++e)
        outflow[e][s] =
            O > 0.0 ? (v * outflow[0][s] * outflow[e][s] + G * arrival[0][s] * arrival[e][s]) / O : 0.0;
    outflow[0][s] = O;
}

// Overwrites the record so that valueSum / areaSum gives value back whenever relativeArea is not
// 0.
void set_record(ZoneRecord& record, double value) {
    record.weightSum = record.relativeArea;
    record.areaSum = record.relativeArea;
    record.valueSum = record.relativeArea * value;
}

}  // namespace

// Runs only on process 0. For each subbasin it routes zone 1 through the direct-flow storage,
// takes the base flow from its statistic, routes interflow, and sums the three into Qg. Each
// statistic record is rewritten with the routed value, so later readers see the result rather than
// the cells' sums.
void unsatzonmodellklasse::DrawRunoffConcentration(const StepDate& date) {
    if (processNumber != 0) return;
    const int tracers = tracerCount;
    for (int k = 1; k <= zoneCount; ++k) {
        const size_t s = static_cast<size_t>(k);
        // Storage constants are in minutes, as ReadSubbasinTable converts them. With timeStep 60
        // and kelsqd 120, vd = exp(-0.5) ≈ 0.607.
        double vd = std::exp(-timeStep / config.kelsqdArray[s]), vi = std::exp(-timeStep / config.kelsqiArray[s]);
        // Surface routing takes the delay over, so both storages pass their arrival straight
        // through.
        if (config.surfaceRoutingActive) vd = vi = 0.0;
        route_storage(state.zoneFZT_QD, state.QD, state.QDd, tracers, s, vd, 1.0 - vd);
        if (outputs.qdStatistic) set_record(outputs.qdStatistic->zones[s], state.QDd[0][s]);

        double b = 0.0;
        if (outputs.qbStatistic) {
            ZoneRecord& record = outputs.qbStatistic->zones[s];
            // No cell gave base flow: none reaches the outlet.
            if (record.areaSum != 0.0) {
                b = record.valueSum / record.areaSum;
                if (std::isnan(b))
                    fail(*log, 57, "base flow of subbasin ", config.subbasinCode[s], " is not a number in the step ",
                         date.year, "-", date.month, "-", date.day, " ", date.hour, ":", date.minute);
                // Negative base flow is set to 0, and the record below is rewritten with that
                // value.
                if (b < 0.0) b = 0.0;
            }
            state.QBb[0][s] = b;
            set_record(record, b);
        } else {
            state.QBb[0][s] = 0.0;
        }

        route_storage(state.zoneFZT_QI, state.QI, state.QIi, tracers, s, vi, 1.0 - vi);
        if (outputs.qiStatistic) set_record(outputs.qiStatistic->zones[s], state.QIi[0][s]);

        if (!state.Qg || !state.Qg[0])
            fail(*log, 57, "Qg[", s, "] not initialized (may be, tracer module not linked? -> programmers error!)");
        const double total = state.QDd[0][s] + state.QIi[0][s] + state.QBb[0][s];
        // A subbasin flagged in glacierShares keeps what Qg already holds and adds this step's
        // total to it; any other subbasin has Qg replaced.
        const bool glacier = s < outputs.glacierShares.size() && outputs.glacierShares[s].flag != 0;
        state.Qg[0][s] = glacier ? state.Qg[0][s] + total : total;
        if (outputs.qgStatistic) set_record(outputs.qgStatistic->zones[s], state.Qg[0][s]);
    }
    // The snow model's runoff of the next step follows the glacier the
    // yearly update of this one left (a dynamic glacier binds the mass balance too).
    if (inputs.glacierizedCells && inputs.glacierMassBalance) CountGlacierShares();
}

// Mixes tracer e's subbasin concentration from direct flow, interflow and base flow, each weighted
// by its water flow. It relies on DrawRunoffConcentration having set this step's flows and storage
// concentrations. For example, QDd 2 at 10, QIi 1 at 4 and QBb 1 at 0 give (20 + 4 + 0) / 4 = 6.
// The tracer's record is then rewritten to hold that mixture.
void unsatzonmodellklasse::DrawTracerRunoff(int e) {
    if (processNumber != 0 || e < 1 || e > tracerCount || !tracerStates) return;
    std::vector<ZoneRecord>& records = tracerStates[e].zones;
    for (int k = 1; k <= zoneCount && static_cast<size_t>(k) < records.size(); ++k) {
        const size_t s = static_cast<size_t>(k);
        ZoneRecord& P = records[s];
        // A subbasin whose tracer record has no area gets base-flow concentration 0.
        const double Cb = P.areaSum > 0.0 ? P.valueSum / P.areaSum : 0.0;
        state.QBb[e][s] = Cb;
        const double F = state.QBb[0][s] + state.QIi[0][s] + state.QDd[0][s];
        state.Qg[e][s] =
            F > 0.0 ? (state.QIi[0][s] * state.QIi[e][s] + state.QBb[0][s] * Cb + state.QDd[0][s] * state.QDd[e][s]) / F
                    : 0.0;
        P.weightSum = 1.0;
        P.valueSum = state.Qg[e][s];
        P.areaSum = 1.0;
    }
}

namespace {

// Stops the run with code 57 when the array or its water row is missing; otherwise returns the
// array unchanged.
double** checked_rows(DiagnosticsLog& log, double** rows, const char* name) {
    if (!rows) fail(log, 57, name, " not initialized (may be, tracer module not linked? -> programmers error!)");
    if (!rows[0])
        fail(log, 57, name, "[0] not initialized (may be, tracer module not linked? -> programmers error!)");
    return rows;
}

}  // namespace

// Each getter gives nullptr when flowControl is 0, which includes a routing-only run, because the
// constructor sets it to 0 there.
double** unsatzonmodellklasse::GetQg() { return flowControl != 0 ? checked_rows(*log, state.Qg, "Qg") : nullptr; }
double** unsatzonmodellklasse::GetQBb() { return flowControl != 0 ? checked_rows(*log, state.QBb, "QBb") : nullptr; }
double** unsatzonmodellklasse::GetQD() { return flowControl != 0 ? checked_rows(*log, state.QD, "QD") : nullptr; }
double** unsatzonmodellklasse::GetQI() { return flowControl != 0 ? checked_rows(*log, state.QI, "QI") : nullptr; }
