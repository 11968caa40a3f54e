// The heat chain of a soil column: properties from the temperatures, the
// upper boundary with its n-factor, the number of heat steps, the explicit or
// implicit heat steps of an inner step, and thaw depth and frozen groundwater
// at the end of the sub-step.
#include <algorithm>
#include <cmath>
#include <limits>

#include "tables/parameter_tables.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::HeatProperties(HeatColumn& h, SoilColumn& col, long row, long column) {
    const int top = col.topIndex, n = config.maxLayerCount;
    const SoilType& type = *col.type;
    double* se = col.liquidStore;
    // The saturation curve with the temperature as head gives SE and dSE/dT;
    // snow layer j of the snow record sits at column index j - S.
    // Above 0 degC a layer is saturated with no capacity: a column warm in
    // every layer needs no look-up (most columns, most of the winter).
    bool warm = true;
    for (int k = 1; k <= type.LayerCount && warm; ++k) warm = h.temperature[k] > 0;
    if (warm) {
        for (int k = 1; k <= type.LayerCount; ++k) {
            se[k] = 1.0;
            h.slope[k] = 0.0;
        }
    } else {
        type.SaturationAndCapacityFromHead(0, se, h.slope, h.temperature, col.theta, col.thetaLow, col.thetaHigh);
    }
    const int S = config.snowLayerCount;
    const bool snow = top < 0 && config.snowType && config.snowType->LayerCount == S &&
                      config.snowType->HeadSat.size() > static_cast<std::size_t>(S) &&
                      !config.snowType->HeadSat[1].empty() &&
                      config.snowType->DryDensity.size() > static_cast<std::size_t>(S);
    if (snow) {
        config.snowType->SaturationAndCapacityFromHead(-S, se, h.slope, h.temperature, col.theta, col.thetaLow - S,
                                                       col.thetaHigh - S);
        // Layers above the pack carry no temperature (-9999) and no water.
        for (int k = -S + 1; k <= 0; ++k)
            if (h.temperature[k] <= -9999.0) se[k] = h.slope[k] = 0.0;
    }
    if (top < 0) {
        ColumnConductivities(col, top, h.conductivity, se, col.theta, config.dTModLamWat, config.dTModLamIce,
                             col.thetaHigh);
        h.Forget();
    } else {
        // One exp of precomputed logarithms in place of three powers.
        const std::size_t e = static_cast<std::size_t>(col.soilTypeEntry);
        const double* logSolid = heatLogSolid_[e].data();
        const double* Ks = thermalKs_[e].data();
        const double* Kw = thermalKw_[e].data();
        if (h.waterConductivity != config.dTModLamWat || h.iceConductivity != config.dTModLamIce) {
            h.waterConductivity = config.dTModLamWat;
            h.iceConductivity = config.dTModLamIce;
            h.logWater = std::log(config.dTModLamWat);
            h.logIce = std::log(config.dTModLamIce);
            h.Forget();
        }
        const double lw = h.logWater, li = h.logIce;
        for (int j = 1; j <= n; ++j) {
            const double porosity = col.thetaHigh[j], w = col.theta[j], r = se[j];
            if (porosity == h.keyPorosity[j] && w == h.keyWater[j] && r == h.keyLiquid[j]) continue;
            h.keyPorosity[j] = porosity;
            h.keyWater[j] = w;
            h.keyLiquid[j] = r;
            const double f = 1.0 - porosity + w;
            if (f < 0.00001) {
                h.conductivity[j] = type.DryThermalConduct[static_cast<std::size_t>(j)];
                continue;
            }
            const double p = porosity - w;
            const double ice = r < 0.99 ? w * (1.0 - r) * li : 0.0;
            if (p >= 0.01) {
                const double fp = std::min(f, 1.0);
                h.conductivity[j] = fp * std::exp(((1.0 - porosity) * logSolid[j] + w * r * lw + ice) / fp) +
                                    0.0262 * p;
            } else if (r < 0.99) {
                h.conductivity[j] = Ks[j] * std::exp(w * r * lw + ice);
            } else {
                h.conductivity[j] = Ks[j] * Kw[j];
            }
        }
    }
    LatentHeatCapacity(top, col.theta, col.thetaLow, h.slope);
    // A warm layer is all water without latent term: its capacity follows its
    // water content alone, and a heat step's correction may have replaced it.
    const double constants[3] = {config.dTModRhoWater, config.dTModCWater, config.dTModCIce0};
    bool kept = warm && top >= 0 && h.warmType == &type && h.warmConstants[0] == constants[0] &&
                h.warmConstants[1] == constants[1] && h.warmConstants[2] == constants[2];
    for (int k = 1; k <= type.LayerCount && kept; ++k)
        kept = col.theta[k] == h.keyTheta[k] && h.capacity[k] == h.keptCapacity[k];
    if (!kept) {
        type.HeatCapacity(0, h.temperature, h.capacity, se, h.slope, config.dTModRhoWater, config.dTModCWater,
                          config.dTModCIce0, config.dTModCIce20, col.theta);
        h.warmType = nullptr;
        if (warm && top >= 0) {
            for (int k = 1; k <= type.LayerCount; ++k) {
                h.keyTheta[k] = col.theta[k];
                h.keptCapacity[k] = h.capacity[k];
            }
            h.warmType = &type;
            std::copy(constants, constants + 3, h.warmConstants);
        }
    }
    if (snow)
        config.snowType->HeatCapacity(-S, h.temperature, h.capacity, se, h.slope, config.dTModRhoWater,
                                      config.dTModCWater, config.dTModCIce0, config.dTModCIce20, col.theta);
    HeatUpperBoundary(h, col, row, column);
}

void unsatzonmodellklasse::HeatUpperBoundary(HeatColumn& h, const SoilColumn& col, long row, long column) {
    const double nodata = domain.nodata;
    const double air = h.air;
    // The land use's n-factor holds for the cell and sub-step: the heat steps take it as kept.
    if (!(h.landNFactorAir == air)) {
        double nf = -1e300;
        const double lu =
            inputs.landuseGrid.size() > 1 && inputs.landuseGrid[1] ? inputs.landuseGrid[1][row][column] : nodata;
        const std::size_t e = lu != nodata && lu >= 1 && lu < static_cast<double>(nFactorAtDate_.size())
                                  ? static_cast<std::size_t>(lu)
                                  : 0;
        if (e > 0) {
            nf = nFactorAtDate_[e];
            if (nf < -9999.0) nf = air < 0 ? nFactorFreezing_[e] : nFactorThawing_[e];
        }
        if (nf < -9999.0) nf = air < 0 ? config.dTModNFactorFreezing : config.dTModNFactorThawing;
        h.landNFactor = nf;
        h.landNFactorAir = air;
    }
    double nf = h.landNFactor;
    double surface = air;
    const int top = col.topIndex;
    if (config.layeredSnowMethod > 0 && inputs.snowEnergyBalance && top < 0) {
        // The snow pack's energy balance sets the temperature at the top of the column.
        const int u = top + 1;
        double E = inputs.snowEnergyBalance[row][column];
        const double sT = inputs.surfTemp ? inputs.surfTemp[row][column] : 273.16;
        if (E == 0 && sT < 273.16) {
            surface = std::max(sT - 273.16, air - 13.0);
            nf = config.dTModNFactorFreezing;
        } else if (E > 0) {
            const double* T = h.temperature;
            const double* se = col.liquidStore;
            double refT = T[u], refD = col.thickness[u];
            if (u == 0) {
                const double A = col.thickness[u] * 1000.0 * col.theta[u] * se[u];
                const double B = col.thickness[u] * 1000.0 * col.theta[u] * (1.0 - se[u]);
                const double limit = (A * 337500.0 - T[u] * (A * 2100.0 + B * 4187.0)) / (60.0 * timeStep);
                E = std::min(E, limit);
                inputs.snowEnergyBalance[row][column] = E;
            } else {
                auto capacity = [&](int k) {
                    const double water = col.thickness[k] * 1000.0 * col.theta[k];
                    return water * se[k] * config.dTModCWater + water * (1.0 - se[k]) * config.dTModCIce0;
                };
                const double c0 = capacity(u), c1 = capacity(u + 1);
                refT = c0 + c1 > 0 ? (c0 * T[u] + c1 * T[u + 1]) / (c0 + c1) : 0.5 * (T[u] + T[u + 1]);
                refD = col.thickness[u] + col.thickness[u + 1];
            }
            surface = std::min(std::max(refT + refD * E / (2.0 * h.conductivity[u]), 0.0), air + 13.0);
            nf = config.dTModNFactorThawing;
        } else {
            surface = h.temperature[u];
            nf = 1.0;
        }
    }
    h.nFactor = nf;
    h.surface = surface;
}

void unsatzonmodellklasse::HeatLoadCell(HeatColumn& h, SoilColumn& col, long r, long c) {
    const int n = config.maxLayerCount, top = col.topIndex, i0 = top + 1;
    h.Forget();
    h.landNFactorAir = std::numeric_limits<double>::quiet_NaN();
    h.air = inputs.airTemperature[r][c];
    h.lowerBoundary = outputs.lowerBoundaryTemperature[r][c];
    const double* T = outputs.soilTemperature[r][c];
    const double* se = outputs.soilSE[r][c];
    // Snow layers top+1..0 are loaded with the snow column, before this call;
    // index 0 is the lowest of them when there is snow.
    for (int k = top < 0 ? 1 : 0; k <= n; ++k) {
        h.temperature[k] = T[k];
        col.liquidStore[k] = se[k];
    }
    col.liquidFraction = col.liquidStore;
    HeatProperties(h, col, r, c);

    // Probe of the whole model step on a copy.
    const double whole = timeStep * 60.0;
    const double topT = h.nFactor * h.surface;
    ConductiveHeatFluxes(top, h.flux, h.conductivity, col.thickness, h.temperature, h.lowerBoundary, h.air,
                         h.nFactor, h.surface);
    TemperatureChange(top, h.change, h.flux, col.thickness, h.capacity, static_cast<int>(whole));
    for (int k = i0; k <= n; ++k) h.probe[k] = h.temperature[k];
    ApplyTemperatureChange(top, h.probe, h.temperature, h.change, h.flux, h.lowerBoundary, h.air, topT, true);
    const double change = std::fabs(h.probe[i0] - h.temperature[i0]);
    const double gap = std::fabs((h.air - h.temperature[i0]) * 0.25);
    // One-second heat steps at most, whatever the limits say.
    const int most = std::max(1, static_cast<int>(whole));
    int steps = 1;
    while (steps < most && ((gap * steps < change && whole / steps > config.dTModShortestStep) ||
                            whole / steps > config.dTModLongestStep))
        ++steps;
    h.implicit = config.heatModellingMethod > 10;
    if (!h.implicit) {
        // Forward Euler is stable only below d^2 C / (2 lambda) in every layer.
        double stable = 1e300;
        for (int k = i0; k <= n; ++k)
            stable = std::min(stable, col.thickness[k] * col.thickness[k] * h.capacity[k] / (2.0 * h.conductivity[k]));
        if (!(stable >= config.dTModShortestStep) || !(stable > 0)) {
            h.implicit = true;
        } else {
            const double need = std::ceil(whole / stable);
            if (need > steps) steps = need < most ? static_cast<int>(need) : most;
        }
    }
    h.steps = steps;
}

void unsatzonmodellklasse::HeatSplitSteps(HeatColumn& h, int& b) const {
    const int steps = h.steps;
    if (steps > 2 * b) {
        h.perInnerStep = steps / b + 1;
    } else if (steps > b) {
        b = steps;
        h.perInnerStep = 1;
    } else {
        h.perInnerStep = 1;
    }
}

namespace {
constexpr int kLatentPasses = 3;
// A pass that moved no layer by more than this keeps the column's heat to a
// few 1e-4 of what the step moves at its surface.
constexpr double kLatentSettled = 1e-3;  // K
}  // namespace

void unsatzonmodellklasse::HeatInnerStep(HeatColumn& h, SoilColumn& col, long r, long c, double innerStep) {
    const double length = innerStep / h.perInnerStep;
    for (int j = 0; j < h.perInnerStep; ++j) HeatAdvance(h, col, r, c, length, 0);
}

namespace {
// A heat step whose layers leave the range of its start and boundary
// temperatures is halved, at most this often.
constexpr int kHeatHalvings = 16;
constexpr double kHeatRangeSlack = 1e-9;  // K
}  // namespace

// The latent-heat correction turns the heat a layer receives into temperature
// with the chord capacity, which falls to the sensible capacity once the
// layer's ice or water is spent: a step chosen with the tangent capacity can
// then overshoot every temperature around it. Such a step is halved until
// no layer leaves the range; each half keeps the column's heat.
void unsatzonmodellklasse::HeatAdvance(HeatColumn& h, SoilColumn& col, long r, long c, double length, int halvings) {
    const int n = config.maxLayerCount, i0 = col.topIndex + 1;
    HeatStep(h, col, r, c, length);
    if (halvings < kHeatHalvings && length >= 2.0) {
        double lo = std::min(h.air, h.nFactor * h.air), hi = std::max(h.air, h.nFactor * h.air);
        auto include = [&](double t) {
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        };
        if (h.surface > -9999.0) {
            include(h.surface);
            include(h.nFactor * h.surface);
        }
        include(h.lowerBoundary);
        if (h.implicit && config.heatFluxLowerBoundary && inputs.heatFluxLowerBoundaryGrid)
            include(h.temperature[n] +
                    col.thickness[n] * inputs.heatFluxLowerBoundaryGrid[r][c] / (2.0 * h.conductivity[n]));
        if (h.implicit && config.heatModellingMethod >= 12) include(0.0);  // macropore water on snow
        for (int k = i0; k <= n; ++k) include(h.temperature[k]);
        bool inside = true;
        for (int k = i0; k <= n && inside; ++k)
            inside = h.next[k] >= lo - kHeatRangeSlack && h.next[k] <= hi + kHeatRangeSlack;
        if (!inside) {
            HeatAdvance(h, col, r, c, 0.5 * length, halvings + 1);
            HeatAdvance(h, col, r, c, 0.5 * length, halvings + 1);
            return;
        }
    }
    for (int k = i0; k <= n; ++k) h.temperature[k] = h.next[k];
}

void unsatzonmodellklasse::HeatStep(HeatColumn& h, SoilColumn& col, long r, long c, double length) {
    const int n = config.maxLayerCount, top = col.topIndex, i0 = top + 1;
    const double latent = config.dTModLatHeat * config.dTModRhoWater;
    HeatProperties(h, col, r, c);
    // Snow layers pay their latent heat too: snow layer j of the snow record
    // sits at column index j - S; layers above the pack hold no water and stay.
    const int S = config.snowLayerCount;
    const bool snow = top < 0 && config.snowType && config.snowType->LayerCount == S;
    int corrected = 0;
    auto conserve = [&](double* change) {
        corrected = 0;
        double moved = ConserveLatentHeat(*col.type, n, latent, h.temperature, col.liquidStore, col.theta,
                                          col.thetaLow, col.thetaHigh, h.capacity, h.slope, change, &corrected);
        if (snow) {
            for (int k = -S + 1; k <= top; ++k) change[k] = 0.0;
            moved = std::max(moved, ConserveLatentHeat(*config.snowType, S, latent, h.temperature - S,
                                                       col.liquidStore - S, col.theta - S, col.thetaLow - S,
                                                       col.thetaHigh - S, h.capacity - S, h.slope - S, change - S,
                                                       &corrected));
        }
        return moved;
    };
    if (!h.implicit) {
        ConductiveHeatFluxes(top, h.flux, h.conductivity, col.thickness, h.temperature, h.lowerBoundary, h.air,
                             h.nFactor, h.surface);
        TemperatureChange(top, h.change, h.flux, col.thickness, h.capacity, static_cast<int>(length));
        conserve(h.change);
        for (int k = i0; k <= n; ++k) h.next[k] = h.temperature[k];
        ApplyTemperatureChange(top, h.next, h.temperature, h.change, h.flux, h.lowerBoundary, h.air,
                               h.nFactor * h.surface, true);
        return;
    }
    // The solver with advection takes the macropore water as a flux of the column, positive upward.
    if (config.heatModellingMethod >= 12)
        for (int k = i0; k <= n; ++k) h.change[k] = -col.macroInflow[k];
    // The fluxes of a step across the freezing interval follow the chord capacity of its layers: a few
    // solves with it, each ending in the heat-conserving temperatures.
    const bool warm = h.warmType != nullptr;  // in every layer, at this step's properties
    for (int pass = 0; pass < kLatentPasses; ++pass) {
        if (config.heatModellingMethod >= 12) {
            SolveHeatImplicit(top, static_cast<int>(r), static_cast<int>(c), h.conductivity, h.capacity, length,
                              h.nFactor, h.surface, col.thickness, h.temperature, h.lower, h.diagonal, h.upper,
                              h.rhs, h.next, h.change, h.waterFlux);
            h.rowsTop = HeatColumn::kNoRows;  // its rows took the kept ones' place
        } else {
            SolveHeatConduction(h, top, static_cast<int>(r), static_cast<int>(c), length, col.thickness);
        }
        double* step = h.probe;
        // A column warm in every layer has no latent term and a liquid share
        // of 1: while every layer stays above 0 degC its tangent capacity is
        // the chord capacity, and no layer has anything to correct.
        bool staysWarm = warm && i0 == 1 && pass == 0;
        for (int k = i0; k <= n; ++k) {
            step[k] = h.next[k] - h.temperature[k];
            staysWarm = staysWarm && h.temperature[k] + step[k] > 0 && std::fabs(step[k]) < 1e100;
        }
        if (staysWarm) break;
        const double moved = conserve(step);
        // Untouched layers keep the solver's value to the last bit.
        if (corrected > 0)
            for (int k = i0; k <= n; ++k)
                if (step[k] != h.next[k] - h.temperature[k]) h.next[k] = h.temperature[k] + step[k];
        if (moved < kLatentSettled) break;
    }
}

namespace {

// Length of [bottom, top] where the profile, linear between the points
// (z(i), v(i)) with z falling, is below 0.
template <typename Z, typename V>
double frozen_length(Z z, V v, int points, double top, double bottom) {
    double sum = 0.0;
    for (int i = 0; i + 1 < points; ++i) {
        const double zi = z(i), zj = z(i + 1);
        const double za = std::min(zi, top), zb = std::max(zj, bottom);
        if (!(za > zb)) continue;
        const double span = zi - zj;
        const double vi = v(i), vj = v(i + 1);
        auto at = [&](double x) { return span > 0 ? vi + (vj - vi) * (zi - x) / span : vi; };
        const double a = at(za), b = at(zb);
        if (a < 0 && b < 0)
            sum += za - zb;
        else if (a < 0 || b < 0)
            sum += (za - zb) * (a < 0 ? a : b) / (a - b) * (a < 0 ? 1.0 : -1.0);
    }
    return sum;
}

}  // namespace

void unsatzonmodellklasse::HeatFinishCell(HeatColumn& h, SoilColumn& col, long r, long c) {
    const int n = config.maxLayerCount;
    const double* T = h.temperature;
    const double* geo = col.bottomElevation;
    const std::vector<double>& thr = heatThreshold_[static_cast<std::size_t>(col.soilTypeEntry)];
    auto excess = [&](int k) { return T[k] - thr[static_cast<std::size_t>(k)]; };
    auto mid = [&](int k) { return 0.5 * (geo[k - 1] + geo[k]); };
    // The thawed layer runs from the surface down to the first crossing below the threshold.
    double thaw = 0.0;
    if (excess(1) > 0) {
        bool crossed = false;
        for (int k = 1; k < n && !crossed; ++k)
            if (excess(k + 1) <= 0) {
                const double a = excess(k), b = excess(k + 1);
                const double z = mid(k) + (mid(k + 1) - mid(k)) * a / (a - b);
                thaw = z - geo[0];
                crossed = true;
            }
        if (!crossed && h.lowerBoundary <= thr[static_cast<std::size_t>(n)]) thaw = geo[n] - geo[0];
    }
    outputs.thawDepth[r][c] = thaw;

    if (outputs.frozenSoilInGroundwater && config.groundwaterModelActive) {
        // Points: the surface, every layer's midpoint, the bottom; the profile is flat beyond the midpoints.
        const double table = geo[0] + outputs.groundwaterDistance[r][c];
        auto z = [&](int i) { return i == 0 ? geo[0] : i == n + 1 ? geo[n] : mid(i); };
        auto v = [&](int i) { return excess(std::min(std::max(i, 1), n)); };
        const double frozen = frozen_length(z, v, n + 2, table, geo[n]);
        outputs.frozenSoilInGroundwater[r][c] = frozen;
        if (inputs.gwColmation) {
            if (excess(n) <= 0) {
                if (inputs.colmationFrozen) inputs.gwColmation[r][c] = inputs.colmationFrozen[r][c];
            } else if (inputs.colmationUnfrozen) {
                inputs.gwColmation[r][c] = inputs.colmationUnfrozen[r][c];
            }
        }
    }

    // Snow layers top+1..0 go back with the snow column.
    double* ts = outputs.soilTemperature[r][c];
    double* ss = outputs.soilSE[r][c];
    for (int k = 1; k <= n; ++k) {
        ts[k] = T[k];
        ss[k] = col.liquidStore[k];
    }
}

void unsatzonmodellklasse::HeatExcessIceLoad(SoilColumn& col, long r, long c) {
    const double nodata = domain.nodata;
    const SoilType& t = *col.type;
    const double* x = outputs.excessIceFactor[r][c];
    const double* geo = col.bottomElevation;
    for (int k = 1; k <= config.maxLayerCount; ++k) {
        const bool ice = x[k] != nodata;
        if (!ice && !t.ArcVegFlag) continue;
        const double own = t.thickness[static_cast<std::size_t>(k)];
        const double d = std::max(geo[k - 1] - geo[k], own);
        col.thickness[k] = d;
        if (!ice) continue;
        // The ice takes pore space of its own: the mineral part keeps the type's contents.
        const double a = d - x[k] / 0.918 / 1000.0;
        col.thetaLow[k] = a * col.thetaLow[k] / d;
        col.thetaHigh[k] = (a * col.thetaHigh[k] + x[k] / 1000.0) / d;
    }
}

void unsatzonmodellklasse::HeatExcessIceMelt(SoilColumn& col, long r, long c, double dt) {
    const double nodata = domain.nodata;
    const int n = config.maxLayerCount;
    const SoilType& t = *col.type;
    double* x = outputs.excessIceFactor[r][c];
    bool sank = false;
    for (int k = n; k >= 1; --k) {
        const double q = col.lateralOutflow[k];
        if (x[k] == nodata || !(x[k] > 0) || !(q > 0)) continue;
        // Interflow drains the melt water of the ice; the layer settles a little more.
        x[k] -= q * 1000.0 * dt;
        if (x[k] <= 0) {
            x[k] = nodata;
            continue;
        }
        const double before = col.thickness[k];
        col.thickness[k] = std::max(before - 1.1 * q * dt, t.thickness[static_cast<std::size_t>(k)]);
        // The layer keeps its water: the ice's place closes, not its melt water.
        col.theta[k] *= before / col.thickness[k];
        sank = true;
    }
    if (!sank) return;
    double* geo = col.bottomElevation;
    double* stored = outputs.geodeticHeads[r][c];
    const double top = geo[0];
    for (int k = n; k >= 1; --k) stored[k - 1] = geo[k - 1] = geo[k] + col.thickness[k];
    // Snow lying on the column sinks with it.
    for (int k = -1; k >= col.first(); --k) geo[k] += geo[0] - top;
}
