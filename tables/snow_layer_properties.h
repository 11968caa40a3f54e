#pragma once
// The snow types of the layered snow model: soil-type records whose numerical
// layers are the snow layers of a column (layer 1 on top). The unsaturated
// zone reads and owns them; the snow model takes the first type's layer
// thicknesses and dry densities for filling the layers with new snow.
//
// control file: [LayeredSnowProperties] (read by the unsaturated zone).
#include "tables/soil_table.h"

struct SnowLayerProperties {
    SoilTable types;      // entries 0..n; entry 0 holds n in its Code
    int layerCount = 0;   // the snow layers of every type
    const SoilType* first() const { return types.count() >= 1 ? &types[1] : nullptr; }
};
