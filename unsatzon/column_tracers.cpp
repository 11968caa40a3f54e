// Tracer transport in one soil column: what a water flux takes along, the
// water that passes a layer that could not give all its outflows, and the
// mixing of the saturated zone with the aquifer below.
#include "unsatzon/column_tracers.h"

#include <algorithm>

namespace unsatzon {

namespace {

// An outflow factor at or below this counts as limited: part of the layer's outflows is then taken
// from the water passing through from above.
constexpr double kLimited = 0.99999;
// Old water contents at or below this give no share of a layer's store, which keeps the division
// by the layer's water away from nearly empty layers.
constexpr double kWet = 0.001;

// The aquifer below the column bottom; one that ends inside the column adds no water.
double aquifer_below(const TracerWater& w, const TracerMove& m) {
    // For example, an aquifer 5 m thick under a column whose bottom lies 3 m below its top adds 2
    // m; one of 2 m adds 0.
    return std::max(0.0, m.aquiferThickness - (w.bottomElevation[0] - w.bottomElevation[w.n]));
}

}  // namespace

// Layer arrays get layerCount + 2 entries, indices 0 to layerCount + 1. Each tracer's amounts get
// layerCount + 1 entries, and the per-tracer sums get one more than the tracer count. Every entry
// starts at zero.
void ColumnTracerWork::Size(int layerCount, int tracerCount) {
    layers = layerCount;
    tracers = tracerCount;
    const std::size_t n = static_cast<std::size_t>(layerCount) + 2;
    const std::size_t t = static_cast<std::size_t>(std::max(tracerCount, 0));
    amount.assign(t * (n - 1), 0.0);
    amountOld.assign(t * (n - 1), 0.0);
    for (std::vector<double>* v : {&availableOutflow, &outflowFactor, &limitedLateral, &limitedBaseflow,
                                   &limitedRiver, &limitedFlux, &groundwaterInflow, &baseflowOutflow, &thetaStart})
        v->assign(n, 0.0);
    for (std::vector<double>* v : {&interflow, &runoff, &runoffWater, &interflowWater, &baseflowSum, &riverSum})
        v->assign(t + 1, 0.0);
}

// Returns the last layer whose tracer is moved layer by layer before the saturated zone from g
// down is mixed; with g at n - 1 or below, this is n.
int last_transport_layer(const TracerWater& w, int g) {
    const int n = w.n;
    if (g >= n - 1) return n;
    // Starting just below g, the range reaches over the run of layers below that get groundwater
    // inflow, then over the run that exchange with a river. With n = 10, g = 4, groundwater inflow
    // only into layer 6 and river inflow into 7, W runs 5, 6, 7 and stops at 7.
    int W = g + 1;
    while (W < n && w.groundwaterInflow[W + 1] > 0) ++W;
    while (W < n && (w.riverInflow[W + 1] > 0 || w.riverOutflow[W + 1] > 0)) ++W;
    return W;
}

// For layers 1..W, finds what each could give from its old water in one step; when its outflows
// ask more, all of them, the flux included, are cut by the same factor.
void limit_outflows(const TracerWater& w, int W, double dt, TracerLimits& x) {
    for (int l = 1; l <= W; ++l) {
        const double a = w.thetaOld[l] > 0 ? w.thetaOld[l] * w.thickness[l] / dt : 0.0;
        x.availableOutflow[l] = a;
        // A negative flux leaves the layer downward and so counts as outflow. With old theta 0.2,
        // thickness 0.1 and dt 0.5 the layer has 0.04; lateral 0.03 and flux -0.05 ask 0.08, so f
        // = 0.5. A dry layer keeps factor 1.
        const double o = w.lateralOutflow[l] + w.baseflowOutflow[l] - w.flux[l] + w.riverOutflow[l];
        const double f = o > a && a > 0 ? a / o : 1.0;
        x.outflowFactor[l] = f;
        x.limitedLateralOutflow[l] = f * w.lateralOutflow[l];
        x.limitedBaseflowOutflow[l] = f * w.baseflowOutflow[l];
        x.limitedRiverOutflow[l] = f * w.riverOutflow[l];
        x.limitedFlux[l] = f * w.flux[l];
    }
}

namespace {

// Moves tracer amounts from the top down: each layer takes what comes from above, loses what goes
// below and to its lateral, base and river outflows, and gains river inflow. Each carried amount
// is capped at the flow times the concentration cap and E.
void move_amount(const TracerWater& w, const TracerLimits& x, int W, int g, double* N, const double* M,
                 TracerMove& m) {
    const int n = w.n;
    const double dt = m.dt, E = m.E, cap = m.maxConc;
    const double q0 = w.flux[0];
    const double pool = M[0];
    const double surface = m.surfaceWaterRate - q0;  // water leaving the surface pool
    const double cgw = m.groundwaterModel && m.groundwaterConcentration ? *m.groundwaterConcentration : 0.0;
    // The amount flow X takes from layer l's old store, at its old amount per water.
    auto share = [&](int l, double X) {
        return w.thetaOld[l] > kWet ? X * dt * M[l] / (w.thickness[l] * w.thetaOld[l]) : 0.0;
    };
    // The amount flow Y takes from water passing through from above. For layer 1 it comes from the
    // surface pool; for the others, from the layer above, whose new values this loop has already
    // set.
    auto passing = [&](int l, double Y, bool river) {
        if (l == 1) return (river ? surface != 0.0 : surface > 0.0) ? Y * pool / surface : 0.0;
        return w.theta[l - 1] > 0 ? Y * dt * N[l - 1] / (w.theta[l - 1] * w.thickness[l - 1]) : 0.0;
    };
    double b = 0.0;
    for (int l = 1; l <= W; ++l) {
        const double f = x.outflowFactor[l];
        const bool limited = f <= kLimited;
        const bool passAbove = w.thetaOld[l - 1] > kWet;
        // A limited layer gives the share f of a flow from its own store and the rest from passing
        // water, but only if the layer above is wet enough.
        auto carried = [&](double X, bool pass, bool river) {
            if (!limited) return std::min(X * cap * E, share(l, X));
            return std::min(X * cap * E, share(l, f * X) + (pass ? passing(l, (1.0 - f) * X, river) : 0.0));
        };
        // What enters a layer is what the layer above sent down. For layer 1, a negative surface
        // flux brings water from the pool; otherwise layer 1 loses to the surface, hence the
        // minus.
        double h;
        if (l > 1) {
            h = b;
        } else if (q0 < 0) {
            h = surface > 0 ? std::min(-q0 * cap * E, -q0 * pool / surface) : 0.0;
        } else {
            h = -std::min(q0 * cap * E, share(1, q0));
        }
        // An upward flux takes from the layer below into this one, so b turns negative; the bottom
        // layer sends nothing on.
        const double q = w.flux[l];
        if (l == n) {
            b = 0.0;
        } else if (q > 0) {
            const double below =
                w.thetaOld[l + 1] > kWet ? q * dt * M[l + 1] / (w.thickness[l + 1] * w.thetaOld[l + 1]) : 0.0;
            b = -std::min(q * cap * E, below);
        } else {
            b = carried(-q, true, false);
        }
        const double L = carried(w.lateralOutflow[l], passAbove, false);
        double B = carried(w.baseflowOutflow[l], passAbove, false);
        const double R = carried(w.riverOutflow[l], passAbove, true);
        if (m.groundwaterModel) B -= cgw * w.groundwaterInflow[l] * E;
        const double I = w.riverInflow[l] > 0 ? w.riverInflow[l] * m.riverConcentration * E : 0.0;
        N[l] = h + M[l] - b - L - B - R + I;
        // The surface pool loses what layer 1 took in.
        if (l == 1) N[0] -= h;
        m.interflow += L;
        m.baseflow += B;
        m.river += R;
        if (m.report) (*m.report)(l, h, b, L, B, R);
    }
    // What leaves the last moved layer downward stays in the saturated zone.
    double A = W < n ? b : 0.0, V = 0.0;
    // The saturated zone from g to n, plus the aquifer below when a groundwater model runs, shares
    // one concentration: its total amount is handed out in proportion to each layer's water.
    for (int k = g; k <= n; ++k) {
        A += N[k];
        V += w.theta[k] * w.thickness[k];
    }
    if (m.groundwaterModel) {
        const double Va = w.thetaHigh[g] * aquifer_below(w, m);
        V += Va;
        A += cgw * 1000.0 * Va;
    }
    for (int k = g; k <= n; ++k) N[k] = V > 0 ? w.theta[k] * w.thickness[k] * A / V : 0.0;
    if (m.groundwaterModel && m.groundwaterConcentration) *m.groundwaterConcentration = V > 0 ? A / V / 1000.0 : 0.0;
    if (m.report) (*m.report)(n, 0.0, 0.0, 0.0, 0.0, 0.0);
}

// Does the same moves with concentrations: each flow carries its source's concentration, and a
// layer's new value is its mass over its new water, 1000 times thickness times theta.
void move_concentration(const TracerWater& w, const TracerLimits& x, int W, int g, double* N, const double* M,
                        TracerMove& m) {
    const int n = w.n;
    const double E = m.E;
    const double q0 = w.flux[0];
    const double cgw = m.groundwaterModel && m.groundwaterConcentration ? *m.groundwaterConcentration : 0.0;
    double b = 0.0;
    double Q = 0.0, Bs = 0.0, Rs = 0.0;
    for (int l = 1; l <= W; ++l) {
        const double f = x.outflowFactor[l];
        const bool limited = f <= kLimited;
        const double above = N[l - 1];
        auto carried = [&](double X) {
            return limited ? (f * X * M[l] + (1.0 - f) * X * above) * E : X * M[l] * E;
        };
        // For layer 1, a negative surface flux carries the surface concentration N[0] in;
        // otherwise layer 1's own concentration leaves.
        const double h = l > 1 ? b : (q0 < 0 ? -q0 * N[0] * E : -q0 * M[1] * E);
        const double q = w.flux[l];
        if (l == n)
            b = 0.0;
        else if (q > 0)
            b = -q * M[l + 1] * E;
        else
            b = limited ? -(f * q * M[l] + (1.0 - f) * q * above) * E : -q * M[l] * E;
        const double L = carried(w.lateralOutflow[l]);
        double B = carried(w.baseflowOutflow[l]);
        const double R = carried(w.riverOutflow[l]);
        if (m.groundwaterModel) B -= cgw * w.groundwaterInflow[l] * E;
        const double I = w.riverInflow[l] > 0 ? w.riverInflow[l] * m.riverConcentration * E : 0.0;
        const double d = w.thickness[l];
        N[l] = w.theta[l] > 0 ? (h + 1000.0 * d * w.thetaOld[l] * M[l] - b - L - B - R + I) / (1000.0 * d * w.theta[l])
                              : 0.0;
        Q += L / E;
        Bs += B / E;
        Rs += R / E;
        if (m.report) (*m.report)(l, h, b, L, B, R);
    }
    // Summed outflow masses over their totals give the mean concentration of interflow, baseflow
    // and, with a groundwater model, river outflow; a zero total gives zero.
    m.interflow = m.totalInterflow > 0 ? Q / m.totalInterflow : 0.0;
    m.baseflow = m.baseflowRate > 0 ? Bs / m.baseflowRate : 0.0;
    m.river = m.groundwaterModel && m.totalRiverOutflow > 0 ? Rs / m.totalRiverOutflow : 0.0;
    // The mass that leaves the last moved layer downward stays in the saturated zone.
    double A = W < n ? b / 1000.0 : 0.0, V = 0.0;
    for (int k = g; k <= n; ++k) {
        const double water = w.theta[k] * w.thickness[k];
        A += N[k] * water;
        V += water;
    }
    if (m.groundwaterModel) {
        const double Va = w.thetaHigh[n] * aquifer_below(w, m);
        V += Va;
        A += cgw * Va;
    }
    // Every layer from g down takes the mixed concentration, and so does the groundwater.
    const double c = V > 0 ? A / V : 0.0;
    for (int k = g; k <= n; ++k) N[k] = c;
    if (m.groundwaterModel && m.groundwaterConcentration) *m.groundwaterConcentration = N[n];
    if (m.report) (*m.report)(n, 0.0, 0.0, 0.0, 0.0, 0.0);
}

}  // namespace

void move_tracer(const TracerWater& water, const TracerLimits& limits, int W, int g, double* N, const double* M,
                 TracerMove& move) {
    // The amount path adds to these sums, so each call starts them from zero; evaporating picks
    // the concentration path.
    move.interflow = move.baseflow = move.river = 0.0;
    if (move.evaporating)
        move_concentration(water, limits, W, g, N, M, move);
    else
        move_amount(water, limits, W, g, N, M, move);
}

}  // namespace unsatzon
