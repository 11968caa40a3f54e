// The heat kernels of one column: latent term, conductive fluxes, the bounded
// explicit update and the implicit conduction-advection step.
#include <algorithm>
#include <cmath>

#include "unsatzon/column_heat.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {
constexpr double kWaterHeatCapacity = 4187000.0;  // J/(m3 K), advected water
}

// Turns phase, which holds a per-layer factor on entry, into the latent part of the capacity for
// layers topIndex+1..maxLayerCount. It scales by dTModLatHeat times dTModRhoWater and by the water
// above thetaLow, and gives zero where theta does not exceed thetaLow. For example, theta 0.30 and
// thetaLow 0.05 leave free 0.25, so phase 2 becomes 0.5 f.
void unsatzonmodellklasse::LatentHeatCapacity(int topIndex, const double* theta, const double* thetaLow,
                                              double* phase) {
    const double f = config.dTModLatHeat * config.dTModRhoWater;
    for (int k = topIndex + 1; k <= config.maxLayerCount; ++k) {
        const double free = theta[k] - thetaLow[k];
        phase[k] = free > 0 ? f * free * phase[k] : 0.0;
    }
}

// Fills q at topIndex..maxLayerCount, where q[k] is the flux through the lower face of layer k,
// positive upward. The outer faces lie half a layer from the centre, hence the factor 2. An inner
// face uses the upper layer's conductivity over the distance between centres.
void unsatzonmodellklasse::ConductiveHeatFluxes(int topIndex, double* q, const double* lambda, const double* d,
                                                const double* T, double lowerT, double airT, double nFactor,
                                                double surfaceT) {
    const int i0 = topIndex + 1, n = config.maxLayerCount;
    // The n-factor scales whatever stands at the top, as in the implicit row.
    const double top = nFactor * (surfaceT > -9999.0 ? surfaceT : airT);
    // A surfaceT above -9999 replaces the air temperature; q is positive when the top layer is
    // warmer than this value.
    q[topIndex] = -2.0 * lambda[i0] / d[i0] * (top - T[i0]);
    // Positive when T[k+1] exceeds T[k], since the divisor is negative.
    for (int k = i0; k < n; ++k) q[k] = lambda[k] / (-0.5 * (d[k] + d[k + 1])) * (T[k] - T[k + 1]);
    q[n] = -2.0 * lambda[n] / d[n] * (T[n] - lowerT);
}

void unsatzonmodellklasse::TemperatureChange(int topIndex, double* change, const double* q, const double* d,
                                             const double* C, int timeStep) {
    const double s = timeStep;
    // q[k] enters through the bottom face and q[k-1] leaves through the top. With timeStep 3600, d
    // 0.1 and C 2e6 the factor is 0.018 K per W/m2, so q[k] 10 and q[k-1] 5 give 0.09 K.
    for (int k = topIndex + 1; k <= config.maxLayerCount; ++k) change[k] = s / (d[k] * C[k]) * (q[k] - q[k - 1]);
}

// Adds change onto next, not onto T. With bounded set, it clamps each layer against the
// start-of-step temperatures of the neighbours its two face fluxes exchange heat with.
void unsatzonmodellklasse::ApplyTemperatureChange(int topIndex, double* next, const double* T, const double* change,
                                                  const double* q, double lowerT, double airT, double surfaceT,
                                                  bool bounded) {
    const int i0 = topIndex + 1, n = config.maxLayerCount;
    // The bounds read T, never next, so the order of the layers does not change the result.
    for (int k = n; k >= i0; --k) {
        double v = next[k] + change[k];
        if (bounded) {
            const double below = k == n ? lowerT : T[k + 1];
            const double above = k == i0 && k != n ? (surfaceT > -9999.0 ? surfaceT : airT) : T[k - 1];
            // Both faces up means heat arrives from below and leaves upward, so the layer gets no
            // warmer than below. Only the top face up means heat leaves both ways, so it gets no
            // cooler than the cooler neighbour. Neither up means heat arrives from above. Both
            // inward means it gets no warmer than the warmer neighbour.
            const bool upTop = q[k - 1] >= 0, upBottom = q[k] >= 0;
            // No layer overshoots the neighbours its fluxes come from.
            if (upTop && upBottom)
                v = std::min(v, below);
            else if (upTop)
                v = std::max(v, std::min(above, below));
            else if (!upBottom)
                v = std::min(v, above);
            else
                v = std::min(v, std::max(above, below));
        }
        next[k] = v;
    }
}

// Builds a backward-Euler tridiagonal system, with lo, di and up holding the sub-, main and
// super-diagonals, and solves it in place for next. Method 12 and above adds water advection with
// upwind coupling: a face flux carries the temperature of the layer it comes from.
void unsatzonmodellklasse::SolveHeatImplicit(int topIndex, int row, int col, const double* lambda, const double* C,
                                             double dt, double nFactor, double surfaceT, const double* d,
                                             const double* T, double* lo, double* di, double* up, double* rhs,
                                             double* next, const double* macro, const double* q) {
    const int i0 = topIndex + 1, n = config.maxLayerCount;
    const bool advection = config.heatModellingMethod >= 12;
    const double airT = inputs.airTemperature ? inputs.airTemperature[row][col] : 0.0;
    // Where snowSolid is positive, inflowing water enters at 0 degC; otherwise it enters at air
    // temperature.
    const double inflowT = inputs.snowSolid && inputs.snowSolid[row][col] > 0 ? 0.0 : airT;
    const double top = nFactor * (surfaceT > -9999.0 ? surfaceT : airT);
    for (int k = i0; k <= n; ++k) {
        const double dc = d[k] * C[k];
        // Converts a water flux in m/s into the share of the layer's heat it exchanges per step.
        const double X = advection ? kWaterHeatCapacity * dt / dc : 0.0;
        if (k == n) {
            double Tb = outputs.lowerBoundaryTemperature ? outputs.lowerBoundaryTemperature[row][col] : 0.0;
            // A flux boundary becomes an equivalent temperature half a layer below the centre:
            // T[n] 5, d 0.5, flux 0.1 and conductivity 1 give 5.025.
            if (config.heatFluxLowerBoundary && inputs.heatFluxLowerBoundaryGrid)
                Tb = T[n] + d[n] * inputs.heatFluxLowerBoundaryGrid[row][col] / (2.0 * lambda[n]);
            // Water rising from below brings the boundary's heat, water from
            // above its upper neighbour's (fluxes positive upward).
            double B = 2.0 * dt * lambda[n] / (d[n] * dc);
            if (advection && q[n] > 0) B += q[n] * X;
            double l = -2.0 * dt * lambda[n - 1] / ((d[n] + d[n - 1]) * dc);
            if (advection && q[n - 1] < 0) l += q[n - 1] * X;
            lo[k] = l;
            up[k] = 0.0;
            // The diagonal takes B before the macro term is removed just below; only the
            // right-hand side sees the reduced B.
            di[k] = 1.0 - l + B - (advection ? macro[n] * X : 0.0);
            // Water entering the bottom layer carries the boundary temperature.
            if (advection) B -= macro[n] * X;
            rhs[k] = T[n] + Tb * B;
        } else if (k == i0) {
            double t = 2.0 * dt * lambda[k] / (d[k] * dc);
            if (advection && q[k - 1] < 0) t -= q[k - 1] * X;
            double u = -2.0 * dt * lambda[k] / ((d[k] + d[k + 1]) * dc);
            if (advection && q[k] > 0) u -= q[k] * X;
            lo[k] = 0.0;
            up[k] = u;
            di[k] = 1.0 - u + t - (advection ? macro[k] * X : 0.0);
            rhs[k] = T[k] + t * top - (advection ? inflowT * macro[k] * X : 0.0);
        } else {
            double l = -2.0 * dt * lambda[k - 1] / ((d[k] + d[k - 1]) * dc);
            if (advection && q[k - 1] < 0) l += q[k - 1] * X;
            double u = -2.0 * dt * lambda[k] / ((d[k] + d[k + 1]) * dc);
            if (advection && q[k] > 0) u -= q[k] * X;
            lo[k] = l;
            up[k] = u;
            di[k] = 1.0 - l - u - (advection ? macro[k] * X : 0.0);
            rhs[k] = T[k] - (advection ? inflowT * macro[k] * X : 0.0);
        }
    }
    // Thomas elimination without pivoting. With positive conductivities, capacities and
    // thicknesses and no advection, l and u are never positive, so the rows are diagonally
    // dominant and no di reaches zero.
    for (int k = i0 + 1; k <= n; ++k) {
        const double m = lo[k] / di[k - 1];
        di[k] -= m * up[k - 1];
        rhs[k] -= m * rhs[k - 1];
    }
    next[n] = rhs[n] / di[n];
    for (int k = n - 1; k >= i0; --k) next[k] = (rhs[k] - up[k] * next[k + 1]) / di[k];
}

// Solves the same conduction-only system as SolveHeatImplicit, but keeps the eliminated rows in h
// between calls and rebuilds only rows whose layers changed. Set h.temperature, h.nFactor and
// h.surface before calling, and call Forget when layers change elsewhere.
void unsatzonmodellklasse::SolveHeatConduction(HeatColumn& h, int topIndex, int row, int col, double dt,
                                               const double* d) {
    const int i0 = topIndex + 1, n = config.maxLayerCount;
    const double* lambda = h.conductivity;
    const double* C = h.capacity;
    double *lo = h.lower, *di = h.diagonal, *up = h.upper, *rhs = h.rhs, *next = h.next;
    // Row k is built from the layers k-1..k+1: it stands while none of them changed.
    int from = i0;
    // Kept rows hold only for the same top row and exactly the same step. The search starts one
    // layer above the top and stops at the first layer whose conductivity, capacity or thickness
    // differs. With i0 1 and layer 4 changed, from is 3, since row 3 reads layer 4. If nothing
    // changed, from is n+1 and no rows are rebuilt.
    if (h.rowsTop == i0 && h.rowsStep == dt) {
        int changed = n + 1;
        for (int j = i0 - 1; j <= n && changed > n; ++j)
            if (lambda[j] != h.rowConductivity[j] || C[j] != h.rowCapacity[j] || d[j] != h.rowThickness[j])
                changed = j;
        from = changed > n ? n + 1 : std::max(i0, changed - 1);
    }
    // Records the inputs of every row about to be rebuilt, starting one layer above the first, so
    // the next comparison sees them.
    for (int j = std::max(from - 1, i0 - 1); j <= n; ++j) {
        h.rowConductivity[j] = lambda[j];
        h.rowCapacity[j] = C[j];
        h.rowThickness[j] = d[j];
    }
    h.rowsTop = i0;
    h.rowsStep = dt;
    for (int k = from; k <= n; ++k) {
        const double dc = d[k] * C[k];
        if (k == n) {
            const double B = 2.0 * dt * lambda[n] / (d[n] * dc);
            const double l = -2.0 * dt * lambda[n - 1] / ((d[n] + d[n - 1]) * dc);
            lo[k] = l;
            up[k] = 0.0;
            di[k] = 1.0 - l + B;
            h.bottomCoefficient = B;
        } else if (k == i0) {
            const double t = 2.0 * dt * lambda[k] / (d[k] * dc);
            const double u = -2.0 * dt * lambda[k] / ((d[k] + d[k + 1]) * dc);
            lo[k] = 0.0;
            up[k] = u;
            di[k] = 1.0 - u + t;
            h.topCoefficient = t;
        } else {
            const double l = -2.0 * dt * lambda[k - 1] / ((d[k] + d[k - 1]) * dc);
            const double u = -2.0 * dt * lambda[k] / ((d[k] + d[k + 1]) * dc);
            lo[k] = l;
            up[k] = u;
            di[k] = 1.0 - l - u;
        }
    }
    // Elimination runs top down, so the eliminated diagonal of a kept row above from stays valid
    // as the pivot for the first rebuilt row.
    for (int k = std::max(from, i0 + 1); k <= n; ++k) {
        const double m = lo[k] / di[k - 1];
        h.multiplier[k] = m;
        di[k] -= m * up[k - 1];
    }

    // The right-hand side follows the temperatures of every step.
    const double* T = h.temperature;
    const double airT = inputs.airTemperature ? inputs.airTemperature[row][col] : 0.0;
    const double top = h.nFactor * (h.surface > -9999.0 ? h.surface : airT);
    double Tb = outputs.lowerBoundaryTemperature ? outputs.lowerBoundaryTemperature[row][col] : 0.0;
    if (config.heatFluxLowerBoundary && inputs.heatFluxLowerBoundaryGrid)
        Tb = T[n] + d[n] * inputs.heatFluxLowerBoundaryGrid[row][col] / (2.0 * lambda[n]);
    // The right-hand side is rebuilt and eliminated with the kept multipliers on every call; the
    // matrix is not touched.
    for (int k = i0; k <= n; ++k) rhs[k] = T[k];
    if (i0 < n) rhs[i0] = T[i0] + h.topCoefficient * top;
    // A single-layer column gets only this bottom term, because the top term is skipped when i0
    // equals n.
    rhs[n] = T[n] + Tb * h.bottomCoefficient;
    for (int k = i0 + 1; k <= n; ++k) rhs[k] -= h.multiplier[k] * rhs[k - 1];
    next[n] = rhs[n] / di[n];
    for (int k = n - 1; k >= i0; --k) next[k] = (rhs[k] - up[k] * next[k + 1]) / di[k];
}
