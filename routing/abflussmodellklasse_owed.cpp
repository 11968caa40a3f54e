// Irrigation a river could not pay in a sub-step is charged in the next one.
// The cells already received it, so what is still owed at the end of a run
// goes into the state file for the next run and into the log.
#include <cmath>
#include <string>

#include "core/error.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "routing/abflussmodellklasse.h"

namespace {

const char* const kOwedLabel = "(irrigation owed by the rivers: subbasins, then mm over each subbasin)\n";

}  // namespace

// Written with irrigation on, or while something is owed: runs without
// irrigation keep the block they always had.
void abflussmodellklasse::AppendOwedIrrigation(std::string& block) const {
    bool owing = false;
    for (double v : unpaidIrrigation) owing = owing || v != 0.0;
    if (!irrigationDemand && !owing) return;
    append_format(block, "%d", zoneCount);
    for (int s = 1; s <= zoneCount; ++s) {
        block += ' ';
        append_state_number(block, unpaidIrrigation[static_cast<size_t>(s)]);
    }
    block += ' ';
    block += kOwedLabel;
}

void abflussmodellklasse::ReadOwedIrrigation(StateBlockReader& in, const std::string& path) {
    long count = 0;
    if (!in.TryLong(count)) {
        if (irrigationDemand)
            log_entry(*log, "INFO: the routing block of ", path,
                      " holds no irrigation owed by the rivers; the run starts owing none");
        return;
    }
    if (count != zoneCount)
        fail(*log, 71, "error reading the irrigation owed in block [routing_model_v4] of ", path, " (line ",
             in.line(), "): ", count, " subbasins, the run has ", zoneCount);
    for (int s = 1; s <= zoneCount; ++s) {
        const double v = in.Double("irrigation owed by the rivers ([routing_model_v4])");
        if (!(v >= 0.0))
            fail(*log, 71, "irrigation owed by the river of subbasin ", static_cast<long>(zones[s].code),
                 " in block [routing_model_v4] of ", path, " (line ", in.line(), ") is ", v,
                 ": it must be 0 or more");
        unpaidIrrigation[static_cast<size_t>(s)] = v;
    }
    in.SkipLine();
}

void abflussmodellklasse::ReportOwedIrrigation() {
    std::string owed;
    for (int s = 1; s <= zoneCount; ++s) {
        const double v = unpaidIrrigation[static_cast<size_t>(s)];
        if (v == 0.0) continue;
        append_format(owed, " subbasin %ld: %.6g mm;", static_cast<long>(zones[s].code), v);
    }
    if (owed.empty()) return;
    owed.pop_back();
    log_entry(*log, "INFO: irrigation still owed by the rivers at the end of the run (the cells received it; the ",
              "state file carries it into the next run):", owed);
}
