#pragma once
// One zone statistic of a module: the zonalstatistic that writes the file,
// with the copy of the zone table it sums into and the file name it keeps a
// pointer to. The statistic points into the record, so the record never
// moves: modules hold it by unique_ptr (teilmodellklasse::MakeZoneStatistic
// makes one) and keep it until their Cleanup.
//
//   std::unique_ptr<ZoneStatistic> melt = MakeZoneStatistic(item, 4, "snow_melt___", zones, zoneCount + 1,
//                                                           zoneCount, table, tableSize);
//   melt->Reset();  per cell: melt->Add(r, c, zoneIndex[code], value, weight);  then WriteZonalStatistic...
#include <memory>
#include <string>
#include <vector>

#include "core/model_types.h"
#include "gridio/zonalstatistic.h"

struct ZoneStatistic {
    ZoneStatistic() = default;
    ZoneStatistic(const ZoneStatistic&) = delete;
    ZoneStatistic& operator=(const ZoneStatistic&) = delete;

    std::vector<ZoneRecord> zones;  // codes and areas of the module's zones, sums zeroed
    std::string fileName;
    std::unique_ptr<zonalstatistic> statistic;

    void Reset() { statistic->ResetSums(); }
    void Add(long row, long col, int zone, double value, double weight) {
        statistic->AddValue(static_cast<int>(row), static_cast<int>(col), zone, value, weight);
    }
};
