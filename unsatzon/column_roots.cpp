// Root water uptake with soil evaporation, and macropore infiltration: what
// leaves or enters a column before its Varivazu iteration.
#include <algorithm>
#include <cmath>

#include "tables/soil_table.h"
#include "unsatzon/column_kernel_support.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// The root tip lies this far below the root depth, and a partly rooted layer
// stops this far above it.
constexpr double kRootTipMargin = 0.00001;

}  // namespace

int unsatzonmodellklasse::RootWaterUptake(int, int, int soilTypeEntry, double* rootedFraction, double* transpiration,
                                          double rootDist, double hReduDry, double tReduWet, double limitReduWet,
                                          double potentialEvaporation, double dt, double evapMaxDepth,
                                          double* evaporation, double* rootDepth, double* vegetationCover,
                                          double* potentialTranspiration, const double* thickness,
                                          const double* thetaHigh, const double* thetaLow, const double* theta,
                                          const double* liquidFraction, const double* bottomElevation,
                                          double* extraction, double* rootShare, int groundwaterLayer) {
    // The caller's arrays become the view's members so RootUptake works on them directly; row and
    // column are ignored.
    SoilColumn view = unsatzon::borrowed_column(
        (*soilTable)[soilTypeEntry], soilTypeEntry, dt,
        {{&SoilColumn::rootedFraction, rootedFraction}, {&SoilColumn::transpiration, transpiration},
         {&SoilColumn::evaporation, evaporation}, {&SoilColumn::thickness, thickness},
         {&SoilColumn::thetaHigh, thetaHigh}, {&SoilColumn::thetaLow, thetaLow}, {&SoilColumn::theta, theta},
         {&SoilColumn::bottomElevation, bottomElevation}, {&SoilColumn::extraction, extraction},
         {&SoilColumn::rootShare, rootShare}});
    view.liquidFraction = liquidFraction;
    return RootUptake(view, RootReduction{rootDist, hReduDry, tReduWet, limitReduWet}, potentialEvaporation,
                      evapMaxDepth, rootDepth, vegetationCover, potentialTranspiration, groundwaterLayer);
}

int unsatzonmodellklasse::RootUptake(SoilColumn& col, const RootReduction& reduction, double potentialEvaporation,
                                     double evapMaxDepth, double* rootDepth, double* vegetationCover,
                                     double* potentialTranspiration, int groundwaterLayer) {
    const int n = config.maxLayerCount;
    const SoilType& soil = *col.type;
    const double rootDist = reduction.rootDist, hReduDry = reduction.hReduDry, tReduWet = reduction.tReduWet,
                 limitReduWet = reduction.limitReduWet;
    const double dt = col.dt;
    double *rootedFraction = col.rootedFraction, *rootShare = col.rootShare, *transpiration = col.transpiration,
           *evaporation = col.evaporation, *extraction = col.extraction;
    const double *thickness = col.thickness, *thetaHigh = col.thetaHigh, *thetaLow = col.thetaLow,
                 *theta = col.theta, *liquidFraction = col.liquidFraction, *bottomElevation = col.bottomElevation;
    // Roots reach at least through layer 1, and the raised depth is written back.
    if (*rootDepth < thickness[1]) *rootDepth = thickness[1];
    const double zR = *rootDepth;
    const double v = *vegetationCover, Tp = *potentialTranspiration;
    const double surface = bottomElevation[0];
    const double tip = surface - zR - kRootTipMargin;

    int K = 0;
    double weightSum = 0.0;
    for (int k = 1; k <= n; ++k) {
        // Layers count while their top lies above the tip. The last one counts only down to
        // kRootTipMargin above the tip, with its midpoint taken H/2 above zR.
        if (k > 1 && !(bottomElevation[k - 1] > tip)) break;
        double H, z;
        if (bottomElevation[k] > tip) {
            H = thickness[k];
            z = (surface - bottomElevation[k]) - H / 2.0;
        } else {
            H = bottomElevation[k - 1] - tip - kRootTipMargin;
            z = zR - H / 2.0;
        }
        rootedFraction[k] = H / zR;
        // Example: with rootDist 0 and zR 1, a layer from 0 to 0.2 has z 0.1 and weight 0.9·0.2 =
        // 0.18.
        const double w = (z * rootDist / zR + 1.0) * (1.0 - z / zR) * (H / zR);
        rootShare[k] = w;
        weightSum += w;
        K = k;
    }
    // Shares are normalized to sum to 1; a zero sum zeroes them.
    for (int k = 1; k <= K; ++k) rootShare[k] = weightSum != 0 ? rootShare[k] / weightSum : 0.0;

    double unmet = 0.0;
    for (int k = 1; k <= K; ++k) {
        const double lo = thetaLow[k], hi = thetaHigh[k];
        // Compared with the cell's own lower bound: a range narrower than the
        // type's (excess ice) must not put the stress point below it.
        double dry = soil.ThetaFromSuction(k, hReduDry, lo, hi);
        // A stress point at or below lo falls back to a third of the way from lo to hi.
        if (dry <= lo) dry = (2.0 * lo + hi) / 3.0;
        double th = theta[k];
        if (liquidFraction && liquidFraction[k] < 1) th = lo + liquidFraction[k] * (theta[k] - lo);
        double f = 1.0;
        // f runs from 1 at hi·tReduWet to limitReduWet at hi, and from 0 at lo to 1 at dry.
        // Example: lo 0.1, dry 0.2 and th 0.15 give 0.5.
        if (th > hi * tReduWet)
            f = LinearInterpolate(hi * tReduWet, 1.0, hi, limitReduWet, std::min(hi, th));
        else if (th < dry)
            f = th > lo ? (th - lo) / (dry - lo) : 0.0;
        if (!(f < 1)) continue;
        const double U = rootShare[k] * (1.0 - f);
        rootShare[k] -= U;
        // The lost share moves to the next rooted layer above the groundwater layer, at most twice
        // that layer's share. Example: U 0.3 and next 0.1 give next 0.3 and unmet 0.1.
        if (k < K && k < groundwaterLayer) {
            const double next = rootShare[k + 1];
            if (U <= 2.0 * next) {
                rootShare[k + 1] += U;
            } else {
                rootShare[k + 1] = 3.0 * next;
                unmet += U - 2.0 * next;
            }
        } else {
            unmet += U;
        }
    }

    for (int k = 1; k <= n; ++k) {
        // Extraction accumulates; evaporation is reset in every layer.
        transpiration[k] = k <= K ? v * Tp * rootShare[k] : 0.0;
        extraction[k] += transpiration[k];
        evaporation[k] = 0.0;
    }

    // Unmet transpiration shares join the soil evaporation demand.
    double demand = potentialEvaporation + unmet * Tp * v;
    if (!(demand > 0)) return K;
    double above = 0.0;
    for (int l = 1; l <= n; ++l) {
        const double d = thickness[l];
        double X;
        if (!liquidFraction) {
            // The take is scaled by 1 - R², with R the relative deficit. If the water cannot cover
            // transpiration plus the take, it drops to (1 - v) of the layer's water over dt.
            const double R = (thetaHigh[l] - theta[l]) / thetaHigh[l];
            X = (1.0 - R * R) * demand;
            if (theta[l] <= (v * transpiration[l] + X) * dt / d) X = (1.0 - v) * theta[l] * d / dt;
        } else {
            // R is the filled share above thetaLow, scaled by the liquid fraction and by the part
            // of evapMaxDepth below the layer top. Example: evapMaxDepth 0.3 with 0.1 above gives
            // 2/3.
            double R = (theta[l] - thetaLow[l]) / (thetaHigh[l] - thetaLow[l]);
            if (liquidFraction[l] < 1) R *= liquidFraction[l];
            X = std::max(evapMaxDepth - above, 0.0) / evapMaxDepth * R * demand;
            if (theta[l] - (v * transpiration[l] + X) * dt / d <= thetaLow[l])
                X = (1.0 - v) * (theta[l] - thetaLow[l]) * d / dt;
        }
        // A layer below its bound gives nothing; it is not filled by evaporation.
        const double e = std::max(std::min(X, demand), 0.0);
        evaporation[l] = e;
        // Slot 0 totals the evaporation over all layers.
        extraction[0] += e;
        demand -= e;
        above += d;
        if (above >= evapMaxDepth) break;
    }
    return K;
}

double unsatzonmodellklasse::MacroporeInfiltration(double* waterInput, const SoilType* type, const double* thickness,
                                                   double* capacity, const double* thetaHigh, double a,
                                                   double* theta, double* inflow) {
    const double P = *waterInput;
    const double threshold = type->PMacroThresh, macroCapacity = type->MacroCapacity;
    const double macroDepth = type->MacroDepth, reduction = type->CapacityRedu;
    // No macropore flow for input at or below the threshold, or when macropores do not pass the
    // middle of layer 1.
    if (P <= threshold) return 0.0;
    if (macroDepth <= thickness[1] / 2.0) return 0.0;
    const int n = config.maxLayerCount;
    int m = 0;
    double depth = 0.0;
    // Capacity decays by CapacityRedu per unit of mid depth. m is the last layer whose mid depth
    // lies above MacroDepth.
    for (int k = 1; k <= n; ++k) {
        depth += thickness[k];
        capacity[k] = macroCapacity * std::pow(reduction, depth - thickness[k] / 2.0);
        m = k;
        if (k == n || !(depth + thickness[k + 1] / 2.0 < macroDepth)) break;
    }
    double rate = std::min(macroCapacity, P - threshold);
    double total = 0.0;
    // Fills from layer m upward, comparing room, offer and capacity in mm scaled by a; full layers
    // are skipped.
    for (int k = m; k >= 1 && rate > 0; --k) {
        const double d = thickness[k];
        const double freeSpace = (thetaHigh[k] - theta[k]) * d * 1000.0;
        const double offered = rate * a;
        const double layerCapacity = capacity[k] * a;
        if (freeSpace <= 0) continue;
        // Less room than both offer and capacity: the layer saturates and the rest moves up.
        if (freeSpace < offered && freeSpace < layerCapacity) {
            theta[k] = thetaHigh[k];
            inflow[k] = freeSpace / a;
            rate -= freeSpace / a;
            total += freeSpace;
        } else if (rate <= capacity[k]) {
            theta[k] += offered / (d * 1000.0);
            inflow[k] = rate;
            total += offered;
            break;
        } else {
            theta[k] += layerCapacity / (d * 1000.0);
            inflow[k] = capacity[k];
            rate -= capacity[k];
            total += layerCapacity;
        }
    }
    *waterInput = P - total / a;
    return total;
}
