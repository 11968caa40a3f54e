#pragma once
// The work of one thread in the soil columns' sub-step: made once per sub-step
// and reused for every cell, so the cell loop never allocates. Besides the
// column's arrays it carries what the steps of ColumnCell hand each other.
#include <memory>
#include <vector>

#include "unsatzon/column_heat.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/unsatzon_dump.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace unsatzon {
// A layer counts as saturated above this share of its saturated content.
constexpr double kSaturated = 0.9995;
}  // namespace unsatzon

struct unsatzonmodellklasse::CellWork {
    // What stays fixed over the cell's inner steps.
    struct Frame {
        long row = 0, col = 0;
        int zone = 0;             // index of the soil-model zone
        int subSteps = 1;         // of the model step
        int innerSteps = 1;       // of this sub-step
        double dt = 0.0;          // length of an inner step, s
        double mmPerRate = 0.0;   // 1000 dt: a rate in m/s over an inner step, in mm
        double waterInput = 0.0;  // the water-input grid's value, mm per model step
        double drainageDistance = 0.0;
        double rootZoneDepth = 0.0;  // the deepest root depth of the cell's land uses, m
        bool ponding = false;        // the cell has a ponding storage
        double* snowTemperature = nullptr;  // the heat chain's temperatures, null without heat transfer
    };
    // Sums over the inner steps, mm.
    struct Totals {
        double baseflowRemoved = 0.0, directRunoff = 0.0, interflow = 0.0, drainage = 0.0, macropore = 0.0,
               recharge = 0.0, percolation = 0.0, capillaryUprise = 0.0, evaporation = 0.0, irrigation = 0.0,
               infiltrationExcess = 0.0, infiltration = 0.0, riverInflow = 0.0, riverOutflow = 0.0;
        // mm the column and the sealed surface gave the pond (taken from it where
        // negative), beyond the water input and what the pond transpired; a
        // column without a pond, what it gave its surface
        double pondExchange = 0.0;
        double transpiration = 0.0;  // over the land-use layers, set when the grids are written
    };
    // The water of one inner step.
    struct InnerStep {
        double waterInputRate = 0.0;     // m/s reaching the surface; the macropores lower it
        double snowRunoffRate = 0.0;     // m/s of input running off on snow
        double potentialEvaporation = 0.0;  // mm
        double pondOffered = 0.0;        // mm offered from the ponding storage
        double siltRunoff = 0.0;         // mm of silting-up water running off after the iteration
        double pondSilt = 0.0;           // mm of silting-up water put into the pond
        double macropore = 0.0;          // mm into the macropores
        int clayLayer = -9999;
        int tableLayerStart = 1;         // the groundwater table's layer before the base flow
        int tableLayer = 1;              // and after it
        double baseflowRate = 0.0;       // m/s drawn from the column (negative: returned to it)
        double surfaceReturn = 0.0;      // m/s of returned base flow the column could not hold
        double headStart = 0.0;          // groundwater head before the iteration, m
        int iterations = 0;
        double largestChange = 0.0;      // of theta in the last iteration
    };

    SoilColumn col;
    HeatColumn heat;
    std::vector<double> thetaStart, taken, fieldCap, etr, interflowLayers;  // per soil layer 0..n
    // Per land-use layer 1..L, mm of the inner step and of the sub-step so far.
    std::vector<double> potentialTranspiration, transpiration;
    SubStepCounts counts;
    std::unique_ptr<ColumnDumpWork> dump;  // dump mode only
    SnowCell snow;
    unsatzon::ColumnTracerWork tracer;  // soil tracers
    Frame cell;
    Totals totals;
    InnerStep step;

    CellWork(int layers, int snowLayers, int landuseLayers)
        : col(snowLayers, layers), heat(snowLayers, layers) {
        const std::size_t n = static_cast<std::size_t>(layers) + 2;
        thetaStart.assign(n, 0.0);
        taken.assign(n, 0.0);
        fieldCap.assign(n, 0.0);
        etr.assign(n, 0.0);
        interflowLayers.assign(n, 0.0);
        const std::size_t l = static_cast<std::size_t>(landuseLayers) + 1;
        potentialTranspiration.assign(l, 0.0);
        transpiration.assign(l, 0.0);
    }
};
