#pragma once
// The registry of every statistic of a run. A statistic enters a copy of its
// published block when it writes its file header; the arrays stay the
// statistic's own and the entry only points into them, so readers (the
// external coupling, channel routing) always see the latest stored row.
#include <cstdint>
#include <vector>

struct StatisticTableEntry {
    long year = 0;  // date of the latest stored row when the entry was filled
    long month = 0;
    long day = 0;
    long hour = 0;
    long minute = 0;
    long columnEnd = 0;               // one past the last column a reader takes
    double* values = nullptr;         // latest row, 1-based: columns, then the total
    double* accumulated = nullptr;    // per column; only the external coupling adds to it
    double* areaFractions = nullptr;  // per column the zone's share of the catchment
    const char* name = nullptr;       // "<quantity>_submodel:<sub-model>"
    std::uint64_t* codes = nullptr;   // per column the zone code, 0 at the total
};

// An entry is free while it has no values.
inline bool is_free(const StatisticTableEntry& entry) { return entry.values == nullptr; }

constexpr int kStatisticTableEntries = 201;
// Handed to every object with the table; the last entry always stays free.
constexpr int kStatisticTableUsable = 200;

// The application's table: every entry zero, hence free.
inline std::vector<StatisticTableEntry> make_statistic_table() {
    return std::vector<StatisticTableEntry>(kStatisticTableEntries);
}
