// Snow and glacier evaporation: the potential demand of the step acts first
// on the solid snow of each cell, which the snow model then finds reduced.
#include <algorithm>

#include "radiation_et/verdunstung_internal.h"
#include "setup/spin_up.h"

namespace {

// Takes what the snow can give from one demand; returns what it took.
double take_from_snow(double& demand, double& snow) {
    // When the demand is larger than the store, the whole store is taken and the rest of the
    // demand stays; e.g. demand 3, snow 2 returns 2 and leaves demand 1, snow 0.
    if (demand > snow) {
        const double taken = snow;
        demand -= snow;
        snow = 0.0;
        return taken;
    }
    // Otherwise the demand is met in full: demand 1, snow 4 returns 1 and leaves snow 3, demand 0;
    // equal amounts also end here, with both at 0.
    const double taken = demand;
    snow -= demand;
    demand = 0.0;
    return taken;
}

}  // namespace

void verdunstungsmodellklasse::RunSnowEvaporation(StepDate date) {
    // Nothing runs while the module is switched off or before a solid snow grid has been handed in
    // through SetSolidSnowStorage.
    if (flowControl == 0 || !solidSnow) return;
    ReportProgress(date, "snow_evaporation");
    // The glacier grids are looked up on the first call only; the flag stays set even when none
    // are found, so later calls do not search again.
    if (!glacierGridsChecked) {
        glacierGridsChecked = true;
        if (FindGrid("SnowEvaporation_onGlacier", true) > 0 && FindGrid("TotalSnowStorage_onGlacier", true) > 0) {
            glacierSnowEvaporation = (*gridTable)[FindGrid("SnowEvaporation_onGlacier", true)].grid;
            // Static glaciers have no snow store of their own: the glacier part is then left out.
            if (const int i = FindGrid("SolidSnowStorage_onGlacier", true)) glacierSolidSnow = (*gridTable)[i].grid;
        }
    }
    // The statistic is reset every step before the second loop adds each cell's value.
    snowStat->Reset();
    const double nodata = domain.nodata;
    const bool glacierSnow = glacierSnowEvaporation && glacierSolidSnow;

    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells outside the zones, on another process or copying an HRU master are skipped
            // here; the second loop fills the copies.
            if (!ComputedCell(r, c)) continue;
            // The fraction is clamped to 0..1; without a glacier grid every cell counts as
            // glacier-free.
            const double g = glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
            double& snow = solidSnow[r][c];
            if (snow_model_sublimates(snowMethod)) {
                // The snow model computes its own sublimation: no demand is left under snow.
                if (snow > 0.0) {
                    for (int l = 1; l <= layerCount; ++l)
                        if (landuseGrid[l][r][c] != nodata) potentialTranspiration[l][r][c] = 0.0;
                    potentialEvaporation[r][c] = 0.0;
                }
                continue;
            }
            // Both outputs are zeroed each step, so a cell without snow reports 0 and not the last
            // step's value.
            snowEvaporation[r][c] = 0.0;
            if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = 0.0;
            // The demands are taken in a fixed order, layers 1..n of transpiration first, then
            // soil evaporation, so a small store is spent on the transpiration demands before the
            // evaporation demand.
            if (g < 1.0 && snow > 0.0) {
                double taken = 0.0;
                for (int l = 1; l <= layerCount; ++l)
                    if (landuseGrid[l][r][c] != nodata) taken += take_from_snow(potentialTranspiration[l][r][c], snow);
                taken += take_from_snow(potentialEvaporation[r][c], snow);
                snowEvaporation[r][c] += taken;
            }
            if (g > 0.0 && glacierSnow) {
                // The glacier part sees the same demand; the grids keep theirs.
                double& glacierSnowStore = glacierSolidSnow[r][c];
                double taken = 0.0;
                for (int l = 1; l <= layerCount; ++l) {
                    if (landuseGrid[l][r][c] == nodata) continue;
                    double demand = potentialTranspiration[l][r][c];
                    taken += take_from_snow(demand, glacierSnowStore);
                }
                double demand = potentialEvaporation[r][c];
                taken += take_from_snow(demand, glacierSnowStore);
                glacierSnowEvaporation[r][c] += taken;
            }
        }

    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            // A copying cell takes its values from its master, which the first loop has already
            // computed.
            if (hruMaster && hruMaster[r][c] == nodata) {
                const HydrologicResponseUnit& unit =
                    *(*hydrologicResponseUnits)[static_cast<size_t>(static_cast<long>(hruGrid[r][c]))];
                const long mr = unit.masterRow;
                const long mc = unit.masterColumn;
                // This loop starts at layer 0, so the aggregate slot is copied as well, while the
                // first loop touched only layers 1..n.
                for (int l = 0; l <= layerCount; ++l) {
                    potentialTranspiration[l][r][c] = potentialTranspiration[l][mr][mc];
                    potentialInterception[l][r][c] = potentialInterception[l][mr][mc];
                }
                for (double** g : {potentialEvaporation, snowEvaporation, glacierSnowEvaporation, solidSnow,
                                   glacierSolidSnow})
                    if (g) g[r][c] = g[mr][mc];
            }
            // Every zone cell of this process is counted, copies included, each with weight 1.
            snowStat->Add(static_cast<int>(r), c, ZoneOf(r, c), snowEvaporation[r][c], 1.0);
        }
    StoreAndWrite(snowStat, snowIndex);
}
