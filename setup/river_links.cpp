// Domain regions and river links. A single process owns every cell, but the
// region grids and the link lists exist all the same for the modules.
#include <algorithm>
#include <climits>

#include "setup/defaultini.h"

// Gives process 0 rows 1..nrows and builds the region data in a fixed order. The three grids come
// first, since later steps write them. Links are collected before they are assigned. The own
// region is marked before the runs and the halo read mpiRegions, and cell counts come last.
void defaultini::CreateMPIRegions(ProcessPartition*& cellCounts, ProcessPartition*& list2,
                                  ProcessPartition*& list3, int& firstRow, int& lastRow) {
    firstRow = 1;
    lastRow = domain.nrows;
    RegisterRegionGrids();
    CollectRiverLinks();
    AssignRiverLinks();
    MarkOwnRegion();
    DescribeRegionRuns();
    MarkHalo();
    MakePartitions(cellCounts, list2, list3);
}

void defaultini::RegisterRegionGrids() {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    // The grids go to entries x, x + 1 and x + 2, and each one adds to standardGridCount.
    const int x = FirstFreeEntry();
    if (x == 0)
        fail(*log, 12, "when trying to create MPI-Regions: no free grid found in memory (at position ",
             kGridTableLimit, ")");
    // MPIRegions starts as nodata everywhere; MarkOwnRegion later sets the valid cells to 0.
    double** regionsGrid = matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) regionsGrid[r][c] = nodata;
    writeCodes[static_cast<size_t>(x)] = 0;
    RegisterGrid(x, "", regionsGrid, nullptr, 0, "MPIRegions", 0, 1, nrows);
    ++standardGridCount;
    mpiRegionsEntry = x;
    // A row of n cells holds at most n runs: the leading count and a pair per run.
    mpiHelperWidth = 2L * ncols;
    // The helper grid is filled by DescribeRegionRuns.
    double** helper = matrix(1, nrows, 1, mpiHelperWidth, nrows);
    writeCodes[static_cast<size_t>(x + 1)] = 0;
    RegisterGrid(x + 1, "", helper, nullptr, 0, "MPIHelper", 0, 1, nrows);
    ++standardGridCount;
    mpiHelperEntry = x + 1;
    // The halo starts as nodata and only ever receives the codes of neighbouring foreign regions.
    double** halo = matrix(1, nrows, 1, ncols, nrows);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) halo[r][c] = nodata;
    writeCodes[static_cast<size_t>(x + 2)] = 0;
    RegisterGrid(x + 2, "", halo, nullptr, 0, "MPIHalo", 0, 1, nrows);
    ++standardGridCount;
    mpiRegions = regionsGrid;
    mpiHelper = helper;
    mpiHalo = halo;
}

// Gathers every valid zone cell whose "river_links" value is above 0 into links. Other valid cells
// count as regular, and so do all of them when the grid is absent. The links end up ordered by
// cell count, largest first.
void defaultini::CollectRiverLinks() {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    // Candidate cells of the river links, in scanning order.
    FreeRiverLinks();
    std::vector<RiverLinkCell> candidates;
    long regular = 0;
    const int linksEntry = FindGrid("river_links", true);
    double** links = linksEntry > 0 ? (*gridTable)[linksEntry].grid : nullptr;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!(zoneGrid[r][c] > nodata)) continue;
            if (links && links[r][c] > 0.0) {
                // Values at or above INT_MAX + 1 fail with 199 before the cast to int, which keeps
                // the cast in range. A NaN never passes the > 0 test and counts as regular.
                if (!(links[r][c] < static_cast<double>(INT_MAX) + 1.0))
                    fail(*log, 199, "There is a river link \"", links[r][c], "\" in row ", r, ", column ", c,
                         " of the river link grid ", (*gridTable)[linksEntry].fileName.value_or("river_links"),
                         "\nwhich is not a valid link code; please replace it by a subbasin code or nodata.");
                RiverLinkCell cell;
                cell.row = r;
                cell.col = c;
                // The code is truncated, so 12.7 joins link 12.
                cell.link = static_cast<int>(links[r][c]);
                cell.elevation = elevationModel[r][c];
                candidates.push_back(cell);
            } else {
                ++regular;
            }
        }
    }
    // The cells of a link end up highest first; the stable sort keeps scan order among equal
    // elevations.
    std::stable_sort(candidates.begin(), candidates.end(), [](const RiverLinkCell& a, const RiverLinkCell& b) {
        if (a.link != b.link) return a.link < b.link;
        return a.elevation > b.elevation;
    });
    std::vector<std::unique_ptr<RiverLink>> newLinks;
    for (const RiverLinkCell& cell : candidates) {
        // Cells of one code are now adjacent, so a new link starts whenever the code changes.
        if (newLinks.empty() || newLinks.back()->code != cell.link)
            newLinks.push_back(std::make_unique<RiverLink>(cell.link, cell.process));
        newLinks.back()->AddCell(cell);
    }
    // The sort is stable, so links of equal size stay in ascending code order: sizes 3 (code 4), 3
    // (code 7) and 5 (code 9) give the order 9, 4, 7.
    std::stable_sort(newLinks.begin(), newLinks.end(),
                     [](const std::unique_ptr<RiverLink>& a, const std::unique_ptr<RiverLink>& b) {
                         return a->cellCount > b->cellCount;
                     });
    riverLinks = std::move(newLinks);
    regularCellCount = regular;
    riverCellCount = static_cast<long>(candidates.size());
    candidates.clear();
    log_entry(*log, "MPI regular cells: ", regularCellCount, "\nMPI river cells: ", riverCellCount);
}

void defaultini::AssignRiverLinks() {
    // Links to the one process: the first always, the next while they fit.
    long budget = regularCellCount + riverCellCount;
    size_t assigned = 0;
    long assignedCells = 0;
    for (size_t k = 0; k < riverLinks.size(); ++k) {
        RiverLink& link = *riverLinks[k];
        if (k > 0 && !(budget > link.cellCount)) break;
        link.process = 0;
        for (RiverLinkCell& cell : link.cells) cell.process = 0;
        budget -= link.cellCount;
        // A budget at or below zero is set to 1, which stops any further link. Example with 0
        // regular cells and links of 5 and 3: the budget goes from 8 to 3, and 3 > 3 fails, so
        // only the first link is assigned and the log total is 3 + 5 = 8.
        if (budget <= 0) budget = 1;
        assignedCells += link.cellCount;
        ++assigned;
    }
    log_entry(*log, "MPI num cells: ", budget, " for instance: ", 0);
    for (size_t k = 0; k < assigned; ++k)
        log_entry(*log, " + link cells: ", riverLinks[k]->cellCount, " for river link ", riverLinks[k]->code);
    // The total adds back what the assigned links took, which restores the starting count unless
    // the budget was raised to 1.
    if (assigned > 0) log_entry(*log, "        total: ", budget + assignedCells, " for instance ", 0);
}

// Every valid zone cell becomes region 0. Each link cell then records its region and its place in
// the link, where 0 is its highest cell.
void defaultini::MarkOwnRegion() {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** regionsGrid = mpiRegions;
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c)
            if (zoneGrid[r][c] > nodata) regionsGrid[r][c] = 0.0;

    for (auto& link : riverLinks) {
        int position = 0;
        for (RiverLinkCell& cell : link->cells) {
            cell.region = static_cast<int>(regionsGrid[cell.row][cell.col]);
            cell.position = position++;
        }
    }
    // The per-process lists exist only when there are river cells. ownRegionLinkCells, indexed by
    // the link's process, collects cells lying in this process's region. exchangeCells, indexed by
    // region, collects cells of this process's links whose region is a valid process number.
    if (riverCellCount > 0) {
        ownRegionLinkCells.assign(static_cast<size_t>(processCount), {});
        exchangeCells.assign(static_cast<size_t>(processCount), {});
        for (auto& link : riverLinks) {
            for (const RiverLinkCell& cell : link->cells) {
                if (cell.region == processNumber) ownRegionLinkCells[static_cast<size_t>(link->process)].push_back(cell);
                if (link->process == processNumber && cell.region >= 0 && cell.region < processCount)
                    exchangeCells[static_cast<size_t>(cell.region)].push_back(cell);
            }
        }
    }
}

// Run-length codes each row of mpiRegions into the helper grid: run j (counted from 1) puts its
// value at 2j - 1 and its length at 2j. A row 0, 0, nodata, 0 gives the pairs (0, 2), (nodata, 1),
// (0, 1) in positions 1 to 6; positions past the last run are not written.
void defaultini::DescribeRegionRuns() {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** regionsGrid = mpiRegions;
    double** helper = mpiHelper;
    for (int r = 1; r <= nrows; ++r) {
        double previous = nodata;
        long j = 0;
        double* row = helper[r];
        for (int c = 1; c <= ncols; ++c) {
            const double value = regionsGrid[r][c];
            if (value == previous) {
                row[2 * j] += 1.0;
            } else {
                ++j;
                row[2 * j - 1] = value;
                row[2 * j] = 1.0;
            }
            previous = value;
        }
    }
}

// For each cell of this process's region, marks the eight neighbours inside the grid that belong
// to another region (not nodata) with that region's code; the halo stays nodata elsewhere.
void defaultini::MarkHalo() {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** regionsGrid = mpiRegions;
    double** halo = mpiHalo;
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (regionsGrid[r][c] != processNumber) continue;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int rr = r + dr, cc = c + dc;
                    if ((dr == 0 && dc == 0) || rr < 1 || rr > nrows || cc < 1 || cc > ncols) continue;
                    const double v = regionsGrid[rr][cc];
                    if (v != processNumber && v != nodata) halo[rr][cc] = v;
                }
            }
        }
    }
}

void defaultini::MakePartitions(ProcessPartition*& cellCounts, ProcessPartition*& list2, ProcessPartition*& list3) {
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    const double nodata = domain.nodata;
    double** regionsGrid = mpiRegions;
    // partitionOwners owns the three descriptors. The out parameters only point into them, and
    // both the descriptors and the pointers are replaced on each call.
    partitionOwners[0] = std::make_unique<ProcessPartition>();
    cellCounts = partitionOwners[0].get();
    // There is one count per process plus a spare entry. Only valid zone cells whose region is a
    // process number from 0 to processCount - 1 are counted.
    cellCounts->cellCounts.assign(static_cast<size_t>(processCount) + 1, 0);
    for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) {
            const double v = regionsGrid[r][c];
            if (zoneGrid[r][c] > nodata && v > nodata && v >= 0 && v < processCount)
                ++cellCounts->cellCounts[static_cast<size_t>(v)];
        }
    partitionOwners[1] = std::make_unique<ProcessPartition>();
    partitionOwners[2] = std::make_unique<ProcessPartition>();
    list2 = partitionOwners[1].get();
    list3 = partitionOwners[2].get();
}

// Called at the start of CollectRiverLinks, so links and per-process lists never carry over from
// an earlier call.
void defaultini::FreeRiverLinks() {
    riverLinks.clear();
    ownRegionLinkCells.clear();
    exchangeCells.clear();
}
