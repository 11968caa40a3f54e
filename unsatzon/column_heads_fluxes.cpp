// One Varivazu iteration's heads, layer fluxes, interflow, drainage and the
// balancing of each boundary flux, and the water-content update.
#include <algorithm>
#include <cmath>
#include <limits>

#include "unsatzon/column_kernel_support.h"
#include "unsatzon/unsatzonmodellklasse.h"

using unsatzon::curve_of;
using unsatzon::kFieldCapacitySuction;
using unsatzon::liquid_factor;
using unsatzon::LayerCurve;

namespace {

// Heads after the step may differ by this much (m) and still count as agreeing.
constexpr double kHeadTolerance = 0.001;
constexpr int kBalanceMoves = 51;

double suction_at(const LayerCurve& c, double theta) { return c.type->SuctionFromTheta(c.layer, theta, c.lo, c.hi); }

double rel_conductivity(const LayerCurve& c, double theta, double factor) {
    return c.type->RelConductivityFromTheta(c.layer, theta, factor, c.lo, c.hi);
}

// Does the head difference after the step keep the direction of the current one?
bool consistent(double head, double headBelow, double hV, double hJ) {
    if (head > headBelow) return !(hJ > hV + kHeadTolerance);
    if (head < headBelow) return !(hJ < hV - kHeadTolerance);
    return true;
}

}  // namespace

// ------------------------------------------------------------ set-up of the kernels

void unsatzonmodellklasse::PrepareColumnKernels() {
    fieldCapacityTheta_.clear();
    if (!soilTable) return;
    fieldCapacityTheta_.resize(static_cast<std::size_t>(soilTable->count()) + 1);
    auto fill = [](const SoilType& t, std::vector<double>& out) {
        out.assign(static_cast<std::size_t>(std::max(t.LayerCount, 0)) + 1, 0.0);
        if (t.Theta.size() < out.size()) return;
        for (int k = 0; k <= t.LayerCount; ++k)
            out[static_cast<std::size_t>(k)] = t.ThetaFromSuction(k, kFieldCapacitySuction, -1.0, -1.0);
    };
    for (int e = 1; e <= soilTable->count(); ++e)
        fill((*soilTable)[e], fieldCapacityTheta_[static_cast<std::size_t>(e)]);
    if (snowType) fill(*snowType, fieldCapacityTheta_[0]);
}

// The same mapping onto the cell's bounds as the table query, so the cached
// value equals a fresh look-up bit for bit.
double unsatzonmodellklasse::FieldCapacity(int entry, int layer, double lo, double hi) const {
    const double r = fieldCapacityTheta_[static_cast<std::size_t>(entry)][static_cast<std::size_t>(layer)];
    if (!(lo > 0 && hi > 0)) return r;
    const SoilType& t = entry > 0 ? (*soilTable)[entry] : *snowType;
    const double tr = t.theta_res[static_cast<std::size_t>(layer)];
    const double range = t.theta_sat[static_cast<std::size_t>(layer)] - tr;
    return range != 0 ? lo + (r - tr) / range * (hi - lo) : hi;
}

int unsatzonmodellklasse::GroundwaterLayerOf(int row, int col) const {
    const int n = maxLayerCount;
    const double v = groundwaterLevel ? groundwaterLevel[row][col] : n;
    if (!(v >= 1.0)) return n;
    return v >= n ? n : static_cast<int>(v);
}

int unsatzonmodellklasse::ExcessIceLayer(int row, int col) const {
    const int n = maxLayerCount;
    if (!(arcVegSwitch > 0) || !excessIceFactor || n <= 1) return -9999;
    const double* factor = excessIceFactor[row][col];
    for (int k = 1; k <= n - 1; ++k)
        if (factor[k] > 0) return k;
    return -9999;
}

// Heads, fluxes, limitation and update share this bottom: a layer that one of
// them reaches and another does not gains or loses water unbooked.
int unsatzonmodellklasse::ActiveBottom(int row, int col, int evaporationLayer, const double* riverInflow,
                                       const double* riverOutflow) const {
    const int n = maxLayerCount;
    const int excessIce = ExcessIceLayer(row, col);
    int s = std::max(std::max(GroundwaterLayerOf(row, col), evaporationLayer), 0);
    while (s < n && (riverInflow[s + 1] > 0 || riverOutflow[s + 1] > 0 || s + 1 < excessIce)) ++s;
    return std::min(n, s + 2);
}

// ------------------------------------------------------------ heads and update

double unsatzonmodellklasse::DarcyFlux(double k, double headUpper, double headLower, double thicknessUpper,
                                       double thicknessLower) {
    return (headUpper - headLower) * k / (-(thicknessUpper + thicknessLower) / 2.0);
}

void unsatzonmodellklasse::ComputeHydraulicHeads(int topIndex, int row, int col, int iteration,
                                                  int* evaporationLayer, const SoilType* type, double* meanSuction,
                                                  const double* riverInflow, const double* riverOutflow,
                                                  double* suctionOld, const double* thetaOld,
                                                  const double* thetaMean, double* head,
                                                  const double* bottomElevation, const double* liquidFraction,
                                                  const double* thetaLow, const double* thetaHigh) {
    const int gw = GroundwaterLayerOf(row, col);
    const double table = bottomElevation[0] + groundwaterDistance[row][col];
    const int bottom = ActiveBottom(row, col, *evaporationLayer, riverInflow, riverOutflow);
    for (int j = topIndex + 1; j <= bottom; ++j) {
        const LayerCurve c = curve_of(j, type, snowType, snowLayerCount, thetaLow[j], thetaHigh[j]);
        const double f = liquid_factor(liquidFraction, j, dSEeffectivenessSoil, dSEeffectiveness);
        if (iteration == 0) suctionOld[j] = suction_at(c, f * thetaOld[j]);
        const double m = (suction_at(c, f * thetaMean[j]) + suctionOld[j]) / 2.0;
        *meanSuction = m;
        const double z = (bottomElevation[j - 1] + bottomElevation[j]) / 2.0;
        if (j < gw)
            head[j] = z - m;
        else if (j == gw)
            head[j] = bottomElevation[j] <= table && table <= bottomElevation[j - 1] ? table : z - m;
        else
            head[j] = head[gw] > z ? head[gw] : z - m;
    }
}

double unsatzonmodellklasse::UpdateWaterContent(int topIndex, int row, int col, int iteration,
                                                int* evaporationLayer, double dt, const double* riverInflow,
                                                const double* riverOutflow, double* theta, double* thetaMean,
                                                const double* thetaOld, const double* flux,
                                                const double* lateralOutflow, const double* thickness,
                                                std::int64_t* relaxation) {
    if (iteration > 3) *relaxation = iteration - 3;
    const int bottom = ActiveBottom(row, col, *evaporationLayer, riverInflow, riverOutflow);
    const double r = static_cast<double>(*relaxation);
    double change = 0.0;
    for (int j = topIndex + 1; j <= bottom; ++j) {
        double next = thetaOld[j] + (flux[j] - flux[j - 1] - lateralOutflow[j] - riverOutflow[j] + riverInflow[j]) *
                                        dt / thickness[j];
        next = std::clamp(next, 0.0, 1.0);
        const double previous = theta[j];
        change = std::max(change, std::fabs(previous - next));
        theta[j] = next;
        thetaMean[j] = iteration < 4 ? (previous + next) / 2.0 : (r * thetaMean[j] + next) / (r + 1.0);
    }
    return change;
}

// ------------------------------------------------------------ layer fluxes

void unsatzonmodellklasse::ComputeLayerFluxes(int topIndex, int row, int col, int soilTypeEntry,
                                              int evaporationLayer, double drainageDistance, double waterInput,
                                              double dt, int clayLayer, double* lateralOutflow, double* flux,
                                              double* riverInflow, double* riverOutflow, double* riverConcentration,
                                              const double* thetaLow, const double* thetaHigh,
                                              const double* thetaOld, const double* thetaMean,
                                              const double* bottomElevation, const double* head,
                                              const double* thickness, double* drainageFlux,
                                              double* totalRiverInflow, double* totalRiverOutflow,
                                              const double* liquidFraction, double* ks) {
    const int n = maxLayerCount;
    const SoilType& soil = (*soilTable)[soilTypeEntry];
    const int gw = GroundwaterLayerOf(row, col);
    double b = waterInput;

    // Permafrost below the thaw depth conducts at the reduced rate.
    double thawDepth = -std::numeric_limits<double>::infinity();
    const bool frozenBelow = permafrostThawDepth && permafrostThawDepth[row][col] > domain.nodata;
    if (frozenBelow) {
        thawDepth = permafrostThawDepth[row][col];
        if (thickness[1] > thawDepth) b = std::min(b, reducedKSat);
    }
    flux[topIndex] = -b;
    if (groundwaterModelActive) {
        unsatzonmodellklasse::RiverExchangeFluxes(row, col, gw, riverInflow, riverOutflow, dt, riverConcentration,
                                                  thetaLow, thetaHigh, thetaOld, thetaMean, &soil, bottomElevation,
                                                  head, thickness, totalRiverInflow, totalRiverOutflow);
        flux[topIndex] = -b;
    }

    const int excessIce = ExcessIceLayer(row, col);
    int S = std::max(gw + 1, evaporationLayer);
    while (S < n && (riverInflow[S + 1] > 0 || riverOutflow[S + 1] > 0 || S < excessIce)) ++S;
    // The layer below the last boundary must be one the update reaches.
    S = std::min(S, ActiveBottom(row, col, evaporationLayer, riverInflow, riverOutflow) - 1);

    // Saturated conductivities down to the lowest layer a boundary reads.
    const double* soilKs = soil.GetKsat();
    for (int k = topIndex + 1; k <= S + 1; ++k)
        ks[k] = k >= 1 || !snowType ? soilKs[std::max(k, 0)] : snowType->GetKsat()[k + snowLayerCount];
    if (frozenBelow) {
        double depth = 0.0;
        for (int k = 1; k <= S + 1; ++k) {
            depth += thickness[k];
            if (depth > thawDepth) ks[k] = reducedKSat;
        }
    }

    const double* iceFactor = excessIceFactor && arcVegSwitch > 0 ? excessIceFactor[row][col] : nullptr;
    const double cellsize = domain.cellsize;
    const double slopeFactor = [&] {
        const double zone = soilZoneGrid[row][col];
        const int code = zone >= 1.0 && zone <= largestZoneCode ? static_cast<int>(zone) : 0;
        const int index = code > 0 ? soilZoneIndex[static_cast<std::size_t>(code)] : 0;
        const double density = index > 0 && static_cast<std::size_t>(index) < drainageDensity.size()
                                   ? drainageDensity[static_cast<std::size_t>(index)]
                                   : 0.0;
        return density * std::min(tangensBeta ? tangensBeta[row][col] : 0.0, 1.0);
    }();
    const int drainLayer = drainageDepth && drainageLevel ? static_cast<int>(drainageLevel[row][col]) : -10000;
    // Each iteration finds the drainage anew: none when the drain layer gives no lateral flow.
    if (drainLayer != -10000) *drainageFlux = 0.0;
    double drainShare = 0.0;  // of the drain layer's lateral outflow

    // Kr of the lower layer of one boundary is Kr of the upper layer of the
    // next whenever both use the same bounds: taken once.
    double carriedKr = 0.0, carriedLo = 0.0, carriedHi = 0.0;
    bool carried = false;
    for (int W = topIndex + 1; W <= S; ++W) {
        const int J = W + 1;
        const double lo = thetaLow[W], hi = thetaHigh[W];
        const LayerCurve cW = curve_of(W, &soil, snowType, snowLayerCount, lo, hi);
        const double fW = liquid_factor(liquidFraction, W, dSEeffectivenessSoil, dSEeffectiveness);
        const double dW = thickness[W], dJ = thickness[J];
        const bool reuse = carried && carriedLo == cW.lo && carriedHi == cW.hi;
        carried = false;

        double K;
        if (W == clayLayer || J == clayLayer) {
            const int q = W == clayLayer ? W : J;
            K = rel_conductivity(cW, (thetaOld[q] + thetaMean[q]) / 2.0, fW) * kSatClay;
        } else if (W > gw && W > excessIce) {
            K = ks[W];
        } else {
            const LayerCurve cJ = curve_of(J, &soil, snowType, snowLayerCount, lo, hi);
            const double fJ = liquid_factor(liquidFraction, J, dSEeffectivenessSoil, dSEeffectiveness);
            double krW = reuse ? carriedKr : rel_conductivity(cW, (thetaOld[W] + thetaMean[W]) / 2.0, fW);
            double krJ = rel_conductivity(cJ, (thetaOld[J] + thetaMean[J]) / 2.0, fJ);
            if (J >= 1) {
                carried = true;
                carriedKr = krJ;
                carriedLo = cJ.lo;
                carriedHi = cJ.hi;
            }
            double ratio = cW.type->maxratio;
            if (W == 0) ratio = std::max(ratio, cJ.type->maxratio);
            if (krW > ratio * krJ)
                krJ = krW / ratio;
            else if (krJ > ratio * krW)
                krW = krJ / ratio;
            if (krW == 0)
                krW = krJ;
            else if (krJ == 0)
                krJ = krW;
            const double kW = krW * ks[W], kJ = krJ * ks[J];
            if (W < gw - 1)
                K = std::max(kW, kJ);
            else if (kW == 0 && kJ == 0)
                K = 0.0;
            else
                K = (dW + dJ) * kW * kJ / (kJ * dW + kW * dJ);
        }
        // The class is final: direct calls, open to inlining.
        double q = unsatzonmodellklasse::DarcyFlux(K, head[W], head[J], dW, dJ);
        if (W == 0 && q > 0) q = 0.0;
        flux[W] = q;

        const bool lateral = (W < gw || W <= excessIce) && bottomElevation[W] - head[W] < kFieldCapacitySuction;
        // Interflow needs a less permeable layer below (or the ArcVeg forms), drainage a drain.
        const bool interflowForm = ks[W] > ks[J] || (arcVegSwitch == 1 && W >= excessIce);
        if (!lateral || (!interflowForm && W != drainLayer)) {
            lateralOutflow[W] = 0.0;
            continue;
        }
        const double fc = FieldCapacity(W >= 1 ? soilTypeEntry : 0, cW.layer, cW.lo, cW.hi);
        const double above = std::max(0.0, (thetaMean[W] - fc) * dW / dt);
        const double kr = rel_conductivity(cW, thetaMean[W], fW);
        const double plain = kr * ks[W] * dW;
        const bool iceInLayer = W >= 1 && iceFactor && iceFactor[W] > 0;
        const double switchOne = iceInLayer ? plain : plain * slopeFactor;
        double interflow = 0.0;
        if (ks[W] > ks[J]) {
            if (W <= 0)
                interflow = plain * dDrainageDensitiySnow;
            else if (arcVegSwitch == 0)
                interflow = plain * slopeFactor;
            else if (arcVegSwitch == 1)
                interflow = switchOne;
            else
                interflow = plain;
        } else if (interflowForm) {
            interflow = W <= 0 ? plain * dDrainageDensitiySnow : switchOne;
        }
        double drained = 0.0;
        if (W == drainLayer) {
            const double krFree = cW.type->RelConductivityFromTheta(cW.layer, thetaMean[W], fW, -1.0, -1.0);
            // Drains at no distance take all the water they can reach; a
            // negative distance is a gap in the grid: no drains there.
            double capacity = 0.0;
            if (drainageDistance > 0)
                capacity = 2.0 * krFree * ks[W] * dW / drainageDistance * cellsize / drainageDistance;
            else if (drainageDistance == 0)
                capacity = krFree > 0 ? above : 0.0;
            drained = std::min(above, capacity);
            interflow += drained;
        }
        lateralOutflow[W] = std::min(interflow, above);
        if (drained > 0) {
            drainShare = drained / interflow;
            *drainageFlux = drainShare * lateralOutflow[W];
        }
    }

    // The lower layer's head after one boundary's flux is the upper layer's
    // head before the next one's, from the same water content: carried.
    unsatzon::CarriedHead carry;
    for (int V = topIndex + 1; V <= S; ++V) {
        if (V == 0) {
            carry.valid = false;
            continue;
        }
        // Soil layers read with their own bounds: the carried head needs the same on both.
        if (V >= 2 && !(thetaLow[V - 1] == thetaLow[V] && thetaHigh[V - 1] == thetaHigh[V])) carry.valid = false;
        flux[V] = BalanceInterface(V, &soil, bottomElevation, lateralOutflow, head, thetaOld[V], thetaOld[V + 1],
                                   flux[V - 1], flux[V], flux[V + 1], dt, liquidFraction, thetaLow, thetaHigh, &carry);
    }
    // The drains keep their share of a lateral outflow the balancing cut.
    if (drainShare > 0) *drainageFlux = drainShare * lateralOutflow[drainLayer];
}

double unsatzonmodellklasse::BalanceInterfaceFlux(int V, int soilTypeEntry, const double* bottomElevation,
                                                  double* lateralOutflow, const double* head, double thetaOldV,
                                                  double thetaOldJ, double fluxAbove, double flux, double fluxBelow,
                                                  double dt, const double* liquidFraction, const double* thetaLow,
                                                  const double* thetaHigh) {
    return BalanceInterface(V, &(*soilTable)[soilTypeEntry], bottomElevation, lateralOutflow, head, thetaOldV,
                            thetaOldJ, fluxAbove, flux, fluxBelow, dt, liquidFraction, thetaLow, thetaHigh, nullptr);
}

double unsatzonmodellklasse::BalanceInterface(int V, const SoilType* soil, const double* bottomElevation,
                                              double* lateralOutflow, const double* head, double thetaOldV,
                                              double thetaOldJ, double fluxAbove, double flux, double fluxBelow,
                                              double dt, const double* liquidFraction, const double* thetaLow,
                                              const double* thetaHigh, unsatzon::CarriedHead* carry) const {
    const int J = V + 1;
    const LayerCurve cV = curve_of(V, soil, snowType, snowLayerCount, thetaLow[V], thetaHigh[V]);
    const LayerCurve cJ = curve_of(J, soil, snowType, snowLayerCount, thetaLow[V], thetaHigh[V]);
    const double fV = liquid_factor(liquidFraction, V, dSEeffectivenessSoil, dSEeffectiveness);
    const double fJ = liquid_factor(liquidFraction, J, dSEeffectivenessSoil, dSEeffectiveness);
    const double dV = bottomElevation[V - 1] - bottomElevation[V];
    const double dJ = bottomElevation[V] - bottomElevation[J];
    const double midV = (bottomElevation[V - 1] + bottomElevation[V]) / 2.0;
    const double midJ = (bottomElevation[V] + bottomElevation[J]) / 2.0;
    const double interflowBelow = lateralOutflow[J];
    const double H = head[V], HJ = head[J];

    double q = flux;
    const double i0 = lateralOutflow[V];
    const double saturation =
        V >= 1 ? thetaHigh[V] : snowType->theta_sat[static_cast<std::size_t>(V + snowLayerCount)];
    bool fromCarry = carry && carry->valid;
    if (q > 0 && thetaOldV + (q - i0 - fluxAbove) * dt / dV > saturation) {
        const double r = std::fabs((saturation - thetaOldV) * dV / dt) / q;
        q = r < 1 ? q * r : 0.0;
        fromCarry = false;
    }

    double hV = 0.0, hJ = 0.0;
    auto heads_after = [&](double qq, double i) {
        const double thV = thetaOldV + (qq - i - fluxAbove) * dt / dV;
        const double thJ = thetaOldJ + (fluxBelow - interflowBelow - qq) * dt / dJ;
        hV = midV - suction_at(cV, thV * fV);
        hJ = midJ - suction_at(cJ, thJ * fJ);
    };
    // Every return leaves hJ at the returned flux: the next boundary's hV.
    auto done = [&](double result) {
        if (carry) {
            carry->valid = true;
            carry->head = hJ;
        }
        return result;
    };
    if (fromCarry) {
        hV = carry->head;
        hJ = midJ - suction_at(cJ, (thetaOldJ + (fluxBelow - interflowBelow - q) * dt / dJ) * fJ);
    } else {
        heads_after(q, i0);
    }
    if (consistent(H, HJ, hV, hJ)) return done(q);

    const double q0 = q;
    // Heads move monotonically with the flux factor g: when they stay crossed
    // at both ends of its range, every move halves g and the search ends at
    // its last value. Taken at once, as most crossed interfaces never uncross.
    if (H != HJ) {
        const double gLast = std::ldexp(1.0, -kBalanceMoves);
        const double hV1 = hV, hJ1 = hJ;
        heads_after(q0 * gLast, i0 * gLast);
        const bool crossed = H > HJ ? std::min(hJ1, hJ) > std::max(hV1, hV) + kHeadTolerance
                                    : std::max(hJ1, hJ) < std::min(hV1, hV) - kHeadTolerance;
        if (crossed) {
            lateralOutflow[V] = i0 * gLast;
            return done(q0 * gLast);
        }
    }
    double g = 1.0, step = 0.5, direction = -1.0;
    for (int move = 1;; ++move) {
        g += direction * step;
        q = q0 * g;
        lateralOutflow[V] = i0 * g;
        heads_after(q, lateralOutflow[V]);
        if (!consistent(H, HJ, hV, hJ)) {
            direction = -1.0;
        } else {
            if (std::fabs(hJ - hV) <= kHeadTolerance) return done(q);
            direction = 1.0;
        }
        if (move >= kBalanceMoves) return done(q);
        step /= 2.0;
    }
}
