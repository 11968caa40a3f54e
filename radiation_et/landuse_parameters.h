#pragma once
// What evapotranspiration needs of the land-use tables, gathered once at
// set-up into plain arrays the per-cell loops can index: the number of
// vegetation layers, the Hamon factor of each land-use type, extinction and
// LAI scale of each multilayer type, and the entry of "pineforest".
// The only place that knows the tables' own interface.
#include <vector>

class LanduseTable;
class MultilayerLanduseTable;

struct EvapotranspirationLanduse {
    int layerCount = 1;
    // By LanduseTable entry; empty: the table gives no per-type values, every type has the default.
    std::vector<double> hamonFactor;
    // By MultilayerLanduseTable entry; empty: defaults 0.3 and 10.
    std::vector<double> extinction;
    std::vector<double> laiScale;
    int pineforestEntry = 0;

    static constexpr double kDefaultHamonFactor = 1.0;
    static constexpr double kDefaultExtinction = 0.3;
    static constexpr double kDefaultLaiScale = 10.0;
};

EvapotranspirationLanduse gather_landuse_parameters(const LanduseTable* landuse,
                                                    const MultilayerLanduseTable* multilayer);
