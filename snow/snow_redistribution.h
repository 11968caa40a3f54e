#pragma once
// Gravitational snow slides on a whole grid: the elevation order built once,
// and the pass of one step over row-pointer grids (rows 1..nrows).
#include <vector>

#include "core/model_types.h"

// One zone cell of the elevation order.
struct ElevationCell {
    int row = 0;
    int col = 0;
    double elevation = 0.0;
};

// Ascending elevation; cells of equal elevation keep their order.
void SortCellsByElevation(std::vector<ElevationCell>& cells);

// The grids of one slide pass. The glacier fields stay null without the
// on-glacier storages; then every cell counts as unglacierized.
struct SlideGrids {
    int nrows = 0;
    int ncols = 0;
    double nodata = -9999.0;
    const ValidColumnRange* columns = nullptr;
    double** zone = nullptr;
    double** slope = nullptr;
    double** fraction[5] = {};  // 1..4: above, left, right, below
    double** maxDeposition = nullptr;
    double** orderRow = nullptr;
    double** orderCol = nullptr;
    double** total = nullptr;
    double** solid = nullptr;
    double** liquid = nullptr;
    double** glacier = nullptr;  // glacierized fraction
    double** totalOnGlacier = nullptr;
    double** solidOnGlacier = nullptr;
    double** liquidOnGlacier = nullptr;
    double** inputMass = nullptr;
    double** mobileMass = nullptr;
    double** deposition = nullptr;
    double minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
};

// Reset, slides in elevation order, deposit: three passes, no allocation.
void redistribute_snow(const SlideGrids& g);
