// End of the snow step: response-unit copies, statistics rows, grid output;
// buffered statistics, tracers and the clean-up.
#include <algorithm>
#include <cmath>
#include <string>

#include "framework/tracer_types.h"
#include "gridio/zonalstatistic.h"
#include "setup/spin_up.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

// The order matters: HRU members first get their masters' values, snow is redistributed, then all
// sums are taken on one thread and stored, and finally the grids are written. Progress is reported
// only when the module runs.
void schneemodellklasse::EndStep(StepDate date) {
    if (flowControl == 0) return;
    ReportProgress(date);

    if (hruMode) {
        const int first = domain.firstRow;
        const int last = domain.lastRow;
        const long cells = static_cast<long>(last - first + 1) * domain.ncols;
        // Rows are independent: only members are written, and only master cells, which this loop
        // skips, are read.
        for_each_row(first, last, cells, [&](long r) {
            CopyHydrologicResponseUnits(r);
        });
    }
    if (!hruMode && slideMethod) RedistributeSnow();

    // Row order on one thread: the same sums for any thread count.
    const double nodata = domain.nodata;
    const bool withTracers = tracerStates && tracerCount > 0;
    // Glacier zone records start each step at zero.
    if (glacierFraction)
        for (std::vector<ZoneRecord>* sums : {&iceSums, &firnSums, &snowOnIceSums})
            for (ZoneRecord& z : *sums) z.weightSum = z.valueSum = z.areaSum = 0.0;
    for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
        for (long cl = validColumns[r].first; cl <= validColumns[r].last; ++cl) {
            const int c = static_cast<int>(cl);
            // These are RunStep's skips without the HRU test, so the HRU members filled above
            // enter the statistics.
            if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
            // zoneIndex maps the zone code to the statistic's zone slot.
            const int zone = zoneIndex[static_cast<int>(zoneGrid[r][c])];
            const double stored = solidStorage[r][c] + liquidStorage[r][c];
            storageStat->AddValue(r, c, zone, stored, 1.0);
            meltStat->AddValue(r, c, zone, snowOutflow[r][c], 1.0);
            meltOnlyStat->AddValue(r, c, zone, meltOutflow[r][c], 1.0);
            daysStat->AddValue(r, c, zone, snowDays[r][c], 1.0);
            ageStat->AddValue(r, c, zone, snowAge[r][c], 1.0);
            snowStat->AddValue(r, c, zone, snowFraction[r][c], 1.0);
            rainStat->AddValue(r, c, zone, rainFraction[r][c], 1.0);
            albedoStat->AddValue(r, c, zone, albedoGrid[r][c], 1.0);
            AddRedistributionValues(r, c, zone);
            if (energyBalanceMethod) {
                // Temperatures marked nodata are left out of the temperature means.
                if (snowTemp[r][c] > nodata + 1.0) snowTempStat->AddValue(r, c, zone, snowTemp[r][c], 1.0);
                if (surfTemp[r][c] > nodata + 1.0) surfTempStat->AddValue(r, c, zone, surfTemp[r][c], 1.0);
            }
            double g = 0.0;
            if (glacierFraction) {
                // The glacier fraction is clamped to 0..1, and a NaN fraction counts as 0.
                g = std::clamp(glacierFraction[r][c], 0.0, 1.0);
                if (std::isnan(g)) g = 0.0;
                GlacierStatistics(r, c, zone, g, deposition != nullptr);
            }
            // Tracer sums skip glacier cells, matching StepCell, which runs no tracer code for
            // them.
            if (!withTracers || g > 0.0) continue;
            const double a = relCellArea ? relCellArea[r][c] : 1.0;
            for (int i = 1; i <= tracerCount; ++i) {
                TracerState& t = tracerStates[i];
                ZoneRecord& z = t.zones[static_cast<size_t>(zone)];
                const double concentration = t.storage[r][c];
                // An evaporating tracer is a concentration, so its zone value is weighted by
                // stored water and area; the other tracers are weighted by area only. Example:
                // concentration 2, stored 50 and area 1 add 100 to valueSum and 50 to weightSum.
                if (tracerDefinitions[i].evaporating) {
                    z.valueSum += concentration * stored * a;
                    z.weightSum += stored;
                    z.areaSum += stored * a;
                } else {
                    z.valueSum += concentration * a;
                    z.weightSum += 1.0;
                    z.areaSum += a;
                }
            }
        }
    }
    for (zonalstatistic* s : ExistingStatistics()) s->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
    if (glacierFraction) {
        for (zonalstatistic* s : GlacierStatisticsList())
            s->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
        // Glacier runoff is computed after the glacier statistics are stored and before the
        // glacier total is stored. The yearly glacier work runs only on evaluation steps with
        // dynamic glaciers.
        GlacierRunoff();
        glacierTotalStat->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
        if (DynamicGlaciers() && IsGlacierEvaluationStep(date)) YearlyGlacierWork();
    }

    std::vector<double**> output = {totalStorage,  solidStorage, liquidStorage, snowDays,   snowAge,
                                    snowFraction,  rainFraction, snowOutflow,   meltOutflow};
    if (slideMethod) output.insert(output.end(), {inputMass, mobileMass, deposition});
    if (energyBalanceMethod) {
        output.push_back(snowTemp);
        output.push_back(surfTemp);
    }
    if (glacierFraction)
        for (double** grid : GlacierOutputGrids()) output.push_back(grid);
    // Only grids registered in own are written, since IndexOf returns 0 for any other grid.
    for (double** grid : output)
        if (const int index = own.IndexOf(grid)) WriteGridOutput(index, 1, 0);
    // Every owned layer stack is written in full.
    for (const OwnedGrids::Entry& e : own.entries())
        if (e.stack) WriteStackOutput(e.index);

    for (int i = 1; withTracers && i <= tracerCount; ++i) {
        TracerState& t = tracerStates[i];
        if (t.statistic) t.statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
        // A tracer's storage grid is written only when it has an output index above 0.
        if (t.storageIndex > 0) WriteGridOutput(t.storageIndex, 1, 0);
    }
}

// Copies the master cell's values into each HRU member of row r. The list of grids follows the
// options, so it covers what masters computed in this run.
void schneemodellklasse::CopyHydrologicResponseUnits(int r) {
    const double nodata = domain.nodata;
    std::vector<double**> grids = {totalStorage, solidStorage, liquidStorage, snowDays,    snowAge,
                                   snowFraction, rainFraction, albedoGrid,    snowOutflow, meltOutflow};
    if (slideMethod) grids.insert(grids.end(), {inputMass, mobileMass, deposition});
    if (energyBalanceMethod) {
        grids.push_back(snowTemp);
        grids.push_back(surfTemp);
    }
    if (glacierFraction) {
        grids.push_back(meltFromFirn);
        grids.push_back(meltFromIce);
    }
    if (DynamicGlaciers())
        for (double** g : {massBalance, oldMassBalance, solidOnGlacier, liquidOnGlacier, totalOnGlacier,
                           snowMeltOnGlacier, surfTempOnGlacier, snowTempOnGlacier, evaporationOnGlacier})
            if (g) grids.push_back(g);
    for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
        if (zoneGrid[r][c] == nodata || (mpiRegions && mpiRegions[r][c] != processNumber)) continue;
        // Master cells carry a value in hruMasterGrid and are skipped as the source; members hold
        // nodata there.
        if (hruMasterGrid[r][c] != nodata) continue;
        // The unit numbers were checked at set-up.
        const HydrologicResponseUnit& unit = *(*hydrologicResponseUnits)[static_cast<size_t>(hruGrid[r][c])];
        for (double** g : grids) g[r][c] = g[unit.masterRow][unit.masterColumn];
        // Firn stacks are copied level by level for levels 0..firn_levels, together with the firn
        // grid.
        if (firnStack) {
            for (int l = 0; l <= firn_levels; ++l)
                firnStack[r][c][l] = firnStack[unit.masterRow][unit.masterColumn][l];
            firnGrid[r][c] = firnGrid[unit.masterRow][unit.masterColumn];
        }
    }
}

void schneemodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    // Writes the buffered rows of each existing statistic; the null checks cover statistics not
    // created in this run.
    for (zonalstatistic* s : {meltStat, meltOnlyStat, storageStat, daysStat, ageStat, snowStat, rainStat, albedoStat})
        if (s) s->WriteBuffer();
    for (zonalstatistic* s : RedistributionStatistics()) s->WriteBuffer();
    if (energyBalanceMethod)
        for (zonalstatistic* s : {snowTempStat, surfTempStat})
            if (s) s->WriteBuffer();
    if (glacierFraction) {
        for (zonalstatistic* s : GlacierStatisticsList())
            if (s) s->WriteBuffer();
        if (glacierTotalStat) glacierTotalStat->WriteBuffer();
    }
    for (int i = 1; tracerStates && i <= tracerCount; ++i)
        if (tracerStates[i].statistic) tracerStates[i].statistic->WriteBuffer();
}

// ------------------------------------------------------------------ tracers

void schneemodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                     StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    if (flowControl == 0) return;
    // error is set to 0 first. An error from the base initialisation is thrown as an ErrorCode.
    teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
    if (error != 0) throw ErrorCode{static_cast<int>(error)};
    // Slot 0 stays unused so that tracers index 1..count; a negative count leaves only that slot.
    tracerInputs.assign(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
    for (int i = 1; i <= count; ++i) {
        const std::string number = std::to_string(i);
        // Each tracer's input grid is whichever of the given names RequireOneOfThreeGrids selects.
        tracerInputs[static_cast<size_t>(i)] =
            (*gridTable)[RequireOneOfThreeGrids("concflux_tracer_" + number + "_irrigation",
                                                "concflux_tracer_" + number + "_input", "!!_no_entry_!!")]
                .grid;
    }
}

void schneemodellklasse::FreeTracers() {
    if (flowControl == 0) return;
    teilmodellklasse::FreeTracers();
    tracerInputs.clear();
}

// ------------------------------------------------------------------ clean-up

void schneemodellklasse::Cleanup() {
    if (flowControl > 0) {
        // The storage file is written before anything is released, and only if the module was
        // initialised.
        if (initialised) WriteStorageFile(true);
        for (auto& s : statistics)
            if (s->statistic) s->statistic->Release();
        statistics.clear();
        meltStat = meltOnlyStat = storageStat = daysStat = ageStat = snowStat = rainStat = albedoStat = nullptr;
        snowTempStat = surfTempStat = nullptr;
        inputMassStat = mobileMassStat = depositionStat = thawDepthStat = nullptr;
        inputMass = mobileMass = deposition = maxDeposition = elevOrderRow = elevOrderCol = nullptr;
        ownMaxDeposition = slideTerrainRenewed = false;
        snowFreeDays = snowCoverDays = nullptr;
        // The owned grids are released first, and every member pointer is then set to null so none
        // still refers to a released grid.
        own.ReleaseAll(true);
        solidStorage = liquidStorage = totalStorage = snowDays = snowAge = snowTemp = surfTemp = energyBalance = nullptr;
        snowFraction = rainFraction = snowOutflow = meltOutflow = nullptr;
        firnMeltStat = iceMeltStat = snowOnIceStat = glacierTotalStat = storageWithoutGlacierStat = nullptr;
        firnStat = massBalanceStat = massBalanceGlacierStat = nullptr;
        glacierTotalZones = nullptr;
        meltFromFirn = meltFromIce = firnGrid = massBalance = oldMassBalance = nullptr;
        solidOnGlacier = liquidOnGlacier = totalOnGlacier = snowMeltOnGlacier = nullptr;
        surfTempOnGlacier = snowTempOnGlacier = evaporationOnGlacier = energyBalanceOnGlacier = nullptr;
        fractionOld = codesOld = nullptr;
        firnStack = nullptr;
        glacierFraction = glacierCodes = nullptr;
        // Glacier bands are freed before the list is cleared.
        for (auto& g : glaciers) g->FreeBands();
        glaciers.clear();
        glacierIndexByCode.clear();
        SubbasinGlacierShare.clear();
        landuseGrids.clear();
        soilZoneTable.clear();
        soilZoneIndex.clear();
    }
    // The base clean-up runs whatever flowControl is.
    modelobject::Cleanup();
}
