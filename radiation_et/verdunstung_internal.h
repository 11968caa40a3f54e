#pragma once
// Pieces of the evapotranspiration module shared by its source files only.
#include <memory>
#include <string>
#include <vector>

#include "gridio/zonalstatistic.h"
#include "radiation_et/verdunstungsmodellklasse.h"

// A zone statistic with its own copy of the zone table, which it sums into.
struct verdunstungsmodellklasse::Statistic {
    std::vector<ZoneRecord> zones;
    std::string fileName;
    std::unique_ptr<zonalstatistic> statistic;

    void Reset() { statistic->ResetSums(); }
    void Add(int row, long col, int zone, double value, double weight) {
        statistic->AddValue(row, static_cast<int>(col), zone, value, weight);
    }
};

// An index outside the table it points into (a land-use entry, an HRU number).
constexpr ErrorCode kIndexOutsideTable = 1401;
