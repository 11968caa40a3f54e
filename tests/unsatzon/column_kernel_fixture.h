#pragma once
// One cell of the unsaturated zone with a filled SoilColumn, for the column
// kernels: the module is built on a one-cell catchment, the column takes the
// cell's soil type and water contents, and the groundwater grids are set by hand.
#include <memory>
#include <string>

#include "tests/unsatzon/unsatzon_test_support.h"
#include "unsatzon/soil_column.h"

namespace unsattest {

struct KernelCell {
    explicit KernelCell(int layers = 10, double thickness = 0.1, const std::string& soilExtra = "",
                        int surfaceWater = 0)
        : u(1, 1, layers, thickness) {
        if (!soilExtra.empty()) {
            u.soil = loam_table(u.c.log, layers, thickness, soilExtra);
            u.c.settings.soilTable = u.soil.get();
        }
        u.section.surfaceWater = surfaceWater;
        here = std::make_unique<InFolder>(u.c.dir.path());
        made = u.Make();
        if (made != 0) return;
        m = u.module.get();
        n = layers;
        col.Allocate(0, layers);
        Fill();
    }

    // The column from the cell's soil type and its current water contents.
    void Fill() {
        const SoilType& t = (*u.soil)[1];
        col.type = &t;
        col.soilTypeEntry = 1;
        col.bottomElevation[0] = 100.0;
        for (int k = 1; k <= n; ++k) {
            col.thickness[k] = t.thickness[static_cast<size_t>(k)];
            col.bottomElevation[k] = col.bottomElevation[k - 1] - col.thickness[k];
            col.thetaLow[k] = t.theta_res[static_cast<size_t>(k)];
            col.thetaHigh[k] = t.theta_sat[static_cast<size_t>(k)];
        }
        col.thickness[0] = col.thickness[1];
        col.thetaLow[0] = col.thetaLow[1];
        col.thetaHigh[0] = col.thetaHigh[1];
    }
    // Every layer at one water content (old, current and mean alike).
    void SetTheta(double v) {
        for (int k = 0; k <= n; ++k) col.thetaOld[k] = col.theta[k] = col.thetaMean[k] = v;
    }
    // Groundwater in layer g with its table at `table` m elevation.
    void SetTable(int g, double table) {
        m->outputs.groundwaterLevel[1][1] = g;
        m->outputs.groundwaterDistance[1][1] = table - col.bottomElevation[0];
    }
    void Heads(int iteration) {
        m->ComputeHydraulicHeads(col.topIndex, 1, 1, iteration, &col.evaporationLayer, col.type, &col.meanSuction,
                                 col.riverInflow, col.riverOutflow, col.suctionOld, col.thetaOld, col.thetaMean,
                                 col.head, col.bottomElevation, col.liquidFraction, col.thetaLow, col.thetaHigh);
    }
    void Fluxes(double input, double dt, double drainageDistance = 0.0) {
        col.dt = dt;
        m->ComputeLayerFluxes(col.topIndex, 1, 1, col.soilTypeEntry, col.evaporationLayer, drainageDistance, input,
                              dt, col.clayLayer, col.lateralOutflow, col.flux, col.riverInflow, col.riverOutflow,
                              col.riverConcentration, col.thetaLow, col.thetaHigh, col.thetaOld, col.thetaMean,
                              col.bottomElevation, col.head, col.thickness, &col.drainageFlux, &col.totalRiverInflow,
                              &col.totalRiverOutflow, col.liquidFraction, col.ksat);
    }
    void Limit(bool inPlace, double dt, int passes = 10) {
        auto op = inPlace ? &unsatzonmodellklasse::LimitFluxesInPlace : &unsatzonmodellklasse::LimitFluxes;
        (m->*op)(col.topIndex, 1, 1, passes, &col.evaporationLayer, dt, col.riverInflow, col.riverOutflow,
                 col.thetaOld, col.thetaTrial, col.thetaHigh, col.thetaLow, col.flux, col.lateralOutflow,
                 col.thickness, &col.totalRiverInflow, &col.totalRiverOutflow, col.liquidFraction);
    }
    double Update(int iteration, double dt) {
        return m->UpdateWaterContent(col.topIndex, 1, 1, iteration, &col.evaporationLayer, dt, col.riverInflow,
                                     col.riverOutflow, col.theta, col.thetaMean, col.thetaOld, col.flux,
                                     col.lateralOutflow, col.thickness, &col.relaxation);
    }
    // One sub-step the way the drive iterates it; returns the iterations used.
    int SubStep(double input, double dt, double tolerance = 1e-6, int maxIterations = 100) {
        for (int k = 1; k <= n; ++k) col.thetaOld[k] = col.theta[k], col.thetaMean[k] = col.theta[k];
        col.relaxation = 0;
        int b = 0;
        for (int it = 0;; ++it) {
            Heads(it);
            Fluxes(input, dt);
            Limit(false, dt);
            b = it + 1;
            const double change = Update(b, dt);
            const double limit = b > 20 ? 5 * tolerance : tolerance;
            if (change <= limit || b >= maxIterations) break;
        }
        return b;
    }

    UnsatCatchment u;
    std::unique_ptr<InFolder> here;
    int made = -1;
    unsatzonmodellklasse* m = nullptr;
    int n = 0;
    SoilColumn col;
};

}  // namespace unsattest
