// What "irrigation_amounts" holds at the end of a run, carried into the next
// run of a chain: a cell irrigated by soil moisture or ETR/ETP goes on with
// the amount the step before left (the unsaturated zone puts the share the
// groundwater gave there), and a fresh run would start every cell anew.
#include <algorithm>

#include "framework/running_state.h"
#include "framework/state_block.h"
#include "processes/irrigationclass.h"

namespace {

constexpr const char* kAmountsBlock = "[irrigation_amounts]";

}  // namespace

void irrigationclass::SetStateFile(const char* name, int readFlag) {
    if (!name || Idle() || !irrigationAmountGrid) return;
    stateFileName = name;
    if (!reads_state_file(readFlag)) return;
    RunningStateReader in(*log, initialStateDirectory, stateFileName, kAmountsBlock, moduleName);
    if (!in.Found()) return;
    const char* rows = "rows and columns of irrigation amount";
    const long first = in.Whole(rows, domain.firstRow, domain.firstRow);
    const long last = in.Whole(rows, domain.lastRow, domain.lastRow);
    const long columns = in.Whole(rows, domain.ncols, domain.ncols);
    in.EndLine();
    // A cell of a subbasin holds water; one outside holds nodata (or 0 before it was ever irrigated).
    const double outside = std::min(domain.nodata, 0.0);
    for (long r = first; r <= last; ++r) {
        for (long c = 1; c <= columns; ++c) {
            const bool inside = c >= validColumns[r].first && c <= validColumns[r].last && zoneGrid[r][c] > domain.nodata;
            irrigationAmountGrid[r][c] = in.Number("irrigation amount", inside ? 0.0 : outside, kStateWaterLimit);
        }
        in.EndLine();
    }
}

ErrorCode irrigationclass::WriteRunningState() {
    if (stateFileName.empty() || Idle() || !irrigationAmountGrid) return 0;
    RunningStateWriter out(kAmountsBlock);
    out.Grid({irrigationAmountGrid, domain.firstRow, domain.lastRow, domain.ncols}, "irrigation amount");
    return out.Write(*log, outputDirectory, stateFileName, moduleName, currentDate);
}
