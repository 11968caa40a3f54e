// Glacierized cells in the snow step: a second snow cover on the glacier part
// and, once that part is free of snow, the melt of firn and ice.
#include <algorithm>
#include <cmath>

#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

double schneemodellklasse::SimpleGlacierSnowRate(int k, double T, double I) const {
    const size_t i = static_cast<size_t>(k);
    const double dT = T - T0;
    if (glacierRadiationMethod) return (MF[i] / stepsPerDay + stepAsnow[i] * I) * dT;
    return dT * DDFsnow[i] / stepsPerDay;
}

// Melt `mt` turns solid into liquid water; what the pack cannot hold runs off.
void schneemodellklasse::MeltIntoPack(int r, int c, double mt, double& S, double& L, double T) {
    L += mt;
    S -= mt;
    if (L > CWH * S) {
        snowOutflow[r][c] = L - CWH * S;
        if (mt > 0.0) meltOutflow[r][c] = mt;
        L = CWH * S;
    }
    if (layeredSnowActive && mt > 0.0) {
        UpdateSnowLayers(r, c, false, 1.0, -mt, 0.0, T);
        layerLiquid[r][c][0] += mt;
    }
}

void schneemodellklasse::GlacierCell(int r, int c, int k, double& S, double& L, double T, double P) {
    const bool onGlacier = solidOnGlacier && liquidOnGlacier && totalOnGlacier;
    double Sg = onGlacier ? solidOnGlacier[r][c] : 0.0;
    double Lg = onGlacier ? liquidOnGlacier[r][c] : 0.0;
    const double I = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    double mg = 0.0;

    // The canopy stands on the part without glacier and unloads per unit of
    // that part. A dynamic glacier's ordinary cover is that part's own; a
    // static glacier's cell has one cover, per unit of the whole cell (as P,
    // which the interception model blended already), so it takes that part's
    // share only.
    const double g = std::clamp(glacierFraction[r][c], 0.0, 1.0);
    const double unloadShare = glacierMethod < 10 ? 1.0 - g : 1.0;
    const double unload = canopyUnload && g < 1.0 ? unloadShare * canopyUnload[r][c] : 0.0;
    if (unload > 0.0) {
        S += unload;
        if (layeredSnowActive) UpdateSnowLayers(r, c, false, 1.0, unload, 0.0, T);
    }

    if (glacierMethod != 13) {
        double share;
        if (T > T0R + transzone)
            share = 0.0;
        else if (T <= T0R - transzone)
            share = 1.0;
        else
            share = (T0R + transzone - T) / (2.0 * transzone);
        // Degree days sublimate nothing and keep no energy balance: without
        // this, evapotranspiration would count a stale sublimation again and
        // the soil heat under layered snow would take a stale melt energy.
        if (energyBalanceMethod && snowEvaporation) snowEvaporation[r][c] = 0.0;
        if (energyBalanceMethod && heatTransferActive) energyBalance[r][c] = 0.0;
        const double snow = share * P;
        snowFraction[r][c] = snow;
        rainFraction[r][c] = (1.0 - share) * P;
        S += snow;
        L += (1.0 - share) * P;
        if (onGlacier) {
            Sg += snow;
            Lg += (1.0 - share) * P;
        }
        if (layeredSnowActive && snow > 0.0) UpdateSnowLayers(r, c, false, 1.0, snow, 0.0, T);

        const double rate = T > T0 ? SimpleGlacierSnowRate(k, T, I) : 0.0;
        const double mt = T > T0 && totalStorage[r][c] > 0.0 ? std::min(S, rate) : 0.0;
        MeltIntoPack(r, c, mt, S, L, T);
        if (onGlacier) {
            mg = T > T0 && totalOnGlacier[r][c] > 0.0 ? std::min(Sg, rate) : 0.0;
            Lg += mg;
            Sg -= mg;
            if (Lg > CWH * Sg) {
                if (snowMeltOnGlacier) snowMeltOnGlacier[r][c] = Lg - CWH * Sg;
                Lg = CWH * Sg;
            }
        }
    } else {
        // The full snow model on the cell, then once more on the glacier part
        // with the same split.
        double Tsn = 0.0, Ts = 0.0, share = 0.0, W = totalStorage[r][c];
        if (energyBalanceMethod) {
            Tsn = snowTemp[r][c];
            Ts = surfTemp[r][c];
        }
        // The balances keep the grids' values where no snow sets them (see the cell step).
        const bool keepBalance = energyBalanceMethod && heatTransferActive;
        const double balanceStart = keepBalance ? energyBalance[r][c] : 0.0;
        const double balanceStartG = keepBalance && energyBalanceOnGlacier ? energyBalanceOnGlacier[r][c] : 0.0;
        double sublimation = 0.0, balance = balanceStart, melt = 0.0;
        double Tg_sn = 0.0, Tg_s = 0.0, Wg = onGlacier ? totalOnGlacier[r][c] : 0.0;
        if (energyBalanceMethod && snowTempOnGlacier) {
            Tg_sn = snowTempOnGlacier[r][c];
            Tg_s = surfTempOnGlacier[r][c];
        }
        double sublimationG = 0.0, balanceG = balanceStartG, meltG = 0.0;
        if (timeStep > 720.0) {
            const double Tn = nightTemperature[r][c];
            double sn = 0.0, bn = balanceStart;
            balance = 0.0;
            melt = CellPart(r, c, share, S, L, Tn, nightShare, 0.0, P, W, Tsn, Ts, sn, bn, false);
            melt += CellPart(r, c, share, S, L, T, daylightShare, 0.0, P, W, Tsn, Ts, sublimation, balance, false);
            sublimation += sn;
            balance += bn;
            double sgn = 0.0, bgn = balanceStartG;
            balanceG = 0.0;
            meltG = CellPart(r, c, share, Sg, Lg, Tn, nightShare, 0.0, P, Wg, Tg_sn, Tg_s, sgn, bgn, true);
            meltG += CellPart(r, c, share, Sg, Lg, T, daylightShare, 0.0, P, Wg, Tg_sn, Tg_s, sublimationG, balanceG,
                              true);
            sublimationG += sgn;
            balanceG += bgn;
        } else {
            melt = CellPart(r, c, share, S, L, T, 1.0, 0.0, P, W, Tsn, Ts, sublimation, balance, false);
            meltG = CellPart(r, c, share, Sg, Lg, T, 1.0, 0.0, P, Wg, Tg_sn, Tg_s, sublimationG, balanceG, true);
        }
        if (energyBalanceMethod) {
            snowTemp[r][c] = Tsn;
            surfTemp[r][c] = Ts;
            if (snowEvaporation) snowEvaporation[r][c] = sublimation;
            if (heatTransferActive) energyBalance[r][c] = balance;
            if (snowTempOnGlacier) {
                snowTempOnGlacier[r][c] = Tg_sn;
                surfTempOnGlacier[r][c] = Tg_s;
            }
            if (evaporationOnGlacier) evaporationOnGlacier[r][c] = sublimationG;
            if (heatTransferActive && energyBalanceOnGlacier) energyBalanceOnGlacier[r][c] = balanceG;
        }
        const double mt = std::min(S, melt);
        MeltIntoPack(r, c, mt, S, L, T);
        mg = std::min(Sg, meltG);
        Lg += mg;
        Sg -= mg;
        if (Lg > CWH * Sg) {
            if (snowMeltOnGlacier) snowMeltOnGlacier[r][c] = Lg - CWH * Sg;
            Lg = CWH * Sg;
        }
    }
    if (onGlacier) {
        solidOnGlacier[r][c] = Sg;
        liquidOnGlacier[r][c] = Lg;
    }
    GlacierMelt(r, c, k, T, Sg, mg);
}

void schneemodellklasse::GlacierMelt(int r, int c, int k, double T, double Sg, double mg) {
    if (!(T > T0) || Sg > 0.0) return;
    const size_t i = static_cast<size_t>(k);
    const double dT = T - T0;
    const double I = glacierRadiation ? glacierRadiation[r][c] : 0.0;
    const double b = debrisGrid && debrisGrid[r][c] > domain.nodata + 1.0 ? debrisGrid[r][c] : 1.0;
    double firnRate, iceRate;
    if (glacierRadiationMethod) {
        firnRate = (MF[i] / stepsPerDay + stepAsnow[i] * I) * dT;
        iceRate = b * globalDebrisScaling * (MF[i] / stepsPerDay + stepAice[i] * I) * dT;
    } else {
        firnRate = dT * DDFfirn[i] / stepsPerDay;
        iceRate = b * globalDebrisScaling * DDFice[i] * dT / stepsPerDay;
    }
    const double firnMelt = firnRate - mg;
    const double iceMelt = iceRate - mg;

    if (glacierMethod < 10) {
        const double code = glacierFraction[r][c];
        if (code == 1.0 && iceMelt > 0.0) meltFromIce[r][c] = iceMelt;
        if (code == 2.0 && firnMelt > 0.0) meltFromFirn[r][c] += firnMelt;
        return;
    }
    if (!(firnGrid[r][c] > 0.0)) {
        if (iceMelt > 0.0) meltFromIce[r][c] = iceMelt;
        return;
    }
    double* level = firnStack[r][c];
    const double nodata = domain.nodata;
    double rest = firnMelt > 0.0 ? firnMelt : 0.0;
    if (rest > 0.0) meltFromFirn[r][c] += rest;
    double sum = 0.0;
    for (int l = 1; l <= firn_levels; ++l) {
        double v = level[l] == nodata ? 0.0 : level[l];
        if (rest > 0.0) {
            const double taken = std::min(v, rest);
            v -= taken;
            rest -= taken;
        }
        level[l] = v;
        sum += v;
    }
    // The firn is gone: what it could not give comes from the ice.
    if (rest > 0.0) {
        meltFromFirn[r][c] -= rest;
        meltFromIce[r][c] += rest;
    }
    level[0] = sum;
    firnGrid[r][c] = sum;
}
