// The blocks of a state file that carry the statistics' open rows and the
// grid outputs' periods, read into a grid table of one grid ("g", 3 x 4
// cells) with a period sum, its steps with a value and the run's minimum and
// maximum, for a run that starts 2000-01-02 0:00 with hourly steps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/model_types.h"
#include "framework/chain_windows.h"
#include "framework/grid_table.h"
#include "fuzz/fuzz_support.h"

namespace {

// Rows 1..3 of columns 1..4, as the model's matrices are indexed.
struct Cells {
    std::vector<double> values = std::vector<double>(4 * 5, 0.0);
    std::vector<double*> rows = std::vector<double*>(4, nullptr);
    Cells() {
        for (size_t r = 1; r < rows.size(); ++r) rows[r] = values.data() + 5 * r;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::write_input("state.txt", data, size);
    Cells grid, sum, held, minimum, maximum;
    GridTable table;
    GridEntry& e = table[1];
    e.gridName = "g";
    e.grid = grid.rows.data();
    e.accumulator = sum.rows.data();
    e.validSteps = held.rows.data();
    e.minimum = minimum.rows.data();
    e.maximum = maximum.rows.data();
    e.tens = 3;
    e.firstRow = 1;
    e.lastRow = 3;
    e.columns = 4;
    StepDate start, end;
    start.year = end.year = 2000;
    start.month = end.month = 1;
    start.day = 2;
    end.day = 3;
    try {
        ChainWindows windows(fuzzing::quiet_log(), start, end, 60);
        windows.Read("", path, 1, &table);
    } catch (int) {
    }
    // The cells are this harness's, not the table's to free.
    e.grid = e.accumulator = e.validSteps = e.minimum = e.maximum = nullptr;
    return 0;
}
