// The glacier list and the yearly area update: recounting the glaciers'
// cells, filling the elevation bands with edge or growth cells, spreading the
// area change and the balance of lost area. Runs once a year on the calling
// thread.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

namespace {

// Order above, right, below, left: full_neighbour in CollectGrowthCells takes the first match in
// this order, so a growth cell copies its firn from that neighbour.
constexpr int kRowStep[4] = {-1, 0, 1, 0};  // above, right, below, left
constexpr int kColStep[4] = {0, 1, 0, -1};
// The same four neighbours in another order; differs in CollectEdgeCells returns on any mismatch,
// so the order does not change its answer.
constexpr int kEdgeRow[4] = {-1, 0, 1, 0};  // above, left, below, right
constexpr int kEdgeCol[4] = {0, -1, 0, 1};

// The first cell sets a glacier's elevation range; later cells widen it only
// where they are bare of firn.
void add_cell_elevation(Glacier& g, double z, bool bare) {
    // A glacier's first cell sets both ends of the range, firn or not. Example: a firn cell at
    // 2000 gives 2000–2000, a later bare cell at 2300 widens it to 2000–2300, and a later firn
    // cell at 1800 leaves it as it is.
    if (g.cellCount == 0) {
        g.minElevation = g.maxElevation = z;
    } else if (bare) {
        if (z > g.maxElevation)
            g.maxElevation = z;
        else if (z < g.minElevation)
            g.minElevation = z;
    }
    // Every cell is counted, whether or not it widened the range.
    ++g.cellCount;
}

}  // namespace

// Builds the map from glacier code to position in glaciers and sums each glacier's area and old
// volume from the grids. The map is cleared here but glaciers is not, so RebuildGlacierList clears
// that first.
void schneemodellklasse::BuildGlacierList() {
    glacierIndexByCode.clear();
    const double nodata = domain.nodata;
    const double cellArea = domain.cellsize * domain.cellsize;
    for (int r = 1; r <= domain.nrows; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (soilZoneGrid[r][c] == nodata || !(glacierCodes[r][c] > 0.0)) continue;
            const int code = static_cast<int>(glacierCodes[r][c]);
            const int subbasin = static_cast<int>(soilZoneGrid[r][c]);
            auto found = glacierIndexByCode.find(code);
            if (found == glacierIndexByCode.end()) {
                // The new index is the map's size before the insert, which is the position the
                // next push_back fills, so map and vector stay in step.
                found = glacierIndexByCode.emplace(code, static_cast<int>(glacierIndexByCode.size())).first;
                glaciers.push_back(std::make_unique<Glacier>(code, numElevBands, extraWeightFactorBand0, subbasin,
                                                             VAscaling, VAexponent, domain.cellsize));
            }
            Glacier& g = *glaciers[static_cast<size_t>(found->second)];
            // A glacier's subbasin is taken from its first cell in row-major order; any later cell
            // in another subbasin ends the run.
            if (g.subbasin != subbasin)
                fail(*log, 84, "\n\n=======================================\n", "!!!! ERROR !!!! \n\n", "glacier ", code,
                     " is located in more than one subbasin:\n", "First cell was found in subbasin ", g.subbasin,
                     ",\n", "whereas the cell in row ", r, " and col ", c, " belongs to subbasin ", subbasin,
                     ".\nPlease make sure that each single glacier belongs to one specific subbasin only.");
            // A glacier code on a cell without a fraction adds no area.
            const double f = glacierFraction[r][c] > 0.0 ? glacierFraction[r][c] : 0.0;
            add_cell_elevation(g, elevation[r][c], firnGrid[r][c] == 0.0);
            // Example: cellsize 100 and fraction 0.5 add 100*100*0.5/1000000 = 0.005 to the area.
            g.area += cellArea * f / 1000000.0;
            // The old volume takes the balance gained since the last update (old minus current)
            // over the cell's glacier part.
            g.oldVolume += (oldMassBalance[r][c] - massBalance[r][c]) * f / 1000.0 * cellArea / 1000000.0;
        }
}

void schneemodellklasse::RebuildGlacierList() {
    // Clears the list before BuildGlacierList appends to it; with no dynamic glaciers the list
    // stays empty.
    glaciers.clear();
    if (DynamicGlaciers()) BuildGlacierList();
}

// Gives the whole grid for a negative code, before any windows exist (and after UpdateGlacierAreas
// clears them), or for an unknown code; otherwise the window stored at the glacier's index.
schneemodellklasse::CellWindow schneemodellklasse::WindowOf(int code) const {
    CellWindow whole{1, domain.nrows, 1, domain.ncols};
    if (code < 0 || glacierWindows.empty()) return whole;
    const auto found = glacierIndexByCode.find(code);
    if (found == glacierIndexByCode.end() || static_cast<size_t>(found->second) >= glacierWindows.size()) return whole;
    return glacierWindows[static_cast<size_t>(found->second)];
}

// Counts cells into the glaciers again, all of them for a < 0 or only glacier a inside its window.
// A cell of a known glacier whose fraction is nodata is new: it gets relSizeNewGlacier and raises
// the volume. A cell coded -1, or with a positive code not in the map, becomes a glacier cell.
void schneemodellklasse::RecountGlaciers(int a, bool trackRange) {
    if (!DynamicGlaciers()) return;
    const double nodata = domain.nodata;
    const CellWindow w = WindowOf(a);
    const double cellArea = domain.cellsize * domain.cellsize;
    auto grow_volume = [&](Glacier& g, double f) {
        // Only a glacier with volume grows here. The volume–area relation gives the target V =
        // vaScaling * oldArea^vaExponent, and the same change goes to both oldVolume and volume,
        // so their difference (this year's balance) is kept. Example: scaling 1, exponent 1,
        // oldArea 2, oldVolume 2 and a new cell of 0.01 raise both by 0.01.
        if (!(g.volume > 0.0)) return;
        g.oldArea += f * cellArea / 1000000.0;
        const double change = g.vaScaling * std::pow(g.oldArea, g.vaExponent) - g.oldVolume;
        g.oldVolume += change;
        g.volume += change;
    };
    for (int r = w.firstRow; r <= w.lastRow; ++r)
        for (long cl = std::max(validColumns[r].first, w.firstCol); cl <= std::min(validColumns[r].last, w.lastCol);
             ++cl) {
            const int c = static_cast<int>(cl);
            if (soilZoneGrid[r][c] == nodata) continue;
            double& codeCell = glacierCodes[r][c];
            double& f = glacierFraction[r][c];
            // Codes below -1 are skipped; -1 goes on to the new-cell path below.
            if (!(codeCell >= -1.0)) continue;
            int code = static_cast<int>(codeCell);
            auto found = glacierIndexByCode.find(code);
            if (found != glacierIndexByCode.end()) {
                // When counting one glacier, cells of the others are skipped.
                if (a >= 0 && a != code) continue;
                Glacier& g = *glaciers[static_cast<size_t>(found->second)];
                if (f != nodata) {
                    g.AddCell(trackRange, f, elevation[r][c], cellArea);
                } else {
                    codesOld[r][c] = codeCell;
                    f = relSizeNewGlacier;
                    g.AddCell(trackRange, f, elevation[r][c], cellArea);
                    grow_volume(g, f);
                }
                continue;
            }
            // Only a cell that has just become glacier (-1) opens or joins a
            // glacier here; a code of 0 marks no glacier.
            if (codeCell != -1.0 && !(codeCell >= 1.0)) continue;
            if (codeCell == -1.0) {
                int taken = 0;
                // Sides first, then diagonals: the first neighbour with a positive code in the
                // same subbasin gives its code.
                const int dr[8] = {-1, 0, 1, 0, -1, 1, 1, -1};
                const int dc[8] = {0, 1, 0, -1, 1, 1, -1, -1};
                for (int n = 0; n < 8 && taken == 0; ++n) {
                    const int rr = r + dr[n], cc = c + dc[n];
                    if (rr < 1 || rr > domain.nrows || cc < 1 || cc > domain.ncols) continue;
                    if (glacierCodes[rr][cc] > 0.0 && soilZoneGrid[rr][cc] == soilZoneGrid[r][c])
                        taken = static_cast<int>(glacierCodes[rr][cc]);
                }
                // With no such neighbour the cell opens a new glacier with the largest code so far
                // plus one (the map is ordered). Example: codes {3, 7} give 8, and an empty map
                // gives 1.
                if (taken == 0) taken = glacierIndexByCode.empty() ? 1 : glacierIndexByCode.rbegin()->first + 1;
                code = taken;
                codeCell = code;
            }
            // codesOld takes the new code, so RedistributeLostAreaBalance treats the cell as the
            // same glacier before and after.
            codesOld[r][c] = codeCell;
            f = relSizeNewGlacier;
            found = glacierIndexByCode.find(code);
            if (found == glacierIndexByCode.end()) {
                found = glacierIndexByCode.emplace(code, static_cast<int>(glacierIndexByCode.size())).first;
                glaciers.push_back(std::make_unique<Glacier>(code, numElevBands, extraWeightFactorBand0,
                                                             static_cast<int>(soilZoneGrid[r][c]), VAscaling,
                                                             VAexponent, domain.cellsize));
            }
            Glacier& g = *glaciers[static_cast<size_t>(found->second)];
            grow_volume(g, f);
            add_cell_elevation(g, elevation[r][c], firnGrid[r][c] == 0.0);
            g.area += f * cellArea / 1000000.0;
        }
}

// Puts the cells whose fraction may change into the bands of all glaciers (a < 0) or of glacier a.
// The first pass takes firn-free cells that are partial, or full but next to another code.
// Glaciers that still have no band cells then get a pass without the firn condition.
void schneemodellklasse::CollectEdgeCells(int a) {
    const double nodata = domain.nodata;
    const int nrows = domain.nrows, ncols = domain.ncols;
    const CellWindow w = WindowOf(a);
    for (auto& g : glaciers)
        if (a < 0 || g->code == a) g->ClearBands();
    auto differs = [&](int r, int c, const int* dr, const int* dc) {
        for (int n = 0; n < 4; ++n) {
            const int rr = r + dr[n], cc = c + dc[n];
            if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
            // Neighbours outside the grid do not count as different, so the grid border alone does
            // not make an edge.
            if (glacierCodes[rr][cc] != glacierCodes[r][c]) return true;
        }
        return false;
    };
    auto glacier_of = [&](double code) -> Glacier* {
        const auto found = glacierIndexByCode.find(static_cast<int>(code));
        return found == glacierIndexByCode.end() ? nullptr : glaciers[static_cast<size_t>(found->second)].get();
    };
    for (int r = w.firstRow; r <= w.lastRow; ++r)
        for (long cl = std::max(validColumns[r].first, w.firstCol); cl <= std::min(validColumns[r].last, w.lastCol);
             ++cl) {
            const int c = static_cast<int>(cl);
            if (soilZoneGrid[r][c] == nodata) continue;
            const double f = glacierFraction[r][c];
            if (!(f > 0.0) || !(glacierCodes[r][c] > 0.0) || firnGrid[r][c] > 0.0) continue;
            // A full cell with the same code on all four sides is inside the glacier and cannot
            // change.
            if (!(f < 1.0) && !differs(r, c, kEdgeRow, kEdgeCol)) continue;
            Glacier* g = glacier_of(glacierCodes[r][c]);
            if (g && (a < 0 || g->code == a)) g->AddCellToBand(&glacierFraction[r][c], &glacierCodes[r][c], elevation[r][c]);
        }
    for (size_t j = 0; j < glaciers.size(); ++j) {
        // Any glacier without band cells runs the pass, a vanished one too.
        if (glaciers[j]->bandCellCount != 0) continue;
        for (int r = w.firstRow; r <= w.lastRow; ++r)
            for (long cl = std::max(validColumns[r].first, w.firstCol);
                 cl <= std::min(validColumns[r].last, w.lastCol); ++cl) {
                const int c = static_cast<int>(cl);
                if (soilZoneGrid[r][c] == nodata || !(glacierCodes[r][c] > 0.0)) continue;
                const double f = glacierFraction[r][c];
                // This pass also accepts cells with fraction 0, such as growth cells, and cells
                // with firn.
                if (!differs(r, c, kEdgeRow, kEdgeCol) && !(f >= 0.0 && f < 1.0)) continue;
                Glacier* g = glacier_of(glacierCodes[r][c]);
                if (g && (a < 0 || g->code == a))
                    g->AddCellToBand(&glacierFraction[r][c], &glacierCodes[r][c], elevation[r][c]);
            }
    }
}

// Finds cells glacier a can grow into and makes them band cells with fraction 0 and code a. Up to
// four passes run, and the first that adds any cell ends the search: fraction exactly 0 with a
// negative code next to bare ice, then fraction 0 with any code taking the neighbour's firn, then
// the same two for fraction ≤ 0.
void schneemodellklasse::CollectGrowthCells(int a) {
    const auto found = glacierIndexByCode.find(a);
    if (found == glacierIndexByCode.end()) return;
    Glacier& G = *glaciers[static_cast<size_t>(found->second)];
    G.ClearBands();
    const double nodata = domain.nodata;
    const CellWindow w = WindowOf(a);
    const int nrows = domain.nrows, ncols = domain.ncols;
    // The first neighbour (above, right, below, left) that is a full cell of
    // glacier a in the same subbasin; with `bareIce` only one without firn.
    auto full_neighbour = [&](int r, int c, bool bareIce, int& nr, int& nc) {
        for (int n = 0; n < 4; ++n) {
            const int rr = r + kRowStep[n], cc = c + kColStep[n];
            if (rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
            if (soilZoneGrid[rr][cc] != soilZoneGrid[r][c] || glacierFraction[rr][cc] != 1.0 ||
                glacierCodes[rr][cc] != a)
                continue;
            // A neighbour with firn below 0.0001 counts as bare ice.
            if (bareIce && !(firnGrid[rr][cc] < 0.0001)) continue;
            nr = rr;
            nc = cc;
            return true;
        }
        return false;
    };
    auto pass = [&](bool withFirn, bool orBelow) {
        long added = 0;
        for (int r = w.firstRow; r <= w.lastRow; ++r)
            for (long cl = std::max(validColumns[r].first, w.firstCol);
                 cl <= std::min(validColumns[r].last, w.lastCol); ++cl) {
                const int c = static_cast<int>(cl);
                if (soilZoneGrid[r][c] == nodata) continue;
                const double f = glacierFraction[r][c];
                // The orBelow passes also take fractions below 0; the others take only an exact 0.
                if (orBelow ? !(f <= 0.0) : f != 0.0) continue;
                if (!withFirn && !(glacierCodes[r][c] < 0.0)) continue;
                int nr = 0, nc = 0;
                if (!full_neighbour(r, c, !withFirn, nr, nc)) continue;
                double* level = firnStack[r][c];
                const double F = withFirn ? firnGrid[nr][nc] : 0.0;
                glacierFraction[r][c] = 0.0;
                glacierCodes[r][c] = a;
                firnGrid[r][c] = F;
                level[0] = F;
                // The neighbour's firn is split evenly over the levels. Example: firn 0.9 and 3
                // levels give 0.3 each, with 0.9 in level 0.
                for (int l = 1; l <= firn_levels; ++l) level[l] = withFirn && firn_levels > 0 ? F / firn_levels : 0.0;
                G.AddCellToBand(&glacierFraction[r][c], &glacierCodes[r][c], elevation[r][c]);
                ++added;
            }
        return added;
    };
    if (pass(false, false) > 0) return;
    if (pass(true, false) > 0) return;
    if (pass(false, true) > 0) return;
    pass(true, true);
}

// Yearly area update. Volumes restart from oldVolume, glaciers are recounted, windows and bands
// are built, and the cell balances since the last update are added as volume. For each glacier,
// the area from its volume then gives the cells to change, which are spread over the bands for at
// most 31 recounts.
void schneemodellklasse::UpdateGlacierAreas() {
    if (!DynamicGlaciers()) return;
    const double nodata = domain.nodata;
    const double cellArea = domain.cellsize * domain.cellsize;
    for (auto& g : glaciers) {
        // volume restarts from oldVolume, so the balance loop below adds this year's change only
        // once.
        g->volume = g->oldVolume;
        g->ResetCount();
    }
    glacierWindows.clear();
    // The bands span each glacier's elevations: a range taken from its first
    // cell alone would give every band width 0.
    RecountGlaciers(-1, true);
    MakeGlacierWindows();
    for (auto& g : glaciers) g->BuildBands();
    CollectEdgeCells(-1);
    for (int r = 1; r <= domain.nrows; ++r)
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            if (soilZoneGrid[r][c] == nodata) continue;
            const double f = glacierFraction[r][c];
            if (!(f >= 0.0) || !(glacierCodes[r][c] >= 0.0)) continue;
            const auto found = glacierIndexByCode.find(static_cast<int>(glacierCodes[r][c]));
            if (found == glacierIndexByCode.end()) continue;
            // The cell's balance gain since the last update, divided by iceDensityRatio and scaled
            // by its fraction and area, changes its glacier's volume.
            glaciers[static_cast<size_t>(found->second)]->volume +=
                (massBalance[r][c] - oldMassBalance[r][c]) / iceDensityRatio * f / 1000.0 * cellArea / 1000000.0;
        }
    log_entry(*log, "DEBUG: Glacierbalance\n");

    for (size_t j = 0; j < glaciers.size(); ++j) {
        Glacier& g = *glaciers[j];
        g.AreaFromVolume();
        g.ComputeCellsToChange();
        g.ChangePerCell();
        const double target = g.area;
        log_entry(*log, "DEBUG: ", "Glacier:\t", j, "\n", "Old Volume:\t", g.oldVolume, "\n", "New Volume:\t", g.volume,
                  "\n", "Old Area:\t", g.oldArea, "\n", "New Area:\t", g.area, "\n");
        int k = 0;
        double change = g.cellsToChange;
        bool warn = false;
        // Stops once less than 0.00001 cells' worth of change is left.
        while (std::fabs(change) > 0.00001) {
            // With no changeable cells the distribution is skipped, and the glacier goes straight
            // to growing or shrinking and a recount.
            const std::int64_t n = g.CountChangeableCells(change);
            if (n > 0) {
                const double perCell = g.ChangePerCell(true, change);
                log_entry(*log, "DEBUG: ", "number of cells to add: \t", change, "\n", "number of changeable cells: \t",
                          n, "\n", "fraction of cells to add per iteration: \t", perCell);
                double rest = 0.0;
                // DistributeChange returns what a band could not take; that rest is tried again in
                // the next round.
                for (int m = 0; m < g.bandCount; ++m) rest += g.DistributeChange(m, perCell);
                change = rest;
                if (std::fabs(change) <= 0.00001) {
                    // Reaching the target after the 30th recount still warns.
                    warn = k == 30;
                    break;
                }
            }
            g.ResetCount();
            // Growth needs new cells and a window one cell wider around them; shrinking only
            // recounts the cells already lowered.
            if (change > 0.0) {
                log_entry(*log, "DEBUG: ", "growing the glacier...");
                CollectGrowthCells(g.code);
                WidenGlacierWindow(j);
            } else {
                log_entry(*log, "DEBUG: ", "shrinking the glacier...");
            }
            RecountGlaciers(g.code, true);
            g.BuildBands();
            CollectEdgeCells(g.code);
            ++k;
            // After 31 recounts the glacier gives up with a warning, keeping whatever change is
            // left.
            if (k == 31) {
                warn = true;
                break;
            }
        }
        if (warn)
            log_entry(*log, "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
                            "remove or add glacier areas for glacier",
                      j, "\n-----------------------------\n");
        log_entry(*log, "DEBUG: ", "---------------------------------\n\n");
        // Placed after a recount: the cells now hold the target, not the count taken before.
        if (std::fabs(change) <= 0.00001) g.area = target;
        // The results become the starting values for next year's update.
        g.oldArea = g.area;
        g.oldVolume = g.volume;
    }
    // Clearing the windows makes later WindowOf calls search the whole grid.
    glacierWindows.clear();
}

// Each glacier's cells plus one: its recounts, edges and growth never reach
// further, and row-major order inside the window is the grid's order.
void schneemodellklasse::MakeGlacierWindows() {
    // Each window starts empty (first past last), so the first cell's row and column set both ends
    // through min and max.
    glacierWindows.assign(glaciers.size(), CellWindow{domain.nrows + 1, 0, domain.ncols + 1L, 0L});
    for (int r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (soilZoneGrid[r][c] == domain.nodata || !(glacierCodes[r][c] >= 0.0)) continue;
            const auto found = glacierIndexByCode.find(static_cast<int>(glacierCodes[r][c]));
            if (found == glacierIndexByCode.end()) continue;
            CellWindow& w = glacierWindows[static_cast<size_t>(found->second)];
            w.firstRow = std::min(w.firstRow, r);
            w.lastRow = std::max(w.lastRow, r);
            w.firstCol = std::min(w.firstCol, c);
            w.lastCol = std::max(w.lastCol, c);
        }
    for (size_t j = 0; j < glacierWindows.size(); ++j) WidenGlacierWindow(j);
}

void schneemodellklasse::WidenGlacierWindow(size_t j) {
    CellWindow& w = glacierWindows[j];
    // A glacier with no cell left is searched over the whole grid.
    if (w.firstRow > w.lastRow) {  // no cell: the whole grid
        w = CellWindow{1, domain.nrows, 1, domain.ncols};
        return;
    }
    // One cell wider on each side, kept inside rows 1..nrows and columns 1..ncols.
    w.firstRow = std::max(1, w.firstRow - 1);
    w.lastRow = std::min(domain.nrows, w.lastRow + 1);
    w.firstCol = std::max(1L, w.firstCol - 1);
    w.lastCol = std::min(static_cast<long>(domain.ncols), w.lastCol + 1);
}

// Moves the balance of glacier area that went away onto the cells the glacier keeps. A cell with
// the same code loses (fOld − fNew)·b, and one whose code changed loses fOld·b. Each current cell
// then gains lostBalance / fractionSum, so the fraction-weighted sum over current cells gives back
// exactly lostBalance. Example: fraction 0.6 → 0.4 with balance −500 loses −100; with fractions
// summing to 2.0, each cell gains −50.
void schneemodellklasse::RedistributeLostAreaBalance(int a) {
    if (!DynamicGlaciers()) return;
    const double nodata = domain.nodata;
    for (auto& g : glaciers)
        if (a < 0 || g->code == a) g->lostBalance = g->oldFractionSum = g->fractionSum = 0.0;
    auto glacier_of = [&](double code) -> Glacier* {
        // Negative codes, such as -1 for a cell that has just become glacier, belong to no glacier
        // here.
        if (!(code >= 0.0)) return nullptr;
        const auto found = glacierIndexByCode.find(static_cast<int>(code));
        if (found == glacierIndexByCode.end()) return nullptr;
        Glacier* g = glaciers[static_cast<size_t>(found->second)].get();
        return a < 0 || g->code == a ? g : nullptr;
    };
    auto each_cell = [&](auto visit) {
        for (int r = 1; r <= domain.nrows; ++r)
            for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl)
                if (soilZoneGrid[r][cl] != nodata) visit(r, static_cast<int>(cl));
    };
    each_cell([&](int r, int c) {
        Glacier* g = glacier_of(codesOld[r][c]);
        if (!g) return;
        const double b = massBalance[r][c];
        const double fOld = fractionOld[r][c];
        g->lostBalance += codesOld[r][c] == glacierCodes[r][c] ? (fOld - glacierFraction[r][c]) * b : fOld * b;
        g->oldFractionSum += fOld;
    });
    each_cell([&](int r, int c) {
        if (Glacier* g = glacier_of(glacierCodes[r][c])) g->fractionSum += glacierFraction[r][c];
    });
    for (auto& g : glaciers)
        if (a < 0 || g->code == a) g->balanceShare = g->fractionSum > 0.0 ? g->lostBalance / g->fractionSum : 0.0;
    each_cell([&](int r, int c) {
        if (Glacier* g = glacier_of(glacierCodes[r][c])) massBalance[r][c] += g->balanceShare;
    });
}
