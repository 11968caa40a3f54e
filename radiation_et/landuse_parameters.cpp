/*
 * Copies what evapotranspiration needs from the land-use and multilayer tables into vectors
 * indexed by table entry, slot 0 holding the default. A null or empty table leaves its vectors
 * empty, and layerCount stays 1 without a multilayer table.
 */
#include "radiation_et/landuse_parameters.h"

#include "tables/parameter_tables.h"

EvapotranspirationLanduse gather_landuse_parameters(const LanduseTable* landuse,
                                                    const MultilayerLanduseTable* multilayer) {
    EvapotranspirationLanduse p;
    if (multilayer && multilayer->count() >= 1) {
        p.layerCount = multilayer->layerCount();
        // Sized count + 1 so entry i indexes directly; laiScale gets the same size.
        p.extinction.assign(static_cast<size_t>(multilayer->count()) + 1, EvapotranspirationLanduse::kDefaultExtinction);
        p.laiScale.assign(p.extinction.size(), EvapotranspirationLanduse::kDefaultLaiScale);
        for (int i = 1; i <= multilayer->count(); ++i) {
            p.extinction[static_cast<size_t>(i)] = (*multilayer)[i].k_extinct;
            p.laiScale[static_cast<size_t>(i)] = (*multilayer)[i].LAI_scale;
        }
    }
    if (landuse && landuse->count() >= 1) {
        p.hamonFactor.assign(static_cast<size_t>(landuse->count()) + 1, EvapotranspirationLanduse::kDefaultHamonFactor);
        for (int i = 1; i <= landuse->count(); ++i) {
            p.hamonFactor[static_cast<size_t>(i)] = (*landuse)[i].GetETPHamonFactor();
            // Only the first entry named pineforest is kept; 0 means none.
            if (p.pineforestEntry == 0 && (*landuse)[i].GetName() == "pineforest") p.pineforestEntry = i;
        }
    }
    return p;
}
