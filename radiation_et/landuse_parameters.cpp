#include "radiation_et/landuse_parameters.h"

#include "tables/parameter_tables.h"

EvapotranspirationLanduse gather_landuse_parameters(const LanduseTable*, const MultilayerLanduseTable* multilayer) {
    EvapotranspirationLanduse p;
    if (multilayer && multilayer->layerCount >= 1) p.layerCount = multilayer->layerCount;
    // The tables hold no per-type records yet: factors, extinction and scale
    // keep their defaults and no type is called "pineforest".
    return p;
}
