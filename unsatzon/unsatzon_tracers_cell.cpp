// The tracers of one cell in the per-cell step: taken from the storage
// stacks, moved once per inner step with the water of that step, decayed
// once per sub-step and written back with the cell's runoff concentrations.
#include <algorithm>

#include "framework/tracer_types.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::TracerTransport(int row, int col, int* groundwaterLayer, unsatzon::ColumnTracerWork& tw,
                                           double totalRiverOutflow, double dt, double E,
                                           const unsatzon::TracerWater& water, const double* riverConcentration,
                                           double* surfaceWaterRate, double* totalInterflow) {
    const int n = water.n;
    // The groundwater layer is clamped to 1..n, but the caller's value is left unchanged.
    const int g = std::clamp(*groundwaterLayer, 1, n);
    // The amounts before this inner step are kept so move_tracer can read the old and new amounts
    // side by side.
    tw.amountOld = tw.amount;
    const int W = unsatzon::last_transport_layer(water, g);
    unsatzon::TracerLimits limits{tw.availableOutflow.data(), tw.outflowFactor.data(), tw.limitedLateral.data(),
                                  tw.limitedBaseflow.data(),  tw.limitedRiver.data(),  tw.limitedFlux.data()};
    // The limited outflows are computed once from the water alone. Every tracer of the cell then
    // moves with the same flows.
    unsatzon::limit_outflows(water, W, dt, limits);
    for (int t = 0; t < tw.tracers; ++t) {
        const std::size_t i = static_cast<std::size_t>(t) + 1;
        const TracerDefinition& d = tracerDefinitions[i];
        unsatzon::TracerMove m;
        m.evaporating = d.evaporating != 0;
        m.maxConc = d.maxConc;
        // Tracers above 9 all read entry 9 of the river concentrations. Without river
        // concentrations, the value is 0.
        m.riverConcentration = riverConcentration ? riverConcentration[std::min<std::size_t>(i, 9)] : 0.0;
        m.dt = dt;
        m.E = E;
        m.surfaceWaterRate = *surfaceWaterRate;
        m.totalInterflow = *totalInterflow;
        m.totalRiverOutflow = totalRiverOutflow;
        m.baseflowRate = outputs.baseflow ? outputs.baseflow[row][col] : 0.0;
        m.groundwaterModel = config.groundwaterModelActive != 0;
        double** cgw = state.tracerGrids[i].groundwater;
        // The groundwater coupling is used only when the tracer's groundwater grid and the aquifer
        // thickness both exist. Otherwise it is switched off for this tracer.
        if (m.groundwaterModel && cgw && inputs.aquiferThickness) {
            m.groundwaterConcentration = &cgw[row][col];
            m.aquiferThickness = inputs.aquiferThickness[row][col];
        } else {
            m.groundwaterModel = false;
        }
        // A floating-point fault is reported at the first layer or mixing that sees it.
        struct ReportPlace final : unsatzon::TracerMove::Report {
            ReportPlace(unsatzonmodellklasse* m, int r, int c, int t) : model(m), row(r), col(c), tracer(t) {}
            void operator()(int layer, double h, double b, double L, double B, double R) override {
                if (model->floatingPointError) model->ReportFloatingPointError(row, col, layer, tracer, h, b, L, B, R);
            }
            unsatzonmodellklasse* model;
            int row, col, tracer;
        } place{this, row, col, t + 1};
        // The reporter is attached only while floatingPointError is set. It gives the cell and the
        // 1-based tracer number.
        if (floatingPointError) m.report = &place;
        unsatzon::move_tracer(water, limits, W, g, tw.Of(t), tw.OldOf(t), m);
        // For evaporating tracers, move_tracer yields concentrations, which become amounts through
        // rate x E. For example, 2 x 1e-6 m/s x 60000 (dt 60 s) gives 0.12. For other tracers, it
        // yields amounts directly. Both sums grow over the inner steps until CellTracersLoad
        // clears them.
        if (m.evaporating) {
            tw.interflow[i] += m.interflow * *totalInterflow * E;
            tw.baseflowSum[i] += m.baseflow * m.baseflowRate * E;
            tw.riverSum[i] += m.river * totalRiverOutflow * E;
        } else {
            tw.interflow[i] += m.interflow;
            tw.baseflowSum[i] += m.baseflow;
            tw.riverSum[i] += m.river;
        }
    }
}

void unsatzonmodellklasse::CellTracersLoad(unsatzon::ColumnTracerWork& tw, long r, long c) {
    const int n = config.maxLayerCount;
    for (int t = 0; t < tw.tracers; ++t) {
        double* N = tw.Of(t);
        const double* v = state.tracerGrids[static_cast<std::size_t>(t) + 1].stack[r][c];
        // Slot 0 is the surface pool of the cell. It starts empty and is not stored in the stack.
        N[0] = 0.0;
        for (int k = 1; k <= n; ++k) N[k] = v[k];
    }
    // The runoff sums are zeroed for every tracer at once, before the first inner step.
    std::fill(tw.interflow.begin(), tw.interflow.end(), 0.0);
    std::fill(tw.runoff.begin(), tw.runoff.end(), 0.0);
    std::fill(tw.baseflowSum.begin(), tw.baseflowSum.end(), 0.0);
    std::fill(tw.riverSum.begin(), tw.riverSum.end(), 0.0);
    tw.runoffWater[0] = tw.interflowWater[0] = 0.0;
}

void unsatzonmodellklasse::CellTracersStep(unsatzon::ColumnTracerWork& tw, const SoilColumn& col,
                                           const double* taken, long r, long c, int tableStart, double headStart,
                                           int gw, double dt, double waterInput, double surfaceReturn,
                                           double directRunoff, double interflowRate) {
    const int n = config.maxLayerCount;
    // Multiplying a rate in m/s by a gives mm over the inner step.
    const double a = 1000.0 * dt;
    const bool groundwater = config.groundwaterModelActive != 0 && inputs.aquiferThickness;
    // The water of the step before the base flow left (or groundwater entered).
    double* start = tw.thetaStart.data();
    for (int k = 0; k <= n; ++k) {
        const double x = k >= 1 ? taken[k] : 0.0;
        // The water at the start is theta before the base-flow take is restored: thetaOld + taken
        // x dt / thickness. For example, taken -1e-7 m/s, dt 3600 s and thickness 0.5 m lower
        // thetaOld by 0.00072.
        start[k] = k >= 1 ? col.thetaOld[k] + x * dt / col.thickness[k] : col.thetaOld[0];
        // With the groundwater model, a positive take leaves as base flow and a negative one
        // enters as groundwater. Without it, the signed take is all base flow.
        tw.baseflowOutflow[static_cast<std::size_t>(k)] = groundwater ? std::max(x, 0.0) : x;
        tw.groundwaterInflow[static_cast<std::size_t>(k)] = groundwater ? std::max(-x, 0.0) : 0.0;
    }
    if (groundwater) tw.groundwaterInflow[0] = surfaceReturn;
    const int top = std::clamp(tableStart, 1, n);
    // This is the share of the table layer below the head at the start. For example, head 2.3,
    // bottom 2.0 and thickness 0.5 give 0.6. The share is clamped to 0..1.
    const double saturated =
        std::clamp((headStart - col.bottomElevation[top]) / col.thickness[top], 0.0, 1.0);
    for (int t = 0; t < tw.tracers; ++t) {
        const std::size_t i = static_cast<std::size_t>(t) + 1;
        const bool evaporates = state.tracerEvaporating[i] != 0;
        double* N = tw.Of(t);
        const double cin = state.tracerGrids[i].input ? state.tracerGrids[i].input[r][c] : 0.0;
        // Below the table the soil holds groundwater; the table layer in part.
        if (double** cgwGrid = groundwater ? state.tracerGrids[i].groundwater : nullptr) {
            const double cgw = cgwGrid[r][c];
            for (int k = top; k <= n; ++k) {
                const double share = k == top ? saturated : 1.0;
                const double full = evaporates ? cgw : 1000.0 * start[k] * col.thickness[k] * cgw;
                // Layers below the table take the groundwater concentration, as an amount for
                // non-evaporating tracers. The table layer mixes by its saturated share. For
                // example, share 0.6, N 10 and full 20 give 16.
                N[k] = (1.0 - share) * N[k] + share * full;
            }
        }
        // The water input enters the surface pool, the macropore water its layers.
        if (evaporates) {
            // The pool of an evaporating tracer holds a concentration. It takes the input's
            // concentration when there is water input, and each layer mixes its macropore water in
            // by volume.
            if (waterInput > 0) N[0] = cin;
            for (int k = 1; k <= n; ++k) {
                const double m = col.macroInflow[k] * dt / col.thickness[k];
                if (m > 0 && start[k] > 0) N[k] = (N[k] * std::max(start[k] - m, 0.0) + cin * m) / start[k];
            }
        } else {
            // Non-evaporating tracers add amounts: input concentration x mm, the groundwater's
            // share of the returned surface water, and the macropore water of each layer.
            N[0] += cin * waterInput;
            if (groundwater && surfaceReturn > 0 && state.tracerGrids[i].groundwater)
                N[0] += state.tracerGrids[i].groundwater[r][c] * surfaceReturn * a;
            for (int k = 1; k <= n; ++k)
                if (col.macroInflow[k] > 0) N[k] += cin * col.macroInflow[k] * a;
        }
    }
    unsatzon::TracerWater water;
    water.n = n;
    water.flux = col.flux;
    water.theta = col.theta;
    water.thetaOld = start;
    water.thetaHigh = col.thetaHigh;
    water.thickness = col.thickness;
    water.bottomElevation = col.bottomElevation;
    water.groundwaterInflow = tw.groundwaterInflow.data();
    water.riverInflow = col.riverInflow;
    water.riverOutflow = col.riverOutflow;
    water.lateralOutflow = col.lateralOutflow;
    water.baseflowOutflow = tw.baseflowOutflow.data();
    // The direct runoff goes back to a rate, and g is a copy, so TracerTransport works on its own
    // values.
    double s = directRunoff / a;
    double interflowTotal = interflowRate;
    int g = gw;
    TracerTransport(static_cast<int>(r), static_cast<int>(c), &g, tw, col.totalRiverOutflow, dt, a, water,
                    col.riverConcentration, &s, &interflowTotal);
    // The pool leaves as surface runoff.
    for (int t = 0; t < tw.tracers; ++t) {
        const std::size_t i = static_cast<std::size_t>(t) + 1;
        double* N = tw.Of(t);
        if (state.tracerEvaporating[i] != 0) {
            // An evaporating pool keeps its concentration and adds concentration x mm to the
            // runoff. Any other pool moves its whole amount to the runoff and empties.
            tw.runoff[i] += N[0] * directRunoff;
        } else {
            tw.runoff[i] += N[0];
            N[0] = 0.0;
        }
    }
    // These water sums in mm turn the evaporating runoff sums into concentrations in
    // CellTracersStore.
    tw.runoffWater[0] += directRunoff;
    tw.interflowWater[0] += interflowRate * a;
}

void unsatzonmodellklasse::CellTracersStore(unsatzon::ColumnTracerWork& tw, long r, long c) {
    const int n = config.maxLayerCount;
    for (int t = 0; t < tw.tracers; ++t) {
        const std::size_t i = static_cast<std::size_t>(t) + 1;
        double* N = tw.Of(t);
        const double decay = tracerDefinitions[i].radioactive == 1 ? tracerStates[i].decayFactor : 1.0;
        // The surface runoff left the pool during the sub-step: it decays with it.
        if (decay != 1.0) {
            for (int k = 0; k <= n; ++k) N[k] *= decay;
            tw.runoff[i] *= decay;
        }
        double* v = state.tracerGrids[i].stack[r][c];
        // Only layers 1..n return to the stack; the pool is dropped.
        for (int k = 1; k <= n; ++k) v[k] = N[k];
        if (state.tracerEvaporating[i] != 0) {
            // For evaporating tracers, the grids get a flow-weighted concentration, or 0 when no
            // water left. For example, runoff 0.12 over 0.06 mm gives 2. Other tracers store their
            // amounts as they are.
            state.tracerConcQD[i][r][c] = tw.runoffWater[0] > 0 ? tw.runoff[i] / tw.runoffWater[0] : 0.0;
            state.tracerConcQI[i][r][c] = tw.interflowWater[0] > 0 ? tw.interflow[i] / tw.interflowWater[0] : 0.0;
        } else {
            state.tracerConcQD[i][r][c] = tw.runoff[i];
            state.tracerConcQI[i][r][c] = tw.interflow[i];
        }
    }
}
