// The snow layers of one column: their water balance, their load from the
// snow stacks, the water they release into the soil and their write-back.
//
// Stack arrays (solid, liquid, density) run over the layers 1..S of the cell's
// stack entry; column arrays (theta, thickness, SE, temperature) are the
// column's, where snow layer j sits at index j - S. Emptied layers carry -9999.
#include <algorithm>
#include <cmath>

#include "tables/parameter_tables.h"
#include "tables/snow_layer_properties.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

constexpr double kEmpty = -9999.0;
constexpr double kVanishingSolid = 0.05;  // mm

struct SnowArrays {
    double *S, *L, *rho, *theta, *d, *se, *T;
    int N;
    // Column index of layer j.
    int k(int j) const { return j - N; }
    void MarkEmpty(int j) {
        rho[j] = kEmpty;
        d[k(j)] = kEmpty;
        S[j] = 0.0;
        L[j] = 0.0;
        if (T) T[k(j)] = kEmpty;
        theta[k(j)] = kEmpty;
    }
    // Layers 1..top move down by one: layer i takes layer i - 1, for i = top + 1 down to 2.
    void MoveDown(int top) {
        for (int i = top + 1; i >= 2; --i) {
            rho[i] = rho[i - 1];
            d[k(i)] = d[k(i - 1)];
            if (T) T[k(i)] = T[k(i - 1)];
            se[k(i)] = se[k(i - 1)];
            S[i] = S[i - 1];
            L[i] = L[i - 1];
            theta[k(i)] = theta[k(i - 1)];
        }
    }
    // After a move layers 1 and 2 hold the same snow: the top part beyond a
    // first layer's thickness becomes layer 1 again.
    void Refill(double firstThickness) {
        if (N < 2) return;
        const int k1 = k(1), k2 = k(2);
        if (firstThickness >= d[k2]) {
            MarkEmpty(1);
            return;
        }
        d[k1] -= firstThickness;
        const double f = d[k1] / (d[k1] + d[k2]);
        S[1] = f * S[2];
        S[2] -= S[1];
        L[1] = f * L[2];
        L[2] -= L[1];
        theta[k1] = (L[1] + S[1]) / (1000.0 * d[k1]);
        theta[k2] = (L[2] + S[2]) / (1000.0 * d[k2]);
    }
};

// Densest a layer's solid part gets, relative to water.
constexpr double kIceDensity = 0.917;
// A change of water below this (mm) is rounding, not rain: the layer keeps its temperature.
constexpr double kArrivedWater = 1e-9;

struct LayerHeat {
    double dry;  // J/m2/K: the dry snow's capacity
    double cw, ci0, ci20, latent;
    // Heat content (J/m2, 0 degC water as zero) holding water W (mm) with
    // liquid fraction se at temperature t, ice with its capacity at t.
    double operator()(double W, double se, double t) const {
        const double ci = t < -20.0 ? ci20 : t < 0.0 ? ci0 * (1.0 + t / 20.0) + ci20 * (t / -20.0) : ci0;
        return (dry + cw * W * se + ci * W * (1.0 - se)) * t - latent * W * (1.0 - se);
    }
    // The same of ice and water in mm.
    double content(double ice, double water, double t) const {
        const double ci = t < -20.0 ? ci20 : t < 0.0 ? ci0 * (1.0 + t / 20.0) + ci20 * (t / -20.0) : ci0;
        return (dry + cw * water + ci * ice) * t - latent * ice;
    }
};

// Halves [a, b], where excess rises through 0, to 1e-12; returns the end below.
template <class Excess>
double lower_root(const Excess& excess, double a, double b) {
    for (int i = 0; i < 200 && b - a > 1e-12; ++i) {
        const double x = 0.5 * (a + b);
        if (excess(x) > 0.0)
            b = x;
        else
            a = x;
    }
    return a;
}

// Water that came into a cold layer since the last update, or left it, crosses
// as water at 0 degC. Its freezing-curve split at the new water content would
// turn water to ice (or back) without heat: instead the layer takes the
// temperature at which it holds, with the new content and the liquid fraction
// of its curve there, the heat it had. Freezing rain warms the layer by its
// latent heat. Returns the temperature; se becomes the liquid fraction at it.
double keep_heat_of_layer(const SoilType& type, int layer, double theta, double thetaHigh, const LayerHeat& heat,
                          double before, double W, double t, double& se) {
    const double offset =
        type.HeadOffsetFor(layer, theta, type.theta_res[static_cast<std::size_t>(layer)], thetaHigh);
    auto saturation = [&](double x) { return x > 0.0 ? 1.0 : type.SaturationAtOffset(layer, x, offset); };
    auto excess = [&](double x) { return heat(W, saturation(x), x) - before; };
    // Above 0 degC the layer holds no ice: its heat there exceeds any it had below.
    double a = t, b = 1e-9;
    double ga = excess(a);
    for (int i = 0; i < 40 && ga > 0.0; ++i) {
        b = a;
        a -= std::max(1.0, std::fabs(a));
        ga = excess(a);
    }
    if (ga > 0.0) return t;
    // The heat rises with the temperature: halving finds it to far below the heat step's tolerance.
    a = lower_root(excess, a, b);
    se = saturation(a);
    // Where the curve ends in a step (at the end of its table) the halving stops on
    // the step: the liquid fraction between its two sides holds the heat there.
    if (std::fabs(excess(a)) > 1e-7 * (heat.dry + heat.ci0 * W)) {
        const double dry = heat(W, 0.0, a), wet = heat(W, 1.0, a);
        if (wet > dry) se = std::min(1.0, std::max(0.0, (before - dry) / (wet - dry)));
    }
    return a;
}

// The temperature at which ice and water (mm) hold the heat h, the heat rising
// with the temperature; t is where the search starts.
double temperature_of_heat(const LayerHeat& heat, double ice, double water, double h, double t) {
    auto excess = [&](double x) { return heat.content(ice, water, x) - h; };
    double a = t, b = t;
    for (int i = 0; i < 60 && excess(a) > 0.0; ++i) a -= std::max(1.0, std::fabs(a));
    for (int i = 0; i < 60 && excess(b) < 0.0; ++i) b += std::max(1.0, std::fabs(b));
    return lower_root(excess, a, b);
}

}  // namespace

double unsatzonmodellklasse::UpdateSnowLayers(double* solid, double* liquid, double* theta, const double* thetaHigh,
                                              double* thickness, double* liquidFraction, double* density,
                                              double* layerTemperature) const {
    const int N = config.snowLayerCount;
    if (N <= 0 || !config.snowTypeTable || !config.snowTypeTable->first()) return 0.0;
    const SoilType& type = *config.snowTypeTable->first();
    auto at = [](const SoilType::LayerList& list, int j) { return list[static_cast<std::size_t>(j)]; };
    SnowArrays a{solid, liquid, density, theta, thickness, liquidFraction, layerTemperature, N};
    const double whc = config.dWaterHoldingCapacity;
    const double t1 = at(type.thickness, 1);
    const double cw = config.dTModCWater, ci0 = config.dTModCIce0, ci20 = config.dTModCIce20;
    const double latent = config.dTModLatHeat;
    double released = 0.0;

    // The pack's heat content (0 degC water as zero) is kept by every change of
    // a layer below; water leaves at 0 degC and so takes none of it.
    auto warm = [&](int j) { return layerTemperature && layerTemperature[a.k(j)] > kEmpty; };
    auto heatOf = [&](int j, double d) {
        return LayerHeat{at(type.DryDensity, j) * at(type.DryHeatCapacity, j) * d, cw, ci0, ci20, latent};
    };
    auto contentOf = [&](int j) {
        const int k = a.k(j);
        return heatOf(j, thickness[k]).content(solid[j], liquid[j], layerTemperature[k]);
    };
    // Layers j0..j1 take one temperature at which they hold the heat h with
    // their ice and water as they are.
    auto settle = [&](int j0, int j1, double h) {
        double ice = 0.0, water = 0.0, dry = 0.0;
        for (int j = j0; j <= j1; ++j) {
            ice += solid[j];
            water += liquid[j];
            dry += heatOf(j, thickness[a.k(j)]).dry;
        }
        const LayerHeat heat{dry, cw, ci0, ci20, latent};
        const double t = temperature_of_heat(heat, ice, water, h, layerTemperature[a.k(j1)]);
        for (int j = j0; j <= j1; ++j) {
            layerTemperature[a.k(j)] = t;
            if (solid[j] + liquid[j] > 0.0) liquidFraction[a.k(j)] = liquid[j] / (solid[j] + liquid[j]);
        }
    };
    // The same, with the layer's water split anew by its freezing curve.
    auto settleOnCurve = [&](int j, double h) {
        const int k = a.k(j);
        const double W = solid[j] + liquid[j];
        double& se = liquidFraction[k];
        layerTemperature[k] =
            keep_heat_of_layer(type, j, theta[k], thetaHigh[k], heatOf(j, thickness[k]), h, W, layerTemperature[k], se);
        liquid[j] = W * se;
        solid[j] = W * (1.0 - se);
    };
    // Layers 1..top move down by one and layer 1 is refilled: the split of the
    // old top layer keeps its heat in the two parts.
    auto moveDown = [&](int top) {
        const bool heated = warm(1);
        const double h = heated ? contentOf(1) : 0.0;
        a.MoveDown(top);
        a.Refill(t1);
        if (heated && theta[a.k(1)] >= 0.0) settle(1, 2, h);
    };
    double carried = 0.0;  // heat of vanished layers, for the next layer that stays

    for (int j = 1; j <= N; ++j) {
        const int k = a.k(j);
        if (theta[k] < 0.0 && (j == 1 || theta[k - 1] < 0.0)) {
            a.MarkEmpty(j);
            continue;
        }
        const double W = theta[k] * 1000.0 * thickness[k];
        const double S0 = solid[j];
        double& L = liquid[j];
        double& S = solid[j];
        const double Wbefore = S0 + L;
        if (layerTemperature && std::fabs(W - Wbefore) > kArrivedWater && layerTemperature[k] < 0.0 &&
            layerTemperature[k] > kEmpty) {
            const LayerHeat heat{at(type.DryDensity, j) * at(type.DryHeatCapacity, j) * thickness[k], cw, ci0, ci20,
                                 latent};
            const double t = layerTemperature[k];
            layerTemperature[k] = keep_heat_of_layer(type, j, theta[k], thetaHigh[k], heat,
                                                     heat(Wbefore, liquidFraction[k], t), W, t, liquidFraction[k]);
        }
        L = W * liquidFraction[k];
        S = W * (1.0 - liquidFraction[k]);
        const bool heated = warm(j);
        const double got = heated ? carried : 0.0;
        const double h0 = heated ? contentOf(j) + got : 0.0;
        if (heated) carried = 0.0;
        if (S <= kVanishingSolid) {
            // What is left of the layer leaves as water, so the pack's balance closes;
            // its heat (the latent heat of its ice) goes to the next layer that stays.
            if (heated) carried = h0;
            released += L + S;
            a.MarkEmpty(j);
            if (j > 1) moveDown(j - 1);
            continue;
        }
        const double d0 = thickness[k];
        bool resettle = got != 0.0;
        // However the layer shrinks, its solid part never gets denser than ice
        // nor its water more than its pores hold.
        const double densest = 1000.0 * std::min(kIceDensity, thetaHigh[k]);
        if (S0 > S && theta[k] >= thetaHigh[k]) thickness[k] = std::max(S / S0 * thickness[k], S / densest);
        // Squeezed, the layer's dry snow holds less heat: its temperature takes that up.
        if (heated && thickness[k] != d0) resettle = true;
        if (L > whc * S && !heated) {
            released += L - whc * S;
            const double W0 = L + S;
            L = whc * S;
            double& se = liquidFraction[k];
            if (L + S > 0.0) {
                se = L / (L + S);
                if (layerTemperature) {
                    if (se > 0.0 && se < 1.0) {
                        const double m = at(type.Par_m, j), n = at(type.Par_n, j), alpha = at(type.alpha, j);
                        layerTemperature[k] = -std::pow(std::pow(1.0 - se, 1.0 / m), 1.0 / n) /
                                              (config.dTModFactor * alpha * std::pow(se, 1.0 / (m * n)));
                    } else {
                        layerTemperature[k] -= 2.0;
                    }
                }
            } else {
                se = 1.0;
                if (layerTemperature) layerTemperature[k] -= 2.0;
            }
            thickness[k] = std::max((L + S) / W0 * thickness[k], S / densest);
        } else if (L > whc * S) {
            // Drained to the holding capacity the layer takes the temperature of that
            // liquid fraction and keeps its heat: the heat between its temperature and
            // that one melts ice, whose water leaves too; a colder layer freezes the
            // excess in and nothing leaves.
            const double W0 = L + S;
            const double seHeld = whc * S / (whc * S + S);
            double t = layerTemperature[k] - 2.0;
            if (seHeld > 0.0 && seHeld < 1.0) {
                const double m = at(type.Par_m, j), n = at(type.Par_n, j), alpha = at(type.alpha, j);
                t = -std::pow(std::pow(1.0 - seHeld, 1.0 / m), 1.0 / n) /
                    (config.dTModFactor * alpha * std::pow(seHeld, 1.0 / (m * n)));
            }
            // Thickness per mm of water the drained layer keeps; the heat is then linear in that water.
            const double perMm = std::max(thickness[k] / W0, (1.0 - seHeld) / densest);
            const double unit = heatOf(j, perMm)(1.0, seHeld, t);
            const double kept =
                unit < 0.0 && h0 < 0.0 ? std::max(h0 / unit, 1.001 * kVanishingSolid / (1.0 - seHeld)) : W0;
            if (kept >= W0) {
                settleOnCurve(j, h0);
            } else {
                released += W0 - kept;
                S = kept * (1.0 - seHeld);
                L = kept - S;
                liquidFraction[k] = seHeld;
                layerTemperature[k] = t;
                thickness[k] = kept * perMm;
            }
            resettle = false;
        }
        // A layer handed in denser than that loosens to it.
        const double d1 = thickness[k];
        thickness[k] = std::max(thickness[k], S / densest);
        if (heated && thickness[k] != d1) resettle = true;
        const double cap = std::max(thickness[k] * thetaHigh[k] * 1000.0 - S, 0.0);
        if (L > cap) {
            released += L - cap;
            L = cap;
            if (heated) resettle = true;
        }
        // Within the pores: at most thetaHigh, so nothing is cut here.
        theta[k] = (L + S) / (1000.0 * thickness[k]);
        if (resettle) {
            settle(j, j, h0);
            // Warmed by the water it lost, the layer may hold more liquid than its pores: that leaves too.
            const double over = L - std::max(thickness[k] * thetaHigh[k] * 1000.0 - S, 0.0);
            if (over > 0.0) {
                released += over;
                L -= over;
                liquidFraction[k] = L / (L + S);
                theta[k] = (L + S) / (1000.0 * thickness[k]);
            }
        }
        density[j] = (S + L) / thickness[k] / 1000.0;
    }
    if (carried != 0.0) {
        // The bottom layers vanished: the lowest that stays takes their heat.
        for (int j = N; j >= 1; --j)
            if (theta[a.k(j)] >= 0.0 && warm(j)) {
                settle(j, j, contentOf(j) + carried);
                break;
            }
    }

    if (N > 1) {
        const double ci = config.dTModCIce0;
        for (int j = N; j >= 2; --j) {
            const int k = a.k(j);
            if (theta[k] < 0.0) break;
            const double dry = at(type.DryDensity, j) / 1000.0;
            if (!(density[j] < 0.8 * dry && theta[k - 1] > 0.0)) continue;
            const bool heated = warm(j) && warm(j - 1);
            const double h = heated ? contentOf(j) : 0.0;
            density[j] = dry;
            thickness[k] = (solid[j] + liquid[j]) / (density[j] * 1000.0);
            // The compacted layer holds the same water in less room.
            theta[k] = (solid[j] + liquid[j]) / (1000.0 * thickness[k]);
            if (thickness[k] >= 0.25 * at(type.thickness, j)) {
                if (heated) settle(j, j, h);
                continue;
            }
            const double hAbove = heated ? contentOf(j - 1) : 0.0;
            if (layerTemperature)
                layerTemperature[k] =
                    (layerTemperature[k] * (cw * liquid[j] + ci * solid[j]) +
                     layerTemperature[k - 1] * (cw * liquid[j - 1] + ci * solid[j - 1])) /
                    (cw * (liquid[j] + liquid[j - 1]) + ci * (solid[j] + solid[j - 1]));
            thickness[k] += thickness[k - 1];
            solid[j] += solid[j - 1];
            liquid[j] += liquid[j - 1];
            density[j] = (liquid[j] + solid[j]) / thickness[k] / 1000.0;
            theta[k] = (solid[j] + liquid[j]) / (1000.0 * thickness[k]);
            if (heated) settle(j, j, h + hAbove);
            if (j > 2) {
                moveDown(j - 2);
            } else {
                // Nothing moves: the merged top layer is gone.
                a.MarkEmpty(1);
            }
        }
    }
    return released;
}

int unsatzonmodellklasse::SnowUpperLayer(const double* solid) const {
    const int N = config.snowLayerCount;
    if (N < 1 || !(solid[N] > 0.0)) return 1;
    int e = N;
    while (e > 1 && solid[e - 1] > 0.0) --e;
    return e - N;
}

int unsatzonmodellklasse::LoadSnowLayers(SoilColumn& col, double* T, SnowCell& cell, long r, long c, int subStep) {
    const int N = config.snowLayerCount;
    cell = SnowCell{};
    cell.lastSubStep = subStep >= subStepCount;
    if (N < 1 || !config.snowType) return 0;
    const SoilType& type = *config.snowType;
    double* S = outputs.snowLayerSolid[r][c];
    double* L = outputs.snowLayerLiquid[r][c];
    double* rho = outputs.snowLayerDensity[r][c];
    double* d = outputs.snowLayerThickness[r][c];
    double* Ts = outputs.snowLayerTemperature ? outputs.snowLayerTemperature[r][c] : nullptr;
    const double* th = outputs.snowLayerTheta[r][c];
    const double* hh = outputs.snowLayerHeads[r][c];
    const double* z = outputs.snowLayerGeodetic[r][c];
    const double* q = outputs.snowLayerQDown[r][c];
    if (T && outputs.soilTemperature) T[1] = outputs.soilTemperature[r][c][1];
    for (int e = 0; e <= N; ++e) {
        const int k = e - N;
        const std::size_t l = static_cast<std::size_t>(e);
        col.thickness[k] = type.thickness[l];
        col.thetaHigh[k] = type.theta_sat[l];
        col.thetaLow[k] = type.theta_res[l];
        col.theta[k] = th[e];
        col.head[k] = hh[e];
        col.bottomElevation[k] = z[e];
        col.flux[k] = q[e];
        if (T) T[k] = Ts ? Ts[e] : kEmpty;
    }
    double upper = N + 1;
    for (int e = N; e >= 1; --e) {
        const int k = e - N;
        if (S[e] > 0.0) {
            upper = e;
            if (rho[e] <= kEmpty) rho[e] = type.DryDensity[static_cast<std::size_t>(e)] / 1000.0;
            if (d[e] <= kEmpty) d[e] = (S[e] + L[e]) / rho[e] / 1000.0;
            col.thickness[k] = d[e];
            col.theta[k] = (S[e] + L[e]) / (d[e] * 1000.0);
            // Stands until the heat transfer derives SE from the temperature.
            col.liquidStore[k] = L[e] / (S[e] + L[e]);
            if (T && T[k] <= kEmpty) T[k] = std::min(0.0, T[k + 1]);
        } else {
            rho[e] = d[e] = kEmpty;
            col.thickness[k] = col.theta[k] = kEmpty;
            col.liquidStore[k] = 0.0;
            if (T) T[k] = kEmpty;
            if (Ts) Ts[e] = kEmpty;
        }
    }
    outputs.upperIndexSnow[r][c] = upper;
    if (subStep == 1 && inputs.waterInputGrid)
        inputs.waterInputGrid[r][c] = L[0] + (inputs.rainFraction ? inputs.rainFraction[r][c] : 0.0);
    return SnowUpperLayer(S) - 1;
}

namespace {

// Column index of the upper layer to the stack element of "upperIndexSnow".
double upper_element(int upperLayer, int N) { return upperLayer <= 0 ? upperLayer + N : N + 1; }

}  // namespace

void unsatzonmodellklasse::ReleaseSnowWater(SoilColumn& col, double* T, SnowCell& cell, long r, long c) {
    const int N = config.snowLayerCount;
    double* S = outputs.snowLayerSolid[r][c];
    double* L = outputs.snowLayerLiquid[r][c];
    double R = UpdateSnowLayers(S, L, col.theta, col.thetaHigh, col.thickness, col.liquidStore,
                                outputs.snowLayerDensity[r][c], T);
    // Released water fills the top soil layers up to saturation; the rest stays on the surface.
    for (int k = 1; k <= std::min(2, config.maxLayerCount) && R > 0.0; ++k) {
        const double room = std::max((col.thetaHigh[k] - col.theta[k]) * col.thickness[k] * 1000.0, 0.0);
        const double put = std::min(R, room);
        col.theta[k] += put / (col.thickness[k] * 1000.0);
        R -= put;
    }
    cell.stepExcess = R;
    S[0] = L[0] = 0.0;
    const int u = SnowUpperLayer(S);
    col.topIndex = u - 1;
    outputs.upperIndexSnow[r][c] = upper_element(u, N);
    // The step's clearing and the iteration's start cover the soil from index 0; the snow above is ours.
    for (int k = -N; k < 0; ++k) {
        col.flux[k] = col.lateralOutflow[k] = col.riverInflow[k] = col.riverOutflow[k] = 0.0;
        col.thetaOld[k] = col.thetaMean[k] = col.theta[k];
    }
}

void unsatzonmodellklasse::SettleSnowLayers(SoilColumn& col, double* T, SnowCell& cell, long r, long c) {
    const int N = config.snowLayerCount;
    double* S = outputs.snowLayerSolid[r][c];
    double* L = outputs.snowLayerLiquid[r][c];
    cell.stepExcess += UpdateSnowLayers(S, L, col.theta, col.thetaHigh, col.thickness, col.liquidStore,
                                        outputs.snowLayerDensity[r][c], T);
    S[0] = L[0] = 0.0;
    const int u = SnowUpperLayer(S);
    col.topIndex = u - 1;
    outputs.upperIndexSnow[r][c] = upper_element(u, N);
}

void unsatzonmodellklasse::EndSnowInnerStep(const SoilColumn& col, SnowCell& cell) {
    const double a = 1000.0 * col.dt;
    if (cell.stepExcess > 0.0) cell.surfaceExcess += cell.stepExcess;
    for (int k = -config.snowLayerCount + 1; k <= 0; ++k) cell.lateralOutflow += col.lateralOutflow[k] * a;
    if (!(col.flux[col.topIndex] > 0.0)) cell.routedExcess += cell.stepExcess;
    cell.stepExcess = 0.0;
}

void unsatzonmodellklasse::WriteBackSnowLayers(const SoilColumn& col, const double* T, const SnowCell& cell, long r,
                                               long c) {
    const int N = config.snowLayerCount;
    double* S = outputs.snowLayerSolid[r][c];
    double* L = outputs.snowLayerLiquid[r][c];
    double* th = outputs.snowLayerTheta[r][c];
    double* hh = outputs.snowLayerHeads[r][c];
    double* z = outputs.snowLayerGeodetic[r][c];
    double* q = outputs.snowLayerQDown[r][c];
    double* d = outputs.snowLayerThickness[r][c];
    double* Ts = outputs.snowLayerTemperature && T ? outputs.snowLayerTemperature[r][c] : nullptr;
    double solidTotal = S[0], liquidTotal = L[0];
    double upper = N + 1;
    for (int e = 1; e <= N; ++e) {
        const int k = e - N;
        th[e] = col.theta[k];
        hh[e] = col.head[k];
        z[e] = col.bottomElevation[k];
        q[e] = col.flux[k];
        d[e] = col.thickness[k];
        if (Ts) Ts[e] = T[k];
        solidTotal += S[e];
        liquidTotal += L[e];
        if (S[e] > 0.0 && upper > N) upper = e;
    }
    S[0] = solidTotal;
    L[0] = liquidTotal;
    outputs.upperIndexSnow[r][c] = upper;
    // The snow's SE has no stack of its own: it goes over the soil's first elements of the SE stack,
    // which the next sub-step does not read back.
    if (outputs.soilSE && T)
        for (int e = 1; e <= std::min(N, config.maxLayerCount); ++e) outputs.soilSE[r][c][e] = col.liquidStore[e - N];
    if (inputs.meltFromSnowcover && inputs.snowStorageTotal)
        inputs.meltFromSnowcover[r][c] = std::max(0.0, inputs.snowStorageTotal[r][c] - solidTotal - liquidTotal);
    if (inputs.snowStorageSolid) inputs.snowStorageSolid[r][c] = solidTotal;
    if (inputs.snowStorageLiquid) inputs.snowStorageLiquid[r][c] = liquidTotal;
    if (inputs.snowStorageTotal) inputs.snowStorageTotal[r][c] = solidTotal + liquidTotal;
    // Every sub-step takes its share of the step's input set by the first: what the
    // pack routes to the surface stands in for it only once the step is over.
    if (inputs.waterInputGrid && cell.lastSubStep)
        inputs.waterInputGrid[r][c] =
            cell.routedExcess + (inputs.rainFraction ? inputs.rainFraction[r][c] : 0.0) + cell.lateralOutflow;
    // What runs off inside the pack leaves with the surface water.
    outputs.directflow[r][c] += cell.surfaceExcess + cell.lateralOutflow;
    outputs.infiltrationExcess[r][c] += cell.surfaceExcess;
}
