// The land-use layer grids of load step 13 and their renewal after a re-read
// of the land-use grid.
#include <string>

#include "setup/defaultini.h"

// Binds the "landuse" entry and sets up its layers: none when the grid is absent, generated grids
// when a multilayer table exists, otherwise one layer that is the land-use grid itself.
void defaultini::ArrangeLanduseLayers() {
    const int e = FindGrid("landuse", false);
    check_LANDUSE_Codes(e);
    landuseEntry = e;
    if (e == 0) {
        landuseLayers.clear();
        landuseLayerCount = 0;
        return;
    }
    if (multilayerLanduse) {
        MakeLanduseLayerGrids();
        landuseLayerCount = multilayerLanduse->layerCount();
        return;
    }
    double** rows = (*gridTable)[e].grid;
    // Slots 0 and 1 both point at the same land-use rows, so layer 1 reads the codes directly.
    landuseLayers.assign(2, rows);
    (*gridTable)[e].gridName = "landuse1";
    landuseLayerCount = 1;
}

int defaultini::FreeEntryOrFail() {
    const int e = FirstFreeEntry();
    // Error 12 when FirstFreeEntry reports 0.
    if (e == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit, ")\n");
    return e;
}

// Slot 0 keeps the code grid and slots 1 to n get new grids named "landuse1" to "landuseN";
// without a land-use grid every slot stays null.
void defaultini::MakeLanduseLayerGrids() {
    if (!multilayerLanduse) return;
    const int n = multilayerLanduse->layerCount();
    landuseLayers.assign(static_cast<size_t>(n) + 1, nullptr);
    const int e = FindGrid("landuse", false);
    if (e == 0) return;
    landuseLayers[0] = (*gridTable)[e].grid;
    for (int l = 1; l <= n; ++l) {
        const std::string name = "landuse" + std::to_string(l);
        landuseLayers[static_cast<size_t>(l)] = MakeSetupGrid(FreeEntryOrFail(), name, name);
        FillLanduseLayer(l);
    }
}

void defaultini::FillLanduseLayer(int layer) {
    double** types = landuseLayers[0];
    double** grid = landuseLayers[static_cast<size_t>(layer)];
    const MultilayerLanduseTable& table = *multilayerLanduse;
    const int count = table.count();
    const double nodata = domain.nodata;
    for (int r = 1; r <= domain.nrows; ++r) {
        for (int c = 1; c <= domain.ncols; ++c) {
            if (!IsOwnCell(r, c)) {
                grid[r][c] = nodata;
                continue;
            }
            const double v = types[r][c];
            // The code check leaves entry numbers; anything else has no layers.
            const int k = v >= 1.0 && v < count + 1.0 ? static_cast<int>(v) : 0;
            if (k == 0) {
                grid[r][c] = nodata;
                continue;
            }
            const MultilayerLanduseType& type = table[k];
            // A layer beyond the type's LayerCount or its list gets -9999.0, not the domain's
            // nodata.
            grid[r][c] = layer <= type.LayerCount && static_cast<size_t>(layer) < type.Landuse_Layers.size()
                             ? type.Landuse_Layers[static_cast<size_t>(layer)]
                             : -9999.0;
        }
    }
}

// Points the layers at a re-read land-use grid; without a multilayer table layer 1 aliases it
// again, otherwise layers 1 to landuseLayerCount are refilled in place, keeping their grids.
void defaultini::RenewLanduseLayers(int e) {
    // Does nothing when the layers were never arranged.
    if (landuseLayers.empty() || !landuseLayers[0]) return;
    // The new grid holds codes, as the first one did.
    check_LANDUSE_Codes(e);
    double** rows = (*gridTable)[e].grid;
    landuseLayers[0] = rows;
    if (!multilayerLanduse) {
        if (landuseLayers.size() > 1) landuseLayers[1] = rows;
        return;
    }
    for (int l = 1; l <= landuseLayerCount && static_cast<size_t>(l) < landuseLayers.size(); ++l)
        if (landuseLayers[static_cast<size_t>(l)]) FillLanduseLayer(l);
}
