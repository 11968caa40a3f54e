// The hourly air temperatures of the last day that canopy snow averages, and
// the hour of the latest one, carried from one run of a chain into the next.
#include <limits>

#include "framework/running_state.h"
#include "radiation_et/canopy_snow.h"
#include "radiation_et/interzeptionsmodellklasse.h"

namespace {

constexpr const char* kTemperatureBlock = "[canopy_snow_temperatures]";

}  // namespace

void interzeptionsmodellklasse::SetStateFile(const char* name, int readFlag) {
    if (!name || GetFlowControl() == 0 || !temperatureStack) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kTemperatureBlock, moduleName);
    if (!in.Found()) return;
    const long count = in.Whole("number of hourly temperatures", 0, 1440);
    StepDate last;
    last.minute = in.Whole("minute of the latest", -1, 59);
    last.hour = in.Whole("hour of the latest", -1, 24);
    last.day = in.Whole("day of the latest", -1, 31);
    last.month = in.Whole("month of the latest", -1, 12);
    last.year = in.Whole("year of the latest", -1, 999999);
    in.EndLine();
    GridStack& stack = *temperatureStack;
    for (long k = 0; k < count; ++k) {
        double** grid = stack.NewGrid();
        stack.Push(grid);
        in.Grid({grid, stack.firstRow, stack.lastRow, stack.columnCount}, "hourly air temperature", -kAnyFinite, kAnyFinite);
    }
    lastStepDate = last;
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
