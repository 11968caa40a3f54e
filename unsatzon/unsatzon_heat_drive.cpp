// Heat transfer in the step drive: the first temperature profile, the tables
// of a date, the glaciated cells before the columns run, and the thaw-depth
// statistic, single-point rows and outputs after them.
#include <algorithm>
#include <cmath>

#include "gridio/zonalstatistic.h"
#include "tables/parameter_tables.h"
#include "unsatzon/unsatzonmodellklasse.h"

// Builds two tables for each soil type and layer, both indexed from 1 with slot 0 left empty. The
// first holds the log of the dry thermal conductivity. The second holds a threshold temperature: T
// steps down by 0.1 from 0 and is passed as the head of every layer, and each layer takes the
// first T at which its saturation falls to config.dTModSEForStat.
void unsatzonmodellklasse::MakeHeatTables() {
    // The set-up makes Ks and Kw before the section's dry-soil values replace
    // the table's missing ones: again, with the values in force.
    PrepareThermalFactors();
    const int types = soilTable->count();
    heatThreshold_.assign(static_cast<std::size_t>(types) + 1, {});
    heatLogSolid_.assign(static_cast<std::size_t>(types) + 1, {});
    for (int e = 1; e <= types; ++e) {
        const SoilType& t = (*soilTable)[e];
        const int L = t.LayerCount;
        const std::size_t size = static_cast<std::size_t>(L) + 1;
        std::vector<double>& thr = heatThreshold_[static_cast<std::size_t>(e)];
        std::vector<double>& logSolid = heatLogSolid_[static_cast<std::size_t>(e)];
        thr.assign(size, 0.0);
        logSolid.assign(size, 0.0);
        // Layers past the end of DryThermalConduct keep a log of 0.
        for (std::size_t k = 1; k < size && k < t.DryThermalConduct.size(); ++k)
            logSolid[k] = std::log(t.DryThermalConduct[k]);
        // Tenth-degree steps down from 0 until SE of the saturated layer reaches the threshold.
        std::vector<double> head(size, 0.0), sat(size, 1.0), cap(size, 0.0), theta(size, 0.0), lo(size, 0.0),
            hi(size, 0.0);
        std::vector<char> found(size, 0);
        for (std::size_t k = 1; k < size; ++k) {
            theta[k] = hi[k] = t.theta_sat[k];
            lo[k] = t.theta_res[k];
        }
        int left = L;
        // The lowest head is at most -0.1, so the walk ends once T reaches it. E.g. a lowest head
        // of -0.35 makes j = 4 (T = -0.4) the last step, and any layer still open takes -0.4. With
        // no layers, left is 0 and no step runs.
        const double lowest = std::min(t.HeadTableLowestHead, -0.1);
        for (int j = 0; left > 0; ++j) {
            const double T = -0.1 * j;
            const bool last = T <= lowest;
            std::fill(head.begin(), head.end(), T);
            t.SaturationAndCapacityFromHead(0, sat.data(), cap.data(), head.data(), theta.data(), lo.data(),
                                            hi.data());
            for (std::size_t k = 1; k < size; ++k)
                if (!found[k] && (sat[k] <= config.dTModSEForStat || last)) {
                    thr[k] = T;
                    found[k] = 1;
                    --left;
                }
        }
    }
    // Both step hooks test this flag, so the tables are built once per run.
    heatTablesMade_ = true;
}

// Weights each layer's middle by its depth between the lower-boundary temperature at the base and
// the air temperature at the surface. E.g. in a 2 m column whose layer 1 spans 0 to 0.5 m, the
// middle at 0.25 m gives w = 0.125, so T = 0.125 Tb + 0.875 air.
void unsatzonmodellklasse::InitSoilTemperatureProfile() {
    const int n = config.maxLayerCount;
    const double nodata = domain.nodata;
    // Each cell writes only its own stack, so rows can run on separate threads.
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
#pragma omp parallel for schedule(runtime) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            double* T = outputs.soilTemperature[r][c];
            if (!ValidCell(r, c)) {
                for (int k = 1; k <= n; ++k) T[k] = nodata;
                continue;
            }
            const double Tb = outputs.lowerBoundaryTemperature[r][c];
            const double air = inputs.airTemperature[r][c];
            const double* z = outputs.geodeticHeads[r][c];
            T[0] = Tb;
            // A column of depth 0 takes w = 0, which puts the air temperature in every layer.
            const double depth = z[0] - z[n];
            for (int k = 1; k <= n; ++k) {
                const double w = depth != 0 ? (z[0] - 0.5 * (z[k - 1] + z[k])) / depth : 0.0;
                T[k] = w * Tb + (1.0 - w) * air;
            }
        }
}

void unsatzonmodellklasse::HeatBeginStep() {
    if (config.heatTransferMethod <= 0) return;
    if (!heatTablesMade_) MakeHeatTables();
    if (config.initTemperatureProfile) {
        InitSoilTemperatureProfile();
        // Clearing the flag keeps later steps from resetting the temperatures the columns have
        // computed.
        config.initTemperatureProfile = false;
    }
}

void unsatzonmodellklasse::HeatBeforeSubStep(const StepDate& date) {
    if (config.heatTransferMethod <= 0) return;
    if (!heatTablesMade_) MakeHeatTables();
    const int uses = landuseTable ? landuseTable->count() : 0;
    // The value -1e300 fills slot 0 and, without a land-use table, the only slot.
    nFactorAtDate_.assign(static_cast<std::size_t>(uses) + 1, -1e300);
    nFactorFreezing_.assign(static_cast<std::size_t>(uses) + 1, -1e300);
    nFactorThawing_.assign(static_cast<std::size_t>(uses) + 1, -1e300);
    for (int e = 1; e <= uses; ++e) {
        const LanduseType& t = (*landuseTable)[e];
        const std::size_t s = static_cast<std::size_t>(e);
        nFactorAtDate_[s] = t.NFactorAtDate(*log, static_cast<int>(date.day), static_cast<int>(date.month),
                                            static_cast<int>(date.year));
        nFactorFreezing_[s] = t.GetNfFreezing();
        nFactorThawing_[s] = t.GetNfThawing();
    }

    // Glaciated cells take the profile of their nearest computed neighbour as
    // it stands before any column of this sub-step runs: they are set here,
    // and the neighbours they read are no glaciated cells.
    if (!inputs.glacierGrid) return;
    const double nodata = domain.nodata;
    const int n = config.maxLayerCount;
    const long first = domain.firstRow, last = domain.lastRow;
    auto computed = [&](long r, long c) {
        return ValidCell(r, c) && !(config.hruMode && inputs.hruMaster && inputs.hruMaster[r][c] == nodata);
    };
    // A ring this wide can reach every row and column of the domain from any cell.
    const long reach = std::max<long>(last - first, domain.ncols);
    const long cells = (last - first + 1) * domain.ncols;
#pragma omp parallel for schedule(dynamic, 1) if (worth_threads(cells))
    for (long r = first; r <= last; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Only computed cells with a glacier fraction of 1 or more take a neighbour's profile.
            if (!computed(r, c) || GlacierFraction(r, c) < 1.0) continue;
            long nr = 0, nc = 0;
            // Nearest ring first, within a ring row by row.
            for (long d = 1; d <= reach && nr == 0; ++d)
                for (long i = std::max(first, r - d); i <= std::min(last, r + d) && nr == 0; ++i) {
                    const bool edge = i == r - d || i == r + d;
                    // On the top and bottom rows of the ring, every column from c-d to c+d is
                    // tried; on the rows between, only c-d and c+d are. For d = 2 the edge rows
                    // try five columns and the inner rows two.
                    const long step = edge ? 1 : 2 * d;
                    for (long j = c - d; j <= c + d; j += step) {
                        if (j < validColumns[i].first || j > validColumns[i].last) continue;
                        if (!computed(i, j) || GlacierFraction(i, j) >= 1.0) continue;
                        nr = i;
                        nc = j;
                        break;
                    }
                }
            // Row 0 marks that no neighbour was found, and the cell keeps its profile.
            if (nr == 0) continue;
            // Adds 0.7 per 100 m of height between the two cells' layer-1 heads. E.g. a neighbour
            // at 2100 against a cell at 1900 adds 1.4.
            const double shift = (outputs.geodeticHeads[nr][nc][1] - outputs.geodeticHeads[r][c][1]) * 0.7 / 100.0;
            const double* from = outputs.soilTemperature[nr][nc];
            double* to = outputs.soilTemperature[r][c];
            // Node 0, the lower boundary, is copied along with the layers.
            for (int k = 0; k <= n; ++k) to[k] = from[k] + shift;
        }
}

void unsatzonmodellklasse::HeatAfterSubStep() {
    if (config.heatTransferMethod <= 0) return;
    const double nodata = domain.nodata;
    if (config.heatModellingMethod <= 0) return;  // no temperatures: no thaw depth, no temperature rows
    if (outputs.thawDepthStatistic && outputs.thawDepthStatistic->statistic &&
        outputs.thawDepthStatistic->statistic->isOn()) {
        // Row order on one thread: the sums do not depend on the thread count.
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                // Fully glaciated cells stay out of the thaw-depth sums.
                if (!ValidCell(r, c) || GlacierFraction(r, c) >= 1.0) continue;
                const int zone = inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])];
                // The relative cell area weights the depth when that grid exists and holds a value
                // above nodata; otherwise each cell weighs 1.
                const double w = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
                ZoneRecord& rec = outputs.thawDepthStatistic->zones[static_cast<std::size_t>(zone)];
                // weightSum counts cells, areaSum adds their weights and valueSum adds the
                // area-weighted depths.
                rec.weightSum += 1.0;
                rec.areaSum += w;
                rec.valueSum += outputs.thawDepth[r][c] * w;
            }
    }
    if (state.controlPointOwned && config.heatTransferMethod > 0 && state.temperatureBuffer.values > 0) {
        SinglePointBuffer& b = state.temperatureBuffer;
        if (b.count < b.capacity) {
            // Rows are numbered from 1: the count is raised before the date and the row are
            // stored.
            ++b.count;
            b.dates[static_cast<std::size_t>(b.count)] = currentDate;
            double* v = b.Row(b.count);
            // Entry 0 is 0, and entries 1..maxLayerCount hold the control point's layer
            // temperatures.
            v[0] = 0.0;
            for (int k = 1; k <= config.maxLayerCount; ++k)
                v[k] = outputs.soilTemperature[config.controlRow][config.controlColumn][k];
        }
        if (b.count >= b.capacity) WriteSinglePointBuffer(b, 1, 0);
    }
}

// A grid index of 0 from FindGrid skips that write.
void unsatzonmodellklasse::HeatWriteOutputs() {
    if (config.heatTransferMethod <= 0) return;
    // The temperatures are the state every method carries on and the next
    // run reads: method 0 writes them too, and only them.
    if (const int i = FindGrid("Soil_Temperature_Stack", false)) WriteStackOutput(i);
    if (config.heatModellingMethod <= 0) return;
    if (const int i = FindGrid("Soil_SE_Stack", false)) WriteStackOutput(i);
    if (const int i = FindGrid("ThawDepthTMod", false)) WriteGridOutput(i, 1, 0);
}
