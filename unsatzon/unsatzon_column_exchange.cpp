// Per-column pieces the sub-step calls: the water that crossed the
// groundwater table, the layer thermal conductivities, and the copy of the
// master cells' state onto the other cells of a response unit.
#include <algorithm>
#include <cmath>

#include "setup/spin_up.h"
#include "tables/parameter_tables.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"
#include "unsatzon/unsatzon_unit_followers.h"

double unsatzonmodellklasse::ExchangeAtGroundwaterTable(int row, int col, int& t, int& i, double& o, double& a,
                                                        double b, double m, const double* Wh, const double* th,
                                                        const double* ts, const double* V, const double* Q,
                                                        const double* D, const double* X, double& gIn,
                                                        double& gOut) {
    if (externalGroundwaterTable) return i >= 2 ? -m * X[i - 1] : -0.0;
    double J = 0.0;
    if (t == i) {
        // A falling table is measured with the new content at the new head, a rising one
        // with the content before the step at the old head.
        const double h = a <= o ? a : o;
        const double w = a <= o ? th[t] : V[t];
        J = Wh[t - 1] == h ? 0.0 : (ts[t] - (D[t] * w - ts[t] * (h - Wh[t])) / (Wh[t - 1] - h)) * (a - o) * 1000.0;
    } else if (t < i) {
        J = (ts[t] - th[t]) * (Wh[t] - o) * 1000.0;
        for (int k = t + 1; k <= i; ++k) J += (th[k] - V[k]) * D[k] * 1000.0;
    } else {
        for (int k = i + 1; k <= t; ++k) J += (th[k] - V[k]) * D[k] * 1000.0;
        J += (ts[i] - (th[i] - b * Q[i] / D[i])) * (a - Wh[i]) * 1000.0;
    }
    double K = baseflow[row][col] + Q[0];
    if (groundwaterModelActive) K += gOut - gIn;
    return J + m * K;
}

void unsatzonmodellklasse::PrepareThermalFactors() {
    thermalKs_.clear();
    thermalKw_.clear();
    if (!soilTable) return;
    const int types = soilTable->count();
    thermalKs_.resize(static_cast<std::size_t>(types) + 1);
    thermalKw_.resize(static_cast<std::size_t>(types) + 1);
    auto fill = [&](const SoilType& s, std::size_t e) {
        const std::size_t n = std::min(s.theta_sat.size(), s.DryThermalConduct.size());
        thermalKs_[e].assign(n, 0.0);
        thermalKw_[e].assign(n, 0.0);
        for (std::size_t k = 0; k < n; ++k) {
            thermalKs_[e][k] = std::pow(s.DryThermalConduct[k], 1.0 - s.theta_sat[k]);
            thermalKw_[e][k] = std::pow(dTModLamWat, s.theta_sat[k]);
        }
    };
    for (int e = 1; e <= types; ++e) fill((*soilTable)[e], static_cast<std::size_t>(e));
    if (snowType) fill(*snowType, 0);
}

void unsatzonmodellklasse::ThermalConductivities(int u, double* lambda, int entry, const double* se,
                                                 const double* theta, double lw, double li, const double* ts) {
    SoilColumn view;
    view.type = &(*soilTable)[entry];
    view.soilTypeEntry = entry;
    ColumnConductivities(view, u, lambda, se, theta, lw, li, ts);
}

void unsatzonmodellklasse::ColumnConductivities(const SoilColumn& col, int u, double* lambda, const double* se,
                                                const double* theta, double lw, double li, const double* ts) const {
    const int n = maxLayerCount;
    const int entry = col.soilTypeEntry;
    for (int j = -snowLayerCount + 1; j <= u && j <= 0; ++j) lambda[j] = -9999.0;
    const SoilType& soil = *col.type;
    for (int j = u + 1; j <= n; ++j) {
        const bool snow = j < 1;
        const SoilType& type = snow && snowType ? *snowType : soil;
        const std::size_t layer = static_cast<std::size_t>(snow ? j + snowLayerCount : j);
        const std::size_t e = static_cast<std::size_t>(snow && snowType ? 0 : entry);
        const double ls = type.DryThermalConduct[layer];
        const double porosity = snow ? type.theta_sat[layer] : ts[j];
        const double w = theta[j], r = se[j];
        const double f = 1.0 - porosity + w;
        const double fp = std::min(f, 1.0);
        if (f < 0.00001) {
            lambda[j] = ls;
            continue;
        }
        const double p = porosity - w;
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

void unsatzonmodellklasse::CopyMasterCellStates() {
    if (!hydrologicResponseUnits || !hruGrid || !hruMaster) return;
    const int n = maxLayerCount;
    const int L = landuseLayerCount;
    double** grids[] = {pondingStorage, drainageLevel, drainageFlow, irrigationAmounts, maxPumping,
                        groundwaterDistance, groundwaterLevel, groundwaterRecharge, baseflow, directflow, interflow,
                        macroporeInfiltration, percolation, capillaryUprise, infiltrationExcess, totalInfiltration,
                        thetaInGroundwaterLevel, sb1Grid, sb2Grid, rootGrid, numberOfSubsteps, meanThetaInRootZone,
                        permafrostThawDepth, thawDepth, frozenSoilInGroundwater, waterInputGrid, realEvaporation,
                        groundwaterModelActive ? riverInfiltrationGrid : nullptr,
                        groundwaterModelActive ? riverExfiltrationGrid : nullptr};
    double*** stacks[] = {soilTemperature, soilSE, theta, geodeticHeads, hydraulicHeads, qDown};
    CopyFromUnitMasters(*this, grids, [&](long r, long c, long mr, long mc) {
        for (int l = 0; l <= L; ++l) {
            const std::size_t i = static_cast<std::size_t>(l);
            realTranspiration[i][r][c] = realTranspiration[i][mr][mc];
        }
        for (double*** s : stacks)
            if (s) std::copy(s[mr][mc], s[mr][mc] + n + 1, s[r][c]);
    });
    if (arcVegSwitch != 0) CopyArcVegMasterCells();
}
