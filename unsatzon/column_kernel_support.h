#pragma once
// Small helpers the column kernels share: which curve a layer index uses and
// the liquid share of its water.
#include "tables/soil_table.h"

namespace unsatzon {

// Suction at which a layer holds its field capacity, m.
constexpr double kFieldCapacitySuction = 3.45;

// The curve of a layer index: soil layers (j >= 1) in the cell's type with the
// cell's bounds, snow layers (j <= 0) in the snow type without bounds.
struct LayerCurve {
    const SoilType* type;
    int layer;
    double lo, hi;
};

inline LayerCurve curve_of(int j, const SoilType* soil, const SoilType* snow, int snowLayers, double lo, double hi) {
    if (j >= 1) return {soil, j, lo, hi};
    return {snow, j + snowLayers, -1.0, -1.0};
}

// The head a boundary's balancing left in its lower layer; valid while the
// next boundary's upper layer is that layer, read on the same curve.
struct CarriedHead {
    bool valid = false;
    double head = 0.0;
};

// 1 - e (1 - liquid share): how much of a layer's water a look-up sees.
inline double liquid_factor(const double* liquidFraction, int j, double soilWeight, double snowWeight) {
    if (!liquidFraction) return 1.0;
    const double e = j >= 1 ? soilWeight : snowWeight;
    return 1.0 - e * (1.0 - liquidFraction[j]);
}

}  // namespace unsatzon
