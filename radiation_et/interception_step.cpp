// The interception step: the vegetated part of every cell in parallel rows
// (canopy snow, then the storage balance of the layers), then one serial
// pass in row order for the glacier blend and every statistic, so that the
// sums are the same for any number of threads.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_types.h"
#include "radiation_et/canopy_snow.h"
#include "radiation_et/interception_internal.h"
#include "radiation_et/layer_shares.h"

using interception::weighted_mean;

namespace {
// Glacier shares from here on count as wholly glacierized.
constexpr double kWholeGlacier = 0.99999;
}  // namespace

// A cell takes part when its zone is not nodata and, where a region grid exists, belongs to this
// process; StatisticsAndGlacierPass repeats this test inline.
bool interzeptionsmodellklasse::ValidCell(long r, long c) const {
    if (zoneGrid[r][c] == domain.nodata) return false;
    return !mpiRegions || mpiRegions[r][c] == processNumber;
}

// Clamps the glacier fraction into 0..1: no grid, zero, negative or NaN give 0, and 1.3 gives 1.0.
double interzeptionsmodellklasse::GlacierShare(long r, long c) const {
    if (!glacierFraction) return 0.0;
    const double g = glacierFraction[r][c];
    if (!(g > 0.0)) return 0.0;
    return g > 1.0 ? 1.0 : g;
}

// Pushes one air-temperature grid per hour: a step with the same hour, day, month and year as the
// last pushes nothing, and the first step always pushes because lastStepDate starts at -1.
// CanopyCell reads the cell mean of this stack, so RunStep calls this before the parallel loop.
void interzeptionsmodellklasse::PushTemperatureSnapshot(const StepDate& d) {
    const bool newHour = d.hour != lastStepDate.hour || d.day != lastStepDate.day ||
                         d.month != lastStepDate.month || d.year != lastStepDate.year;
    if (!newHour) return;
    double** snapshot = temperatureStack->NewGrid();
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    for_each_row(domain.firstRow, domain.lastRow, cells, [&](long r) {
        for (long c = 1; c <= domain.ncols; ++c)
            snapshot[r][c] = !mpiRegions || mpiRegions[r][c] == processNumber ? airTemperature[r][c] : nodata;
    });
    temperatureStack->Push(snapshot);
}

bool interzeptionsmodellklasse::Capacity(long r, long c, int k, double& capacity, FirstError& errors) const {
    const double lai = laiGrid[k][r][c];
    double cap = -1.0;
    if (!intercepCap.empty()) {
        const double entry = landuseGrid[k][r][c];
        // Entries must lie in 1..size-1; NaN fails, and 3.7 passes and is truncated to entry 3.
        if (!(entry >= 1.0 && entry < static_cast<double>(intercepCap.size()))) {
            errors.record((r - 1) * domain.ncols + c, interception::kIndexOutsideTable,
                          "the cell in row " + std::to_string(r) + ", column " + std::to_string(c) + " of landuse" +
                              std::to_string(k) + " holds the land-use entry " + std::to_string(entry) +
                              ", which the land-use table of " + moduleName + " does not have");
            return false;
        }
        cap = intercepCap[static_cast<size_t>(entry)];
    }
    capacity = cap >= 0.0 ? cap * lai : lai * maxWaterLayerThickness;
    return true;
}

// The covered part of the input joins the storage carried from the last step, the rest falls
// through, anything above capacity joins the throughfall, then evaporation takes up to the limit.
// Example: cover 0.6, input 10, storage 2, capacity 5 gives throughfall 4, storage 8, excess 3,
// throughfall 7, storage 5; a limit of 1.5 leaves 3.5.
void interzeptionsmodellklasse::SingleLayerBalance(long r, long c, double u, double capacity) {
    const double cover = coverageGrid[1][r][c];
    double storage = interceptionStorage[1][r][c];
    double through = (1.0 - cover) * u;
    double& pt = potTranspirationGrid[1][r][c];

    for (int t = 1; t <= tracerCount; ++t) {
        const TracerDefinition& def = tracerDefinitions[t];
        TracerState& s = tracerStates[t];
        double& q = s.storage[r][c];
        double& f = s.flux[r][c];
        const double conc = tracerInput[t][r][c];
        if (def.radioactive) q *= s.decayFactor;
        if (def.evaporating) {
            f = conc;
            // The stored concentration becomes the mix of stored and incoming concentration,
            // weighted by the stored and the newly intercepted water.
            q = weighted_mean(q, conc, storage, cover * u);
        } else {
            f = conc * through;
            // For non-evaporating tracers the flux holds the mass in the direct throughfall until
            // it is turned into a concentration below.
            q += u * cover * conc;
        }
    }
    storage += cover * u;
    if (storage > capacity) {
        const double excess = storage - capacity;
        for (int t = 1; t <= tracerCount; ++t) {
            const TracerDefinition& def = tracerDefinitions[t];
            double& q = tracerStates[t].storage[r][c];
            double& f = tracerStates[t].flux[r][c];
            if (def.evaporating) {
                // Uses the throughfall before the excess is added, so the concentration mixes the
                // overflowing stored water with the direct throughfall.
                f = weighted_mean(q, f, excess, through);
            } else {
                // The mass leaving is its share excess/storage of the stored mass, capped at
                // excess times maxConc: storage 8, excess 3, mass 16 gives 6, capped to 4.5 with
                // maxConc 1.5.
                const double leaving = storage > 0.0 ? std::min(excess * def.maxConc, excess / storage * q) : 0.0;
                q -= leaving;
                f += leaving;
            }
        }
        through += excess;
        storage = capacity;
    }
    for (int t = 1; t <= tracerCount; ++t)
        if (!tracerDefinitions[t].evaporating) {
            double& f = tracerStates[t].flux[r][c];
            // Turns the mass flux into a concentration of the whole throughfall; no throughfall
            // gives 0.
            f = through > 0.0 ? f / through : 0.0;
        }

    double evaporation;
    // Odd methods draw on the potential transpiration, even methods on the potential interception
    // evaporation.
    const double limit = odd ? pt : potInterceptionEvapGrid[1][r][c];
    if (limit < storage) {
        evaporation = limit;
        storage -= limit;
    } else {
        evaporation = storage;
        storage = 0.0;
    }
    // In odd methods evaporation is at most pt; even methods take from pt at most pt itself,
    // because their limit comes from another grid.
    pt = odd ? pt - evaporation : pt - std::min(pt, evaporation);

    interceptionEvaporation[1][r][c] = interceptionEvaporation[0][r][c] = evaporation;
    interceptionStorage[1][r][c] = interceptionStorage[0][r][c] = storage;
    throughfall[1][r][c] = throughfall[0][r][c] = through;
    potTranspirationGrid[0][r][c] = pt;
}

// Several layers, either stacked, each receiving the throughfall of the one above with the bottom
// layer's throughfall as the cell's, or side by side, each receiving the whole input and counting
// with its share. Evaporation is already on a cell basis and is summed unweighted. A capacity
// error returns before the cell totals of index 0 are written.
void interzeptionsmodellklasse::LayeredBalance(long r, long c, double u, FirstError& errors) {
    const double nodata = domain.nodata;
    const bool sideBySide = arcVegActive > 0;
    double evaporationSum = 0.0, storageSum = 0.0, throughTotal = 0.0;
    double& pt0 = potTranspirationGrid[0][r][c];
    // Side-by-side layers share the whole cell, so that the cell's water is kept.
    const std::vector<double**> none;
    // Stacked layers never call the shares, since weight then returns 1, so an empty list with
    // zero layers suffices.
    const layershares::Shares shares(sideBySide ? arcVegFractions : none, sideBySide ? layerCount : 0, r, c);
    auto weight = [&](int k) { return sideBySide ? shares(k) : 1.0; };
    for (int k = 1; k <= layerCount; ++k) {
        double& e = interceptionEvaporation[k][r][c];
        double& s = interceptionStorage[k][r][c];
        double& t = throughfall[k][r][c];
        // Layers run top to bottom so throughfall[k-1] already holds this step's value.
        const double x = k == 1 || sideBySide ? u : throughfall[k - 1][r][c];
        if (landuseGrid[k][r][c] <= nodata) {
            // A layer without land use holds nothing: the water passes it unchanged.
            e = s = 0.0;
            t = x;
            if (sideBySide)
                throughTotal += weight(k) * t;
            else
                throughTotal = t;
            continue;
        }
        double capacity = 0.0;
        if (!Capacity(r, c, k, capacity, errors)) return;
        const double cover = coverageGrid[k][r][c];
        t = (1.0 - cover) * x;
        s += cover * x;
        // Example: cover 0.5, input 6, stored 1 gives throughfall 3 and storage 4; capacity 2.5
        // raises throughfall to 4.5.
        if (s > capacity) {
            t += s - capacity;
            s = capacity;
        }
        const double w = weight(k);
        // Storage is per unit of the layer's own area and available is on a cell basis: share 0.25
        // and storage 4 give 1; a limit of 0.6 evaporates 0.6 and leaves 4 - 0.6/0.25 = 1.6.
        const double available = w * s;
        double& pt = potTranspirationGrid[k][r][c];
        const double limit = odd ? pt : potInterceptionEvapGrid[k][r][c];
        // A layer of fraction 0 evaporates nothing and loses its storage.
        if (limit < available && w > 0.0) {
            e = limit;
            const double used = odd ? pt : std::min(pt, limit);
            // The cell total of potential transpiration drops by the same amount as the layer's;
            // odd methods use the whole layer value, as it is the limit.
            pt0 -= used;
            pt -= used;
            s -= e / w;
        } else {
            e = available;
            const double used = odd ? available : std::min(pt, available);
            pt -= used;
            pt0 -= used;
            s = 0.0;
        }
        evaporationSum += e;
        // Stacked layers keep only the last layer's throughfall and add storages unweighted.
        if (sideBySide) {
            throughTotal += w * t;
            storageSum += w * s;
        } else {
            throughTotal = t;
            storageSum += s;
        }
    }
    interceptionEvaporation[0][r][c] = evaporationSum;
    interceptionStorage[0][r][c] = storageSum;
    throughfall[0][r][c] = throughTotal;
}

// Below either threshold of summed LAI or largest roughness (or NaN) the canopy is bypassed:
// open-air climate copied, albedo 0.2, and the input returned unchanged. Otherwise the state takes
// the grids and last step's albedo, load and age, splits and intercepts snow, optionally solves
// the canopy temperature, and the rainfall left in it is returned.
double interzeptionsmodellklasse::CanopyCell(long r, long c, double u) {
    double laiSum = 0.0, z0 = 0.0;
    for (int k = 1; k <= layerCount; ++k) {
        laiSum += laiGrid[k][r][c];
        z0 = std::max(z0, roughnessGrid[k][r][c]);
    }
    auto out = [&](CanopyGrid g) -> double& { return canopyGrids[g][r][c]; };
    if (!(laiSum > minLAICanopySnow) || !(z0 > minZ0CanopySnow)) {
        out(kUnloadLiquid) = u;
        out(kTemperature) = airTemperature[r][c];
        out(kHumidity) = airHumidity[r][c];
        out(kRadiation) = globalRadiation[r][c];
        out(kWind) = windSpeed[r][c];
        out(kLongwave) = 0.0;
        out(kUnloadSolid) = 0.0;
        out(kAlbedo) = 0.2;
        out(kLoad) = out(kAge) = out(kSublimation) = 0.0;
        if (canopyEnergyBalanceActive) {
            out(kEnergyBalance) = 0.0;
            out(kCanopyTemperature) = out(kCanopyTemperatureOld) = airTemperature[r][c] + canopy::kZeroCelsius;
            out(kDummy) = 0.0;
        }
        return u;
    }

    CanopySnowState cell;
    // Temperature is shifted by kMeltingPoint and humidity scaled by 100 for the state; the
    // outputs at the end undo both.
    cell.airTemperature = airTemperature[r][c] + canopy::kMeltingPoint;
    cell.precipitation = u;
    cell.dailyMeanTemperature = temperatureStack->CellMean(r, c) + canopy::kMeltingPoint;
    // A third of the unshifted daily mean, clamped to -2..2: a mean of 9 gives 2, -3 gives -1.
    cell.temperatureOffset = std::clamp((cell.dailyMeanTemperature - canopy::kMeltingPoint) / 3.0, -2.0, 2.0);
    cell.relativeHumidity = 100.0 * airHumidity[r][c];
    cell.shortwave = globalRadiation[r][c];
    cell.windSpeed = windSpeed[r][c];
    cell.cloudiness = cloudiness[r][c];
    cell.timeStep = 60.0 * timeStep;
    cell.leafAreaIndex = laiSum * laiScalingFactor;
    const double previousAlbedo = out(kAlbedo);
    cell.snowAlbedo = previousAlbedo;
    cell.previousLoad = out(kLoad);
    cell.snowAge = out(kAge);

    // Overwrites snowfall and rainfall from the precipitation, which InterceptSnow then works on.
    split_rain_snow(cell.snowfall, cell.rainfall, airTemperature[r][c], T0R, transzone, cell.precipitation);
    cell.InterceptSnow();

    if (canopyEnergyBalanceActive) {
        cell.groundTemperature = surfaceTemperature[r][c];
        cell.shortwaveAbove = globalRadiation[r][c];
        cell.groundAlbedo = groundAlbedo[r][c];
        cell.canopySnowAlbedo = previousAlbedo;
        cell.canopyTemperature = cell.airTemperature + 0.5;
        const double old = out(kCanopyTemperatureOld);
        // A stored previous temperature of exactly 0 counts as none and starts 0.5 above the air.
        cell.previousCanopyTemperature = old == 0.0 ? cell.airTemperature + 0.5 : old;
        // Solved only over a snowy ground; otherwise the canopy takes the shifted air temperature
        // and the residual is 0.
        if (snowStorageTotal[r][c] > 0.0) {
            cell.SolveCanopyTemperature();
            out(kEnergyBalance) = cell.energyBalanceResidual;
            out(kCanopyTemperature) = out(kCanopyTemperatureOld) = cell.canopyTemperature;
        } else {
            out(kEnergyBalance) = 0.0;
            out(kCanopyTemperature) = out(kCanopyTemperatureOld) = cell.airTemperature;
        }
        out(kDummy) = cell.canopyAirTemperatureDifference;
    }

    out(kUnloadLiquid) = cell.rainfall;
    out(kUnloadSolid) = cell.snowfall;
    out(kTemperature) = cell.airTemperature - canopy::kMeltingPoint;
    out(kHumidity) = cell.relativeHumidity / 100.0;
    out(kRadiation) = cell.shortwave;
    out(kWind) = cell.windSpeed;
    out(kLongwave) = cell.longwave;
    out(kAlbedo) = cell.snowAlbedo;
    out(kLoad) = cell.canopyLoad;
    out(kAge) = cell.snowAge;
    out(kSublimation) = cell.sublimation;
    return cell.rainfall;
}

// Wholly glacierized cells are left to StatisticsAndGlacierPass; with one layer a capacity error
// skips the balance of the cell.
void interzeptionsmodellklasse::VegetatedCell(long r, long c, FirstError& errors) {
    if (!(GlacierShare(r, c) < kWholeGlacier)) return;
    double u = waterInput[r][c];
    if (canopySnowActive) u = CanopyCell(r, c, u);
    if (layerCount < 2) {
        double capacity = 0.0;
        if (Capacity(r, c, 1, capacity, errors)) SingleLayerBalance(r, c, u, capacity);
    } else {
        LayeredBalance(r, c, u, errors);
    }
}

// Only evaporation and throughfall become nodata, for the total and every layer; storages keep
// their values.
void interzeptionsmodellklasse::InvalidCell(long r, long c) {
    for (int k = 0; k <= layerCount; ++k) interceptionEvaporation[k][r][c] = throughfall[k][r][c] = domain.nodata;
}

// Runs serially in row order so each statistic receives values in the same order for any thread
// count. A partly glacierized cell feeds its vegetated values with weight 1 - g and a zero with
// weight g to layer statistics; a whole one feeds zero with weight 1. Statistics take layer 0
// throughfall before the glacier blend.
void interzeptionsmodellklasse::StatisticsAndGlacierPass() {
    const bool singleLayer = layerCount < 2;
    const double nodata = domain.nodata;
    // The statistics that take values, with their grids, looked up once.
    struct Feed {
        zonalstatistic* statistic;
        double** grid;
    };
    std::vector<Feed> vegetated, layers;
    for (int i = 0; i < kCanopyGridCount; ++i)
        if (canopyStatistics[i] && canopyStatistics[i]->statistic->isOn())
            vegetated.push_back({canopyStatistics[i]->statistic.get(), canopyGrids[i]});
    // Every layer 0..n needs all three statistics; only those switched on are fed.
    for (int k = 0; k <= layerCount; ++k) {
        const Feed feeds[] = {{evaporationStatistics[k]->statistic.get(), interceptionEvaporation[k]},
                              {storageStatistics[k]->statistic.get(), interceptionStorage[k]},
                              {throughfallStatistics[k]->statistic.get(), throughfall[k]}};
        for (const Feed& f : feeds)
            if (f.statistic->isOn()) layers.push_back(f);
    }
    std::vector<zonalstatistic*> tracerStatistics;
    // Tracer statistics exist only with one layer; slot t-1 holds tracer t.
    for (int t = 1; singleLayer && t <= tracerCount; ++t) tracerStatistics.push_back(tracerStates[t].statistic.get());

    double** through0 = throughfall[0];
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        const int row = static_cast<int>(r);
        const double* zoneRow = zoneGrid[r];
        const double* regionRow = mpiRegions ? mpiRegions[r] : nullptr;
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneRow[c] == nodata || (regionRow && regionRow[c] != processNumber)) continue;
            const int col = static_cast<int>(c);
            const int zone = zoneIndex[static_cast<int>(zoneRow[c])];
            const double g = GlacierShare(r, c);
            const bool whole = g >= kWholeGlacier;
            if (!whole) {
                const double w = 1.0 - g;
                for (const Feed& f : vegetated) f.statistic->AddValue(row, col, zone, f.grid[r][c], w);
                for (const Feed& f : layers) f.statistic->AddValue(row, col, zone, f.grid[r][c], w);
                for (int t = 1; t <= static_cast<int>(tracerStatistics.size()); ++t) {
                    // Concentrations of evaporating tracers are weighted by the stored water,
                    // masses by 1.
                    const double weight = tracerDefinitions[t].evaporating ? interceptionStorage[1][r][c] : 1.0;
                    tracerStatistics[t - 1]->AddValue(row, col, zone, tracerStates[t].storage[r][c], weight);
                }
            }
            if (whole) {
                // No vegetated part is computed: the whole input reaches the
                // glacier, and no canopy unloads onto the cell.
                for (int k = 0; k <= layerCount; ++k)
                    interceptionEvaporation[k][r][c] = interceptionStorage[k][r][c] = 0.0;
                through0[r][c] = waterInput[r][c];
                if (canopySnowActive) {
                    canopyGrids[kUnloadSolid][r][c] = canopyGrids[kUnloadLiquid][r][c] = 0.0;
                    // The snow takes the climate under the canopy from these grids: over
                    // a glacier it is the open air's, as where a cell has no canopy.
                    canopyGrids[kTemperature][r][c] = airTemperature[r][c];
                    canopyGrids[kHumidity][r][c] = airHumidity[r][c];
                    canopyGrids[kRadiation][r][c] = globalRadiation[r][c];
                    canopyGrids[kWind][r][c] = windSpeed[r][c];
                    canopyGrids[kLongwave][r][c] = 0.0;
                }
                for (const Feed& f : layers) f.statistic->AddValue(row, col, zone, 0.0, 1.0);
            } else if (g > 0.0) {
                // Blends vegetated throughfall with the glacier's share of the input: g 0.3,
                // throughfall 4, input 10 gives 0.7*4 + 0.3*10 = 5.8.
                through0[r][c] = (1.0 - g) * through0[r][c] + g * waterInput[r][c];
                for (const Feed& f : layers) f.statistic->AddValue(row, col, zone, 0.0, g);
            }
        }
    }
}

// flowControl 0 skips the whole step, lastStepDate included. Sums are reset and the hourly
// temperature pushed before the parallel loop, and the serial pass runs before anything is stored
// or written.
void interzeptionsmodellklasse::RunStep(StepDate date) {
    if (flowControl == 0) return;
    currentDate = date;
    ReportProgress(date);
    for (size_t k = 0; k < evaporationStatistics.size(); ++k)
        for (Statistic* s : {evaporationStatistics[k], storageStatistics[k], throughfallStatistics[k]})
            s->statistic->ResetSums();
    for (int t = 1; tracerStates && t <= tracerCount; ++t) tracerStates[t].statistic->ResetSums();
    if (canopySnowActive) {
        PushTemperatureSnapshot(date);
        for (Statistic* s : canopyStatistics)
            if (s) s->statistic->ResetSums();
    }

    FirstError errors;
    const long cells = static_cast<long>(domain.lastRow - domain.firstRow + 1) * domain.ncols;
    // A snowy canopy cell with the energy balance costs hundreds of times a bare one.
    for_rows_dynamic_on(worth_threads(cells), domain.firstRow, domain.lastRow, [&](long r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (ValidCell(r, c))
                VegetatedCell(r, c, errors);
            else
                InvalidCell(r, c);
        }
    });
    errors.raise(*log);
    StatisticsAndGlacierPass();

    const StepDate& d = currentDate;
    auto store = [&](Statistic* s) {
        if (s) s->statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
    };
    if (canopySnowActive) {
        for (CanopyGrid g : {kTemperature, kHumidity, kRadiation, kWind, kAge, kAlbedo, kLoad, kSublimation,
                             kUnloadSolid, kUnloadLiquid, kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld,
                             kDummy})
            if (const int i = own.IndexOf(canopyGrids[g])) WriteGridOutput(i, 1, 0);
        for (CanopyGrid g : {kTemperature, kHumidity, kRadiation, kWind, kLoad, kAge, kAlbedo, kSublimation,
                             kUnloadSolid, kUnloadLiquid, kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld,
                             kDummy})
            store(canopyStatistics[g]);
    }
    for (int k = 0; k <= layerCount; ++k) {
        store(evaporationStatistics[k]);
        store(storageStatistics[k]);
        store(throughfallStatistics[k]);
        WriteGridOutput(own.IndexOf(throughfall[k]), 1, 0);
        WriteGridOutput(own.IndexOf(interceptionEvaporation[k]), 1, 0);
        WriteGridOutput(own.IndexOf(interceptionStorage[k]), 1, 0);
    }
    for (int t = 1; tracerStates && t <= tracerCount; ++t) {
        tracerStates[t].statistic->StoreStep(d.year, d.month, d.day, d.hour, d.minute);
        WriteGridOutput(tracerStates[t].storageIndex, 1, 0);
    }
    // Set last so the next step's PushTemperatureSnapshot compares against this step.
    lastStepDate = date;
}
