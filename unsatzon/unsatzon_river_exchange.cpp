// The river exchange records the soil columns share with channel routing,
// irrigation and groundwater, the river infiltration and exfiltration outputs,
// and the base flow each subbasin starts the run with.
#include <cmath>
#include <cstdio>

#include "gridio/zonalstatistic.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::ReleaseRiverExchange(bool unregister) {
    // A second set-up replaces the first: nothing of it may stay registered.
    for (ZoneStatistic** s : {&outputs.gwinStatistic, &outputs.gwexStatistic}) {
        if (!*s) continue;
        for (auto it = statistics.begin(); it != statistics.end(); ++it)
            if (it->get() == *s) {
                if (unregister) (*it)->statistic->Release();  // as in ReleaseAll
                statistics.erase(it);
                break;
            }
        *s = nullptr;
    }
    for (double*** grid : {&outputs.riverInfiltrationGrid, &outputs.riverExfiltrationGrid}) {
        if (!*grid) continue;
        ownedGrids.Release(*grid, unregister);
        *grid = nullptr;
    }
    state.riverInfiltrationEntry = state.riverExfiltrationEntry = 0;
    state.riverExchangeRecords.clear();
    state.riverExchangeRecords.shrink_to_fit();
    state.riverExchange = nullptr;
    inputs.riverDepth = inputs.riverWidth = inputs.riverLinks = inputs.kolmation = nullptr;
    inputs.aquiferThickness = nullptr;
    inputs.groundwaterTracerGrids.clear();
}

void unsatzonmodellklasse::SetUpRiverExchange(StatisticTableEntry* table, int tableSize) {
    ReleaseRiverExchange(true);
    if (!config.groundwaterModelActive) return;
    if (config.surfaceWaterInteraction != 0) {
        inputs.riverDepth = Bind("river_depth", true);
        inputs.riverWidth = Bind("river_width", true);
        inputs.riverLinks = Bind("river_links", true);
        inputs.kolmation = Bind("kolmation", true);
    }
    outputs.gwinStatistic =
        MakeStatistic(config.files.gwinStat, 7, "re-infiltration from rivers [mm per Zone]", table, tableSize);
    outputs.gwexStatistic = MakeStatistic(
        config.files.gwexStat, 7, "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]",
        table, tableSize);

    const double nodata = domain.nodata;
    const long first = domain.firstRow, last = domain.lastRow;
    ownedGrids.SearchFrom(1);
    state.riverInfiltrationEntry =
        ownedGrids.Adopt(NewGrid(0.0, nodata), nullptr, first, last,
                         {config.files.gwin.name, "river_infiltration", config.files.gwin.code},
                         "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
    outputs.riverInfiltrationGrid = ownedGrids.entries().back().grid;
    // The next free entry, not blindly the one after: that one may hold another module's grid.
    const int next = gridTable->FreeEntry(state.riverInfiltrationEntry + 1);
    state.riverExfiltrationEntry = next ? next : kGridTableLimit;
    outputs.riverExfiltrationGrid = NewGrid(0.0, nodata);
    ownedGrids.AdoptAt(state.riverExfiltrationEntry, outputs.riverExfiltrationGrid, nullptr, first, last,
                       {config.files.gwex.name, "river_exfiltration", config.files.gwex.code});

    inputs.groundwaterTracerGrids.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
        inputs.groundwaterTracerGrids[static_cast<std::size_t>(i)] =
            Bind(unsatzon::format_text("concstor_tracer_%d_layer_1_%s", i, "groundwater_flow"), true);
    inputs.aquiferThickness = Bind("aquifer_thickness_1", true);
    state.riverExchangeRecords.assign(static_cast<std::size_t>(zoneCount) + 1, RiverExchange{});
    state.riverExchange = state.riverExchangeRecords.data();
    inputs.gwStorageCoeff = Bind("gw_storage_coeff_1", true);
}

void unsatzonmodellklasse::InitialBaseflow() {
    const long first = domain.firstRow, last = domain.lastRow;
    const double nodata = domain.nodata;
    // Without the groundwater model the table depth gives each cell its share
    // of the subbasin's largest base flow.
    if (!config.groundwaterModelActive) {
        const long cells = (last - first + 1) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
        for (long r = first; r <= last; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const std::size_t z =
                    static_cast<std::size_t>(inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])]);
                outputs.baseflow[r][c] = config.maxBaseflow[z] * std::exp(outputs.groundwaterDistance[r][c] *
                                                                          config.inverseBaseflowRecession[z]);
            }
    }

    // Sums in row order on one thread: the same for every thread count.
    const std::size_t zones = static_cast<std::size_t>(zoneCount) + 1;
    const std::size_t T = static_cast<std::size_t>(tracerCount);
    std::vector<double**> concentration(T + 1, nullptr);
    for (std::size_t i = 1; i <= T; ++i)
        concentration[i] =
            (*gridTable)[RequireGrid(unsatzon::format_text("concstor_tracer_%d_%s", static_cast<int>(i),
                                                           moduleName.c_str()))]
                .grid;
    // Sums of their own from 0: the zone table still holds the cell counts and
    // weights of the zone ranking, which must neither enter the means nor be lost.
    std::vector<ZoneRecord> sums((T + 1) * zones);
    for (long r = first; r <= last; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const std::size_t z =
                static_cast<std::size_t>(inputs.soilZoneIndex[static_cast<std::size_t>(inputs.soilZoneGrid[r][c])]);
            const double w = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
            const double b = outputs.baseflow[r][c];
            ZoneRecord& water = sums[z];
            water.weightSum += 1.0;
            water.valueSum += b * w;
            water.areaSum += w;
            for (std::size_t i = 1; i <= T; ++i) {
                ZoneRecord& t = sums[i * zones + z];
                t.valueSum += w * b * concentration[i][r][c];
                t.weightSum += b;
                t.areaSum += w * b;
            }
        }
    // A subbasin without an own cell starts with no base flow rather than 0/0.
    for (std::size_t z = 1; z < zones; ++z) {
        const ZoneRecord& water = sums[z];
        state.Qg[0][z] = water.areaSum > 0 ? water.valueSum / water.areaSum : 0.0;
        for (std::size_t i = 1; i <= T; ++i) {
            const ZoneRecord& t = sums[i * zones + z];
            state.Qg[i][z] = t.areaSum > 0 ? t.valueSum / t.areaSum : 0.0;
        }
    }
}
