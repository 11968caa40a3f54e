// In-order re-infiltration along the river links: the cells of the own links
// are copied, in link order, into an extra row 0 of every grid and stack the
// column computation uses, computed there by one thread with the other rows,
// and copied back. How much a cell may take from its river depends on what
// the cells above it took in the same sub-step; one row on one thread makes
// that order, and the river sums, the same for any thread count.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include "setup/river_links.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::RowZeroRecord(std::vector<double**>& grids, std::vector<RowZeroStack>& stacks) const {
    grids = {elevation,
             groundwaterDistance, groundwaterLevel, groundwaterRecharge, baseflow, directflow, interflow,
             pondingStorage, infiltrationExcess, totalInfiltration, macroporeInfiltration, percolation,
             capillaryUprise, drainageFlow, flowTimes, soilTypes, hruGrid, hruMaster, mpiRegions, relCellArea,
             airTemperature, snowSolid, waterInputGrid, soilZoneGrid,
             thetaInGroundwaterLevel, qDownGrid, qDownExt, sb1Grid, meanThetaInRootZone, sb2Grid, rootGrid,
             numberOfSubsteps, infiltrationSaturation, drainageLevel, realEvaporation, potentialEvaporation,
             soilEvaporationResistance, albedo, slopeAngle, tangensBeta, gwTableExtern, balance,
             irrigationCodes, irrigationAmounts, maxPumping, sbLow, sbHigh, etrToEtp,
             riverLinks, riverDepth, riverWidth, kolmation, riverInfiltrationGrid, riverExfiltrationGrid, gwHead,
             gwStorageCoeff, gwKx, gwKy,
             clayDepth, drainageDepth, drainageDistance, maxPondingStorage, siltingUpInput, lakeCodes, glacierGrid,
             permafrostThawDepth, lowerBoundaryTemperature, heatFluxLowerBoundaryGrid, thawDepth,
             frozenSoilInGroundwater, colmationFrozen, colmationUnfrozen, gwColmation,
             upperIndexSnow, surfTemp, surfTempOnGlacier, snowEnergyBalance, snowEnergyBalanceOnGlacier,
             rainFraction, snowStorageSolid, snowStorageLiquid, snowStorageTotal, meltFromSnowcover};
    // Layer 0 of the two transpiration families, then the nine grids of every land-use layer.
    auto layer = [](const std::vector<double**>& family, int l) {
        return static_cast<std::size_t>(l) < family.size() ? family[static_cast<std::size_t>(l)] : nullptr;
    };
    grids.push_back(layer(potTranspiration, 0));
    grids.push_back(layer(realTranspiration, 0));
    for (int l = 1; l <= landuseLayerCount; ++l)
        for (const std::vector<double**>* family : {&landuseGrid, &rootDepth, &vegetationCover, &leafAreaIndex,
                                                    &canopyResistance, &interceptionResistance, &roughnessLength,
                                                    &potTranspiration, &realTranspiration})
            grids.push_back(layer(*family, l));

    // Levels carried per cell: 0..n of the soil, 0..S of the snow layers.
    const int soil = maxLayerCount + 1, snow = snowLayerCount + 1;
    stacks = {{theta, soil},
              {hydraulicHeads, soil},
              {geodeticHeads, soil},
              {qDown, soil},
              {soilTemperature, soil},
              {soilSE, soil},
              {snowLayerTheta, snow},
              {snowLayerGeodetic, snow},
              {snowLayerHeads, snow},
              {snowLayerSolid, snow},
              {snowLayerLiquid, snow},
              {snowLayerThickness, snow},
              {snowLayerDensity, snow},
              {snowLayerTemperature, snow},
              {snowLayerQDown, snow},
              {excessIceFactor, soil}};
}

int unsatzonmodellklasse::allocateGridElementsInRow0(double** grid, long cells) {
    if (!grid || cells < 1) return 0;
    // A grid listed twice keeps one row 0 and one place in the record.
    if (std::find(rowZeroGrids.begin(), rowZeroGrids.end(), grid) != rowZeroGrids.end()) return 0;
    double* row = nullptr;
    if (static_cast<unsigned long>(cells) <= std::numeric_limits<std::size_t>::max() / sizeof(double))
        row = static_cast<double*>(std::calloc(static_cast<std::size_t>(cells), sizeof(double)));
    if (!row) fail(*log, 1, "memory allocation error (1) in allocateGridElementsInRow0()");
    // The row then belongs to the grid: free_matrix releases row 0 with the grid. A
    // row 0 the grid had already (a halo row) is put back when the module lets go.
    if (grid[0]) rowZeroDisplaced.emplace_back(grid, grid[0]);
    grid[0] = row;
    rowZeroGrids.push_back(grid);
    ++rowZeroGridCount;
    return 1;
}

int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, long cells, int levels) {
    if (!stack || cells < 1 || levels < 1) return 0;
    for (const RowZeroStack& s : rowZeroStacks)
        if (s.stack == stack) return 0;
    const std::size_t n = static_cast<std::size_t>(cells);
    const std::size_t width = static_cast<std::size_t>(levels) + 1;
    std::vector<double*> pointers;
    std::vector<double> block;
    try {
        pointers.resize(n);
    } catch (const std::exception&) {
        fail(*log, 1, "memory allocation error (2) in allocateStackElementsInRow0()");
    }
    try {
        if (n > block.max_size() / width) throw std::bad_alloc();
        block.assign(n * width, 0.0);
    } catch (const std::exception&) {
        fail(*log, 1, "memory allocation error (3) in allocateStackElementsInRow0()");
    }
    for (std::size_t j = 0; j < n; ++j) pointers[j] = block.data() + j * width;
    stack[0] = pointers.data();
    rowZeroStackBlocks.push_back(std::move(block));
    rowZeroStackCells.push_back(std::move(pointers));
    rowZeroStacks.push_back(RowZeroStack{stack, levels});
    ++rowZeroStackCount;
    return levels;
}

long unsatzonmodellklasse::PackCell(long row, long col, double* buffer, long position) const {
    double* out = buffer + position;
    for (double** grid : rowZeroGrids) *out++ = grid[row][col];
    for (const RowZeroStack& s : rowZeroStacks) out = std::copy(s.stack[row][col], s.stack[row][col] + s.levels, out);
    return static_cast<long>(out - buffer);
}

long unsatzonmodellklasse::UnpackCell(long row, long col, const double* buffer, long position) {
    const double* in = buffer + position;
    for (double** grid : rowZeroGrids) grid[row][col] = *in++;
    for (const RowZeroStack& s : rowZeroStacks) {
        std::copy(in, in + s.levels, s.stack[row][col]);
        in += s.levels;
    }
    return static_cast<long>(in - buffer);
}

long unsatzonmodellklasse::PackCellList(const std::vector<RiverLinkCell>& cells, double* buffer,
                                        long position) const {
    for (const RiverLinkCell& cell : cells) position = PackCell(cell.row, cell.col, buffer, position);
    return position;
}

long unsatzonmodellklasse::prepareMPIReinfiltration() {
    if (flowControl == 0 || !active || surfaceWaterInteraction <= 1) return 0;
    ReleaseRowZero();
    long cells = 0;
    if (exchangeCells)
        for (const std::vector<RiverLinkCell>& region : *exchangeCells) cells += static_cast<long>(region.size());
    if (cells == 0 || !rowZeroLinks || !ownRegionLinkCells) return 0;
    if (tracerCount > 0) fail(*log, 1150, "prepareMPIReinfiltration() doesn't allow tracers yet");
    // Row 0 and the buffers are sized by these lists: they must count the same cells.
    const std::size_t regions = exchangeCells->size();
    std::vector<std::size_t> walked(regions, 0);
    for (const std::unique_ptr<RiverLink>& link : *rowZeroLinks)
        if (link->process == processNumber)
            for (const RiverLinkCell& cell : link->cells)
                if (cell.region >= 0 && static_cast<std::size_t>(cell.region) < regions)
                    ++walked[static_cast<std::size_t>(cell.region)];
    bool agree = processNumber >= 0 && static_cast<std::size_t>(processNumber) < regions &&
                 static_cast<std::size_t>(processNumber) < ownRegionLinkCells->size() &&
                 (*ownRegionLinkCells)[static_cast<std::size_t>(processNumber)].size() ==
                     (*exchangeCells)[static_cast<std::size_t>(processNumber)].size();
    for (std::size_t r = 0; r < regions; ++r) agree = agree && walked[r] == (*exchangeCells)[r].size();
    if (!agree) fail(*log, 1, "the river-link lists of the set-up disagree in prepareMPIReinfiltration()");

    // Grids the first step would look up must be in the record from the start.
    auto find = [&](double**& grid, const char* name) {
        if (!grid)
            if (const int i = FindGrid(name, false)) grid = (*gridTable)[i].grid;
    };
    find(qDownGrid, "q_down");
    find(gwHead, "gw_head_1");
    // The real link cells are skipped by the cell loop by this grid.
    find(riverLinks, "river_links");
    if (groundwaterModelActive) {
        find(riverInfiltrationGrid, "river_infiltration");
        find(riverExfiltrationGrid, "river_exfiltration");
    }
    if (!waterInputGrid) BindWaterInputGrid(interceptionFirst);

    std::vector<double**> grids;
    std::vector<RowZeroStack> stacks;
    RowZeroRecord(grids, stacks);
    validColumns[0] = ValidColumnRange{0, cells - 1};
    long values = 0;
    for (double** grid : grids) values += allocateGridElementsInRow0(grid, cells);
    for (const RowZeroStack& s : stacks) values += allocateStackElementsInRow0(s.stack, cells, s.levels);
    rowZeroCells = cells;
    rowZeroValues = values;

    try {
        sendBuffers.assign(ownRegionLinkCells->size(), {});
        for (std::size_t o = 0; o < ownRegionLinkCells->size(); ++o)
            sendBuffers[o].assign((*ownRegionLinkCells)[o].size() * static_cast<std::size_t>(values), 0.0);
        // The own region's link side is its cell side: the same cells in the same order.
        receiveBuffers.assign(regions, {});
        for (std::size_t r = 0; r < regions; ++r)
            if (static_cast<int>(r) != processNumber)
                receiveBuffers[r].assign((*exchangeCells)[r].size() * static_cast<std::size_t>(values), 0.0);
        bufferPositions.assign(regions, 0);
        savedGridRows.assign(static_cast<std::size_t>(rowZeroGridCount) + 1, nullptr);
        savedStackRows.assign(static_cast<std::size_t>(rowZeroStackCount) + 1, nullptr);
        // Where each record lies: the own cells of every owner's links one after the other;
        // row 0 column j, counting over the own links in list order, reads from the buffer
        // of its cell's region at that region's next place.
        for (std::size_t o = 0; o < ownRegionLinkCells->size(); ++o) {
            double* record = sendBuffers[o].data();
            for (const RiverLinkCell& cell : (*ownRegionLinkCells)[o]) {
                ownLinkCellPlaces.push_back(RecordPlace{cell.row, cell.col, record});
                record += values;
            }
        }
        long j = 0;
        for (const std::unique_ptr<RiverLink>& link : *rowZeroLinks) {
            if (link->process != processNumber) continue;
            for (const RiverLinkCell& cell : link->cells) {
                if (cell.region < 0 || static_cast<std::size_t>(cell.region) >= regions) continue;
                const std::size_t r = static_cast<std::size_t>(cell.region);
                double* buffer = cell.region == processNumber ? sendBuffers[r].data() : receiveBuffers[r].data();
                if (cell.row == controlRow && cell.col == controlColumn) rowZeroControlColumn = j;
                rowZeroPlaces.push_back(RecordPlace{0, j++, buffer + bufferPositions[r]});
                bufferPositions[r] += values;
            }
        }
    } catch (const std::exception&) {
        fail(*log, 1, "memory allocation error in prepareMPIReinfiltration()");
    }
    ExchangeToRowZero();
    return values;
}

// The same records, in the same places, as packing and unpacking the cells one by one
// in list order; grid by grid, the reads of one grid stay close together in memory.
void unsatzonmodellklasse::CopyRecords(const std::vector<RecordPlace>& places, bool toBuffer) {
    constexpr long kBlock = 256;
    const long n = static_cast<long>(places.size());
    const long blocks = (n + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(static) if (worth_threads(n * rowZeroValues))
    for (long b = 0; b < blocks; ++b) {
        const RecordPlace* first = places.data() + b * kBlock;
        const RecordPlace* last = places.data() + std::min(n, (b + 1) * kBlock);
        long offset = 0;
        for (double** grid : rowZeroGrids) {
            if (toBuffer) {
                for (const RecordPlace* p = first; p != last; ++p) p->record[offset] = grid[p->row][p->col];
            } else {
                for (const RecordPlace* p = first; p != last; ++p) grid[p->row][p->col] = p->record[offset];
            }
            ++offset;
        }
        for (const RowZeroStack& s : rowZeroStacks) {
            for (const RecordPlace* p = first; p != last; ++p) {
                double* cell = s.stack[p->row][p->col];
                if (toBuffer)
                    std::copy(cell, cell + s.levels, p->record + offset);
                else
                    std::copy(p->record + offset, p->record + offset + s.levels, cell);
            }
            offset += s.levels;
        }
    }
}

void unsatzonmodellklasse::ExchangeToRowZero() {
    if (rowZeroCells == 0) return;
    CopyRecords(ownLinkCellPlaces, true);
    CopyRecords(rowZeroPlaces, false);
    SwapInRowZero();
}

void unsatzonmodellklasse::ExchangeFromRowZero() {
    if (rowZeroCells == 0) return;
    CopyRecords(rowZeroPlaces, true);
    CopyRecords(ownLinkCellPlaces, false);
    SwapOutRowZero();
    AverageRiverExchange();
}

void unsatzonmodellklasse::SwapInRowZero() {
    // With the own domain from row 1 on, the row above it is row 0 itself.
    const long above = domain.firstRow - 1;
    if (rowZeroCells == 0 || above <= 0 || rowZeroSwapped) return;
    std::size_t i = 0;
    for (double** grid : rowZeroGrids) {
        savedGridRows[i++] = grid[above];
        grid[above] = grid[0];
    }
    i = 0;
    for (const RowZeroStack& s : rowZeroStacks) {
        savedStackRows[i++] = s.stack[above];
        s.stack[above] = s.stack[0];
    }
    savedColumnRange = validColumns[above];
    validColumns[above] = validColumns[0];
    rowZeroSwapped = true;
}

void unsatzonmodellklasse::SwapOutRowZero() {
    if (!rowZeroSwapped) return;
    const long above = domain.firstRow - 1;
    std::size_t i = 0;
    for (double** grid : rowZeroGrids) grid[above] = savedGridRows[i++];
    i = 0;
    for (const RowZeroStack& s : rowZeroStacks) s.stack[above] = savedStackRows[i++];
    validColumns[above] = savedColumnRange;
    rowZeroSwapped = false;
}

void unsatzonmodellklasse::ReleaseRowZero() {
    SwapOutRowZero();
    // Only the module's own grids are sure to be alive here; a foreign grid keeps the
    // row-0 array, which its owner frees with it.
    for (const auto& [grid, own] : rowZeroDisplaced) {
        if (!Owns(grid)) continue;
        std::free(grid[0]);
        grid[0] = own;
    }
    for (const RowZeroStack& s : rowZeroStacks) {
        if (Owns(s.stack)) s.stack[0] = nullptr;
    }
    rowZeroDisplaced.clear();
    rowZeroGrids.clear();
    rowZeroStacks.clear();
    rowZeroStackBlocks.clear();
    rowZeroStackCells.clear();
    sendBuffers.clear();
    receiveBuffers.clear();
    bufferPositions.clear();
    savedGridRows.clear();
    savedStackRows.clear();
    ownLinkCellPlaces.clear();
    rowZeroPlaces.clear();
    rowZeroGridCount = rowZeroStackCount = 0;
    rowZeroCells = rowZeroValues = 0;
    rowZeroControlColumn = -1;
}
