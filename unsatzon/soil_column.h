#pragma once
// The work arrays of one cell's Varivazu sub-step. One column per thread, made
// once for the module's layer counts and reused for every cell, so the solver
// kernels never allocate. Layer arrays run over -snowLayers..layers: soil
// layers 1..n from the surface down, snow layers 0, -1, ... above them. A
// boundary value belongs to the layer above the boundary and is positive upward.
#include <cstdint>
#include <vector>

#include "tables/soil_table.h"

namespace unsatzon {
// The curve of a layer index: its type, the type's layer and the bounds of
// the look-ups (-1 for none), with those look-ups bound.
struct LayerCurve {
    const SoilType* type;
    int layer;
    double lo, hi;
    LayerLookup lookup;
    bool sameBoundsAbove = false;  // the column's bounds equal those of the layer above
};
}  // namespace unsatzon

struct SoilColumn {
    SoilColumn() = default;
    SoilColumn(int snowLayers, int layers) { Allocate(snowLayers, layers); }

    void Allocate(int snowLayers, int layers);
    int first() const { return -snowLayerCount; }
    int last() const { return layerCount; }

    int snowLayerCount = 0;
    int layerCount = 0;

    // Per layer index (volume fractions, m, m/s).
    double* thetaOld = nullptr;
    double* theta = nullptr;
    double* thetaMean = nullptr;
    double* thetaTrial = nullptr;
    double* thetaLow = nullptr;
    double* thetaHigh = nullptr;
    double* thickness = nullptr;
    double* bottomElevation = nullptr;
    double* head = nullptr;
    double* suctionOld = nullptr;
    double* flux = nullptr;
    double* lateralOutflow = nullptr;
    double* riverInflow = nullptr;
    double* riverOutflow = nullptr;
    double* liquidStore = nullptr;       // storage for liquidFraction
    const double* liquidFraction = nullptr;  // null while the heat transfer is off
    double* ksat = nullptr;              // the flux step's saturated conductivities
    // Root uptake and macropores (soil layers; index 0 of extraction: evaporation).
    double* rootedFraction = nullptr;
    double* rootShare = nullptr;
    double* transpiration = nullptr;
    double* evaporation = nullptr;
    double* extraction = nullptr;
    double* macroCapacity = nullptr;
    double* macroInflow = nullptr;
    double riverConcentration[10] = {};  // tracers 1..9 of the infiltrating river water
    // Fixed over an iteration, bound during it as its kernels reach the
    // layers: each layer's curve with its own bounds and with those of the
    // layer above, the liquid share its look-ups see, its mid elevation and
    // its thickness between the bottom elevations (m).
    unsatzon::LayerCurve* curve = nullptr;
    unsatzon::LayerCurve* curveAbove = nullptr;
    double* liquidShare = nullptr;
    double* midElevation = nullptr;
    double* layerDepth = nullptr;
    int boundTo = 0;  // layers topIndex+1..boundTo are bound

    // Scalars of the cell.
    const SoilType* type = nullptr;
    int soilTypeEntry = 0;
    int topIndex = 0;
    int evaporationLayer = 1;
    int clayLayer = -9999;
    double dt = 0.0;
    double drainageFlux = 0.0;
    double totalRiverInflow = 0.0;
    double totalRiverOutflow = 0.0;
    double meanSuction = 0.0;
    std::int64_t relaxation = 0;

private:
    std::vector<double> storage_;
    std::vector<unsatzon::LayerCurve> curves_;
};
