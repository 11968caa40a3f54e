// Gravitational snow redistribution: the set-up of its grids and elevation
// order, and the slides of a step. The pass is serial: mass that reaches a
// cell before it is processed moves on with it, later mass stays there.
#include "snow/snow_redistribution.h"

#include <algorithm>
#include <cmath>

#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

// stable_sort keeps the scan order of equal elevations, so the order is the same on every run.
// Cells of nodata elevation, entered as −9999, come first.
void SortCellsByElevation(std::vector<ElevationCell>& cells) {
    std::stable_sort(cells.begin(), cells.end(),
                     [](const ElevationCell& a, const ElevationCell& b) { return a.elevation < b.elevation; });
}

namespace {

// A storage grows by a depth; the liquid part keeps its proportion.
inline void add_depth(double& total, double& solid, double& liquid, double A) {
    // An empty or negative storage is replaced, not grown: it becomes A, all of it solid.
    if (total <= 0.0) {
        total = A;
        solid = A;
        liquid = 0.0;
        return;
    }
    const double grown = total + A;
    // Liquid keeps its share: total 10, liquid 2 and A 5 give 15, with liquid 3 and solid 12.
    liquid = liquid / total * grown;
    solid = grown - liquid;
    total = grown;
}

// Releases the slide fraction of a storage; the liquid part keeps its proportion.
inline double release(double& total, double& solid, double& liquid, double fraction) {
    // Callers pass only a total above 0. Total 10, liquid 2 and fraction 0.01 release 0.1 and keep
    // 9.9, with liquid 1.98 and solid 7.92.
    const double released = total * fraction;
    const double kept = total - released;
    liquid = liquid / total * kept;
    solid = kept - liquid;
    total = kept;
    return released;
}

}  // namespace

void redistribute_snow(const SlideGrids& g) {
    const double nodata = g.nodata;
    double** zone = g.zone;
    const bool glaciers = g.glacier && g.totalOnGlacier && g.solidOnGlacier && g.liquidOnGlacier;

    // Pass one sets the work grids to 0 in zones and to nodata outside, so each call starts them
    // afresh.
    for (int r = 1; r <= g.nrows; ++r)
        for (long c = g.columns[r].first; c <= g.columns[r].last; ++c) {
            const double v = zone[r][c] != nodata ? 0.0 : nodata;
            g.inputMass[r][c] = g.mobileMass[r][c] = g.deposition[r][c] = v;
            // The snow evaporation of the step took its water from the solid
            // part after the snow model summed the total: a slide that started
            // from that total would give the evaporated snow back.
            if (v == 0.0 && g.solid[r][c] != nodata && g.liquid[r][c] != nodata)
                g.total[r][c] = g.solid[r][c] + g.liquid[r][c];
            if (v == 0.0 && glaciers && g.solidOnGlacier[r][c] != nodata && g.liquidOnGlacier[r][c] != nodata)
                g.totalOnGlacier[r][c] = g.solidOnGlacier[r][c] + g.liquidOnGlacier[r][c];
        }

    // Pass two visits the zone positions in scan order and processes the cell that SlideTerrain
    // stored there, so cells go from lowest to highest.
    for (int pr = 1; pr <= g.nrows; ++pr) {
        for (long pc = g.columns[pr].first; pc <= g.columns[pr].last; ++pc) {
            if (zone[pr][pc] == nodata) continue;
            const int r = static_cast<int>(g.orderRow[pr][pc]);
            const int c = static_cast<int>(g.orderCol[pr][pc]);
            const double T = g.total[r][c];
            const double Tg = glaciers ? g.totalOnGlacier[r][c] : 0.0;
            double released = 0.0;
            // Only a cell with snow on a slope of at least minSlideSlope releases. The others can
            // still pass on mobile mass that reached them.
            if ((T > 0.0 || Tg > 0.0) && g.slope[r][c] >= g.minSlideSlope) {
                double f = glaciers ? g.glacier[r][c] : 0.0;
                // Without glacier grids f is 0; NaN counts as unglacierized, and the fraction is
                // kept within 0..1.
                f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
                // released is the glacier-weighted sum of what the two storages give up.
                if (f < 1.0 && T > 0.0)
                    released = release(g.total[r][c], g.solid[r][c], g.liquid[r][c], g.slideMassFrac) * (1.0 - f);
                if (f > 0.0 && Tg > 0.0)
                    released += f * release(g.totalOnGlacier[r][c], g.solidOnGlacier[r][c], g.liquidOnGlacier[r][c],
                                            g.slideMassFrac);
            }
            // inputMass keeps only the cell's own release; M adds the mobile mass passed to it by
            // cells processed earlier.
            g.inputMass[r][c] = released;

            const double M = released + g.mobileMass[r][c];
            // Nothing to share: the neighbours need not be looked at.
            if (M == 0.0) {
                g.mobileMass[r][c] = 0.0;
                continue;
            }
            const double z = zone[r][c];
            // A neighbour takes a share only inside the grid and the cell's own
            // subbasin; a negative (nodata) fraction counts as none, so no mass is made.
            const int nr[5] = {0, r - 1, r, r, r + 1};
            const int nc[5] = {0, c, c - 1, c + 1, c};
            double w[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
            double W = 0.0;
            // Index 0 is unused; 1..4 are above, left, right and below, matching fraction[k].
            for (int k = 1; k <= 4; ++k) {
                if (nr[k] < 1 || nr[k] > g.nrows || nc[k] < 1 || nc[k] > g.ncols) continue;
                const double nz = zone[nr[k]][nc[k]];
                // Only neighbours with the same zone value receive mass.
                if (nz == nodata || nz != z) continue;
                const double f = g.fraction[k][r][c];
                if (f > 0.0) {
                    w[k] = f;
                    W += f;
                }
            }
            // The shares are normalised: fractions 0.2 and 0.6 become 0.25 and 0.75.
            if (W > 0.0)
                for (int k = 1; k <= 4; ++k) w[k] /= W;

            if (W > 0.0) {
                // All of M is handed on, so the cell keeps no mobile mass.
                g.mobileMass[r][c] = 0.0;
                for (int k = 1; k <= 4; ++k) {
                    const double share = M * w[k];
                    // The negated tests also drop NaN.
                    if (!(w[k] > 0.0) || !(share > 0.0)) continue;
                    const int a = nr[k];
                    const int b = nc[k];
                    // A capacity below 0 (nodata in a given grid) takes nothing.
                    const double capacity = std::max(g.maxDeposition[a][b], 0.0);
                    const double D = g.deposition[a][b] + share;
                    // Over capacity, the neighbour keeps its capacity and the rest becomes its
                    // mobile mass, which moves on if that cell comes later. Capacity 5, deposition
                    // 4 and share 3 give deposition 5 and mobile 2.
                    if (D > capacity) {
                        g.mobileMass[a][b] += D - capacity;
                        g.deposition[a][b] = capacity;
                    } else {
                        g.deposition[a][b] = D;
                    }
                }
            } else {
                // With no receiving neighbour, M stays on the cell and is deposited there in pass
                // three.
                g.mobileMass[r][c] = M;
            }
        }
    }

    for (int r = 1; r <= g.nrows; ++r)
        for (long c = g.columns[r].first; c <= g.columns[r].last; ++c) {
            if (zone[r][c] == nodata) continue;
            // Pass three adds the deposition and the mobile mass left over to the storages.
            const double A = g.deposition[r][c] + g.mobileMass[r][c];
            // f is −1 without glacier grids, so only the off-glacier storage grows; a fully
            // glacierized cell (1) adds only to the glacier storage.
            double f = glaciers ? g.glacier[r][c] : -1.0;
            if (std::isnan(f)) f = 0.0;
            if (f < 1.0) add_depth(g.total[r][c], g.solid[r][c], g.liquid[r][c], A);
            if (glaciers && f > 0.0)
                add_depth(g.totalOnGlacier[r][c], g.solidOnGlacier[r][c], g.liquidOnGlacier[r][c], A);
        }
}

// ------------------------------------------------------------ the module

void schneemodellklasse::BindSlideInputs() {
    // Directions 1..4 follow the order of SlideGrids::fraction.
    for (int k = 1; k <= 4; ++k) slideFraction[k] = Grid("slidefraction" + std::to_string(k));
    slopeAngle = Grid("slope_angle");
}

void schneemodellklasse::SetUpRedistribution(const OutputItem (&grids)[3]) {
    const double nodata = domain.nodata;
    // A max_deposition grid already in the table is used as given. Otherwise an own grid is made,
    // and SlideTerrain fills it from the slope.
    if (const int i = FindGrid("max_deposition", true)) {
        maxDeposition = (*gridTable)[i].grid;
    } else {
        maxDeposition = OwnZoneGrid("max_deposition", {"", 0}, 0.0, nodata);
        ownMaxDeposition = true;
    }
    // These stay nodata until SlideTerrain writes the order.
    elevOrderRow = OwnZoneGrid("elev_order_row", {"", 0}, nodata, nodata);
    elevOrderCol = OwnZoneGrid("elev_order_col", {"", 0}, nodata, nodata);
    // SlideTerrain needs slopeAngle, which BindInputGrids binds before CreateGrids calls this.
    SlideTerrain();

    inputMass = OwnZoneGrid("input_mass", grids[0], 0.0, nodata);
    mobileMass = OwnZoneGrid("mobile_mass", grids[1], 0.0, nodata);
    deposition = OwnZoneGrid("deposition", grids[2], 0.0, nodata);
}

void schneemodellklasse::SlideTerrain() {
    const double nodata = domain.nodata;
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    if (ownMaxDeposition)
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) {
                if (zoneGrid[r][c] == nodata) continue;
                const double s = slopeAngle[r][c];
                // Capacity falls linearly to 0 at maxDepositionSlope: limit 60, factor 2 and slope
                // 30 give 1.
                const double capacity =
                    s >= maxDepositionSlope ? 0.0 : (1.0 - s / maxDepositionSlope) * maxDepositionFactor;
                maxDeposition[r][c] = std::max(capacity, 0.0);
            }

    std::vector<ElevationCell> cells;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid[r][c] != nodata)
                cells.push_back(ElevationCell{r, c, elevation[r][c] == nodata ? -9999.0 : elevation[r][c]});
    SortCellsByElevation(cells);
    // This uses the same zone test as the collection above, so both visit equally many cells and k
    // stays within cells.
    size_t k = 0;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nodata) continue;
            // The k-th zone position in scan order gets the k-th lowest cell.
            elevOrderRow[r][c] = cells[k].row;
            elevOrderCol[r][c] = cells[k].col;
            ++k;
        }
}

void schneemodellklasse::CreateSlideStatistics(const OutputItem (&files)[3], StatisticTableEntry* table, int size) {
    inputMassStat = MakeStatistic(files[0], 3, "input_mass____", table, size);
    mobileMassStat = MakeStatistic(files[1], 3, "mobile_mass____", table, size);
    depositionStat = MakeStatistic(files[2], 3, "deposition____", table, size);
}

// Only statistics that exist are listed.
std::vector<zonalstatistic*> schneemodellklasse::RedistributionStatistics() const {
    std::vector<zonalstatistic*> list;
    for (zonalstatistic* s : {inputMassStat, mobileMassStat, depositionStat, thawDepthStat})
        if (s) list.push_back(s);
    return list;
}

void schneemodellklasse::AddRedistributionValues(int r, int c, int zone) {
    if (inputMassStat) {
        inputMassStat->AddValue(r, c, zone, inputMass[r][c], 1.0);
        mobileMassStat->AddValue(r, c, zone, mobileMass[r][c], 1.0);
        depositionStat->AddValue(r, c, zone, deposition[r][c], 1.0);
    }
    // thawDepthStat is listed with the slide statistics but added on its own.
    if (thawDepthStat) thawDepthStat->AddValue(r, c, zone, thawDepth[r][c], 1.0);
}

void schneemodellklasse::RedistributeSnow() {
    SlideGrids g;
    g.nrows = domain.nrows;
    g.ncols = domain.ncols;
    g.nodata = domain.nodata;
    g.columns = validColumns;
    g.zone = zoneGrid;
    g.slope = slopeAngle;
    // Once more before the first slide: the set-up of a later module may have
    // levelled and lowered cells (a lake's surface) since this module's own.
    if (!slideTerrainRenewed) {
        slideTerrainRenewed = true;
        // The flag limits this renewal to the first call.
        SlideTerrain();
    }
    for (int k = 1; k <= 4; ++k) g.fraction[k] = slideFraction[k];
    g.maxDeposition = maxDeposition;
    g.orderRow = elevOrderRow;
    g.orderCol = elevOrderCol;
    g.total = totalStorage;
    g.solid = solidStorage;
    g.liquid = liquidStorage;
    // The glacier model registers its grids after the slide set-up: found on first use.
    if (!slideGlacierLookedUp) {
        slideGlacierLookedUp = true;
        slideGlacier = OptionalGrid("GlacierizedCells");
        slideTotalOnGlacier = OptionalGrid("TotalSnowStorage_onGlacier");
        slideSolidOnGlacier = OptionalGrid("SolidSnowStorage_onGlacier");
        slideLiquidOnGlacier = OptionalGrid("LiquidSnowStorage_onGlacier");
    }
    g.glacier = slideGlacier;
    g.totalOnGlacier = slideTotalOnGlacier;
    g.solidOnGlacier = slideSolidOnGlacier;
    g.liquidOnGlacier = slideLiquidOnGlacier;
    g.inputMass = inputMass;
    g.mobileMass = mobileMass;
    g.deposition = deposition;
    g.minSlideSlope = minSlideSlope;
    g.slideMassFrac = slideMassFrac;
    // The slide changed solidStorage only; the layers are brought into line below.
    redistribute_snow(g);

    if (!layeredSnowActive || !layerSolid) return;
    const double nodata = domain.nodata;
    const int layers = layerGeometry.layerCount;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            // Cells of other processes are skipped here, though the slide itself spans the whole
            // grid.
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            // This is the gap between the new solid storage and entry 0 of the cell's layer stack;
            // gaps up to 0.0005 are ignored.
            const double d = solidStorage[r][c] - layerSolid[r][c][0];
            if (std::fabs(d) <= 0.0005) continue;
            // Snow is added or taken at air temperature capped at 0 degC, or at 0 without a
            // temperature grid.
            double T = airTemperature ? std::min(airTemperature[r][c], 0.0) : 0.0;
            const int u = static_cast<int>(upperIndexSnow[r][c]);
            if (heatTransferActive && layerTemperature && u <= layers)
                T = layerTemperature[r][c][static_cast<int>((layers + u) * 0.5)];
            UpdateSnowLayers(r, c, false, 1.0, d, 0.0, T);
        }
}
