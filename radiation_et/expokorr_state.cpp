// A correction recomputed every N-th step is held in between: the grids of
// its last recomputation and the steps since then carry over from one run of
// a chain into the next, so that the next run recomputes where the unbroken
// run does.
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/text_functions.h"
#include "framework/chain_windows.h"
#include "framework/running_state.h"
#include "radiation_et/expokorrklasse.h"

namespace {

constexpr const char* kHeldBlock = "[radiation_correction_held]";
// The largest ratio a recomputation gives (the beam on a slope capped at 5
// times the level ground's).
constexpr double kMostCorrection = 5.0;
// The air temperatures a state holds (as the canopy's hourly ones).
constexpr double kColdestHeldAir = -90.0;
constexpr double kWarmestHeldAir = 60.0;

}  // namespace

std::vector<RunningGrid> expokorrklasse::HeldGrids() const {
    std::vector<RunningGrid> grids = {{radiationCorrection, domain.firstRow, domain.lastRow, domain.ncols},
                                      {effectiveBeam, domain.firstRow, domain.lastRow, domain.ncols},
                                      {shadow, shadowFirstRow, shadowLastRow, domain.ncols}};
    if (correctedTemperature) grids.push_back({correctedTemperature, domain.firstRow, domain.lastRow, domain.ncols});
    return grids;
}

void expokorrklasse::SetStateFile(const char* name, int readFlag, const RunClock& run) {
    // Recomputed every step, nothing is held.
    if (!name || GetFlowControl() == 0 || !radiationCorrection || recomputeInterval <= 1) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kHeldBlock, moduleName);
    if (!in.Found()) return;
    // A block not taken is still read through: its values and lines are checked all the same.
    const bool take = continues_writer(*log, initialStateDirectory, stateFileName, run, kHeldBlock,
                                       "the radiation correction is recomputed on the first step");
    const long counter = in.Whole("steps since the last recomputation", 1, recomputeInterval);
    const long temperatureGrid = in.Whole("with corrected temperature", 0, 1);
    in.EndLine();
    std::string path = stateFileName;
    prepend_directory(initialStateDirectory, path);
    if ((temperatureGrid == 1) != (correctedTemperature != nullptr))
        fail(*log, 71, "error in storage file content reading ", kHeldBlock, " in ", path, ": ",
             temperatureGrid == 1 ? "a corrected temperature grid this run's method does not make"
                                  : "no corrected temperature grid, which this run's method makes");
    // The ranges a recomputation gives a cell it computes: a ratio of the
    // slope's beam to the level ground's, capped at 5; the beam of the step's
    // sub-intervals (one more than asked for at most), each at most the solar
    // constant over its width; shaded or not; the air temperature shifted by
    // at most the scale times log 5 (a corrected temperature of a cell
    // without one is nodata). Other cells hold 0 or nodata: only finite.
    static const char* const kWhat[4] = {"radiation correction", "effective beam", "shadow", "corrected temperature"};
    const double stepHours = timeStep / 60.0;
    const double widest = 1367.0 * stepHours * (subIntervalCount + 1.0) / subIntervalCount;
    const double shift = std::fabs(temperatureScale) * std::log(5.0);
    const double low[4] = {0.0, 0.0, 0.0, kColdestHeldAir - shift};
    const double high[4] = {kMostCorrection, widest, 1.0, kWarmestHeldAir + shift};
    const auto used = [this](long r, long c) { return computed(r, c); };
    const std::vector<RunningGrid> grids = HeldGrids();
    const double kNaN = std::numeric_limits<double>::quiet_NaN();
    const double nodataOrNone[4] = {kNaN, kNaN, kNaN, domain.nodata};
    for (std::size_t k = 0; k < grids.size(); ++k) {
        if (take) {
            in.Grid(grids[k], kWhat[k], low[k], high[k], used, nodataOrNone[k]);
        } else {
            const ScratchGrid spare(grids[k]);
            in.Grid(spare.grid(), kWhat[k], low[k], high[k], used, nodataOrNone[k]);
        }
    }
    if (take) recomputeCounter = static_cast<int>(counter);
}

ErrorCode expokorrklasse::WriteRunningState() {
    if (stateFileName.empty()) return 0;
    RunningStateWriter out(kHeldBlock);
    out.Numbers({static_cast<double>(recomputeCounter), correctedTemperature ? 1.0 : 0.0},
                "steps since the last recomputation, with corrected temperature");
    static const char* const kLabel[4] = {"radiation correction", "effective beam", "shadow", "corrected temperature"};
    const std::vector<RunningGrid> grids = HeldGrids();
    for (std::size_t k = 0; k < grids.size(); ++k) out.Grid(grids[k], kLabel[k]);
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
