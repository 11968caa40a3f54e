// The hourly air temperatures of the last day that canopy snow averages, and
// the hour of the latest one, carried from one run of a chain into the next.
#include <limits>
#include <string>

#include "core/calendar.h"
#include "core/diagnostics_log.h"
#include "framework/chain_windows.h"
#include "framework/running_state.h"
#include "radiation_et/canopy_snow.h"
#include "radiation_et/interzeptionsmodellklasse.h"

namespace {

constexpr const char* kTemperatureBlock = "[canopy_snow_temperatures]";

// Air temperatures the earth has seen, with room to spare, in degrees Celsius.
constexpr double kLowestAirTemperature = -90.0;
constexpr double kHighestAirTemperature = 60.0;

// Minutes from 1970 on; hour 24 is the next day's midnight.
long long minutes_of(const StepDate& d) {
    return days_from_civil(d.year, d.month, d.day) * 1440 + d.hour * 60 + d.minute;
}

std::string date_text(const StepDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
           std::to_string(d.hour) + ":" + (d.minute < 10 ? "0" : "") + std::to_string(d.minute);
}

}  // namespace

void interzeptionsmodellklasse::SetStateFile(const char* name, int readFlag, const RunClock& run) {
    if (!name || GetFlowControl() == 0 || !temperatureStack) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kTemperatureBlock, moduleName);
    if (!in.Found()) return;
    // A day of this run's steps, once taken; a block of another step length,
    // read through, may hold a day of steps as short as a minute.
    const long count = in.Whole("number of hourly temperatures", 0, 1440);
    const long countLine = in.Line();
    StepDate last;
    last.minute = in.Whole("minute of the latest", -1, 59);
    last.hour = in.Whole("hour of the latest", -1, 24);
    last.day = in.Whole("day of the latest", -1, 31);
    last.month = in.Whole("month of the latest", -1, 12);
    last.year = in.Whole("year of the latest", -1, 999999);
    in.EndLine();
    // A run that made no step has no latest hour and no temperatures.
    const bool none = last.minute == -1 && last.hour == -1 && last.day == -1 && last.month == -1 && last.year == -1;
    if (none && count == 0) return;
    // A block not taken is still read through: its values and lines are checked all the same.
    bool take = continues_writer(*log, initialStateDirectory, stateFileName, run, kTemperatureBlock,
                                 "the canopy's air of the last day starts afresh");
    if (take && count > temperatureStack->capacity)
        in.Refuse("number of hourly temperatures", std::to_string(count), countLine,
                  "lies outside its range (a day of this run's steps: " + std::to_string(temperatureStack->capacity) +
                      ")");
    // The run continued ended with the hour before this run's first step: air
    // of another hour is not the day before it.
    const bool dated =
        !none && last.minute >= 0 && last.hour >= 0 && last.day >= 1 && last.month >= 1 && last.year >= 0;
    if (take && (!dated || minutes_of(last) != minutes_of(run.start) - run.stepMinutes)) {
        log_entry(*log, "INFO: the state file ", in.Path(), " holds the hourly air temperatures up to ",
                  date_text(last), ", not up to the run's first step; ", moduleName,
                  " starts its running values afresh");
        take = false;
    }
    GridStack& stack = *temperatureStack;
    const auto used = [this](long r, long c) { return ValidCell(r, c); };
    const RunningGrid shape = {nullptr, stack.firstRow, stack.lastRow, stack.columnCount};
    for (long k = 0; k < count; ++k) {
        if (!take) {
            const ScratchGrid spare(shape);
            in.Grid(spare.grid(), "hourly air temperature", kLowestAirTemperature, kHighestAirTemperature, used);
            continue;
        }
        double** grid = stack.NewGrid();
        stack.Push(grid);
        in.Grid({grid, stack.firstRow, stack.lastRow, stack.columnCount}, "hourly air temperature",
                kLowestAirTemperature, kHighestAirTemperature, used);
    }
    if (take) lastStepDate = last;
}

ErrorCode interzeptionsmodellklasse::WriteRunningState() {
    if (stateFileName.empty() || !temperatureStack) return 0;
    const GridStack& stack = *temperatureStack;
    RunningStateWriter out(kTemperatureBlock);
    out.Numbers({static_cast<double>(stack.grids.size()), static_cast<double>(lastStepDate.minute),
                 static_cast<double>(lastStepDate.hour), static_cast<double>(lastStepDate.day),
                 static_cast<double>(lastStepDate.month), static_cast<double>(lastStepDate.year)},
                "hourly temperatures, date of the latest");
    for (double** grid : stack.grids)
        out.Grid({grid, stack.firstRow, stack.lastRow, stack.columnCount}, "hourly air temperature");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
