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
    // A step in the curve stops the halving on it: the liquid fraction
    // between its two sides then holds the heat there.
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

namespace {

// The constants a snow layer update needs from the model's settings.
struct SnowConstants {
    double whc;                // water holding capacity of the solid part
    double cw, ci0, ci20, latent;
    double freezingFactor;     // of the freezing curve's temperature
};

// One update of a cell's snow layers, by step: each layer's water balance
// from the top down, the heat of vanished layers handed on, then the
// compaction that merges a thin layer into the one above. The pack's heat
// content (0 degC water as zero) is kept by every change of a layer below;
// water leaves at 0 degC and so takes none of it.
class SnowLayerUpdate {
public:
    SnowLayerUpdate(const SoilType& type, const SnowConstants& k, SnowArrays a, const double* thetaHigh)
        : type_(type), k_(k), a_(a), thetaHigh_(thetaHigh), t1_(at(type.thickness, 1)) {}

    void UpdateLayer(int j);
    void HandOnCarriedHeat();
    void CompactAndMerge();
    double Released() const { return released_; }

private:
    static double at(const SoilType::LayerList& list, int j) { return list[static_cast<std::size_t>(j)]; }
    bool Warm(int j) const { return a_.T && a_.T[a_.k(j)] > kEmpty; }
    LayerHeat HeatOf(int j, double d) const {
        return LayerHeat{at(type_.DryDensity, j) * at(type_.DryHeatCapacity, j) * d, k_.cw, k_.ci0, k_.ci20,
                         k_.latent};
    }
    double ContentOf(int j) const {
        const int k = a_.k(j);
        return HeatOf(j, a_.d[k]).content(a_.S[j], a_.L[j], a_.T[k]);
    }
    // The temperature of the freezing curve at liquid fraction se (0 < se < 1).
    double CurveTemperature(int j, double se) const {
        const double m = at(type_.Par_m, j), n = at(type_.Par_n, j), alpha = at(type_.alpha, j);
        return -std::pow(std::pow(1.0 - se, 1.0 / m), 1.0 / n) /
               (k_.freezingFactor * alpha * std::pow(se, 1.0 / (m * n)));
    }
    void Settle(int j0, int j1, double h);
    void SettleOnCurve(int j, double h);
    void MoveDown(int top);
    void KeepHeatOfArrivedWater(int j, double W);
    void Vanish(int j, double h0, bool heated);
    void DrainUnheated(int j, double densest);
    void DrainHeated(int j, double densest, double h0);
    bool CapToPores(int j, bool heated);
    void Resettle(int j, double h0);
    void MergeIntoAbove(int j, bool heated, double h);

    const SoilType& type_;
    SnowConstants k_;
    SnowArrays a_;
    const double* thetaHigh_;
    double t1_;                  // the first layer's thickness
    double released_ = 0.0;      // water the pack lets go, mm
    double carried_ = 0.0;       // heat of vanished layers, for the next layer that stays
};

// Layers j0..j1 take one temperature at which they hold the heat h with
// their ice and water as they are.
void SnowLayerUpdate::Settle(int j0, int j1, double h) {
    double ice = 0.0, water = 0.0, dry = 0.0;
    for (int j = j0; j <= j1; ++j) {
        ice += a_.S[j];
        water += a_.L[j];
        dry += HeatOf(j, a_.d[a_.k(j)]).dry;
    }
    const LayerHeat heat{dry, k_.cw, k_.ci0, k_.ci20, k_.latent};
    const double t = temperature_of_heat(heat, ice, water, h, a_.T[a_.k(j1)]);
    for (int j = j0; j <= j1; ++j) {
        a_.T[a_.k(j)] = t;
        if (a_.S[j] + a_.L[j] > 0.0) a_.se[a_.k(j)] = a_.L[j] / (a_.S[j] + a_.L[j]);
    }
}

// The same, with the layer's water split anew by its freezing curve.
void SnowLayerUpdate::SettleOnCurve(int j, double h) {
    const int k = a_.k(j);
    const double W = a_.S[j] + a_.L[j];
    double& se = a_.se[k];
    a_.T[k] = keep_heat_of_layer(type_, j, a_.theta[k], thetaHigh_[k], HeatOf(j, a_.d[k]), h, W, a_.T[k], se);
    a_.L[j] = W * se;
    a_.S[j] = W * (1.0 - se);
}

// Layers 1..top move down by one and layer 1 is refilled: the split of the
// old top layer keeps its heat in the two parts.
void SnowLayerUpdate::MoveDown(int top) {
    const bool heated = Warm(1);
    const double h = heated ? ContentOf(1) : 0.0;
    a_.MoveDown(top);
    a_.Refill(t1_);
    if (heated && a_.theta[a_.k(1)] >= 0.0) Settle(1, 2, h);
}

// Water that came into a cold layer since the last update (or left it)
// holds its heat: the layer's temperature and liquid fraction move instead.
void SnowLayerUpdate::KeepHeatOfArrivedWater(int j, double W) {
    const int k = a_.k(j);
    const double Wbefore = a_.S[j] + a_.L[j];
    double* T = a_.T;
    if (!(T && std::fabs(W - Wbefore) > kArrivedWater && T[k] < 0.0 && T[k] > kEmpty)) return;
    const LayerHeat heat{at(type_.DryDensity, j) * at(type_.DryHeatCapacity, j) * a_.d[k], k_.cw, k_.ci0, k_.ci20,
                         k_.latent};
    const double t = T[k];
    T[k] = keep_heat_of_layer(type_, j, a_.theta[k], thetaHigh_[k], heat, heat(Wbefore, a_.se[k], t), W, t, a_.se[k]);
}

// What is left of the layer leaves as water, so the pack's balance closes;
// its heat (the latent heat of its ice) goes to the next layer that stays.
void SnowLayerUpdate::Vanish(int j, double h0, bool heated) {
    if (heated) carried_ = h0;
    released_ += a_.L[j] + a_.S[j];
    a_.MarkEmpty(j);
    if (j > 1) MoveDown(j - 1);
}

// Without a temperature the layer drains to its holding capacity and takes
// the temperature of the liquid fraction it keeps.
void SnowLayerUpdate::DrainUnheated(int j, double densest) {
    const int k = a_.k(j);
    double &L = a_.L[j], &S = a_.S[j];
    double* T = a_.T;
    released_ += L - k_.whc * S;
    const double W0 = L + S;
    L = k_.whc * S;
    double& se = a_.se[k];
    if (L + S > 0.0) {
        se = L / (L + S);
        if (T) {
            if (se > 0.0 && se < 1.0) {
                T[k] = CurveTemperature(j, se);
            } else {
                T[k] -= 2.0;
            }
        }
    } else {
        se = 1.0;
        if (T) T[k] -= 2.0;
    }
    a_.d[k] = std::max((L + S) / W0 * a_.d[k], S / densest);
}

// Drained to the holding capacity the layer takes the temperature of that
// liquid fraction and keeps its heat: the heat between its temperature and
// that one melts ice, whose water leaves too; a colder layer freezes the
// excess in and nothing leaves.
void SnowLayerUpdate::DrainHeated(int j, double densest, double h0) {
    const int k = a_.k(j);
    double &L = a_.L[j], &S = a_.S[j];
    const double W0 = L + S;
    const double seHeld = k_.whc * S / (k_.whc * S + S);
    double t = a_.T[k] - 2.0;
    if (seHeld > 0.0 && seHeld < 1.0) t = CurveTemperature(j, seHeld);
    // Thickness per mm of water the drained layer keeps; the heat is then linear in that water.
    const double perMm = std::max(a_.d[k] / W0, (1.0 - seHeld) / densest);
    const double unit = HeatOf(j, perMm)(1.0, seHeld, t);
    const double kept = unit < 0.0 && h0 < 0.0 ? std::max(h0 / unit, 1.001 * kVanishingSolid / (1.0 - seHeld)) : W0;
    if (kept >= W0) {
        SettleOnCurve(j, h0);
        return;
    }
    released_ += W0 - kept;
    S = kept * (1.0 - seHeld);
    L = kept - S;
    a_.se[k] = seHeld;
    a_.T[k] = t;
    a_.d[k] = kept * perMm;
}

// Water beyond the pores leaves; true when some did.
bool SnowLayerUpdate::CapToPores(int j, bool heated) {
    const int k = a_.k(j);
    double &L = a_.L[j], &S = a_.S[j];
    const double cap = std::max(a_.d[k] * thetaHigh_[k] * 1000.0 - S, 0.0);
    if (!(L > cap)) return false;
    released_ += L - cap;
    L = cap;
    return heated;
}

// The layer takes the temperature at which it holds its heat h0; warmed by
// the water it lost, it may hold more liquid than its pores: that leaves too.
void SnowLayerUpdate::Resettle(int j, double h0) {
    const int k = a_.k(j);
    double &L = a_.L[j], &S = a_.S[j];
    Settle(j, j, h0);
    const double over = L - std::max(a_.d[k] * thetaHigh_[k] * 1000.0 - S, 0.0);
    if (over > 0.0) {
        released_ += over;
        L -= over;
        a_.se[k] = L / (L + S);
        a_.theta[k] = (L + S) / (1000.0 * a_.d[k]);
    }
}

// Layer j's water balance: its content split by its liquid fraction, gone
// when its solid part vanishes, squeezed, drained to its holding capacity,
// loosened to the densest it may be and cut to its pores.
void SnowLayerUpdate::UpdateLayer(int j) {
    const int k = a_.k(j);
    double* theta = a_.theta;
    double* thickness = a_.d;
    if (theta[k] < 0.0 && (j == 1 || theta[k - 1] < 0.0)) {
        a_.MarkEmpty(j);
        return;
    }
    const double W = theta[k] * 1000.0 * thickness[k];
    const double S0 = a_.S[j];
    double& L = a_.L[j];
    double& S = a_.S[j];
    KeepHeatOfArrivedWater(j, W);
    L = W * a_.se[k];
    S = W * (1.0 - a_.se[k]);
    const bool heated = Warm(j);
    const double got = heated ? carried_ : 0.0;
    const double h0 = heated ? ContentOf(j) + got : 0.0;
    if (heated) carried_ = 0.0;
    if (S <= kVanishingSolid) {
        Vanish(j, h0, heated);
        return;
    }
    const double d0 = thickness[k];
    bool resettle = got != 0.0;
    // However the layer shrinks, its solid part never gets denser than ice
    // nor its water more than its pores hold.
    const double densest = 1000.0 * std::min(kIceDensity, thetaHigh_[k]);
    if (S0 > S && theta[k] >= thetaHigh_[k]) thickness[k] = std::max(S / S0 * thickness[k], S / densest);
    // Squeezed, the layer's dry snow holds less heat: its temperature takes that up.
    if (heated && thickness[k] != d0) resettle = true;
    if (L > k_.whc * S && !heated) {
        DrainUnheated(j, densest);
    } else if (L > k_.whc * S) {
        DrainHeated(j, densest, h0);
        resettle = false;
    }
    // A layer handed in denser than that loosens to it.
    const double d1 = thickness[k];
    thickness[k] = std::max(thickness[k], S / densest);
    if (heated && thickness[k] != d1) resettle = true;
    if (CapToPores(j, heated)) resettle = true;
    // Within the pores: at most thetaHigh, so nothing is cut here.
    theta[k] = (L + S) / (1000.0 * thickness[k]);
    if (resettle) Resettle(j, h0);
    a_.rho[j] = (S + L) / thickness[k] / 1000.0;
}

// The bottom layers vanished: the lowest that stays takes their heat.
void SnowLayerUpdate::HandOnCarriedHeat() {
    if (carried_ == 0.0) return;
    for (int j = a_.N; j >= 1; --j)
        if (a_.theta[a_.k(j)] >= 0.0 && Warm(j)) {
            Settle(j, j, ContentOf(j) + carried_);
            break;
        }
}

// Layer j, compacted to less than a quarter of its thickness, takes the
// layer above in; the layers above that move down.
void SnowLayerUpdate::MergeIntoAbove(int j, bool heated, double h) {
    const int k = a_.k(j);
    double *solid = a_.S, *liquid = a_.L, *thickness = a_.d, *theta = a_.theta, *T = a_.T;
    const double cw = k_.cw, ci = k_.ci0;
    const double hAbove = heated ? ContentOf(j - 1) : 0.0;
    if (T)
        T[k] = (T[k] * (cw * liquid[j] + ci * solid[j]) + T[k - 1] * (cw * liquid[j - 1] + ci * solid[j - 1])) /
               (cw * (liquid[j] + liquid[j - 1]) + ci * (solid[j] + solid[j - 1]));
    thickness[k] += thickness[k - 1];
    solid[j] += solid[j - 1];
    liquid[j] += liquid[j - 1];
    a_.rho[j] = (liquid[j] + solid[j]) / thickness[k] / 1000.0;
    theta[k] = (solid[j] + liquid[j]) / (1000.0 * thickness[k]);
    if (heated) Settle(j, j, h + hAbove);
    if (j > 2) {
        MoveDown(j - 2);
    } else {
        // Nothing moves: the merged top layer is gone.
        a_.MarkEmpty(1);
    }
}

// From the bottom up: a layer much looser than its snow type's dry density,
// under a layer that holds snow, settles to that density.
void SnowLayerUpdate::CompactAndMerge() {
    if (a_.N <= 1) return;
    double *solid = a_.S, *liquid = a_.L, *thickness = a_.d, *theta = a_.theta, *density = a_.rho;
    for (int j = a_.N; j >= 2; --j) {
        const int k = a_.k(j);
        if (theta[k] < 0.0) break;
        const double dry = at(type_.DryDensity, j) / 1000.0;
        if (!(density[j] < 0.8 * dry && theta[k - 1] > 0.0)) continue;
        const bool heated = Warm(j) && Warm(j - 1);
        const double h = heated ? ContentOf(j) : 0.0;
        density[j] = dry;
        thickness[k] = (solid[j] + liquid[j]) / (density[j] * 1000.0);
        // The compacted layer holds the same water in less room.
        theta[k] = (solid[j] + liquid[j]) / (1000.0 * thickness[k]);
        if (thickness[k] >= 0.25 * at(type_.thickness, j)) {
            if (heated) Settle(j, j, h);
            continue;
        }
        MergeIntoAbove(j, heated, h);
    }
}

}  // namespace

double unsatzonmodellklasse::UpdateSnowLayers(double* solid, double* liquid, double* theta, const double* thetaHigh,
                                              double* thickness, double* liquidFraction, double* density,
                                              double* layerTemperature) const {
    const int N = config.snowLayerCount;
    if (N <= 0 || !config.snowTypeTable || !config.snowTypeTable->first()) return 0.0;
    const SnowConstants constants{config.dWaterHoldingCapacity, config.dTModCWater, config.dTModCIce0,
                                  config.dTModCIce20, config.dTModLatHeat, config.dTModFactor};
    SnowLayerUpdate update(*config.snowTypeTable->first(), constants,
                           SnowArrays{solid, liquid, density, theta, thickness, liquidFraction, layerTemperature, N},
                           thetaHigh);
    for (int j = 1; j <= N; ++j) update.UpdateLayer(j);
    update.HandOnCarriedHeat();
    update.CompactAndMerge();
    return update.Released();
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
