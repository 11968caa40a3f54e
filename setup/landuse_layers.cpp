// The land-use layer array of load step 13 and its renewal after a re-read
// of "landuse".
#include <cmath>

#include "setup/defaultini.h"

void defaultini::ArrangeLanduseLayers() {
    const int e = FindGrid("landuse", false);
    if (e == 0) {
        landuseLayers.clear();
        landuseLayerCount = 0;
        return;
    }
    double** rows = (*gridTable)[e].grid;
    if (multilayerLanduse) {
        // The layer grids of a multilayer table are made with that table's entries.
        landuseLayers.assign(1, rows);
        landuseLayerCount = 0;
        return;
    }
    landuseLayers.assign(2, rows);
    (*gridTable)[e].gridName = "landuse1";
    landuseLayerCount = 1;
}

void defaultini::RenewLanduseLayers(int e) {
    if (landuseLayers.empty() || !landuseLayers[0] || !multilayerLanduse) return;
    // The re-read grid must hold what the load holds: entry numbers of the
    // table. A value outside the table is refused, never used as an index.
    const GridEntry& entry = (*gridTable)[e];
    double** grid = entry.grid;
    const int count = multilayerLanduse->count();
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!(zoneGrid[r][c] > domain.nodata)) continue;
            const double v = grid[r][c];
            if (!(v >= 1.0 && v < count + 1.0))
                fail(*log, 31, "land use code ", v, " at row ", r, ", column ", c, " of ", entry.periodicityBuffer,
                     " is not an entry of [multilayer_landuse] (1 to ", count, ")");
        }
    }
    // The layer grids take their values from the entries' layer lists, which
    // come with the multilayer table.
}
