// The routing model at work: the runoff handed over, the first filling of the
// channels, one routing sub-step with the comparison to the observed
// discharge, and the end of the run.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "framework/tracer_types.h"
#include "gridio/time_series_reader.h"
#include "routing/AL_class.h"
#include "routing/abflussmodellklasse.h"
#include "routing/routing_common.h"

using routing_common::full_year;
using routing_common::has_row;

namespace {

// Row of the observed window whose values go into the statistic table's column.
constexpr int kWindowStatistic = 11;
// Comparison with the observed discharge stops once the end of the file has been met more than
// this many times.
constexpr int kMostEnds = 9;

// Builds the sums for bias and spread of routed against observed values. For example, routed 5 and
// observed 3 add 2 to differenceSum and 4 to differenceSquares.
void add_pair(ComparisonSums& s, double routed, double observed) {
    const double d = routed - observed;
    s.pairCount += 1.0;
    s.differenceSum += d;
    s.differenceSquares += d * d;
    s.observedCount += 1.0;
    s.observedSum += observed;
    s.observedSquares += observed * observed;
}

}  // namespace

// Must run before ConnectInflowsAndAbstractions, since it chooses qg and sizes subStepInput. With
// no runoff in routing-only mode, the former run's table is opened and its buffer becomes qg.
void abflussmodellklasse::SetQg(double** runoff) {
    if (flowControl == 0) return;
    if (runoff || !routingOnly) {
        qg = runoff;
    } else {
        OpenRoutingOnlyInput();
        qg = routingOnlyQg.get();
    }
    // One column per subbasin, per internal inflow and per abstraction, plus three more. For
    // example, 10 subbasins, 2 ZL and 1 AL give 16 columns.
    const size_t columns = static_cast<size_t>(zoneCount) + static_cast<size_t>(totals.elements.ZL) +
                           static_cast<size_t>(totals.elements.AL) + 3;
    subStepInput.assign(static_cast<size_t>(tracerCount) + 1, columns);
    // qg stays null only when no runoff was handed over outside routing-only mode.
    if (!qg)
        fail(*log, 43,
             "No valid discharges for discharge routing!\nYou have to run the model including at least precipitation "
             "interpolation and soil model\nif discharges are wished.");
}

// Only columns 1 to subbasins plus inflows reach each of the subint split intervals; column 0 and
// the abstraction columns are not copied.
void abflussmodellklasse::CopyInputToSubIntervals() {
    const int flows = zoneCount + totals.elements.ZL;
    double** input = subStepInput.get();
    for (int r = 0; r <= tracerCount; ++r)
        for (int l = 1; l <= subint; ++l) std::copy(input[r] + 1, input[r] + flows + 1, splitInput[r][l] + 1);
}

void abflussmodellklasse::ConnectInflowsAndAbstractions() {
    if (flowControl == 0) return;
    const int S = zoneCount;
    const int Z = totals.elements.ZL;
    double** input = subStepInput.get();
    // The water row of Qg is the runoff of the model step, a sub-step gets its share.
    for (int r = 0; r <= tracerCount; ++r) {
        // For example, 12 mm with 4 sub-steps per step gives 3 mm. Tracer rows pass unchanged.
        for (int j = 1; j <= S; ++j) input[r][j] = r == 0 ? qg[0][j] / subStepsPerStep : qg[r][j];
        for (int z = 1; z <= Z; ++z) input[r][S + z] = 0.0;
    }
    // The descriptions are bound to the arrays before the first copy, so the warm-up passes and
    // the later sub-steps work on these same buffers.
    for (size_t d = 1; d < routingDescriptions.size(); ++d)
        routingDescriptions[d]->BindFlowArrays(input, splitInput.data(), channelBuffer.data(), observedWindow.get(),
                                               columnMap.data());
    CopyInputToSubIntervals();

    log_entry(*log, "checking connection of internal inflows and abstractions");
    ConnectAbstractions();

    // The warm-up time is, summed over the descriptions, the largest whole part of t[1] among each
    // description's channels.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) routingDescriptions[d]->InitSubChannels();
    double hours = 0.0;
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        const routingclass& u = *routingDescriptions[d];
        double longest = 0.0;
        for (int k = 1; k <= u.counts.channels(); ++k)
            longest = std::max(longest, std::floor(u.channels[static_cast<size_t>(k)].table.t[1]));
        hours += longest;
    }
    // A nonzero readGridsFlag skips the warm-up routing.
    if (readGridsFlag != 0) return;

    // For example, 5 hours with a 60-minute step give 5 passes; there is always at least one pass.
    const long passes = std::max(1L, static_cast<long>(std::ceil(hours / timeStep * 60.0)));
    log_entry(*log, "routing the initialization discharges (", passes, " times)");
    // Routing may change the input columns, so each pass starts again from this copy of the first
    // input.
    FlowRows saved;
    saved.assign(static_cast<size_t>(tracerCount) + 1, subStepInput.columns());
    for (int r = 0; r <= tracerCount; ++r) std::copy(input[r], input[r] + subStepInput.columns(), saved.get()[r]);
    for (long p = 0; p < passes; ++p) {
        CopyInputToSubIntervals();
        for (size_t d = 1; d < routingDescriptions.size(); ++d)
            routingDescriptions[d]->RouteSubStep(0, start.hour, start.day, start.month, 0, 0, 1.0);
        *log << ".";
        for (int r = 0; r <= tracerCount; ++r)
            std::copy(saved.get()[r], saved.get()[r] + subStepInput.columns(), input[r]);
    }
    *log << "[end-entry]";
}

// Every internal inflow takes the water of exactly one internal abstraction
// of another description, and every internal abstraction feeds one inflow.
void abflussmodellklasse::ConnectAbstractions() {
    // Only inflows of mode 3 are matched. Codes 300 to 302 mark a second source, a source in the
    // same subbasin, and a missing source.
    constexpr const char* kHead = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        const routingclass& inflowSide = *routingDescriptions[d];
        for (int n = 1; n <= inflowSide.counts.ZL; ++n) {
            if (inflowSide.inflowModes[static_cast<size_t>(n)] != 3) continue;
            const int N = inflowSide.inflowNumbers[static_cast<size_t>(n)];
            bool found = false;
            for (size_t u = 1; u < routingDescriptions.size(); ++u) {
                routingclass& source = *routingDescriptions[u];
                for (int j = 1; j <= source.AbstractionCount(); ++j) {
                    AL_class& a = source.Abstraction(j);
                    if (!a.FeedsInflow() || a.number != N) continue;
                    if (found)
                        fail(*log, 300, kHead, "in routing description ", static_cast<int>(u), " for TG ",
                             source.outletCode, ":\n", "Inflow ", N, " is already connected to an internal abstraction.\n",
                             "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n");
                    if (source.outletCode == inflowSide.outletCode)
                        fail(*log, 301, kHead, "Abstraction AL ", N, " from routing description ", static_cast<int>(u),
                             " and inflow ZL ", N, " are both defined for the same routing-subbasin TG ",
                             inflowSide.outletCode, ".\n", "this is not allowed\n");
                    // The target's tributary is the first flow index of the inflow's description,
                    // or 0 when it has no OL elements.
                    const int tributary = inflowSide.counts.OL > 0 ? inflowSide.FlowIndex(1) : 0;
                    a.SetTarget(inflowSide.outletIndex, tributary, inflowSide.totalArea, inflowSide.areaFactor,
                                inflowSide.totalArea);
                    found = true;
                }
            }
            if (!found)
                fail(*log, 302, kHead, "in routing description ", static_cast<int>(d), " for TG ", inflowSide.outletCode,
                     ":\n", "Internal Inflow ZL ", N, " has no conenction to an internal abstraction.\n",
                     "this is not allowed\n");
        }
    }
    // An abstraction that feeds an inflow but got no target column in the pass above stops the run
    // with code 303.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingclass& u = *routingDescriptions[d];
        for (int j = 1; j <= u.AbstractionCount(); ++j) {
            const AL_class& a = u.Abstraction(j);
            if (a.FeedsInflow() && a.targetColumn < 0)
                fail(*log, 303, kHead, "in routing description ", static_cast<int>(d), " for TG ", u.outletCode, ":\n",
                     "Internal abstraction AL ", a.number, " is not connected to any internal inflow.\n");
        }
    }
}

// Within a sub-step, irrigation demand is prepared, the input filled, inflow files read and the
// input split. Then the descriptions route, irrigation is propagated, reservoir debts are moved,
// the result is compared with observations and the statistics are stored.
void abflussmodellklasse::RunSubStep(StepDate date, int subStep, int subStepCount) {
    currentDate = date;
    const long minute = date.minute, hour = date.hour, day = date.day, month = date.month, year = date.year;
    progressText.clear();
    // Progress text is set only in routing-only mode and once per day change.
    if (routingOnly && day != lastProgressDay) {
        char text[64];
        std::snprintf(text, sizeof text, "routing only for day %.04ld-%.02ld-%.02ld", year, month, day);
        progressText = text;
        lastProgressDay = day;
    }
    CopyPrecOnLakes();
    // CopyPrecOnLakes runs even when routing is off.
    if (flowControl == 0) return;
    ReportProgress(date, progressText.empty() ? nullptr : progressText.c_str());
    const int S = zoneCount;
    // A sub-step count of 0 or less is treated as 1.
    const double K = subStepCount > 0 ? subStepCount : 1;
    if (irrigationDemand) PrepareIrrigationDemand(subStep, K);
    double** input = subStepInput.get();
    for (int j = 1; j <= S; ++j) {
        input[0][j] = qg[0][j] / K;
        for (int r = 1; r <= tracerCount; ++r) input[r][j] = qg[r][j];
    }
    for (size_t d = 1; d < routingDescriptions.size(); ++d)
        routingDescriptions[d]->ReadInflowFiles(input, year, month, day, hour, minute);
    CopyInputToSubIntervals();
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingDescriptions[d]->RouteSubStep(minute, hour, day, month, year, subStep, K);
        // River exchange is updated only after the last sub-step of the model step.
        if (subStep + 1 == subStepCount && riverExchange) routingDescriptions[d]->UpdateRiverExchange();
    }
    if (irrigationDemand) PropagateIrrigation(K);
    // After the river's payments were passed on: a reservoir's debt is not water the river gave.
    for (size_t d = 1; d < routingDescriptions.size(); ++d) {
        routingclass& description = *routingDescriptions[d];
        // Reservoir debt joins the unpaid amount, so PrepareIrrigationDemand charges it again at
        // the next sub-step.
        unpaidIrrigation[static_cast<size_t>(description.outletIndex)] += description.owedByReservoirs;
        description.owedByReservoirs = 0.0;
    }

    CompareWithObserved();

    // Each subbasin record gets weight and area 1, so the stored value is the routed value of that
    // sub-step.
    routedStatistic->ResetSums();
    for (int j = 1; j <= S; ++j) {
        ZoneRecord& z = statisticZones[static_cast<size_t>(j)];
        z.weightSum += 1.0;
        z.areaSum += 1.0;
        z.valueSum += RoutedValue(j, input[0][j], dischargeUnit == 1);
    }
    routedStatistic->StoreStepWithObserved(year, month, day, hour, minute);

    // Tracer statistics store the raw tracer rows with no unit conversion.
    for (int r = 1; r <= tracerCount; ++r) {
        TracerState& t = tracerStates[r];
        t.statistic->ResetSums();
        for (int j = 1; j <= S; ++j) {
            ZoneRecord& z = t.zones[static_cast<size_t>(j)];
            z.weightSum += 1.0;
            z.areaSum += 1.0;
            z.valueSum += input[r][j];
        }
        t.statistic->StoreStep(year, month, day, hour, minute);
    }
}

// What each river still has to give in the sub-step: irrigation's demand
// (value sum / area sum, 0 without counted cells) less the reservoirs' share,
// both for the model step, so a sub-step takes its K'th part. Kept in the
// weight sum, so the records' own sums stay as irrigation left them. The
// reservoirs' share is taken at the first sub-step, before the last reservoir
// of a description puts its volume there; every sub-step hands the
// reservoirs their part of it.
void abflussmodellklasse::PrepareIrrigationDemand(int subStep, double subStepCount) {
    double** available = maxirrig.get();
    double* fromReservoirs = maxirrigFromReservoirs.get()[0];
    reservoirIrrigation.resize(static_cast<size_t>(zoneCount) + 1, 0.0);
    for (int j = 1; j <= zoneCount; ++j) {
        double& share = reservoirIrrigation[static_cast<size_t>(j)];
        // For example, a share of 8 with 4 sub-steps hands the reservoirs 2 per sub-step.
        if (subStep == 0) share = fromReservoirs[j];
        fromReservoirs[j] = share / subStepCount;
        for (int r = 0; r <= tracerCount; ++r) available[r][j] = 0.0;
        IrrigationDemand& d = irrigationDemand[j];
        const double demand = d.areaSum > 0.0 ? d.valueSum / d.areaSum : 0.0;
        // What the river could not pay in the sub-step before is charged again.
        double& unpaid = unpaidIrrigation[static_cast<size_t>(j)];
        // For example, demand 10, share 4, 2 sub-steps and 0.5 unpaid give 3 + 0.5 = 3.5.
        d.weightSum = std::max(0.0, demand - share) / subStepCount + unpaid;
        unpaid = 0.0;
    }
}

// Water a river gave to irrigation passed every subbasin below it before it
// was taken: their availability gets it back, as a depth over their own area
// and for the model step like the availability itself.
void abflussmodellklasse::PropagateIrrigation(double subStepCount) {
    const int S = zoneCount;
    double* available = maxirrig.get()[0];
    const std::vector<int>& order = routingTarget.order;
    const std::vector<int>& downstream = routingTarget.downstream;
    const std::vector<int>& description = routingTarget.description;
    // Subbasins are taken in the routing order from position 1, at most S of them; unknown or
    // unrouted numbers are skipped.
    for (size_t p = 1; p < order.size() && p <= static_cast<size_t>(S); ++p) {
        const int s = order[p];
        if (s <= 0 || s > S || static_cast<size_t>(s) >= description.size() || description[static_cast<size_t>(s)] <= 0)
            continue;
        const IrrigationDemand& source = irrigationDemand[s];
        // What the river could not pay was not taken from it.
        const double paid = source.weightSum - unpaidIrrigation[static_cast<size_t>(s)];
        // Paid water is scaled back to the model step, like the availability itself.
        const double given = std::max(0.0, paid) * subStepCount;
        int d = static_cast<size_t>(s) < downstream.size() ? downstream[static_cast<size_t>(s)] : 0;
        // Bounded by S: a loop in the links cannot hold the sub-step.
        for (int steps = 0; d > 0 && d <= S && steps < S; ++steps) {
            const double area = irrigationDemand[d].relativeArea;
            // For example, 2 given by a source of relative area 1 adds 0.5 to a subbasin of
            // relative area 4.
            if (area > 0.0) available[d] += given * source.relativeArea / area;
            d = static_cast<size_t>(d) < downstream.size() ? downstream[static_cast<size_t>(d)] : 0;
        }
    }
}

// A routed depth (mm per routing step) as the statistic shows it: in m3/s for
// the discharge unit 1, then divided by the area factor of j's description.
double abflussmodellklasse::RoutedValue(int j, double value, bool cubicMetres) const {
    if (!cubicMetres) return value;
    // For example, with L equal to 60 and a 60-minute step, a depth of 3 gives 3 before the area
    // factor.
    const double L = abfrel.relativeArea[0] * abfrel.relativeArea[static_cast<size_t>(j)] * 16.6666667;
    value = value * L / timeStep;
    const int d = routingTarget.description[static_cast<size_t>(j)];
    if (d > 0) value /= routingDescriptions[static_cast<size_t>(d)]->areaFactor;
    return value;
}

void abflussmodellklasse::CompareWithObserved() {
    if (!observedTable) return;
    TimeSeriesReader& table = *observedTable;
    double** window = observedWindow.get();
    const size_t M = observedWindow.columns() - 1;
    const int S = zoneCount;
    double** input = subStepInput.get();

    // The counter and the fit sums only advance while the observed file has not ended too often.
    if (observedEnds <= kMostEnds) {
        ++stepCounter;
        const int code = statisticsCode;
        // Statistic codes 2000 to 2999 and 4000 to 4999 fill the column of every subbasin.
        const bool allColumns = (code >= 2000 && code <= 2999) || (code >= 4000 && code <= 4999);
        // A listed statistic takes only the subbasin numbered by the list's first entry.
        const int firstListed = code >= 5000 && code <= 6999 && outputListCount > 0 && outputList ? outputList[1] : -1;
        double* observedColumn =
            routedStatisticIndex > 0 ? statisticTable[routedStatisticIndex].values : nullptr;
        // A listed entry has as many columns as the list; a number beyond them has no place.
        const long columnEnd = observedColumn ? statisticTable[routedStatisticIndex].columnEnd : 0;
        for (int j = 1; j <= S; ++j) {
            const int m = columnMap[static_cast<size_t>(j)];
            if (m <= 0) continue;
            if (observedColumn && (allColumns || firstListed == j) && j < columnEnd)
                observedColumn[j] = window[kWindowStatistic][m];
            // The first fitStartOffset steps fill the statistic column but add nothing to the fit.
            if (stepCounter <= fitStartOffset) continue;
            const double L = abfrel.relativeArea[0] * abfrel.relativeArea[static_cast<size_t>(j)] * 16.6666667;
            const double D = timeStep;
            const int d = routingTarget.description[static_cast<size_t>(j)];
            const double W = d > 0 ? routingDescriptions[static_cast<size_t>(d)]->areaFactor : 1.0;
            for (int w = 0; w < routing_common::kObservedWindowRows; ++w) {
                double G = window[w][m];
                // Values of zero or less and NaN are skipped, so nodata written into the window
                // never enters the fit.
                if (!(G > 0.0)) continue;
                double H = input[0][j];
                // From flowControl 3 up, the routed value is brought to discharge in unit 1;
                // otherwise the observed value is brought to a depth. Below 3, both are converted
                // only for unit 1.
                if (flowControl >= 3) {
                    if (dischargeUnit == 1)
                        H = H * L / D / W;
                    else
                        G = G * D * W / L;
                } else if (dischargeUnit == 1) {
                    G = G * L / D / W;
                    H = H * L / D / W;
                }
                add_pair(linearFit[static_cast<size_t>(w)][static_cast<size_t>(j)], H, G);
                // The logarithmic fit needs a positive routed value as well.
                if (H > 0.0) add_pair(logarithmicFit[static_cast<size_t>(w)][static_cast<size_t>(j)], std::log(H),
                                      std::log(G));
            }
        }
    } else {
        log_entry(*log, "INFO: observed runoff: actual date ", currentDate.day, ".", currentDate.month, ".",
                  currentDate.year, " ", currentDate.hour, "h not found (end of discharge file at ", observedDate.day,
                  ".", observedDate.month, ".", observedDate.year, ", ", observedDate.hour, "h)");
    }

    // The window moves up by one row; its last row takes the table's current row, or nodata once
    // the table is past its end.
    for (int w = 0; w + 1 < routing_common::kObservedWindowRows; ++w) std::copy(window[w + 1], window[w + 1] + M + 1, window[w]);
    // Past the end nodata, as the set-up fills: no pair enters the fit.
    const bool present = observedEnds <= kMostEnds && has_row(table);
    for (size_t c = 1; c <= M; ++c)
        window[routing_common::kObservedWindowRows - 1][c] = present ? table.GetValue(static_cast<int>(c) - 1) : domain.nodata;
    // The table is left unmoved once it has ended too often.
    if (observedEnds > kMostEnds) return;
    table.NextRow();
    if (has_row(table)) {
        int y, m, d, h, mi;
        table.GetDate(y, m, d, h, mi);
        observedDate = StepDate{mi, h, d, m, full_year(y)};
    } else if (table.state() == TimeSeriesReader::kReadError) {
        // A read error stops the run with code 203, naming the row past the last one read.
        fail(*log, 203, "error analysing or reading ", observedFileName, " at row ", table.currentRow() + 1,
             " or before \n(e.g. due to wrong formatting or wrong number of columns or start date not found)\n",
             table.message());
    } else {
        log_entry(*log, "INFO: end of discharge file reached!");
        ++observedEnds;
    }
}

// The state file and fit statistics are written only for an initialised model. The control file is
// closed and the base class cleaned up even when routing is off.
void abflussmodellklasse::Cleanup() {
    if (flowControl > 0) {
        if (initialised) {
            WriteStorageFile();
            ReportOwedIrrigation();
        }
        FreeTracers();
        if (initialised && observedTable) {
            // The fit statistics take one array of sums per window shift, one for each kind of
            // fit.
            const ComparisonSums* linear[kFitShiftCount];
            const ComparisonSums* logarithmic[kFitShiftCount];
            for (int w = 0; w < kFitShiftCount; ++w) {
                linear[w] = linearFit[static_cast<size_t>(w)].data();
                logarithmic[w] = logarithmicFit[static_cast<size_t>(w)].data();
            }
            if (routedStatistic) routedStatistic->WriteFitStatistics(linear, logarithmic);
        }
        if (observedTable) {
            observedTable->FreeBuffer();
            observedTable.reset();
        }
        if (routedStatistic) {
            routedStatistic->Release();
            routedStatistic.reset();
        }
        // Each description is cleaned up before the list is cleared.
        for (size_t d = 1; d < routingDescriptions.size(); ++d)
            if (routingDescriptions[d]) routingDescriptions[d]->Cleanup();
        routingDescriptions.clear();
        ReleasePrecOnLakes();
    }
    if (controlFile) std::fclose(controlFile);
    controlFile = nullptr;
    modelobject::Cleanup();
}
