// Running values carried from one run of a chain into the next: the mean
// sunshine of the latest daylight period, which stands in for the sunshine at
// night, and, where the snow evaporation of a step runs before the snow step,
// the snow model's sublimation of the step before, which it reports.
#include <cmath>
#include <limits>

#include "framework/chain_windows.h"
#include "framework/running_state.h"
#include "radiation_et/verdunstung_internal.h"

namespace {

constexpr const char* kSunshineBlock = "[evapotranspiration_sunshine]";
constexpr const char* kSublimationBlock = "[evapotranspiration_snow_sublimation]";

// Days on which the sun need not set, as long as half a year, lie beyond this latitude.
constexpr double kPolarDayLatitude = 60.0;
constexpr long kLongestPolarDay = 186;

}  // namespace

long verdunstungsmodellklasse::LongestDaylightPeriod() const {
    const long perDay = static_cast<long>(std::ceil(1440.0 / timeStep));
    return std::fabs(latitude) < kPolarDayLatitude ? perDay : perDay * kLongestPolarDay;
}

RunningGrid verdunstungsmodellklasse::SunshineGrid() const {
    return {meanSunshine, domain.firstRow, domain.lastRow, domain.ncols};
}

bool verdunstungsmodellklasse::CarriesSublimation() const {
    return sublimationBeforeSnow && solidSnow && snowEvaporation && snow_model_sublimates(snowMethod);
}

void verdunstungsmodellklasse::SetStateFile(const char* name, int readFlag, const RunClock& run) {
    if (!name || GetFlowControl() == 0) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    if (meanSunshine) ReadSunshine(run);
    if (CarriesSublimation()) ReadSublimation(run);
}

void verdunstungsmodellklasse::ReadSublimation(const RunClock& run) {
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kSublimationBlock, moduleName);
    if (!in.Found()) return;
    const bool take = continues_writer(*log, initialStateDirectory, stateFileName, run, kSublimationBlock,
                                       "the snow's sublimation of the step before starts at 0");
    const auto computed = [this](long r, long c) { return ComputedCell(r, c); };
    const RunningGrid grid = {snowEvaporation, domain.firstRow, domain.lastRow, domain.ncols};
    if (!take) {
        const ScratchGrid spare(grid);
        in.Grid(spare.grid(), "snow_evaporation", -kAnyFinite, kAnyFinite, computed);
        return;
    }
    in.Grid(grid, "snow_evaporation", -kAnyFinite, kAnyFinite, computed);
}

void verdunstungsmodellklasse::ReadSunshine(const RunClock& run) {
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kSunshineBlock, moduleName);
    if (!in.Found()) return;
    // A block not taken is still read through: its values and lines are checked all the same.
    const bool take = continues_writer(*log, initialStateDirectory, stateFileName, run, kSunshineBlock,
                                       "the sunshine of the daylight hours starts afresh");
    // Steps of a day and longer count no daylight period and leave the counter
    // alone: any count a run at a shorter step writes is taken.
    const bool periods = timeStep < 720.0;
    const long longest = periods ? LongestDaylightPeriod() : 1440 * kLongestPolarDay;
    const long counter = in.Whole("daylight steps", 0, longest);
    const long daylight = in.Whole("in daylight", 0, 1);
    in.EndLine();
    // A relative sunshine (0..1) each step: after a daylight period their mean,
    // within one their sum; steps of a day and longer sum them over the run.
    const double highest = !periods ? kAnyFinite : daylight == 1 ? static_cast<double>(counter) : 1.0;
    const auto computed = [this](long r, long c) { return ComputedCell(r, c); };
    if (!take) {
        const ScratchGrid spare(SunshineGrid());
        in.Grid(spare.grid(), "SSDTemp", 0.0, highest, computed);
        return;
    }
    in.Grid(SunshineGrid(), "SSDTemp", 0.0, highest, computed);
    sunshineCounter = static_cast<int>(counter);
    inDaylight = daylight == 1;
}

ErrorCode verdunstungsmodellklasse::WriteRunningState() {
    if (stateFileName.empty()) return 0;
    if (meanSunshine) {
        RunningStateWriter out(kSunshineBlock);
        out.Numbers({static_cast<double>(sunshineCounter), inDaylight ? 1.0 : 0.0}, "daylight steps, in daylight");
        out.Grid(SunshineGrid(), "SSDTemp");
        if (const ErrorCode e = out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate)) return e;
    }
    if (!CarriesSublimation()) return 0;
    RunningStateWriter out(kSublimationBlock);
    out.Grid({snowEvaporation, domain.firstRow, domain.lastRow, domain.ncols}, "snow_evaporation");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
