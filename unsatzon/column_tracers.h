#pragma once
// Tracers of one soil column over one step: the outflow limitation, the
// transport layer by layer, the mixing of the saturated zone and the decay.
// Non-evaporating tracers are amounts (concentration x mm of water),
// evaporating ones concentrations. Index 0 of a tracer is the surface pool.
#include <vector>

namespace unsatzon {

// Water of the column over the step; layers 0..n, rates in m/s, flux
// positive upward, flux[l] the lower boundary of layer l.
struct TracerWater {
    int n = 0;
    const double *flux = nullptr, *theta = nullptr, *thetaOld = nullptr, *thetaHigh = nullptr,
                 *thickness = nullptr, *bottomElevation = nullptr;
    const double *groundwaterInflow = nullptr, *riverInflow = nullptr, *riverOutflow = nullptr,
                 *lateralOutflow = nullptr, *baseflowOutflow = nullptr;
};

// Outflows reduced to the water a layer held at the start, layers 1..W.
struct TracerLimits {
    double *availableOutflow = nullptr, *outflowFactor = nullptr, *limitedLateralOutflow = nullptr,
           *limitedBaseflowOutflow = nullptr, *limitedRiverOutflow = nullptr, *limitedFlux = nullptr;
};

// The last layer moved layer by layer: n near the bottom, else one below the
// table, widened over groundwater inflow and then over river flows.
int last_transport_layer(const TracerWater& water, int groundwaterLayer);
void limit_outflows(const TracerWater& water, int lastLayer, double dt, TracerLimits& limits);

// One tracer's step in a column (values N, start values M, index 0..n).
struct TracerMove {
    bool evaporating = false;
    double maxConc = 0.0;
    double riverConcentration = 0.0;
    double dt = 0.0, E = 0.0;
    double surfaceWaterRate = 0.0;  // water leaving the surface as runoff, m/s
    double totalInterflow = 0.0, totalRiverOutflow = 0.0, baseflowRate = 0.0;
    bool groundwaterModel = false;
    double aquiferThickness = 0.0;
    double* groundwaterConcentration = nullptr;  // c_gw, read and written with the groundwater model
    // Results: interflow, base flow and river tracer (amounts, or flux-weighted concentrations).
    double interflow = 0.0, baseflow = 0.0, river = 0.0;
    // Called after each layer l with its terms through the top (h) and the
    // bottom (b), lateral (L), base flow (B) and river (R), and once after
    // the mixing with l = n and no terms; null: no report.
    struct Report {
        virtual void operator()(int layer, double h, double b, double L, double B, double R) = 0;

    protected:
        ~Report() = default;
    };
    Report* report = nullptr;
};

// Moves the tracer through layers 1..lastLayer and mixes layers g..n.
void move_tracer(const TracerWater& water, const TracerLimits& limits, int lastLayer, int groundwaterLayer,
                 double* N, const double* M, TracerMove& move);

// Per thread: the work arrays of the tracers of one column.
struct ColumnTracerWork {
    int layers = 0, tracers = 0;
    std::vector<double> amount, amountOld;  // [t * (layers + 1) + l], t = 0..tracers-1
    std::vector<double> availableOutflow, outflowFactor, limitedLateral, limitedBaseflow, limitedRiver,
        limitedFlux, groundwaterInflow, baseflowOutflow, thetaStart;
    std::vector<double> interflow, runoff, runoffWater, interflowWater, baseflowSum, riverSum;  // per tracer
    void Size(int layerCount, int tracerCount);
    double* Of(int t) { return amount.data() + static_cast<std::size_t>(t) * (layers + 1); }
    double* OldOf(int t) { return amountOld.data() + static_cast<std::size_t>(t) * (layers + 1); }
};

}  // namespace unsatzon
