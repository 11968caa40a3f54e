// Real evapotranspiration bookkeeping: the soil model fills real
// transpiration and soil evaporation; this module opens the statistics before
// the soil phase and composes, weighs and writes the totals after it. The
// TOPMODEL build computes the real values here from the soil storage.
#include <algorithm>

#include "radiation_et/verdunstung_internal.h"

// Both are made by modules that may come later in the set-up: looked for until found.
void verdunstungsmodellklasse::BindInterception() {
    // Each binding is looked for at every step until it is found, and never again afterwards.
    if (!interceptionEvaporation)
        if (const int i = FindGrid("interception_evaporation0", true)) interceptionEvaporation = (*gridTable)[i].grid;
    if (!glacierEvaporationTotal)
        if (const int i = FindGrid("SnowEvaporation_onGlacier", true)) glacierEvaporationTotal = (*gridTable)[i].grid;
}

// Clears the real statistics before the soil model fills the real grids; EndStep then adds to
// them.
void verdunstungsmodellklasse::BeginStep(StepDate date, int) {
    if (flowControl == 0) return;
    ReportProgress(date, "real evapotranspir.");
    BindInterception();
    for (Statistic* s : realStats) s->Reset();
    realEvaporationStat->Reset();
}

// Sub-steps do nothing here: the soil model fills the grids.
void verdunstungsmodellklasse::RunSubStep(StepDate, int) {}

void verdunstungsmodellklasse::EndStep(StepDate, int) {
    if (flowControl == 0) return;
    const double nodata = domain.nodata;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ComputedCell(r, c)) continue;
            const int row = static_cast<int>(r);
            const int zone = ZoneOf(r, c);
            // The glacierized share of the cell evaporates snow of the glacier only.
            double u = 1.0, v = 0.0;
            // Glacier weights: a share of 0.3 gives u = 0.7 for the land value and v = 0.3 for 0
            // or glacier evaporation.
            if (glacierFraction) {
                const double g = glacierFraction[r][c];
                if (g >= 1.0)
                    u = 0.0, v = 1.0;
                else if (g > 0.0)
                    u = 1.0 - g, v = g;
            }
            double layerSum = 0.0;
            for (int l = 1; l <= layerCount; ++l) {
                const double value = landuseGrid[l][r][c] != nodata ? realTranspiration[l][r][c] : 0.0;
                realStats[l]->Add(row, c, zone, value, u);
                realStats[l]->Add(row, c, zone, 0.0, v);
                layerSum += realTranspiration[l][r][c];
            }
            double& total = realTranspiration[0][r][c];
            // With an interception grid, the total is rebuilt from its parts. Without one, only
            // the snow evaporation is added to the soil model's total.
            if (interceptionEvaporation)
                total = snowEvaporation[r][c] + interceptionEvaporation[r][c] + realEvaporation[r][c] + layerSum;
            else
                total += snowEvaporation[r][c];
            // The glacier share counts glacier evaporation, or the cell's snow evaporation where
            // no glacier grid exists.
            const double glacierValue =
                glacierEvaporationTotal ? glacierEvaporationTotal[r][c] : snowEvaporation[r][c];
            realStats[0]->Add(row, c, zone, u * total + v * glacierValue, 1.0);
            realEvaporationStat->Add(row, c, zone, realEvaporation[r][c], u);
            realEvaporationStat->Add(row, c, zone, 0.0, v);
        }
    for (int l = 0; l <= layerCount; ++l) StoreAndWrite(realStats[l], realIndex[l]);
    StoreAndWrite(realEvaporationStat, realEvaporationIndex);
}

// Computes the real values itself from the soil storage instead of leaving them to a soil model,
// and adds to the statistics that BeginStep cleared.
void verdunstungsmodellklasse::RunRealStep(StepDate date) {
    if (flowControl == 0) return;
    BeginStep(date, 0);
    const double nodata = domain.nodata;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ComputedCell(r, c)) {
                for (int l = 0; l <= layerCount; ++l) realTranspiration[l][r][c] = nodata;
                continue;
            }
            const int row = static_cast<int>(r);
            const int zone = ZoneOf(r, c);
            double g = glacierFraction ? glacierFraction[r][c] : 0.0;
            // All-ice cells leave their grids and statistics untouched for this step.
            if (g >= 1.0) continue;  // all ice: the grids keep their values
            g = std::max(g, 0.0);
            double& storage = soilStorage[r][c];
            const double capacity = availableSoilMoisture[r][c];
            // Storage is a share of the capacity; a cell with no capacity counts as wet. The
            // wetness is taken once, before any layer draws on it.
            const double wetness = capacity > 0.0 ? storage : 1.0;
            // A lake's cell outside the soil evaporates from its pond where the
            // lake covered it at the step's start, and nothing elsewhere: the
            // rain on a dry one is the lake's inflow.
            const bool lakeOfSoil = LakeOfSoil(r, c);
            const bool pond = lakeOfSoil ? pondAtStart[CellIndex(r, c)] != 0
                                         : LakeCell(r, c) && lakeSwitch == 1 && pondingStorage[r][c] > 1.0;

            double total = 0.0;
            for (int l = 1; l <= layerCount; ++l) {
                if (landuseGrid[l][r][c] == nodata) {
                    realTranspiration[l][r][c] = 0.0;
                    realStats[l]->Add(row, c, zone, 0.0, 1.0);
                    continue;
                }
                double& demand = potentialTranspiration[l][r][c];
                double taken;
                if (pond) {
                    // Open water evaporates before the soil does.
                    double& ponding = pondingStorage[r][c];
                    // The pond serves the demand first. Demand is a reference, so the potential
                    // grid keeps only the part the pond could not meet.
                    if (demand >= ponding) {
                        taken = ponding;
                        demand -= ponding;
                        ponding = 0.0;
                    } else {
                        taken = demand;
                        ponding -= demand;
                        demand = 0.0;
                    }
                } else if (lakeOfSoil || capacity <= 0.0) {
                    taken = 0.0;  // no plant-available water to draw on
                } else {
                    double d = demand;
                    // Below 60% wetness, demand falls in proportion. For example, with capacity
                    // 100, storage 0.3 and demand 2, the layer takes 1 and storage drops to 0.29.
                    if (wetness < 0.6) d *= wetness / 0.6;
                    storage -= d / capacity;
                    if (storage < 0.0) {
                        // When the storage runs dry, only the water that was left is taken, and
                        // storage stops at 0.
                        taken = d + storage * capacity;
                        storage = 0.0;
                    } else {
                        taken = d;
                    }
                }
                realTranspiration[l][r][c] += taken;
                realStats[l]->Add(row, c, zone, realTranspiration[l][r][c], 1.0 - g);
                realStats[l]->Add(row, c, zone, 0.0, g);

                double soil = 0.0;
                if (pond || lakeOfSoil) {
                    realEvaporation[r][c] = 0.0;
                } else if (capacity > 0.0) {
                    soil = potentialEvaporation[r][c];
                    storage -= soil / capacity;
                    if (storage < 0.0) {
                        // Soil evaporation is likewise cut to what the storage held.
                        soil += storage * capacity;
                        storage = 0.0;
                    }
                    realEvaporation[r][c] += soil;
                }
                realEvaporationStat->Add(row, c, zone, soil, 1.0 - g);
                realEvaporationStat->Add(row, c, zone, 0.0, g);
                total += realTranspiration[l][r][c];
            }
            // The cell total adds snow, soil and, where bound, interception evaporation to the
            // layers' transpiration.
            total += snowEvaporation[r][c] + realEvaporation[r][c];
            if (interceptionEvaporation) total += interceptionEvaporation[r][c];
            realTranspiration[0][r][c] = total;
            realStats[0]->Add(row, c, zone, total, 1.0 - g);
            realStats[0]->Add(row, c, zone, 0.0, g);
        }
    for (int l = 0; l <= layerCount; ++l) StoreAndWrite(realStats[l], realIndex[l]);
    StoreAndWrite(realEvaporationStat, realEvaporationIndex);
}
