// Irrigation a river could not pay in a sub-step is charged in the next one.
// The cells already received it, so what is still owed at the end of a run
// goes into the state file for the next run and into the log. What the
// rivers and reservoirs can give is found by the routing of one step and
// taken by irrigation in the next: it goes into the state file too.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_common.h"

namespace {

const char* const kOwedLabel = "(irrigation owed by the rivers: subbasins, then mm over each subbasin)\n";
const char* const kAvailableLabel =
    "(irrigation the rivers can give in the next step: subbasins, tracers, then per row 0..tracers the water (mm) "
    "or tracer value over each subbasin)\n";
const char* const kFromReservoirsLabel =
    "(irrigation the reservoirs can give in the next step: subbasins, then mm over each subbasin)\n";

// The cells received what is owed: irrigation water over a subbasin, which
// no run reaches beyond a column of 10 km.
constexpr double kMostOwed = kStateWaterLimit;
// A river gives at most what it carries; a tracer value of its water as it carries it.
constexpr StateRange kAvailableWater{0.0, routing_common::kRoutedWaterLimit};
constexpr StateRange kAvailableTracer{-routing_common::kRoutedWaterLimit, routing_common::kRoutedWaterLimit};

// Whether the next line that holds anything carries `label`; nothing is read.
// The lines after the descriptions came one by one, so each is known by its label.
bool next_line_holds(StateBlockReader& in, const char* label) {
    const std::size_t position = in.Position();
    const long line = in.line();
    std::string text;
    std::size_t before = 0;
    do {
        before = in.Position();
        text = in.RestOfLine();
    } while (text.find_first_not_of(" \t\r") == std::string::npos && in.Position() != before);
    in.Restore(position, line);
    return text.find(label) != std::string::npos;
}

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
    if (!next_line_holds(in, "(irrigation owed by the rivers")) {
        if (irrigationDemand)
            log_entry(*log, "INFO: the routing block of ", path,
                      " holds no irrigation owed by the rivers; the run starts owing none");
        ReadIrrigationAvailability(in, path);
        return;
    }
    const long count = in.Long("the subbasins of the irrigation owed by the rivers");
    if (count != zoneCount)
        fail(*log, 71, "error reading the irrigation owed in block [routing_model_v4] of ", path, " (line ",
             in.line(), "): ", count, " subbasins, the run has ", zoneCount);
    for (int s = 1; s <= zoneCount; ++s) {
        const double v = in.Double("irrigation owed by the rivers ([routing_model_v4])");
        if (!(v >= 0.0 && v <= kMostOwed))
            fail(*log, 71, "irrigation owed by the river of subbasin ", static_cast<long>(zones[s].code),
                 " in block [routing_model_v4] of ", path, " (line ", in.line(), ") is ", v,
                 ": it must lie between 0 and ", kMostOwed, " mm");
        unpaidIrrigation[static_cast<size_t>(s)] = v;
    }
    in.EndLine("the irrigation owed by the rivers");
    ReadIrrigationAvailability(in, path);
}

// A river that loses water to the ground gives irrigation nothing: its
// availability below 0 is written as 0, which irrigation takes alike.
void abflussmodellklasse::AppendIrrigationAvailability(std::string& block) {
    if (!irrigationDemand) return;
    double** available = maxirrig.get();
    append_format(block, "%d %d", zoneCount, tracerCount);
    for (int r = 0; r <= tracerCount; ++r)
        for (int s = 1; s <= zoneCount; ++s) {
            block += ' ';
            append_state_number(block, r == 0 ? std::max(0.0, available[0][s]) : available[r][s]);
        }
    block += ' ';
    block += kAvailableLabel;
    append_format(block, "%d", zoneCount);
    for (int s = 1; s <= zoneCount; ++s) {
        block += ' ';
        append_state_number(block, maxirrigFromReservoirs.get()[0][s]);
    }
    block += ' ';
    block += kFromReservoirsLabel;
}

void abflussmodellklasse::ReadIrrigationAvailability(StateBlockReader& in, const std::string& path) {
    if (!next_line_holds(in, "(irrigation the rivers can give")) {
        // Missing (an older file) only where the block ends: a line of
        // another kind is a damaged one, not left out.
        if (!in.AtBlockEnd()) {
            long line = 0;
            std::string text = in.NextLine(&line);
            if (text.size() > 80) text = text.substr(0, 80) + "...";
            fail(*log, 71, "error reading the irrigation the rivers can give in block [routing_model_v4] of ", path,
                 " (line ", line, "): \"", text, "\" is neither its line nor the end of the block");
        }
        if (irrigationDemand)
            log_entry(*log, "INFO: the routing block of ", path,
                      " holds no irrigation the rivers and reservoirs can give; the run's first step irrigates "
                      "from none");
        return;
    }
    const long count = in.Long("the subbasins of the irrigation the rivers can give");
    const long tracers = in.Long("the tracer count of the irrigation the rivers can give");
    if (count != zoneCount || tracers != tracerCount)
        fail(*log, 71, "error reading the irrigation the rivers can give in block [routing_model_v4] of ", path,
             " (line ", in.line(), "): ", count, " subbasins and ", tracers, " tracers, the run has ", zoneCount,
             " and ", tracerCount);
    // Read also without irrigation: the lines are the block's, and what follows must be found.
    double** available = maxirrig.get();
    for (int r = 0; r <= tracerCount; ++r)
        for (int s = 1; s <= zoneCount; ++s)
            available[r][s] = in.Ranged(r == 0 ? "irrigation a river can give" : "a tracer value of irrigation a river can give",
                                        r == 0 ? kAvailableWater : kAvailableTracer);
    in.EndLine("the irrigation the rivers can give");
    const long reservoirCount = in.Long("the subbasins of the irrigation the reservoirs can give");
    if (reservoirCount != zoneCount)
        fail(*log, 71, "error reading the irrigation the reservoirs can give in block [routing_model_v4] of ", path,
             " (line ", in.line(), "): ", reservoirCount, " subbasins, the run has ", zoneCount);
    for (int s = 1; s <= zoneCount; ++s)
        maxirrigFromReservoirs.get()[0][s] = in.Ranged("irrigation the reservoirs can give", kAvailableWater);
    in.EndLine("the irrigation the reservoirs can give");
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
