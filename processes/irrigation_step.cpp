// One irrigation step: the amount of every cell, the share of reservoirs and
// rivers in the surface-water demand (with the amounts cut where they fall
// short), then the water added to the precipitation.
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"

#include "framework/grid_table.h"
#include "framework/tracer_types.h"
#include "processes/irrigationclass.h"
#include "tables/irrigation_table.h"

namespace {

constexpr double kDay = 1440.0;  // minutes
constexpr double kCovered = 1e-8;  // mm: a smaller rest of demand counts as covered

// The refill from SB_1 to SBHIGH over the root depth, mm per step. A soil
// already wetter than SBHIGH (or without thresholds) asks for nothing:
// irrigation never takes water away.
double refill(const IrrigationCellState& s, double dt) {
    return std::max(0.0, (s.upperMoisture - s.soilMoisture) * s.rootDepth * 1000.0 * dt / kDay);
}

double cell_weight(double** relCellArea, long r, long c, double nodata) {
    if (!relCellArea) return 1.0;
    const double w = relCellArea[r][c];
    return w > nodata ? w : 1.0;
}

}  // namespace

double irrigation_amount(const IrrigationType& entry, const IrrigationCellState& cell, double dt, long month,
                         long day) {
    switch (entry.method) {
        case 1:
        case 2:
            for (int i = 1; i <= entry.tabcnt && static_cast<std::size_t>(i) < entry.amount.size(); ++i)
                if (entry.month[static_cast<std::size_t>(i)] == month && entry.day[static_cast<std::size_t>(i)] == day)
                    return entry.amount[static_cast<std::size_t>(i)] * dt / kDay;
            return 0.0;
        case 3:
        case 4: {
            const bool start = entry.method == 4 ? entry.min_ETR_ETP > cell.etRatio
                                                 : cell.soilMoisture < cell.lowerMoisture;
            // A running irrigation (what the soil left non-zero) goes on.
            if (start) return cell.amount == 0.0 ? refill(cell, dt) : cell.amount;
            if (dt >= kDay) return 0.0;
            return cell.soilMoisture < cell.upperMoisture ? cell.amount : 0.0;
        }
        default:
            return cell.amount;
    }
}

// The statistic, when it writes, counts the step toward its row; its sums are
// the records', so one reset serves both.
void irrigationclass::ResetDemand(bool wholeStatistic) {
    ZoneStatistic& s = *surfaceWaterStatistic;
    if (wholeStatistic && s.statistic->isOn()) s.Reset();
    for (std::size_t k = wholeStatistic ? 0 : 1; k < s.zones.size(); ++k)
        s.zones[k].weightSum = s.zones[k].valueSum = s.zones[k].areaSum = 0.0;
}

void irrigationclass::RunStep(StepDate date) {
    if (Idle()) return;
    ReportProgress(date);
    for (int t = 1; t <= tracerCount; ++t) tracerStates[t].statistic->ResetSums();
    groundwaterStatistic->Reset();
    ResetDemand(true);
    if (!supplyChecked) WarnUnsuppliedSubbasins();
    AmountPass(date.month, date.day);
    if (zoneCount > 0) SurfaceWaterPass();
    PrecipitationPass();
    WriteOutputs(date);
}

// Only the rivers of routed subbasins (a description's outlet or one of its
// tributaries) and the reservoirs at an outlet give surface water: cells of
// any other subbasin would ask every step and never receive. Said once, on
// the first step, when the codes are known.
void irrigationclass::WarnUnsuppliedSubbasins() {
    supplyChecked = true;
    if (zoneCount <= 0 || !routingTargets || !irrigationTable) return;
    const int entries = irrigationTable->count();
    const std::vector<int>& described = routingTargets->description;
    const std::vector<int>& downstream = routingTargets->downstream;
    auto supplied = [&](int k) {
        const std::size_t i = static_cast<std::size_t>(k);
        return (i < described.size() && described[i] > 0) || (i < downstream.size() && downstream[i] > 0);
    };
    std::vector<std::set<int>> codes(static_cast<std::size_t>(zoneCount) + 1);
    std::vector<long> cells(static_cast<std::size_t>(zoneCount) + 1, 0);
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(zoneGrid[r][c] > domain.nodata)) continue;
            const int k = SubbasinOf(zoneGrid[r][c]);
            const double code = irrigationCodeGrid[r][c];
            const int e = code >= 1.0 && code < entries + 1.0 ? static_cast<int>(code) : 0;
            if (k <= 0 || e <= 0 || (*irrigationTable)[e].method <= 0 || (*irrigationTable)[e].origin != 2 ||
                supplied(k))
                continue;
            codes[static_cast<std::size_t>(k)].insert(e);
            ++cells[static_cast<std::size_t>(k)];
        }
    for (int k = 1; k <= zoneCount; ++k) {
        const std::set<int>& list = codes[static_cast<std::size_t>(k)];
        if (list.empty()) continue;
        std::string named;
        for (int e : list) named += (named.empty() ? "" : ", ") + std::to_string(e);
        log_entry(*log, "WARNING: [", moduleName, "]: subbasin ", static_cast<long>(zones[k].code),
                  " is neither the outlet nor a tributary of a routing description, so no river or reservoir ",
                  "supplies it: its ", cells[static_cast<std::size_t>(k)], " cells with the surface-water ",
                  "irrigation code(s) ", named, " get no irrigation water");
    }
}

void irrigationclass::AmountPass(long month, long day) {
    const double nodata = domain.nodata;
    const int entries = irrigationTable ? irrigationTable->count() : 0;
    ZoneStatistic& groundwater = *groundwaterStatistic;
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            double& amount = irrigationAmountGrid[r][c];
            if (!(zoneGrid[r][c] > nodata)) {
                amount = nodata;
                continue;
            }
            const int k = SubbasinOf(zoneGrid[r][c]);
            const double code = irrigationCodeGrid[r][c];
            const int e = code >= 1.0 && code < entries + 1.0 ? static_cast<int>(code) : 0;
            if (e <= 0 || (*irrigationTable)[e].method <= 0) {
                amount = 0.0;
                groundwater.Add(r, c, k, 0.0, 1.0);
                AddDemand(r, c, k, 0.0);
                continue;
            }
            const IrrigationType& entry = (*irrigationTable)[e];
            IrrigationCellState s;
            s.amount = amount;
            if (entry.method == 3 || entry.method == 4) {
                s.soilMoisture = soilMoistureGrid[r][c];
                s.lowerMoisture = lowerMoistureGrid[r][c];
                s.upperMoisture = upperMoistureGrid[r][c];
                s.rootDepth = rootDepthGrid[r][c];
                s.etRatio = etRatioGrid[r][c];
            }
            amount = irrigation_amount(entry, s, timeStep, month, day);
            if (entry.origin == 1) {
                // A nodata cap (a cell the soil model leaves out) gives nothing, not a negative amount.
                amount = std::min(amount, std::max(0.0, maxPumpingGrid[r][c]));
                groundwater.Add(r, c, k, amount, 1.0);
                AddDemand(r, c, k, 0.0);
            } else if (entry.origin == 2) {
                groundwater.Add(r, c, k, 0.0, 1.0);
                AddDemand(r, c, k, amount);
            }
        }
}

// Lowers the river record of a subbasin by a flow in m3/s; its routed water
// follows the flow, and neither goes below 0.
void irrigationclass::LowerRiverFlow(int subbasin, double cubicMetres) {
    if (!riverExchange) return;
    RiverExchange& x = riverExchange[subbasin];
    int channel = 0, description = 0;
    unpack_channel_link(x.channelLink, channel, description);
    if (channel == 0 && description == 0) return;  // no description routes this river
    x.flowm3s -= cubicMetres;
    x.flow_mm[0] = x.channelArea > 0.0 ? x.flowm3s / x.channelArea * 0.06 * timeStep : 0.0;
    if (x.flow_mm[0] < 0.0) x.flow_mm[0] = x.flowm3s = 0.0;
}

void irrigationclass::SurfaceWaterPass() {
    const int n = zoneCount;
    const std::vector<IrrigationDemand>& records = surfaceWaterStatistic->zones;
    double* available = maxirrig[0];
    double* fromReservoirs = maxirrigFromReservoirs[0];
    const double totalArea = records[0].relativeArea;
    for (int k = 1; k <= n; ++k) {
        const IrrigationDemand& d = records[static_cast<std::size_t>(k)];
        // No cell counted (the statistic may be off): no demand, never 0/0.
        demand[static_cast<std::size_t>(k)] = d.areaSum > 0.0 ? d.valueSum / d.areaSum : 0.0;
        const double R = fromReservoirs[k];
        reservoirShare[static_cast<std::size_t>(k)] = R > 0.0 ? std::min(demand[static_cast<std::size_t>(k)], R) : 0.0;
    }

    // Upstream first: what a river gives is missing in every river below it.
    const std::vector<int>& order = routingTargets->order;
    const std::vector<int>& downstream = routingTargets->downstream;
    for (std::size_t p = 1; p < order.size() && p <= static_cast<std::size_t>(n); ++p) {
        const int u = order[p];
        if (u <= 0 || u > n) continue;
        const std::size_t iu = static_cast<std::size_t>(u);
        const double F = std::max(0.0, std::min(available[u], demand[iu] - reservoirShare[iu]));
        const double area = records[iu].relativeArea;
        const double flow = F * totalArea * area / (0.06 * timeStep);
        LowerRiverFlow(u, flow);
        // Bounded by n: a loop in the links cannot hold the step.
        int d = static_cast<std::size_t>(u) < downstream.size() ? downstream[iu] : 0;
        for (int steps = 0; d > 0 && d <= n && steps < n; ++steps) {
            const std::size_t id = static_cast<std::size_t>(d);
            // A subbasin without area has no depth to lower; its river still carries less.
            if (records[id].relativeArea > 0.0)
                available[d] = std::max(0.0, available[d] - F * area / records[id].relativeArea);
            LowerRiverFlow(d, flow);
            d = id < downstream.size() ? downstream[id] : 0;
        }
    }

    shortage = false;
    for (int l = 1; l <= n; ++l) {
        const std::size_t il = static_cast<std::size_t>(l);
        const double rest = demand[il] - reservoirShare[il];
        riverShare[il] = std::max(0.0, std::min(available[l], rest));
        double f = 1.0;
        if (records[il].valueSum > 0.0 && rest > kCovered) {
            f = available[l] / rest;
            if (f < 1.0) shortage = true;
            if (f >= 1.0) f = 1.0;
        }
        available[l] = f;
        if (demand[il] > fromReservoirs[l]) shortage = true;
    }
    if (shortage) ShortagePass();
    for (int k = 1; k <= n; ++k) fromReservoirs[k] = reservoirShare[static_cast<std::size_t>(k)];
}

// Surface-water cells get what reservoirs and river can give, the demand
// records are summed anew from the cut amounts: a subbasin's cells receive
// its reservoirs' share and its river's, no more (routing charges the river
// the rest of the new demand), and a subbasin covered in full keeps its amounts.
void irrigationclass::ShortagePass() {
    const int entries = irrigationTable ? irrigationTable->count() : 0;
    const double* fraction = maxirrig[0];
    for (int k = 1; k <= zoneCount; ++k) {
        const std::size_t ik = static_cast<std::size_t>(k);
        const double D = demand[ik];
        const double G = reservoirShare[ik];
        const double F = riverShare[ik];
        cut[ik] = fraction[k] >= 1.0 || !(D > 0.0) ? 1.0 : std::min(1.0, (G + F) / D);
    }
    ResetDemand(false);
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(zoneGrid[r][c] > 0.0)) continue;
            const int k = SubbasinOf(zoneGrid[r][c]);
            const double code = irrigationCodeGrid[r][c];
            const int e = code >= 1.0 && code < entries + 1.0 ? static_cast<int>(code) : 0;
            if (e <= 0 || (*irrigationTable)[e].origin != 2 || k <= 0) {
                AddDemand(r, c, k, 0.0);
                continue;
            }
            double& amount = irrigationAmountGrid[r][c];
            amount *= cut[static_cast<std::size_t>(k)];
            AddDemand(r, c, k, amount);
        }
}

void irrigationclass::PrecipitationPass() {
    const int entries = irrigationTable ? irrigationTable->count() : 0;
    const double nodata = domain.nodata;
    if (tracerCount <= 0) {
        for (long r = 1; r <= domain.nrows; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                const double code = irrigationCodeGrid[r][c];
                if (zoneGrid[r][c] > 0.0 && code >= 0.0 && code < entries + 1.0)
                    precipitationGrid[r][c] += irrigationAmountGrid[r][c];
            }
        return;
    }
    for (long r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(zoneGrid[r][c] > 0.0)) continue;
            const double code = irrigationCodeGrid[r][c];
            if (!(code >= 0.0 && code < entries + 1.0)) continue;
            const int e = static_cast<int>(code);
            const int k = SubbasinOf(zoneGrid[r][c]);
            const double I = irrigationAmountGrid[r][c];
            const double P = precipitationGrid[r][c];
            const int origin = irrigationTable ? (*irrigationTable)[e].origin : 0;
            for (int t = 1; t <= tracerCount; ++t) {
                double& out = tracerStates[t].flux[r][c];
                const double input = tracerInputGrids[static_cast<std::size_t>(t)][r][c];
                if (I > 0.0) {
                    if (origin == 1)
                        out = WeightedMean(input, soilTracerStorageGrids[static_cast<std::size_t>(t)][r][c], P, I);
                    else if (origin == 2)
                        out = WeightedMean(input, maxirrig[t][k], P, I);
                } else {
                    out = P > 0.0 ? input : 0.0;
                }
                ZoneRecord& z = tracerStates[t].zones[static_cast<std::size_t>(k)];
                const double w = cell_weight(relCellArea, r, c, nodata);
                z.weightSum += P + I;
                z.valueSum += out * w * (P + I);
                z.areaSum += w * (P + I);
            }
            precipitationGrid[r][c] = P + I;
        }
}

void irrigationclass::WriteOutputs(const StepDate& date) {
    WriteGridOutput(irrigationAmountIndex, 1, 0);
    groundwaterStatistic->statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
    // A statistic of several steps a row folds the earlier steps into the
    // records; routing reads the step's own demand from them.
    std::vector<IrrigationDemand>& records = surfaceWaterStatistic->zones;
    stepDemand.assign(records.begin(), records.end());
    surfaceWaterStatistic->statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
    std::copy(stepDemand.begin(), stepDemand.end(), records.begin());
    for (int t = 1; t <= tracerCount; ++t) {
        tracerStates[t].statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
        WriteGridOutput(tracerStates[t].fluxIndex, 1, 0);
    }
}
