// Grids derived from the zone grid and the elevation model: cell sizes,
// relative cell areas, cell coordinates, slope and aspect.
#include <cmath>
#include <vector>

#include "core/parallel.h"
#include "setup/defaultini.h"
#include "setup/internal_names.h"

namespace {

// Slightly below 180/pi, as the slope and aspect files have always been made.
constexpr double kDegrees = 57.29577951307855;

}  // namespace

// Cuts everything from the last dot onward and appends the suffix, or appends it to the whole name
// when there is no dot; "zones.asc" with ".intern.csx" gives "zones.intern.csx", and "zones" gives
// the same.
std::string internal_name(const std::string& source, const std::string& suffix) {
    const std::size_t dot = source.rfind('.');
    return (dot == std::string::npos ? source : source.substr(0, dot)) + suffix;
}

// A registered CellSizeX or CellSizeY is taken as input; a missing one becomes a new zero set-up
// grid at the next entry from the first free one on. The missing values are then derived cell by
// cell from the given ones, the first bad cell of each row is recorded, and only the grids made
// here are written.
void defaultini::MakeCellSizeGrids() {
    int next = FirstFreeEntry();
    // FirstFreeEntry gives 0 when no entry below the limit is free; each grid made here then takes
    // `next` and advances it.
    if (next == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit, ")");
    const std::string zoneFile = (*gridTable)[1].fileName.value_or("");
    const int nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata, cs = domain.cellsize;

    // Used as found when the name is registered; otherwise made under the zone grid's file name
    // with the suffix in place of its extension.
    auto given_or_made = [&](const char* name, const char* suffix, double**& rows, int& entry, bool& given) {
        const int found = FindGrid(name, false);
        given = found > 0;
        if (given) {
            entry = found;
            rows = (*gridTable)[found].grid;
        } else {
            entry = next++;
            rows = MakeSetupGrid(entry, internal_name(zoneFile, suffix), name);
        }
    };
    given_or_made("CellSizeX", ".intern.csx", cellSizeX, cellSizeXEntry, cellSizeXGiven);
    given_or_made("CellSizeY", ".intern.csy", cellSizeY, cellSizeYEntry, cellSizeYGiven);
    // RelCellArea counts as given when the relCellArea pointer already holds a grid, not through a
    // table search; its entry is looked up only to name its file in the error message.
    relCellAreaGiven = relCellArea != nullptr;
    if (relCellAreaGiven) {
        relCellAreaEntry = FindGrid("RelCellArea", false);
    } else {
        relCellAreaEntry = next++;
        relCellArea = MakeSetupGrid(relCellAreaEntry, internal_name(zoneFile, ".intern.rca"), "RelCellArea");
        // One size given alone still means nominal areas, not 0.
        for (int r = 1; r <= nrows; ++r)
            for (int c = 1; c <= ncols; ++c) relCellArea[r][c] = zoneGrid[r][c] != nodata ? 1.0 : nodata;
    }
    log_entry(*log, "Checking cell sizes for variable Cells...");

    double** x = cellSizeX;
    double** y = cellSizeY;
    double** a = relCellArea;
    const bool xGiven = cellSizeXGiven, yGiven = cellSizeYGiven, aGiven = relCellAreaGiven;
    // The first bad cell of each row: 1 x zero, 2 y zero, 3 disagreement; column in badCol.
    std::vector<int> badKind(static_cast<size_t>(nrows) + 1, 0), badCol(static_cast<size_t>(nrows) + 1, 0);
#pragma omp parallel for schedule(static) if (worth_threads((domain.lastRow - domain.firstRow + 1L) * ncols))
    // Each thread writes only its own rows' slots of badKind and badCol, so the failures are
    // reported after the parallel loop, in row order. Cells outside the zones become nodata in all
    // three grids, given grids included.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (zoneGrid[r][c] == nodata) {
                x[r][c] = y[r][c] = a[r][c] = nodata;
                continue;
            }
            // Kind stays 0 for a good cell. With both sizes given, the area is x*y/cs² (checked
            // against a given area to within 0.00001). With one size given, the other is
            // cs²*area/size. With neither, cells are square; e.g. cs 100, x 50, y 200 gives area
            // 1.0.
            int kind = 0;
            if (xGiven) {
                // A zero x is recorded before anything divides by it; with x zero, y and the area
                // are not checked.
                if (x[r][c] == 0.0) {
                    kind = 1;
                } else if (yGiven) {
                    const double u = x[r][c] * y[r][c] / (cs * cs);
                    if (aGiven) {
                        if (std::fabs(a[r][c] - u) > 0.00001) kind = 3;
                    } else {
                        a[r][c] = u;
                    }
                } else {
                    // With x alone the area is the given one or the 1.0 set above; e.g. cs 100,
                    // area 1, x 50 gives y = 200.
                    y[r][c] = cs * a[r][c] * cs / x[r][c];
                }
            } else if (yGiven) {
                if (y[r][c] == 0.0)
                    kind = 2;
                else
                    x[r][c] = cs * a[r][c] * cs / y[r][c];
            } else {
                // E.g. cs 100 and area 0.25 give x = y = 50.
                x[r][c] = y[r][c] = std::sqrt(cs * cs * a[r][c]);
            }
            if (kind != 0) {
                badKind[static_cast<size_t>(r)] = kind;
                badCol[static_cast<size_t>(r)] = c;
                // Leaves the rest of the row unfilled; only the first bad cell of a row is kept.
                break;
            }
        }
    }
    // Rows are checked from the first own row on, so the lowest row number holding a bad cell is
    // the one reported, with code 66.
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        const int kind = badKind[static_cast<size_t>(r)];
        const int c = badCol[static_cast<size_t>(r)];
        auto file_of = [&](int e) { return (*gridTable)[e].fileName.value_or(""); };
        if (kind == 1)
            fail(*log, 66, "cell size in x direction is zero at row ", r, ", column ", c, ",\nread from file ",
                 file_of(cellSizeXEntry), "\n");
        if (kind == 2)
            fail(*log, 66, "cell size in y direction is zero at row ", r, ", column ", c, ",\nread from file ",
                 file_of(cellSizeYEntry));
        if (kind == 3)
            fail(*log, 66, "Cell size Y (", y[r][c], ", from ", file_of(cellSizeYEntry), ") times\ncell size X (",
                 x[r][c], ", from ", file_of(cellSizeXEntry), ") \ndivided by the mean cell area is ",
                 x[r][c] * y[r][c] / (cs * cs), " and differs from \nthe relative grid cell size ", a[r][c],
                 " (from ", file_of(relCellAreaEntry), ") by more than 0.001%%\n");
    }

    // Only grids made here are written, once each; given ones are not written again.
    if (!aGiven) WriteOnce(relCellAreaEntry);
    if (!xGiven) WriteOnce(cellSizeXEntry);
    if (!yGiven) WriteOnce(cellSizeYEntry);
}

// CoordX and CoordY are always made, at the first free entry and the next one, without looking for
// given grids. Each zone cell gets its lower-left corner, summed from the cell widths and heights;
// e.g. xllcorner 1000 with widths 100 gives column 3 the value 1200.
void defaultini::MakeCoordinateGrids() {
    const int first = FirstFreeEntry();
    if (first == 0) fail(*log, 12, "no free grid found in memory (at position ", kGridTableLimit, ")");
    const std::string zoneFile = (*gridTable)[1].fileName.value_or("");
    coordXEntry = first;
    coordX = MakeSetupGrid(first, internal_name(zoneFile, ".intern.cx"), "CoordX");
    coordYEntry = first + 1;
    coordY = MakeSetupGrid(first + 1, internal_name(zoneFile, ".intern.cy"), "CoordY");

    const int nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata, cs = domain.cellsize;
    // Widths and heights add up, so cells of varying size get their own corners.
    auto width = [&](int r, int c) { return cellSizeX && cellSizeX[r][c] > nodata ? cellSizeX[r][c] : cs; };
    auto height = [&](int r, int c) { return cellSizeY && cellSizeY[r][c] > nodata ? cellSizeY[r][c] : cs; };
    // Cells outside the zones are masked as they are passed; the sums go on.
    auto outside = [&](int r, int c) { return zoneGrid[r][c] == nodata; };
#pragma omp parallel if (worth_threads(static_cast<long>(nrows) * ncols))
    {
#pragma omp for schedule(static) nowait
        // Every row is filled, not only the own rows.
        for (int r = 1; r <= nrows; ++r) {
            double xc = domain.xllcorner;
            for (int c = 1; c <= ncols; ++c) {
                coordX[r][c] = outside(r, c) ? nodata : xc;
                xc += width(r, c);
            }
        }
#pragma omp for schedule(static)
        for (int c = 1; c <= ncols; ++c) {
            double yc = domain.yllcorner;
            coordY[nrows][c] = outside(nrows, c) ? nodata : yc;
            // Row nrows is the bottom row; row r gets yllcorner plus the heights of rows r+1 to
            // nrows.
            for (int r = nrows - 1; r >= 1; --r) {
                yc += height(r + 1, c);
                coordY[r][c] = outside(r, c) ? nodata : yc;
            }
        }
    }
    WriteOnce(coordXEntry);
    WriteOnce(coordYEntry);
}

// Starts from nodata, so a range with no value above it returns nodata; only own rows and each
// row's valid columns are scanned.
double defaultini::GridMaximum(int entry) {
    double** grid = (*gridTable)[entry].grid;
    double m = domain.nodata;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c)
            if (grid[r][c] > m) m = grid[r][c];
    return m;
}

// Returns the stored value; nothing is computed here.
double defaultini::GetMaxElevation() { return maxElevation; }

// Sets the cell to the mean of its in-grid neighbours that are not nodata, up to eight and three
// at a corner; leaves it unchanged when there are none. The last argument is not read.
void defaultini::NeighbourMean(int row, int col, double** grid, double) {
    double sum = 0.0;
    int count = 0;
    for (int dr = -1; dr <= 1; ++dr) {
        for (int dc = -1; dc <= 1; ++dc) {
            const int r = row + dr, c = col + dc;
            if ((dr == 0 && dc == 0) || r < 1 || r > domain.nrows || c < 1 || c > domain.ncols) continue;
            if (grid[r][c] == domain.nodata) continue;
            sum += grid[r][c];
            ++count;
        }
    }
    if (count > 0) grid[row][col] = sum / count;
}

// Does nothing without an elevation model. A registered slope_angle or slope_aspect is kept as it
// is; only the missing ones are made and computed.
void defaultini::make_Slope_and_Aspect() {
    if (FindGrid("[elevation_model]", false) == 0) return;
    slopeAspectEntry = FindGrid("slope_aspect", false);
    slopeAngleEntry = FindGrid("slope_angle", false);
    if (slopeAspectEntry > 0) slopeAspect = (*gridTable)[slopeAspectEntry].grid;
    if (slopeAngleEntry > 0) slopeAngle = (*gridTable)[slopeAngleEntry].grid;
    if (slopeAspectEntry > 0 && slopeAngleEntry > 0) return;

    // The made grids are named after the elevation model's file.
    const std::string demFile = (*gridTable)[2].fileName.value_or("");
    bool angleMade = false, aspectMade = false;
    if (slopeAngleEntry == 0) {
        const int e = FirstFreeEntry();
        if (e == 0) fail(*log, 12, "no free grid found in memeory (at position ", kGridTableLimit, ")");
        slopeAngleEntry = e;
        slopeAngle = MakeSetupGrid(e, internal_name(demFile, ".intern.sl"), "slope_angle");
        angleMade = true;
    }
    if (slopeAspectEntry == 0) {
        const int e = FirstFreeEntry();
        if (e == 0) fail(*log, 12, "no free grid left (at position ", kGridTableLimit, ")\n");
        slopeAspectEntry = e;
        slopeAspect = MakeSetupGrid(e, internal_name(demFile, ".intern.ex"), "slope_aspect");
        aspectMade = true;
    }
    log_entry(*log, "calculating the lokal topography (aspect, slope ...).. ");

    const int nrows = domain.nrows, ncols = domain.ncols;
    const double nodata = domain.nodata, cs = domain.cellsize;
    double** z = elevationModel;
    double** angle = angleMade ? slopeAngle : nullptr;
    double** aspect = aspectMade ? slopeAspect : nullptr;
    // The outer rows and columns lack a full neighbourhood, so they start as nodata; the passes
    // below may fill them later.
    for (double** g : {angle, aspect}) {
        if (!g) continue;
        for (int c = 1; c <= ncols; ++c) g[1][c] = g[nrows][c] = nodata;
        for (int r = 1; r <= nrows; ++r) g[r][1] = g[r][ncols] = nodata;
    }
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(nrows) * ncols))
    for (int r = 2; r <= nrows - 1; ++r) {
        for (int c = 2; c <= ncols - 1; ++c) {
            const double n = z[r - 1][c], s = z[r + 1][c], w = z[r][c - 1], e = z[r][c + 1];
            if (n == nodata || s == nodata || w == nodata || e == nodata) {
                if (angle) angle[r][c] = nodata;
                if (aspect) aspect[r][c] = nodata;
                continue;
            }
            // Central differences over two cells; e.g. east minus west 20 with cs 10 and north
            // equal to south gives dx 1 and dy 0, so the angle is atan(1)*kDegrees, about 45, and
            // the aspect is 180 - 0 + 90 = 270. A negative dx gives 90; dx 0 gives 180 when north
            // is higher, otherwise 0 (flat cells included).
            const double dx = (e - w) / (2.0 * cs);
            const double dy = (n - s) / (2.0 * cs);
            if (angle) angle[r][c] = (dx == 0.0 && dy == 0.0) ? 0.0 : std::atan(std::sqrt(dx * dx + dy * dy)) * kDegrees;
            if (aspect) {
                if (dx == 0.0)
                    aspect[r][c] = dy > 0.0 ? 180.0 : 0.0;
                else
                    aspect[r][c] = 180.0 - std::atan(dy / dx) * kDegrees + 90.0 * (dx > 0.0 ? 1.0 : -1.0);
            }
        }
    }
    // Later cells of a pass see the values filled before them.
    for (int pass = 0; pass < 2; ++pass) {
        // Two passes over the own rows fill nodata slope values where the elevation is valid; a
        // cell with no valid neighbour after both passes stays nodata.
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
            for (int c = 1; c <= ncols; ++c) {
                if (z[r][c] == nodata) continue;
                if (aspect && aspect[r][c] == nodata) NeighbourMean(r, c, aspect, 0.0);
                if (angle && angle[r][c] == nodata) NeighbourMean(r, c, angle, 0.0);
            }
        }
    }
    // Only grids made here are passed to MpiShareGrid and written once.
    if (aspect) {
        MpiShareGrid(slopeAspectEntry, nullptr);
        WriteOnce(slopeAspectEntry);
    }
    if (angle) {
        MpiShareGrid(slopeAngleEntry, nullptr);
        WriteOnce(slopeAngleEntry);
    }
}

// Walks the entries from 1 up to the first one without a file name and returns quietly when
// "ice_firn" comes before it. Otherwise it only logs the position where the walk stopped and never
// fails.
void defaultini::check_ice_firn_grid() {
    int i = 1;
    for (; i < kGridTableLimit; ++i) {
        const GridEntry& entry = (*gridTable)[i];
        if (!entry.HasFileName()) break;
        if (entry.GridNameIs("ice_firn")) return;
    }
    log_entry(*log, "INFO: ice-grid not found in memory (at position ", i, ")");
}
