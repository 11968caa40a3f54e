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
    for (ZoneStatistic** s : {&gwinStatistic, &gwexStatistic}) {
        if (!*s) continue;
        for (auto it = statistics.begin(); it != statistics.end(); ++it)
            if (it->get() == *s) {
                (*it)->statistic->Release();
                statistics.erase(it);
                break;
            }
        *s = nullptr;
    }
    for (double*** grid : {&riverInfiltrationGrid, &riverExfiltrationGrid}) {
        if (!*grid) continue;
        ownedGrids.Release(*grid, unregister);
        *grid = nullptr;
    }
    riverInfiltrationEntry = riverExfiltrationEntry = 0;
    riverExchangeRecords.clear();
    riverExchangeRecords.shrink_to_fit();
    riverExchange = nullptr;
    riverDepth = riverWidth = riverLinks = kolmation = nullptr;
    aquiferThickness = nullptr;
    groundwaterTracerGrids.clear();
}

void unsatzonmodellklasse::SetUpRiverExchange(StatisticTableEntry* table, int tableSize) {
    ReleaseRiverExchange(true);
    if (!groundwaterModelActive) return;
    if (surfaceWaterInteraction != 0) {
        riverDepth = Bind("river_depth", true);
        riverWidth = Bind("river_width", true);
        riverLinks = Bind("river_links", true);
        kolmation = Bind("kolmation", true);
    }
    gwinStatistic = MakeStatistic(files.gwinStat, 7, "re-infiltration from rivers [mm per Zone]", table, tableSize);
    gwexStatistic = MakeStatistic(
        files.gwexStat, 7, "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", table,
        tableSize);

    const double nodata = domain.nodata;
    const long first = domain.firstRow, last = domain.lastRow;
    ownedGrids.SearchFrom(1);
    riverInfiltrationEntry = ownedGrids.Adopt(NewGrid(0.0, nodata), nullptr, first, last,
                                       {files.gwin.name, "river_infiltration", files.gwin.code},
                                       "no more free grids in memeory, (max. ", kGridTableLimit, ")!");
    riverInfiltrationGrid = ownedGrids.entries().back().grid;
    // The next free entry, not blindly the one after: that one may hold another module's grid.
    const int next = gridTable->FreeEntry(riverInfiltrationEntry + 1);
    riverExfiltrationEntry = next ? next : kGridTableLimit;
    riverExfiltrationGrid = NewGrid(0.0, nodata);
    ownedGrids.AdoptAt(riverExfiltrationEntry, riverExfiltrationGrid, nullptr, first, last,
                {files.gwex.name, "river_exfiltration", files.gwex.code});

    groundwaterTracerGrids.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
    for (int i = 1; i <= tracerCount; ++i)
        groundwaterTracerGrids[static_cast<std::size_t>(i)] =
            Bind(unsatzon::format_text("concstor_tracer_%d_layer_1_%s", i, "groundwater_flow"), true);
    aquiferThickness = Bind("aquifer_thickness_1", true);
    riverExchangeRecords.assign(static_cast<std::size_t>(zoneCount) + 1, RiverExchange{});
    riverExchange = riverExchangeRecords.data();
    gwStorageCoeff = Bind("gw_storage_coeff_1", true);
}

void unsatzonmodellklasse::InitialBaseflow() {
    const long first = domain.firstRow, last = domain.lastRow;
    const double nodata = domain.nodata;
    // Without the groundwater model the table depth gives each cell its share
    // of the subbasin's largest base flow.
    if (!groundwaterModelActive) {
        const long cells = (last - first + 1) * domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
        for (long r = first; r <= last; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const std::size_t z = static_cast<std::size_t>(soilZoneIndex[static_cast<std::size_t>(soilZoneGrid[r][c])]);
                baseflow[r][c] = maxBaseflow[z] * std::exp(groundwaterDistance[r][c] * inverseBaseflowRecession[z]);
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
            const std::size_t z = static_cast<std::size_t>(soilZoneIndex[static_cast<std::size_t>(soilZoneGrid[r][c])]);
            const double w = relCellArea && relCellArea[r][c] > nodata ? relCellArea[r][c] : 1.0;
            const double b = baseflow[r][c];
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
        Qg[0][z] = water.areaSum > 0 ? water.valueSum / water.areaSum : 0.0;
        for (std::size_t i = 1; i <= T; ++i) {
            const ZoneRecord& t = sums[i * zones + z];
            Qg[i][z] = t.areaSum > 0 ? t.valueSum / t.areaSum : 0.0;
        }
    }
}
