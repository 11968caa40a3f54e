// Root-zone grids for users: relative soil moisture and field capacities of
// the root zone, filled only when the control file declares them.
#include <algorithm>
#include <array>

#include "tables/parameter_tables.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

// Either all four grids are bound or none are; if any is missing, the flag stays false and
// UpdateFieldCapacityGrids returns at once.
void unsatzonmodellklasse::BindFieldCapacityGrids() {
    const char* const names[] = {"minFieldCapacity_mm", "maxFieldCapacity_mm", "usableFieldCapacity_mm",
                                 "usableFieldCapacity_perc"};
    for (const char* name : names)
        if (!FindGrid(name, true)) return;
    outputs.minFieldCapacity = Bind(names[0], true);
    outputs.maxFieldCapacity = Bind(names[1], true);
    outputs.usableFieldCapacity = Bind(names[2], true);
    outputs.usableFieldCapacityPerc = Bind(names[3], true);
    outputs.fieldCapacityGridsBound = true;
    // This fills the grids once right away, from the state at binding time.
    UpdateFieldCapacityGrids();
}

void unsatzonmodellklasse::BindRelativeRootZoneMoistureGrid() {
    // Without this grid declared, the flag stays false and the update returns at once.
    if (!FindGrid("SB_1_REL_grid", true)) return;
    outputs.sb1RelGrid = Bind("SB_1_REL_grid", true);
    outputs.relativeMoistureGridBound = true;
    UpdateRelativeRootZoneMoisture();
}

namespace {

// The deepest root of a cell over its land-use layers.
double root_depth_of(const std::vector<double**>& rootDepth, int layers, long r, long c) {
    // Land-use layers start at 1, so at least one layer is required.
    double h = rootDepth[1][r][c];
    for (int l = 2; l <= layers; ++l) h = std::max(h, rootDepth[static_cast<size_t>(l)][r][c]);
    return h;
}

}  // namespace

// The relative moisture is sb1 divided by the mean saturated water content over the root depth.
void unsatzonmodellklasse::UpdateRelativeRootZoneMoisture() {
    if (!outputs.relativeMoistureGridBound || !outputs.sb1Grid) return;
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // Cells of other MPI regions are left untouched.
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (inputs.soilZoneGrid[r][c] == nodata) {
                outputs.sb1RelGrid[r][c] = nodata;
                continue;
            }
            const double h = root_depth_of(inputs.rootDepth, config.landuseLayerCount, r, c);
            // A zero, negative or NaN root depth gives 1.
            if (!(h > 0.0)) {
                outputs.sb1RelGrid[r][c] = 1.0;
                continue;
            }
            const SoilType& t = SoilOf(r, c);
            // The depth integral over h, divided by h, is the mean saturated water content; for
            // example, 0.12 over 0.3 gives 0.4.
            const double saturated = unsatzon::depth_integral(t.thickness.data(), t.theta_sat.data(), m, h, nodata) / h;
            outputs.sb1RelGrid[r][c] = saturated > 0.0 ? outputs.sb1Grid[r][c] / saturated : 1.0;
        }
}

void unsatzonmodellklasse::UpdateFieldCapacityGrids() {
    if (!outputs.fieldCapacityGridsBound) return;
    const int m = config.maxLayerCount;
    const double nodata = domain.nodata;
    const long cells = static_cast<long>(domain.nrows) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        // The buffer is declared inside the row loop, so each thread has its own.
        std::vector<double> fieldCapacityTheta(static_cast<size_t>(m) + 1, 0.0);
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (mpiRegions && mpiRegions[r][c] != processNumber) continue;
            if (inputs.soilZoneGrid[r][c] == nodata) {
                outputs.minFieldCapacity[r][c] = outputs.maxFieldCapacity[r][c] = outputs.usableFieldCapacity[r][c] =
                    outputs.usableFieldCapacityPerc[r][c] = nodata;
                continue;
            }
            const double h = root_depth_of(inputs.rootDepth, config.landuseLayerCount, r, c);
            if (!(h > 0.0)) {
                // No root zone: nothing held in it, not 1000 times the no-data value.
                outputs.minFieldCapacity[r][c] = 0.0;
                outputs.maxFieldCapacity[r][c] = outputs.usableFieldCapacity[r][c] =
                    outputs.usableFieldCapacityPerc[r][c] = 0.0;
                continue;
            }
            const SoilType& t = SoilOf(r, c);
            const double* thick = t.thickness.data();
            // The factor 1000 gives mm. The residual water over the root depth is the floor for
            // usable water.
            const double residual = 1000.0 * unsatzon::depth_integral(thick, t.theta_res.data(), m, h, nodata);
            outputs.minFieldCapacity[r][c] = residual;
            const double water = 1000.0 * unsatzon::depth_integral(thick, outputs.theta[r][c], m, h, nodata);
            // Water below the residual content counts as 0, not as a negative amount.
            const double usable = std::max(water - residual, 0.0);
            outputs.usableFieldCapacity[r][c] = usable;
            for (int l = 1; l <= m; ++l)
                fieldCapacityTheta[l] = t.ThetaFromSuction(l, t.psi_FC[l] / 100.0, t.theta_res[l], t.theta_sat[l]);
            const double capacity =
                1000.0 * unsatzon::depth_integral(thick, fieldCapacityTheta.data(), m, h, nodata) - residual;
            // A field capacity below the residual gives 0 for both grids.
            if (capacity < 0.0) {
                outputs.maxFieldCapacity[r][c] = 0.0;
                outputs.usableFieldCapacityPerc[r][c] = 0.0;
            } else {
                outputs.maxFieldCapacity[r][c] = capacity;
                // The percentage is capped at 100; for example, usable 60 and capacity 120 give
                // 50, while usable 150 gives 100.
                outputs.usableFieldCapacityPerc[r][c] =
                    capacity > 0.0 ? std::min(100.0 * usable / capacity, 100.0) : 0.0;
            }
        }
    }
}
