// Zone statistics of the standard grids that name a statfile.
#include "gridio/zonalstatistic.h"
#include "setup/defaultini.h"

// For every entry from 2 to standardGridCount+2 inclusive that names a statfile, builds a
// zonalstatistic over its own zone records and writes that statistic's header; entries without a
// statfile keep no statistic, so every later loop here skips them.
void defaultini::CreateGridStatistics() {
    GridTable& table = *gridTable;
    const int n = zoneCount;
    // The statistics keep the codes; our copy outlives the hand-out.
    statisticOutputList = output.outputList;
    // An empty output list becomes the single code 0, so data() points at an element.
    if (statisticOutputList.empty()) statisticOutputList.assign(1, 0);
    // The flag is on only for a time step from 1 to 59; 60 or more turns it off.
    const bool withMinutes = modelTimeStep >= 1 && modelTimeStep <= 59;
    for (int e = 2; e <= standardGridCount + 2; ++e) {
        GridEntry& entry = table[e];
        if (!entry.statfile) continue;
        entry.statisticZoneGrid = zoneGrid;
        entry.statisticZoneIndex = zoneIndex;
        // Records 0 to n (n+1 of them) are copied from the shared zones, with zeroed sums, so each
        // statistic accumulates on its own.
        entry.statisticZones = new ZoneRecord[static_cast<size_t>(n) + 1];
        for (int k = 0; k <= n; ++k) {
            ZoneRecord& copy = entry.statisticZones[k];
            copy.weightSum = 0.0;
            copy.valueSum = 0.0;
            copy.code = zones[k].code;
            copy.relativeArea = zones[k].relativeArea;
            copy.areaSum = zones[k].areaSum;
        }
        int error = 0;
        entry.statistic = new zonalstatistic(error, *log, statisticTable, statisticTableSize, relCellArea,
                                             domain.nrows, domain.ncols, entry.statisticZones, n, entry.statcode, 5,
                                             *entry.statfile, outputDirectory, output.outputListCount,
                                             statisticOutputList.data(), withMinutes);
        // Any nonzero error aborts with ErrorCode 1; statistics of earlier entries stay allocated.
        if (error != 0) throw ErrorCode{1};
        // A grid without a name gets an empty name in the header.
        entry.statistic->WriteHeader(entry.gridName.value_or(""), "(default)", statisticTable, statisticTableSize);
    }
}

void defaultini::StartGridStatistics() {
    for (int e = 2; e <= standardGridCount + 2; ++e)
        if ((*gridTable)[e].statistic) (*gridTable)[e].statistic->ResetSums();
}

// Adds each non-hole cell of each switched-on statistic's grid once, with weight 1.0, to the zone
// its zone grid gives; a statistic that is off gets nothing for this step.
void defaultini::AddGridStatistics() {
    const double nodata = domain.nodata;
    for (int e = 2; e <= standardGridCount + 2; ++e) {
        GridEntry& entry = (*gridTable)[e];
        zonalstatistic* statistic = entry.statistic;
        if (!statistic || !statistic->isOn()) continue;
        double** grid = entry.grid;
        double** zone = entry.statisticZoneGrid;
        const int* index = entry.statisticZoneIndex;
        // Sums per zone: rows one after the other, the statistic is not shared.
        for (int r = domain.firstRow; r <= domain.lastRow; ++r) {
            const double* zoneRow = zone[r];
            const double* row = grid[r];
            // Only the row's valid column span is walked, both ends included.
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                // A hole of the grid itself is no value of its zone.
                if (zoneRow[c] == nodata || row[c] == nodata) continue;
                // The zone grid value is truncated to int and mapped through the index table to
                // the zone position; for example, zone value 7.0 uses index[7].
                statistic->AddValue(r, static_cast<int>(c), index[static_cast<int>(zoneRow[c])], row[c], 1.0);
            }
        }
    }
}

// Stores the sums under the step's date and time.
void defaultini::WriteGridStatistics(StepDate date) {
    for (int e = 2; e <= standardGridCount + 2; ++e)
        if ((*gridTable)[e].statistic)
            (*gridTable)[e].statistic->StoreStep(date.year, date.month, date.day, date.hour, date.minute);
}

void defaultini::FlushBuffers() {
    for (int e = 2; e <= standardGridCount + 2; ++e)
        if ((*gridTable)[e].statistic) (*gridTable)[e].statistic->WriteBuffer();
}

void defaultini::DeleteGridStatistics() {
    for (int e = 2; e <= standardGridCount + 2; ++e)
        if ((*gridTable)[e].statistic) (*gridTable)[e].statistic->Release();
}
