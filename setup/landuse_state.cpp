// The land-use parameters in use, the vegetation period and the running sums
// of the dynamic phenology, carried from one run of a chain into the next: a
// running model keeps the day before's parameters until the day ends, where a
// new run would start with its first day's.
#include <limits>

#include "setup/defaultini.h"

namespace {

constexpr const char* kLanduseBlock = "[landuse_of_the_day]";

}  // namespace

std::vector<RunningGrid> defaultini::RunningLanduseGrids() const {
    std::vector<RunningGrid> grids;
    const auto add = [&](double** grid) {
        if (grid) grids.push_back({grid, 1, domain.nrows, domain.ncols});
    };
    add(albedoGrid);
    add(evaporationResistance);
    for (const auto& kind : landuseGrids)
        for (double** grid : kind) add(grid);
    add(temperatureAvg);
    add(leafFallStart);
    add(temperatureMovingMean);
    for (const auto* list : {&forcingSums, &phenoStarts, &chillingSums, &forcingThresholds})
        for (double** grid : *list) add(grid);
    if (temperatureHistory)
        for (int level = 0; level <= 7; ++level)
            grids.push_back({nullptr, 1, domain.nrows, domain.ncols, temperatureHistory, level});
    return grids;
}

void defaultini::SetStateFile(const char* name, int readFlag) {
    if (!name || !landuseParameterGridsMade) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kLanduseBlock, moduleName);
    if (!in.Found()) return;
    const std::vector<RunningGrid> grids = RunningLanduseGrids();
    in.Whole("number of grids", static_cast<long>(grids.size()), static_cast<long>(grids.size()));
    const long count = in.Whole("daily means in the history", 0, 7);
    in.EndLine();
    for (const RunningGrid& grid : grids) in.Grid(grid, "land-use grid", -kAnyFinite, kAnyFinite);
    historyCount = static_cast<int>(count);
}

ErrorCode defaultini::WriteRunningState() {
    if (stateFileName.empty()) return 0;
    const std::vector<RunningGrid> grids = RunningLanduseGrids();
    RunningStateWriter out(kLanduseBlock);
    out.Numbers({static_cast<double>(grids.size()), static_cast<double>(historyCount)},
                "grids, daily means in the history");
    for (const RunningGrid& grid : grids) out.Grid(grid, "land-use grid");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
