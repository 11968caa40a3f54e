#pragma once
// Small helpers the column kernels share: which curve a layer index uses and
// the liquid share of its water.
#include <initializer_list>
#include <utility>

#include "tables/soil_table.h"
#include "unsatzon/soil_column.h"

namespace unsatzon {

// Suction at which a layer holds its field capacity, m.
constexpr double kFieldCapacitySuction = 3.45;

// The curve of a layer index: soil layers (j >= 1) in the cell's type with the
// cell's bounds, snow layers (j <= 0) in the snow type without bounds.
inline LayerCurve curve_of(int j, const SoilType* soil, const SoilType* snow, int snowLayers, double lo, double hi) {
    if (j >= 1) return {soil, j, lo, hi, soil->Lookup(j, lo, hi)};
    const int layer = j + snowLayers;
    return {snow, layer, -1.0, -1.0, snow ? snow->Lookup(layer, -1.0, -1.0) : LayerLookup{}};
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

// A column over the arrays of a caller of a kernel's own argument list, so
// that the kernel has one route to them; the kernels write none of the
// arrays their argument lists pass as const.
using ColumnArray = double* SoilColumn::*;
inline SoilColumn borrowed_column(const SoilType& type, int entry, double dt,
                                  std::initializer_list<std::pair<ColumnArray, const double*>> arrays) {
    SoilColumn view;
    view.type = &type;
    view.soilTypeEntry = entry;
    view.dt = dt;
    for (const auto& [member, array] : arrays) view.*member = const_cast<double*>(array);
    return view;
}

}  // namespace unsatzon
