#pragma once
// Running values a module keeps from step to step that neither its state
// grids nor its own block hold (a running mean, the values of the last
// hours, a counter): a block of their own in the state file, so that a run
// split anywhere ends where the whole run ends. A state file of an older
// run lacks the block; the run then starts as a fresh one (an INFO entry).
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/model_types.h"

class DiagnosticsLog;
class StateBlockReader;

// The bound of a value that only has to be finite.
inline constexpr double kAnyFinite = std::numeric_limits<double>::max();

// The rows first..last, columns 1..columns of a grid (or of one level of a
// stack), one line a row.
struct RunningGrid {
    double** grid = nullptr;
    long firstRow = 1, lastRow = 0, columns = 0;
    double*** stack = nullptr;
    int level = 0;
    double& at(long r, long c) const { return stack ? stack[r][c][level] : grid[r][c]; }
};

// A grid of the rows and columns of `like`, of its own: where a block's
// values are checked but not taken.
class ScratchGrid {
public:
    explicit ScratchGrid(const RunningGrid& like);
    const RunningGrid& grid() const { return grid_; }

private:
    std::vector<double> values_;
    std::vector<double*> rows_;
    RunningGrid grid_;
};

// Builds a block: its header line, then numbers and grids, each ending its line with a label.
class RunningStateWriter {
public:
    explicit RunningStateWriter(const std::string& header);
    // Appends the block to the state file `name` in `directory` (see write_state_block).
    ErrorCode Write(DiagnosticsLog& log, const char* directory, const std::string& name, const std::string& module,
                    const StepDate& date);
    void Numbers(const std::vector<double>& values, const char* label);
    void Grid(const RunningGrid& grid, const char* label);
    const std::string& Block();

private:
    std::string header_;
    std::string block_;
};

// Whether a module's read flag takes states from the state file (not 0, 2 or 4).
inline bool reads_state_file(int readFlag) { return readFlag != 0 && readFlag != 2 && readFlag != 4; }

// Reads a block back. Open returns false (and logs the INFO entry) when the
// file lacks the block; every number read after that is finite and within
// its bounds, else the run stops with 71 naming file, block, line and value.
class RunningStateReader {
public:
    // The state file `name` in `directory`; `announce`: a file without the
    // block logs that `module` starts afresh.
    RunningStateReader(DiagnosticsLog& log, const char* directory, const std::string& name, const std::string& header,
                       const std::string& module, bool announce = true);
    ~RunningStateReader();
    bool Found() const { return found_; }
    double Number(const char* what, double low, double high);
    long Whole(const char* what, long low, long high);
    // As Number, where `mark` (a grid's nodata value) is taken besides the range.
    double NumberOrMark(const char* what, double low, double high, double mark);
    // A grid of the same rows and columns as the one written; values within low..high.
    void Grid(const RunningGrid& grid, const char* what, double low, double high);
    // The same where `used` holds; the cells the run leaves alone (outside
    // the catchment, a layer without land use) keep any finite value.
    // `mark` (a nodata value) is taken in a used cell besides the range.
    using CellTest = std::function<bool(long row, long column)>;
    void Grid(const RunningGrid& grid, const char* what, double low, double high, const CellTest& used,
              double mark = std::numeric_limits<double>::quiet_NaN());
    // The rest of a line, its label: nothing else may follow the numbers
    // read (a number more is refused with 71, not passed over).
    void EndLine();
    // A line passed over whatever it holds (an entry this run does not take).
    void PassLine();
    // After the last entry of a count: the next block's header or the end of
    // the file must follow, else 71 naming the line that does (`what`: the count).
    void EndBlock(const char* what);
    // The line last read from, and the file's path.
    long Line() const;
    const std::string& Path() const;
    // Stops the run with 71: `what` read at `line` is `value`, which `reason`.
    [[noreturn]] void Refuse(const char* what, const std::string& value, long line, const std::string& reason) const;
    // The rest of a line, returning the label's text (between its
    // parentheses) whatever comes before it: for lines passed over.
    std::string Label();
    // The same as EndLine, returning the label's text.
    std::string EndLabel();

private:
    [[noreturn]] void OutOfRange(const char* what, double value, long line) const;

    std::unique_ptr<StateBlockReader> in_;
    std::string header_;
    bool found_ = false;
};
