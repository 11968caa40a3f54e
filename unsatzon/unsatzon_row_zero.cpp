// In-order re-infiltration along the river links: the cells of the own links
// are copied, in link order, into an extra row 0 of every grid and stack the
// column computation uses, computed there by one thread with the other rows,
// and copied back. How much a cell may take from its river depends on what
// the cells above it took in the same sub-step; one row on one thread makes
// that order, and the river sums, the same for any thread count.
#include <algorithm>
#include <limits>
#include <new>

#include "setup/river_links.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::RowZeroRecord(std::vector<double**>& grids, std::vector<RowZeroStack>& stacks) const {
    grids = {inputs.elevation, outputs.groundwaterDistance, outputs.groundwaterLevel, outputs.groundwaterRecharge,
             outputs.baseflow, outputs.directflow, outputs.interflow, outputs.pondingStorage,
             outputs.infiltrationExcess, outputs.totalInfiltration, outputs.macroporeInfiltration, outputs.percolation,
             outputs.capillaryUprise, outputs.drainageFlow, inputs.flowTimes, inputs.soilTypes, inputs.hruGrid,
             inputs.hruMaster, mpiRegions, relCellArea, inputs.airTemperature, inputs.snowSolid, inputs.waterInputGrid,
             inputs.soilZoneGrid, outputs.thetaInGroundwaterLevel, outputs.qDownGrid, outputs.qDownExt, outputs.sb1Grid,
             outputs.meanThetaInRootZone, outputs.sb2Grid, outputs.rootGrid, outputs.numberOfSubsteps,
             outputs.infiltrationSaturation, outputs.drainageLevel, inputs.realEvaporation, inputs.potentialEvaporation,
             inputs.soilEvaporationResistance, inputs.albedo, inputs.slopeAngle, outputs.tangensBeta,
             outputs.gwTableExtern, outputs.balance, inputs.irrigationCodes, outputs.irrigationAmounts,
             outputs.maxPumping, outputs.sbLow, outputs.sbHigh, inputs.etrToEtp, inputs.riverLinks, inputs.riverDepth,
             inputs.riverWidth, inputs.kolmation, outputs.riverInfiltrationGrid, outputs.riverExfiltrationGrid,
             inputs.gwHead, inputs.gwStorageCoeff, inputs.gwKx, inputs.gwKy, inputs.clayDepth, inputs.drainageDepth,
             inputs.drainageDistance, inputs.maxPondingStorage, inputs.siltingUpInput, inputs.lakeCodes,
             inputs.glacierGrid, inputs.permafrostThawDepth, outputs.lowerBoundaryTemperature,
             inputs.heatFluxLowerBoundaryGrid, outputs.thawDepth, outputs.frozenSoilInGroundwater,
             inputs.colmationFrozen, inputs.colmationUnfrozen, inputs.gwColmation, outputs.upperIndexSnow,
             inputs.surfTemp, inputs.surfTempOnGlacier, inputs.snowEnergyBalance, inputs.snowEnergyBalanceOnGlacier,
             inputs.rainFraction, inputs.snowStorageSolid, inputs.snowStorageLiquid, inputs.snowStorageTotal,
             inputs.meltFromSnowcover};
    // Layer 0 of the two transpiration families, then the nine grids of every land-use layer.
    auto layer = [](const std::vector<double**>& family, int l) {
        return static_cast<std::size_t>(l) < family.size() ? family[static_cast<std::size_t>(l)] : nullptr;
    };
    grids.push_back(layer(inputs.potTranspiration, 0));
    grids.push_back(layer(inputs.realTranspiration, 0));
    for (int l = 1; l <= config.landuseLayerCount; ++l)
        for (const std::vector<double**>* family :
             {&inputs.landuseGrid, &inputs.rootDepth, &inputs.vegetationCover, &inputs.leafAreaIndex,
              &inputs.canopyResistance, &inputs.interceptionResistance, &inputs.roughnessLength,
              &inputs.potTranspiration, &inputs.realTranspiration})
            grids.push_back(layer(*family, l));

    // Levels carried per cell: 0..n of the soil, 0..S of the snow layers.
    const int soil = config.maxLayerCount + 1, snow = config.snowLayerCount + 1;
    stacks = {{outputs.theta, soil},
              {outputs.hydraulicHeads, soil},
              {outputs.geodeticHeads, soil},
              {outputs.qDown, soil},
              {outputs.soilTemperature, soil},
              {outputs.soilSE, soil},
              {outputs.snowLayerTheta, snow},
              {outputs.snowLayerGeodetic, snow},
              {outputs.snowLayerHeads, snow},
              {outputs.snowLayerSolid, snow},
              {outputs.snowLayerLiquid, snow},
              {outputs.snowLayerThickness, snow},
              {outputs.snowLayerDensity, snow},
              {outputs.snowLayerTemperature, snow},
              {outputs.snowLayerQDown, snow},
              {outputs.excessIceFactor, soil}};
}

int unsatzonmodellklasse::allocateGridElementsInRow0(double** grid, long cells) {
    if (!grid || cells < 1) return 0;
    // A grid listed twice keeps one row 0 and one place in the record.
    if (std::find(state.rowZeroGrids.begin(), state.rowZeroGrids.end(), grid) != state.rowZeroGrids.end()) return 0;
    // The module keeps the row; the grid holds it only while a sub-step computes
    // row 0 (SwapInRowZero). Another module frees its grids with their row 0
    // whenever it ends, before or after this one: it must never find ours there.
    std::vector<double> row;
    try {
        if (static_cast<unsigned long>(cells) > row.max_size()) throw std::bad_alloc();
        row.assign(static_cast<std::size_t>(cells), 0.0);
    } catch (const std::exception&) {
        fail(*log, 1, "memory allocation error (1) in allocateGridElementsInRow0()");
    }
    state.rowZeroRows.push_back(std::move(row));
    state.rowZeroGrids.push_back(grid);
    ++state.rowZeroGridCount;
    return 1;
}

int unsatzonmodellklasse::allocateStackElementsInRow0(double*** stack, long cells, int levels) {
    if (!stack || cells < 1 || levels < 1) return 0;
    for (const RowZeroStack& s : state.rowZeroStacks)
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
    state.rowZeroStackBlocks.push_back(std::move(block));
    state.rowZeroStackCells.push_back(std::move(pointers));
    state.rowZeroStacks.push_back(RowZeroStack{stack, levels});
    ++state.rowZeroStackCount;
    return levels;
}

long unsatzonmodellklasse::PackCell(long row, long col, double* buffer, long position) const {
    double* out = buffer + position;
    for (double** grid : state.rowZeroGrids) *out++ = grid[row][col];
    for (const RowZeroStack& s : state.rowZeroStacks)
        out = std::copy(s.stack[row][col], s.stack[row][col] + s.levels, out);
    return static_cast<long>(out - buffer);
}

long unsatzonmodellklasse::UnpackCell(long row, long col, const double* buffer, long position) {
    const double* in = buffer + position;
    for (double** grid : state.rowZeroGrids) grid[row][col] = *in++;
    for (const RowZeroStack& s : state.rowZeroStacks) {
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
    if (flowControl == 0 || !active || config.surfaceWaterInteraction <= 1) return 0;
    ReleaseRowZero();
    long cells = 0;
    if (inputs.exchangeCells)
        for (const std::vector<RiverLinkCell>& region : *inputs.exchangeCells)
            cells += static_cast<long>(region.size());
    if (cells == 0 || !inputs.rowZeroLinks || !inputs.ownRegionLinkCells) return 0;
    if (tracerCount > 0) fail(*log, 1150, "prepareMPIReinfiltration() doesn't allow tracers yet");
    // Row 0 and the buffers are sized by these lists: they must count the same cells.
    const std::size_t regions = inputs.exchangeCells->size();
    std::vector<std::size_t> walked(regions, 0);
    for (const std::unique_ptr<RiverLink>& link : *inputs.rowZeroLinks)
        if (link->process == processNumber)
            for (const RiverLinkCell& cell : link->cells)
                if (cell.region >= 0 && static_cast<std::size_t>(cell.region) < regions)
                    ++walked[static_cast<std::size_t>(cell.region)];
    bool agree = processNumber >= 0 && static_cast<std::size_t>(processNumber) < regions &&
                 static_cast<std::size_t>(processNumber) < inputs.ownRegionLinkCells->size() &&
                 (*inputs.ownRegionLinkCells)[static_cast<std::size_t>(processNumber)].size() ==
                     (*inputs.exchangeCells)[static_cast<std::size_t>(processNumber)].size();
    for (std::size_t r = 0; r < regions; ++r) agree = agree && walked[r] == (*inputs.exchangeCells)[r].size();
    if (!agree) fail(*log, 1, "the river-link lists of the set-up disagree in prepareMPIReinfiltration()");

    // Grids the first step would look up must be in the record from the start.
    auto find = [&](double**& grid, const char* name) {
        if (!grid)
            if (const int i = FindGrid(name, false)) grid = (*gridTable)[i].grid;
    };
    find(outputs.qDownGrid, "q_down");
    find(inputs.gwHead, "gw_head_1");
    // The real link cells are skipped by the cell loop by this grid.
    find(inputs.riverLinks, "river_links");
    if (config.groundwaterModelActive) {
        find(outputs.riverInfiltrationGrid, "river_infiltration");
        find(outputs.riverExfiltrationGrid, "river_exfiltration");
    }
    if (!inputs.waterInputGrid) BindWaterInputGrid(config.interceptionFirst);

    std::vector<double**> grids;
    std::vector<RowZeroStack> stacks;
    RowZeroRecord(grids, stacks);
    validColumns[0] = ValidColumnRange{0, cells - 1};
    long values = 0;
    for (double** grid : grids) values += allocateGridElementsInRow0(grid, cells);
    for (const RowZeroStack& s : stacks) values += allocateStackElementsInRow0(s.stack, cells, s.levels);
    state.rowZeroCells = cells;
    state.rowZeroValues = values;

    try {
        state.sendBuffers.assign(inputs.ownRegionLinkCells->size(), {});
        for (std::size_t o = 0; o < inputs.ownRegionLinkCells->size(); ++o)
            state.sendBuffers[o].assign((*inputs.ownRegionLinkCells)[o].size() * static_cast<std::size_t>(values), 0.0);
        // The own region's link side is its cell side: the same cells in the same order.
        state.receiveBuffers.assign(regions, {});
        for (std::size_t r = 0; r < regions; ++r)
            if (static_cast<int>(r) != processNumber)
                state.receiveBuffers[r].assign((*inputs.exchangeCells)[r].size() * static_cast<std::size_t>(values),
                                               0.0);
        state.bufferPositions.assign(regions, 0);
        state.savedGridRows.assign(static_cast<std::size_t>(state.rowZeroGridCount) + 1, nullptr);
        state.savedStackRows.assign(static_cast<std::size_t>(state.rowZeroStackCount) + 1, nullptr);
        // Where each record lies: the own cells of every owner's links one after the other;
        // row 0 column j, counting over the own links in list order, reads from the buffer
        // of its cell's region at that region's next place.
        for (std::size_t o = 0; o < inputs.ownRegionLinkCells->size(); ++o) {
            double* record = state.sendBuffers[o].data();
            for (const RiverLinkCell& cell : (*inputs.ownRegionLinkCells)[o]) {
                state.ownLinkCellPlaces.push_back(RecordPlace{cell.row, cell.col, record});
                record += values;
            }
        }
        // Row 0 is computed at the row above the own rows: in one process row 0 itself.
        const long above = domain.firstRow - 1;
        long j = 0;
        for (const std::unique_ptr<RiverLink>& link : *inputs.rowZeroLinks) {
            if (link->process != processNumber) continue;
            for (const RiverLinkCell& cell : link->cells) {
                if (cell.region < 0 || static_cast<std::size_t>(cell.region) >= regions) continue;
                const std::size_t r = static_cast<std::size_t>(cell.region);
                double* buffer =
                    cell.region == processNumber ? state.sendBuffers[r].data() : state.receiveBuffers[r].data();
                if (cell.row == config.controlRow && cell.col == config.controlColumn) state.rowZeroControlColumn = j;
                state.rowZeroPlaces.push_back(RecordPlace{above, j++, buffer + state.bufferPositions[r]});
                state.bufferPositions[r] += values;
            }
        }
    } catch (const std::exception&) {
        fail(*log, 1, "memory allocation error in prepareMPIReinfiltration()");
    }
    // Row 0 holds the link cells' first states from here on; the grids get it
    // back at the next sub-step.
    ExchangeToRowZero();
    SwapOutRowZero();
    return values;
}

// The same records, in the same places, as packing and unpacking the cells one by one
// in list order; grid by grid, the reads of one grid stay close together in memory.
void unsatzonmodellklasse::CopyRecords(const std::vector<RecordPlace>& places, bool toBuffer) {
    constexpr long kBlock = 256;
    const long n = static_cast<long>(places.size());
    const long blocks = (n + kBlock - 1) / kBlock;
#pragma omp parallel for schedule(static) if (worth_threads(n * state.rowZeroValues))
    for (long b = 0; b < blocks; ++b) {
        const RecordPlace* first = places.data() + b * kBlock;
        const RecordPlace* last = places.data() + std::min(n, (b + 1) * kBlock);
        long offset = 0;
        for (double** grid : state.rowZeroGrids) {
            if (toBuffer) {
                for (const RecordPlace* p = first; p != last; ++p) p->record[offset] = grid[p->row][p->col];
            } else {
                for (const RecordPlace* p = first; p != last; ++p) grid[p->row][p->col] = p->record[offset];
            }
            ++offset;
        }
        for (const RowZeroStack& s : state.rowZeroStacks) {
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
    if (state.rowZeroCells == 0) return;
    CopyRecords(state.ownLinkCellPlaces, true);
    SwapInRowZero();
    CopyRecords(state.rowZeroPlaces, false);
}

void unsatzonmodellklasse::ExchangeFromRowZero() {
    if (state.rowZeroCells == 0) return;
    CopyRecords(state.rowZeroPlaces, true);
    SwapOutRowZero();
    CopyRecords(state.ownLinkCellPlaces, false);
    AverageRiverExchange();
}

// The module's rows go into the row above the own rows (row 0 in one process);
// what the grids held there is kept and put back by SwapOutRowZero.
void unsatzonmodellklasse::SwapInRowZero() {
    const long above = domain.firstRow - 1;
    if (state.rowZeroCells == 0 || above < 0 || state.rowZeroSwapped) return;
    std::size_t i = 0;
    for (double** grid : state.rowZeroGrids) {
        state.savedGridRows[i] = grid[above];
        grid[above] = state.rowZeroRows[i].data();
        ++i;
    }
    // The stacks' row-0 cells stay at row 0 (a stack is freed without it).
    if (above > 0) {
        i = 0;
        for (const RowZeroStack& s : state.rowZeroStacks) {
            state.savedStackRows[i++] = s.stack[above];
            s.stack[above] = s.stack[0];
        }
        state.savedColumnRange = validColumns[above];
        validColumns[above] = validColumns[0];
    }
    state.rowZeroSwapped = true;
}

void unsatzonmodellklasse::SwapOutRowZero() {
    if (!state.rowZeroSwapped) return;
    const long above = domain.firstRow - 1;
    std::size_t i = 0;
    for (double** grid : state.rowZeroGrids) grid[above] = state.savedGridRows[i++];
    if (above > 0) {
        i = 0;
        for (const RowZeroStack& s : state.rowZeroStacks) s.stack[above] = state.savedStackRows[i++];
        validColumns[above] = state.savedColumnRange;
    }
    state.rowZeroSwapped = false;
}

void unsatzonmodellklasse::ReleaseRowZero() {
    SwapOutRowZero();
    for (const RowZeroStack& s : state.rowZeroStacks) {
        if (Owns(s.stack)) s.stack[0] = nullptr;
    }
    state.rowZeroGrids.clear();
    state.rowZeroRows.clear();
    state.rowZeroStacks.clear();
    state.rowZeroStackBlocks.clear();
    state.rowZeroStackCells.clear();
    state.sendBuffers.clear();
    state.receiveBuffers.clear();
    state.bufferPositions.clear();
    state.savedGridRows.clear();
    state.savedStackRows.clear();
    state.ownLinkCellPlaces.clear();
    state.rowZeroPlaces.clear();
    state.rowZeroGridCount = state.rowZeroStackCount = 0;
    state.rowZeroCells = state.rowZeroValues = 0;
    state.rowZeroControlColumn = -1;
}
