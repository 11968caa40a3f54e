// Glacier work at the end of the snow step: statistics with the glacierized
// share, the mass balance, the runoff of the three linear storages per
// subbasin and, on the evaluation day, firn, new glacier cells and the area
// update.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

std::vector<zonalstatistic*> schneemodellklasse::GlacierStatisticsList() const {
    std::vector<zonalstatistic*> list = {storageWithoutGlacierStat, firnMeltStat, iceMeltStat, snowOnIceStat};
    if (glacierMethod > 10) {
        list.push_back(firnStat);
        list.push_back(massBalanceStat);
        list.push_back(massBalanceGlacierStat);
    }
    return list;
}

std::vector<double**> schneemodellklasse::GlacierOutputGrids() const {
    std::vector<double**> list = {meltFromFirn, meltFromIce};
    if (glacierMethod > 10) {
        for (double** g : {massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier, totalOnGlacier,
                           snowMeltOnGlacier})
            list.push_back(g);
        if (energyBalanceMethod) {
            list.push_back(surfTempOnGlacier);
            list.push_back(snowTempOnGlacier);
        }
        list.push_back(evaporationOnGlacier);
    }
    return list;
}

namespace {

// The same sums a statistic keeps, for the runoff whether or not the statistic is written.
inline void add_sum(ZoneRecord& z, double** weights, int r, int c, double nodata, double value, double weight) {
    z.weightSum += weight;
    double a = 1.0;
    if (weights && weights[r][c] > nodata) a = weights[r][c];
    z.areaSum += a * weight;
    z.valueSum += weight * value * a;
}

}  // namespace

void schneemodellklasse::GlacierStatistics(int r, int c, int zone, double g, bool withDeposition) {
    const double nodata = domain.nodata;
    const double stored = solidStorage[r][c] + liquidStorage[r][c];
    storageWithoutGlacierStat->AddValue(r, c, zone, stored, 1.0 - g);
    storageWithoutGlacierStat->AddValue(r, c, zone, 0.0, g);
    const int k = SubbasinOf(r, c);
    if (k == 0) return;
    const size_t i = static_cast<size_t>(k);
    const bool dynamic = glacierMethod > 10;
    if (!(g > 0.0)) {
        for (zonalstatistic* s : {firnMeltStat, iceMeltStat, snowOnIceStat}) s->AddValue(r, c, k, 0.0, 1.0);
        for (std::vector<ZoneRecord>* sums : {&firnSums, &iceSums, &snowOnIceSums})
            add_sum((*sums)[i], relCellArea, r, c, nodata, 0.0, 1.0);
        if (dynamic) {
            firnStat->AddValue(r, c, k, 0.0, 1.0);
            massBalanceStat->AddValue(r, c, k, 0.0, 1.0);
        }
        return;
    }
    // A static glacier keeps no snow of its own: the cell's snow lies on it, and
    // what runs off that snow leaves with the glacier's water (the soil of a
    // glacier takes none).
    const double onGlacierMelt = snowMeltOnGlacier ? snowMeltOnGlacier[r][c] : snowOutflow[r][c];
    const double b = firnGrid && firnGrid[r][c] > 0.0 ? 1.0 : 0.0;
    const double firn = meltFromFirn[r][c] + b * onGlacierMelt;
    const double ice = meltFromIce[r][c];
    const double snow = (1.0 - b) * onGlacierMelt;
    firnMeltStat->AddValue(r, c, k, firn, g);
    iceMeltStat->AddValue(r, c, k, ice, g);
    snowOnIceStat->AddValue(r, c, k, snow, g);
    add_sum(firnSums[i], relCellArea, r, c, nodata, firn, g);
    add_sum(iceSums[i], relCellArea, r, c, nodata, ice, g);
    add_sum(snowOnIceSums[i], relCellArea, r, c, nodata, snow, g);
    for (zonalstatistic* s : {firnMeltStat, iceMeltStat, snowOnIceStat}) s->AddValue(r, c, k, 0.0, 1.0 - g);
    for (std::vector<ZoneRecord>* sums : {&firnSums, &iceSums, &snowOnIceSums})
        add_sum((*sums)[i], relCellArea, r, c, nodata, 0.0, 1.0 - g);
    if (!dynamic) return;
    double& balance = massBalance[r][c];
    balance += snowFraction[r][c] + rainFraction[r][c] - onGlacierMelt - meltFromFirn[r][c] - meltFromIce[r][c];
    if (withDeposition) balance += mobileMass[r][c] + deposition[r][c] - inputMass[r][c];
    if (evaporationOnGlacier) balance -= evaporationOnGlacier[r][c];
    firnStat->AddValue(r, c, k, firnGrid[r][c], g);
    massBalanceStat->AddValue(r, c, k, balance, g);
    massBalanceGlacierStat->AddValue(r, c, k, balance, g);
    firnStat->AddValue(r, c, k, 0.0, 1.0 - g);
    massBalanceStat->AddValue(r, c, k, 0.0, 1.0 - g);
}

void schneemodellklasse::GlacierRunoff() {
    if (soilZoneCount <= 0 || SubbasinGlacierShare.empty() || !glacierTotalZones) return;
    std::vector<ZoneRecord>& total = *glacierTotalZones;
    const double dt = timeStep / 60.0;
    for (int s = 1; s <= soilZoneCount; ++s) {
        const size_t i = static_cast<size_t>(s);
        const ZoneRecord& R = iceSums[i];
        const GlacierShare& shares = SubbasinGlacierShare[i];
        total[i].weightSum = R.weightSum;
        total[i].areaSum = R.areaSum;
        total[i].valueSum = 0.0;
        if (!shares.hasGlacier) continue;
        const double whole = shares.glacierized + shares.unglacierized;
        const double share = whole > 0.0 ? shares.glacierized / whole : 0.0;
        auto mean = [](const ZoneRecord& z) { return z.areaSum != 0.0 ? z.valueSum / z.areaSum : 0.0; };
        iceMeltInput[i] = mean(iceSums[i]);
        firnMeltInput[i] = mean(firnSums[i]);
        snowMeltInput[i] = mean(snowOnIceSums[i]);
        if (share > 0.0) {
            auto route = [&](double& Q, double k, double input) {
                const double x = std::exp(-dt / k);
                Q = Q * x + (1.0 - x) * input / share;
            };
            route(Qice_els[i], kice_els[i], iceMeltInput[i]);
            route(Qfirn_els[i], kfirn_els[i], firnMeltInput[i]);
            route(Qsnow_els[i], ksnow_els[i], snowMeltInput[i]);
        } else {
            Qice_els[i] = Qfirn_els[i] = Qsnow_els[i] = 0.0;
        }
        const double runoff = (Qice_els[i] + Qfirn_els[i] + Qsnow_els[i]) * share * R.weightSum;
        total[i].valueSum = runoff;
        if (Qg) Qg[0][s] = R.areaSum != 0.0 ? runoff / R.areaSum : 0.0;
    }
}

// The runoff storages hold mm over the glacier part of their subbasin: a
// glacier that grew or shrank spreads the same water over its new area. A
// subbasin without glacier before held none.
void schneemodellklasse::KeepStoredGlacierWater(const std::vector<GlacierShare>& before) {
    auto share = [](const GlacierShare& s) {
        const double whole = s.glacierized + s.unglacierized;
        return s.hasGlacier && whole > 0.0 ? s.glacierized / whole : 0.0;
    };
    for (size_t i = 1; i < SubbasinGlacierShare.size() && i < before.size(); ++i) {
        const double was = share(before[i]), is = share(SubbasinGlacierShare[i]);
        if (was == is || !(is > 0.0)) continue;
        const double factor = was / is;
        Qice_els[i] *= factor;
        Qfirn_els[i] *= factor;
        Qsnow_els[i] *= factor;
    }
}

bool schneemodellklasse::IsGlacierEvaluationStep(const StepDate& date) const {
    return date.day == GMBEvalDay && date.month == GMBEvalMonth &&
           date.hour * 60 + date.minute + static_cast<long>(minToIntEnd) == 1440;
}

void schneemodellklasse::MoveExcessSnow(int r, int c, double f, double temperature) {
    const double T = totalStorage[r][c];
    const double E = T - maxSnowPackToCreateGlacier;
    const double El = E * liquidStorage[r][c] / T;
    const double Es = E * solidStorage[r][c] / T;
    const double spread = (1.0 - f) / f;
    totalOnGlacier[r][c] += E * spread;
    solidOnGlacier[r][c] += Es * spread;
    liquidOnGlacier[r][c] += El * spread;
    totalStorage[r][c] -= E;
    solidStorage[r][c] -= Es;
    liquidStorage[r][c] -= El;
    // The balance is a depth over the glacier part, as the storages it got the snow in.
    massBalance[r][c] += E * spread;
    if (layeredSnowActive) UpdateSnowLayers(r, c, false, 1.0, -E, 0.0, temperature);
}

// Each snow cover holds mm over its own part of the cell; area that passes
// from one part to the other takes its snow along, so that the cell keeps its
// snow water when the yearly update changes its glacier fraction.
void schneemodellklasse::CarrySnowWithArea(int r, int c) {
    auto part = [](double f) { return f > 0.0 ? std::min(f, 1.0) : 0.0; };
    const double g0 = part(fractionOld[r][c]);
    const double g1 = part(glacierFraction[r][c]);
    if (g0 == g1 || !(solidOnGlacier && liquidOnGlacier && totalOnGlacier)) return;
    double& S = solidStorage[r][c];
    double& L = liquidStorage[r][c];
    double& Sg = solidOnGlacier[r][c];
    double& Lg = liquidOnGlacier[r][c];
    const double solidBefore = S;
    if (g1 < g0) {
        S = ((1.0 - g0) * S + (g0 - g1) * Sg) / (1.0 - g1);
        L = ((1.0 - g0) * L + (g0 - g1) * Lg) / (1.0 - g1);
        if (g1 == 0.0) Sg = Lg = 0.0;
    } else {
        Sg = (g0 * Sg + (g1 - g0) * S) / g1;
        Lg = (g0 * Lg + (g1 - g0) * L) / g1;
        if (g1 == 1.0) S = L = 0.0;
    }
    totalStorage[r][c] = S + L;
    totalOnGlacier[r][c] = Sg + Lg;
    if (layeredSnowActive && S != solidBefore) UpdateSnowLayers(r, c, false, 1.0, S - solidBefore, 0.0, 0.0);
}

// Snow of the glacier part becomes the top firn level; the deepest level turns to ice.
void schneemodellklasse::FirnPush(int r, int c) {
    const double nodata = domain.nodata;
    codesOld[r][c] = glacierCodes[r][c];
    double* level = firnStack[r][c];
    double F = 0.0;
    for (int k = firn_levels; k >= 2; --k) {
        level[k] = level[k - 1] == nodata ? 0.0 : level[k - 1];
        F += level[k];
    }
    double** total = totalOnGlacier ? totalOnGlacier : totalStorage;
    double** solid = totalOnGlacier ? solidOnGlacier : solidStorage;
    double** liquid = totalOnGlacier ? liquidOnGlacier : liquidStorage;
    if (firn_levels >= 1) {
        level[1] = total[r][c];
        F += level[1];
    }
    level[0] = F;
    total[r][c] = solid[r][c] = liquid[r][c] = 0.0;
    firnGrid[r][c] = F;
}

void schneemodellklasse::NewGlacierCell(int r, int c) {
    if (glacierCodes[r][c] < 0.0)
        glacierCodes[r][c] = -1.0;
    else
        codesOld[r][c] = glacierCodes[r][c];
    glacierFraction[r][c] = fractionOld[r][c] = relSizeNewGlacier;
    if (totalOnGlacier) totalOnGlacier[r][c] = totalStorage[r][c];
    if (liquidOnGlacier) liquidOnGlacier[r][c] = liquidStorage[r][c];
    if (solidOnGlacier) solidOnGlacier[r][c] = solidStorage[r][c];
    if (totalOnGlacier) {
        double temperature = 0.0;
        if (heatTransferActive && layerTemperature && upperIndexSnow) {
            const int L = layerGeometry.layerCount;
            const int layer = static_cast<int>((std::floor(upperIndexSnow[r][c]) + L) * 0.5);
            temperature = layerTemperature[r][c][layer];
        }
        MoveExcessSnow(r, c, relSizeNewGlacier, temperature);
    }
    double* level = firnStack[r][c];
    for (int k = 2; k <= firn_levels; ++k) level[k] = 0.0;
    double** total = totalOnGlacier ? totalOnGlacier : totalStorage;
    double** solid = totalOnGlacier ? solidOnGlacier : solidStorage;
    double** liquid = totalOnGlacier ? liquidOnGlacier : liquidStorage;
    const double F = firn_levels >= 1 ? total[r][c] : 0.0;
    if (firn_levels >= 1) level[1] = F;
    level[0] = F;
    firnGrid[r][c] = F;
    total[r][c] = solid[r][c] = liquid[r][c] = 0.0;
    massBalance[r][c] = oldMassBalance[r][c] = F;
}

void schneemodellklasse::YearlyGlacierWork() {
    const double nodata = domain.nodata;
    const double M = maxSnowPackToCreateGlacier;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (zoneGrid[r][c] == nodata) continue;
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            // A new cell needs a subbasin for its parameters and runoff.
            if (SubbasinOf(r, c) == 0) continue;
            const double f = glacierFraction[r][c];
            const double T = totalStorage[r][c];
            if (f > 0.0) {
                if (f >= 1.0) {
                    totalStorage[r][c] = solidStorage[r][c] = liquidStorage[r][c] = 0.0;
                } else if (T > M && totalOnGlacier) {
                    MoveExcessSnow(r, c, f, 0.0);
                }
                FirnPush(r, c);
            } else if (T > M) {
                NewGlacierCell(r, c);
            }
        }
    UpdateGlacierAreas();
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            CarrySnowWithArea(r, c);
        }
    RedistributeLostAreaBalance(-1);
    log_entry(*log, "DEBUG: glaciers changed, updating glaicerlist now...");
    // Counted as at set-up: a subbasin that got its first glacier cell routes
    // its glacier's water from the next step on.
    if (!SubbasinGlacierShare.empty()) {
        const std::vector<GlacierShare> before = SubbasinGlacierShare;
        BuildSubbasinGlacierShare();
        KeepStoredGlacierWater(before);
    }
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (zoneGrid[r][c] == nodata) continue;
            if (soilZoneGrid[r][c] == nodata || !(glacierFraction[r][c] > 0.0))
                massBalance[r][c] = oldMassBalance[r][c] = 0.0;
            else
                oldMassBalance[r][c] = massBalance[r][c];
        }
    // The records as a run starting from these grids makes them, so that a
    // chain and the unbroken run go on from the same glaciers.
    StartGlacierList();
}
