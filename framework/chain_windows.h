#pragma once
// The aggregates of a run that span steps and are still open at its end: the
// open row of every zone statistic (the steps it holds and their zone sums)
// and the current period of every grid output (its sum, the steps at which
// each cell held a value and the step count, the run's minimum and maximum).
// A run of a chain hands them on in two blocks of the state file, so that the
// next run closes its rows and periods where the unbroken run closes them:
//   [statistics_open_rows]   one entry per statistic of more than one step per row
//   [grid_output_periods]    one entry per grid with a period sum or mean or extremes
// Each block begins with the end of the run that wrote it and the model step.
// A run continues them only when it starts one step after that end; a run
// from the state of another period, or a statistic or grid whose code or
// zones changed, starts afresh (an INFO entry). A state file of an older run
// lacks the blocks: the same, as a run from no state; and so does a grid
// block of one without the steps with a value beside its period sums.
//
// That end decides for every running value of the state file tied to the
// clock or the calendar (continues_writer), the modules' blocks too.
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model_types.h"
#include "framework/running_state.h"

class DiagnosticsLog;
class GridTable;

// The run a state file is read for: the date of its first step and the model step in minutes.
struct RunClock {
    StepDate start;
    long stepMinutes = 0;
};

// The one rule for a running value tied to the clock or the calendar (the
// land use of the day, the sunshine of the daylight hours, the canopy's air
// of the last day, a held radiation correction, the statistics' open rows,
// the grids' periods): a run takes it only when it starts one model step
// after the run that wrote it ended, at the same step. Any other run (a state
// older or younger than the run, a gap) starts it afresh, with one INFO entry
// naming `block` and ending in `what` (what starts afresh); nothing is refused
// for its date. `seam` stands at the line that records that end (a value
// outside its range stops with 71); `ended`, where given, takes that end.
bool continues_writer(DiagnosticsLog& log, RunningStateReader& seam, const RunClock& run, const char* block,
                      const char* what, StepDate* ended = nullptr);
// The same for a block that records no end of its own: the end the block
// [statistics_open_rows] of the state file `name` in `directory` records. A
// state file without it (of an older run) is not continued.
bool continues_writer(DiagnosticsLog& log, const char* directory, const std::string& name, const RunClock& run,
                      const char* block, const char* what, StepDate* ended = nullptr);

// A module whose block counts in model steps (flow-time zones of so many
// steps, recession constants per step) takes no block written with steps of
// another length: where the state file `name` in `directory` records the
// model step of the run that wrote it (in [statistics_open_rows]) and that
// step is not `stepMinutes`, the run stops with 71 naming the file, both
// step lengths and `module`. A file that records no step (an older run's)
// is left to the module's own reading.
void refuse_state_of_another_step(DiagnosticsLog& log, const char* directory, const std::string& name,
                                  long stepMinutes, const std::string& module);

class ChainWindows {
public:
    // The run: the date of its first step, its end date, the model step in
    // minutes, and the hours from a step's date to its end (which decide
    // where the grids' days, months and years end).
    ChainWindows(DiagnosticsLog& log, const StepDate& start, const StepDate& end, long stepMinutes,
                 double minToIntEndHours = 0.0);

    // Once every statistic and grid output exists, before the first step:
    // the blocks of the state file `name` in `directory` when `readFlag`
    // takes states from it. A value outside its range, a line with more or
    // other than its numbers and label, or an entry beyond the block's count
    // stops with 71.
    void Read(const char* directory, const std::string& name, int readFlag, GridTable* table);
    // After the last step, before the modules' clean-ups release them.
    void Capture(GridTable* table);
    // Appends what Capture took to the state file; 0 or the code of write_state_block.
    ErrorCode Write(const char* directory, const std::string& name, const std::string& module, const StepDate& date);

private:
    DiagnosticsLog& log_;
    StepDate start_;
    StepDate end_;
    long step_;
    double shiftHours_;
    std::vector<RunningStateWriter> blocks_;  // what Capture took
};
