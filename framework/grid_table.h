#pragma once
// The table where modules meet: each entry points to a grid (or stack) that one
// module owns, under the name the others look it up by, with the file names and
// write-code digits its output needs. The table owns only the names and the
// accumulator grids the write code asks for; grids a module owns are kept by
// its OwnedGrids (framework/owned_grids.h). The application makes one per run
// and hands it to every object.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/model_types.h"

class zonalstatistic;

// Entries 1 to 999 can be registered; entry 1000 exists but is refused, entry 0 is unused.
constexpr int kGridTableEntries = 1001;
constexpr int kGridTableLimit = 1000;

struct GridEntry {
    double** grid = nullptr;         // borrowed from the producer
    double** accumulator = nullptr;  // owned: sum over the current period (tens digit)
    double** validSteps = nullptr;   // owned, beside the accumulator: the period's steps at which the cell held a value
    double** minimum = nullptr;      // owned: cell minimum over the run
    double** maximum = nullptr;      // owned: cell maximum over the run
    double*** stack = nullptr;       // borrowed
    int levelCount = 1;              // highest level index of the stack
    // A lookup scan ends at the first entry without a file name (FindGrid) or
    // without a grid name (the Require* scans), so "none" differs from "".
    std::optional<std::string> fileName;
    std::string accumulatorFileName;
    std::string minimumFileName;
    std::string maximumFileName;
    std::optional<std::string> gridName;
    std::string owner;               // the module that registered it, for messages
    int units = 0;                // WriteCode mod 10
    int tens = 0;                 // (WriteCode mod 100) div 10
    int minimumFlag = 0;          // hundreds digit 1 or 3
    int maximumFlag = 0;          // hundreds digit 2 or 3
    int extremesStarted = 0;
    int fillcode = 0;
    double stepCount = 1.0;
    bool runTotalWritten = false;  // the run's sum (tens 1, 5) was written; kept for a chain until a later step
    int thousands = 0;            // (WriteCode mod 10000) div 1000
    double** vegetationGrid = nullptr;  // owned
    double** vegetationHeld = nullptr;  // owned, beside it: the period's steps at which the cell held a value
    double** vegetationGaps = nullptr;  // owned: the period's steps at which it held nodata
    std::string vegetationFileName;
    int vegetationWrite = 0;
    int vegetationReset = 0;
    double** vegetationStart = nullptr;     // borrowed, looked up on first use
    double** vegetationStop = nullptr;
    double** vegetationDuration = nullptr;

    // Periodic re-reading of a standard grid (the set-up's business).
    int periodicity = -1;
    std::string periodicityUnit;
    int periodicityM = 0;
    std::string periodicityBuffer;
    bool persistent = true;
    int persistentDuration = 0;
    double defaultValue = 0.0;
    bool replaced = false;
    double** backup = nullptr;
    int intervalCounter = 0;
    int positionCounter = 0;
    int lastDateValue = 0;
    int persistenceCounter = 0;

    std::optional<std::string> outname;  // name of the plain grid output
    int statcode = 0;
    std::optional<std::string> statfile;
    zonalstatistic* statistic = nullptr;
    double** statisticZoneGrid = nullptr;
    int* statisticZoneIndex = nullptr;
    ZoneRecord* statisticZones = nullptr;
    int readcode = 1;
    int outnameOwned = 0;  // 1: RegisterGrid made outname and UnregisterGrid drops it
    long datedNameCounter = 0;
    long lastDatedWrite[5] = {0, 0, 0, 0, 0};  // year, month, day, hour, minute
    // MinuteIndex of the last step whose periods were brought up to date
    // (a write without suppressed periods); none yet: LONG_MIN.
    long lastCountedStep = std::numeric_limits<long>::min();
    const void* lastCountedWriter = nullptr;  // the object whose write brought them up to date
    long firstRow = 0;
    long lastRow = 0;
    long columns = 0;  // width the owned grids were allocated with

    // Used in entry 1 only: the standard grids "latitude" and "longitude".
    bool hasLatitudeGrid = false;
    bool hasLongitudeGrid = false;
    int latitudeGridIndex = 0;
    int longitudeGridIndex = 0;

    bool HasFileName() const { return fileName.has_value(); }
    bool HasGridName() const { return gridName.has_value(); }
    bool GridNameIs(const std::string& name) const { return gridName && *gridName == name; }
};

// Every entry starts with the initial values above (level count 1, step count
// 1.0, periodicity -1, persistent, readcode 1), everything else zero or null.
class GridTable {
public:
    GridTable() : entries_(kGridTableEntries) {}
    // Frees the owned grids of entries still registered: a run that stopped
    // early never unregistered them.
    ~GridTable();
    GridTable(const GridTable&) = delete;
    GridTable& operator=(const GridTable&) = delete;

    GridEntry& operator[](long index) { return entries_[static_cast<size_t>(index)]; }
    const GridEntry& operator[](long index) const { return entries_[static_cast<size_t>(index)]; }
    long size() const { return static_cast<long>(entries_.size()); }

    // The table hands out its slots: no module searches for a free entry.
    // An entry is free without a grid name (kNoGridName) or, for the tracer
    // grids, without a file name (kNoFileName).
    enum class Free { kNoGridName, kNoFileName };
    // First free entry from..999; 0 when there is none.
    int FreeEntry(int from = 1, Free rule = Free::kNoGridName) const;
    // First of `count` consecutive free entries within from..999; 0 when there is none.
    int FreeRun(int count, int from = 1) const;

private:
    std::vector<GridEntry> entries_;
};

// A table of its own, for a test or a tool.
inline std::unique_ptr<GridTable> make_grid_table() { return std::make_unique<GridTable>(); }

inline int GridTable::FreeEntry(int from, Free rule) const {
    for (int i = from < 1 ? 1 : from; i < kGridTableLimit; ++i) {
        const GridEntry& e = entries_[static_cast<size_t>(i)];
        if (rule == Free::kNoGridName ? !e.HasGridName() : !e.HasFileName()) return i;
    }
    return 0;
}

inline int GridTable::FreeRun(int count, int from) const {
    for (int i = from < 1 ? 1 : from; i + count - 1 < kGridTableLimit; ++i) {
        int k = 0;
        while (k < count && !entries_[static_cast<size_t>(i + k)].HasGridName()) ++k;
        if (k == count) return i;
    }
    return 0;
}
