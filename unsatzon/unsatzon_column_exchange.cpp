// Per-column pieces the sub-step calls: the water that crossed the
// groundwater table, the layer thermal conductivities, and the copy of the
// master cells' state onto the other cells of a response unit.
#include <algorithm>
#include <cmath>

#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "unsatzon/column_kernel_support.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"
#include "unsatzon/unsatzon_unit_followers.h"

// Returns the water, in mm, that crossed the groundwater table during the step. It adds the
// storage change J between heads a and o to m times the baseflow plus Q[0], and with the
// groundwater model also the net exchange. The branch taken depends on how layer t compares with
// layer i.
double unsatzonmodellklasse::ExchangeAtGroundwaterTable(int row, int col, int& t, int& i, double& o, double& a,
                                                        double b, double m, const double* Wh, const double* th,
                                                        const double* ts, const double* V, const double* Q,
                                                        const double* D, const double* X, double& gIn,
                                                        double& gOut) {
    // With an external table no storage change is computed, and the result is only -m times X of
    // layer i-1. When i is below 2 the result is -0.0 and X is not read.
    if (config.externalGroundwaterTable) return i >= 2 ? -m * X[i - 1] : -0.0;
    double J = 0.0;
    if (t == i) {
        // A falling table is measured with the new content at the new head, a rising one
        // with the content before the step at the old head.
        const double h = a <= o ? a : o;
        const double w = a <= o ? th[t] : V[t];
        // When Wh[t-1] equals h, J stays 0 instead of dividing by zero. Otherwise D[t]*w minus the
        // saturated part ts[t]*(h-Wh[t]), divided by Wh[t-1]-h, gives the content beside h; ts[t]
        // minus that is the deficit moved by a-o, times 1000. Example: ts 0.4, D 1, w 0.3, Wh[t]
        // 0, Wh[t-1] 1, h 0.5 give (0.3-0.2)/0.5 = 0.2, so the deficit is 0.2, and a-o = -0.1
        // yields J = -20.
        J = Wh[t - 1] == h ? 0.0 : (ts[t] - (D[t] * w - ts[t] * (h - Wh[t])) / (Wh[t - 1] - h)) * (a - o) * 1000.0;
    } else if (t < i) {
        // Layer t adds only its deficit between o and Wh[t]. Each layer t+1..i adds its whole
        // content change th-V times its thickness.
        J = (ts[t] - th[t]) * (Wh[t] - o) * 1000.0;
        for (int k = t + 1; k <= i; ++k) J += (th[k] - V[k]) * D[k] * 1000.0;
    } else {
        for (int k = i + 1; k <= t; ++k) J += (th[k] - V[k]) * D[k] * 1000.0;
        // Layer i adds its deficit between Wh[i] and a. Its content is first lowered by b*Q[i]
        // spread over its thickness D[i].
        J += (ts[i] - (th[i] - b * Q[i] / D[i])) * (a - Wh[i]) * 1000.0;
    }
    // Baseflow and the first-level flux are added together; with the groundwater model the net
    // outflow gOut-gIn joins them, and the sum is scaled by m.
    double K = outputs.baseflow[row][col] + Q[0];
    if (config.groundwaterModelActive) K += gOut - gIn;
    return J + m * K;
}

// Precomputes, per soil type and layer, the two factors ColumnConductivities uses for nearly
// saturated levels: dry conductivity to the power 1-theta_sat, and the configured water value to
// the power theta_sat. Without a soil table both stay empty.
void unsatzonmodellklasse::PrepareThermalFactors() {
    thermalKs_.clear();
    thermalKw_.clear();
    if (!soilTable) return;
    const int types = soilTable->count();
    // There is one slot for each table entry 1..count, plus slot 0 for the snow type.
    thermalKs_.resize(static_cast<std::size_t>(types) + 1);
    thermalKw_.resize(static_cast<std::size_t>(types) + 1);
    auto fill = [&](const SoilType& s, std::size_t e) {
        // Only layers present in both theta_sat and DryThermalConduct get factors.
        const std::size_t n = std::min(s.theta_sat.size(), s.DryThermalConduct.size());
        thermalKs_[e].assign(n, 0.0);
        thermalKw_[e].assign(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            thermalKs_[e][k] = std::pow(s.DryThermalConduct[k], 1.0 - s.theta_sat[k]);
            thermalKw_[e][k] = std::pow(config.dTModLamWat, s.theta_sat[k]);
        }
    };
    for (int e = 1; e <= types; ++e) fill((*soilTable)[e], static_cast<std::size_t>(e));
    // Slot 0 stays empty unless a snow type is configured; snow levels read slot 0 only in that
    // case.
    if (config.snowType) fill(*config.snowType, 0);
}

// Wraps table entry entry as a column and delegates, so both callers share one calculation.
void unsatzonmodellklasse::ThermalConductivities(int u, double* lambda, int entry, const double* se,
                                                 const double* theta, double lw, double li, const double* ts) {
    ColumnConductivities(unsatzon::borrowed_column((*soilTable)[entry], entry, 0.0, {}), u, lambda, se, theta, lw, li,
                         ts);
}

void unsatzonmodellklasse::ColumnConductivities(const SoilColumn& col, int u, double* lambda, const double* se,
                                                const double* theta, double lw, double li, const double* ts) const {
    const int n = config.maxLayerCount;
    const int entry = col.soilTypeEntry;
    // Snow levels up to u carry no layer and get the marker -9999.
    for (int j = -config.snowLayerCount + 1; j <= u && j <= 0; ++j) lambda[j] = -9999.0;
    const SoilType& soil = *col.type;
    // Every level below u gets a value. Snow levels use the snow type when one is configured, with
    // their index shifted by snowLayerCount and factor slot 0.
    for (int j = u + 1; j <= n; ++j) {
        const bool snow = j < 1;
        const SoilType& type = snow && config.snowType ? *config.snowType : soil;
        const std::size_t layer = static_cast<std::size_t>(snow ? j + config.snowLayerCount : j);
        const std::size_t e = static_cast<std::size_t>(snow && config.snowType ? 0 : entry);
        const double ls = type.DryThermalConduct[layer];
        const double porosity = snow ? type.theta_sat[layer] : ts[j];
        const double w = theta[j], r = se[j];
        // f is the solid share plus the water. Below 0.00001 the level is all air and keeps the
        // dry conductivity unchanged.
        const double f = 1.0 - porosity + w;
        const double fp = std::min(f, 1.0);
        if (f < 0.00001) {
            lambda[j] = ls;
            continue;
        }
        const double p = porosity - w;
        // With at least 1% air, the solid, liquid and ice shares form a geometric mean scaled by
        // fp, plus 0.0262 per unit of air. se[j] splits theta into a part weighted with lw and the
        // rest weighted with li; li is skipped from 0.99 on. Example: porosity 0.4, theta 0.3 and
        // se 1 give f = fp = 0.9, exponents 0.6/0.9 and 0.3/0.9, and an air term of 0.0262*0.1.
        if (p >= 0.01) {
            double v = fp * std::pow(ls, (1.0 - porosity) / fp) * std::pow(lw, w * r / fp);
            if (r < 0.99) v *= std::pow(li, w * (1.0 - r) / fp);
            lambda[j] = v + 0.0262 * p;
        } else if (r < 0.99) {
            lambda[j] = thermalKs_[e][layer] * std::pow(lw, w * r) * std::pow(li, w * (1.0 - r));
        } else {
            lambda[j] = thermalKs_[e][layer] * thermalKw_[e][layer];
        }
    }
}

// Gives every other cell of a response unit the state of its master cell. CopyFromUnitMasters
// copies the listed grids and calls the lambda with each cell and its master for the layered data.
// It returns at once when units, the unit grid or the master grid are missing.
void unsatzonmodellklasse::CopyMasterCellStates() {
    if (!hydrologicResponseUnits || !inputs.hruGrid || !inputs.hruMaster) return;
    const int n = config.maxLayerCount;
    const int L = config.landuseLayerCount;
    // The two river exchange grids are listed only with the groundwater model; otherwise their
    // slots are null.
    double** grids[] = {outputs.pondingStorage, outputs.drainageLevel, outputs.drainageFlow, outputs.irrigationAmounts,
                        outputs.maxPumping, outputs.groundwaterDistance, outputs.groundwaterLevel,
                        outputs.groundwaterRecharge, outputs.baseflow, outputs.directflow, outputs.interflow,
                        outputs.macroporeInfiltration, outputs.percolation, outputs.capillaryUprise,
                        outputs.infiltrationExcess, outputs.totalInfiltration, outputs.thetaInGroundwaterLevel,
                        outputs.sb1Grid, outputs.sb2Grid, outputs.rootGrid, outputs.numberOfSubsteps,
                        outputs.meanThetaInRootZone, inputs.permafrostThawDepth, outputs.thawDepth,
                        outputs.frozenSoilInGroundwater, inputs.waterInputGrid, inputs.realEvaporation,
                        config.groundwaterModelActive ? outputs.riverInfiltrationGrid : nullptr,
                        config.groundwaterModelActive ? outputs.riverExfiltrationGrid : nullptr,
                        inputs.siltingUpInput,
                        outputs.upperIndexSnow};
    double*** stacks[] = {outputs.soilTemperature, outputs.soilSE,         outputs.theta,
                          outputs.geodeticHeads,   outputs.hydraulicHeads, outputs.qDown};
    // The layered snow of the unit, levels 0..m; absent without that model.
    const int m = config.layeredSnowMethod > 0 ? config.snowLayerCount : -1;
    double*** snowStacks[] = {outputs.snowLayerSolid,     outputs.snowLayerLiquid,  outputs.snowLayerTheta,
                              outputs.snowLayerGeodetic,  outputs.snowLayerHeads,   outputs.snowLayerQDown,
                              outputs.snowLayerThickness, outputs.snowLayerDensity, outputs.snowLayerTemperature};
    CopyFromUnitMasters(*this, grids, [&](long r, long c, long mr, long mc) {
        // Transpiration is copied for land-use levels 0..L.
        for (int l = 0; l <= L; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            inputs.realTranspiration[i][r][c] = inputs.realTranspiration[i][mr][mc];
        }
        for (double*** s : stacks)
            if (s) std::copy(s[mr][mc], s[mr][mc] + n + 1, s[r][c]);
        for (double*** s : snowStacks)
            if (s && m >= 0) std::copy(s[mr][mc], s[mr][mc] + m + 1, s[r][c]);
    });
    // ArcVeg cells follow their masters only when that switch is set.
    if (config.arcVegSwitch != 0) CopyArcVegMasterCells();
}
