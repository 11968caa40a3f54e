/*
 * Checks a state grid or stack read back from a file: every value in a non-null row must be nodata
 * or lie within the quantity's low to high range. The first value that fails stops the run with
 * 22, naming its row, column and, for a stack, its level.
 */
#include "gridio/state_values.h"

#include <cmath>

#include "core/error.h"

namespace {

// Nodata passes by exact equality; NaN fails both range comparisons and is refused.
bool allowed(double value, double nodata, const StateQuantity& q) {
    return value == nodata || (value >= q.low && value <= q.high);
}

[[noreturn]] void refuse(DiagnosticsLog& log, const std::string& path, const char* level, long row, long column,
                         double value, const StateQuantity& q) {
    // A non-finite value is reported as no number; 5 against the range 0 to 1 is reported as no
    // value of the quantity's name.
    fail(log, 22, "error reading the state grid ", path, ": ", level, "the cell at row ", row, ", column ", column,
         " holds ", value, std::isfinite(value) ? std::string(", which is no ") + q.name : std::string(", no number"),
         " (", q.low, " to ", q.high, ", or the nodata value); a damaged state is no state to go on from");
}

}  // namespace

void check_state_grid(DiagnosticsLog& log, const std::string& path, double** grid, const ModelDomain& domain,
                      const StateQuantity& quantity) {
    // A null grid passes unchecked, as does each null row below.
    if (!grid) return;
    for (long i = 1; i <= domain.nrows; ++i) {
        const double* row = grid[i];
        if (!row) continue;
        for (long j = 1; j <= domain.ncols; ++j)
            if (!allowed(row[j], domain.nodata, quantity)) refuse(log, path, "", i, j, row[j], quantity);
    }
}

void check_state_stack(DiagnosticsLog& log, const std::string& path, double*** stack, int levels,
                       const ModelDomain& domain, const StateQuantity& quantity) {
    if (!stack) return;
    for (long i = 1; i <= domain.nrows; ++i) {
        double** row = stack[i];
        if (!row) continue;
        for (long j = 1; j <= domain.ncols; ++j) {
            const double* cell = row[j];
            for (int k = 0; k <= levels; ++k) {
                if (allowed(cell[k], domain.nodata, quantity)) continue;
                // The level prefix is built only once a value is refused.
                const std::string level = "level " + std::to_string(k) + " of ";
                refuse(log, path, level.c_str(), i, j, cell[k], quantity);
            }
        }
    }
}
