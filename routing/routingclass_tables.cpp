// The waterlevel-discharge tables: row lookup, the velocity iteration, the
// area shares of the channels, the table files and the initial sub-channels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "gridio/grid_buffer.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "routing/routingclass.h"

namespace {

// Within this many km2 the area of the TG line and that of the zone grid agree.
constexpr double kAreaTolerance = 0.001;
const char* const kDashes79 = "-------------------------------------------------------------------------------\n";

// The storage constant back from exp(-1/K).
double storage_constant(double recession) {
    if (recession <= 0.0) return -9999.0;
    if (recession == 1.0) return 0.0;
    return -1.0 / std::log(recession);
}

}  // namespace

// Row of channel k's table for flow q: rows are spaced by c.step on a log scale above qMin, so the
// row is ceil(ln(x/qMin)/step), clamped to 1..intervals+1. With qMin 1, step 0.5 and x = e, ln
// gives 1, 1/0.5 = 2, row 2. A step that is not positive gives row 1.
int routingclass::TableRow(int k, double q) {
    const RoutingChannel& c = channels[static_cast<size_t>(k)];
    const int top = static_cast<int>(c.intervals) + 1;
    if (!(c.step > 0.0)) return 1;
    const double x = 16666.668 / routingStepMinutes * q;
    // Flooring x at 1e-7 keeps the logarithm finite for zero or negative flow, which then lands in
    // row 1.
    const double position = std::ceil(std::log(std::max(x, 1e-7) / c.qMin) / c.step);
    if (!(position < top)) return top;  // also a flow beyond every number
    if (!(position > 1.0)) return 1;
    return static_cast<int>(position);
}

// Values are read at 1..subint, so the array needs subint+1 slots and subint must be at least 1.
double routingclass::PeakOfSubIntervals(const double* values) {
    double peak = values[1];
    for (int i = 2; i <= subint; ++i) peak = std::max(peak, values[i]);
    return peak;
}

// Fixed-point iteration of Manning's formula: from the velocity v, the wetted area Q/v over width
// B gives the depth, the rectangular perimeter B+2·depth gives the hydraulic radius, and
// M·s·radius^0.66667 gives the next v. It stops after maxIterations passes (at least one) or when
// v changes by no more than tolerance; the returned depth and radius belong to the velocity before
// the last one.
double routingclass::ManningVelocity(double Q, double B, double& depth, double& radius, double& v, double M,
                                     double s, double tolerance, int maxIterations) {
    int iterations = 0;
    double previous;
    do {
        previous = v;
        double next = 0.0;
        // A velocity of zero or less has no area to derive, so depth, radius and the next velocity
        // are all zero; starting at v = 0 thus ends after one pass with 0.
        if (previous > 0.0) {
            const double area = Q / previous;
            depth = area / B;
            const double perimeter = B + 2.0 * depth;
            if (perimeter > 0.0) {
                radius = area / perimeter;
                next = radius > 0.0 ? M * s * std::pow(radius, 0.66667) : 0.0;
            } else {
                radius = 0.0;
            }
        } else {
            depth = 0.0;
            radius = 0.0;
        }
        v = next;
        ++iterations;
    } while (iterations < maxIterations && std::fabs(previous - v) > tolerance);
    return v;
}

// Inflow channels sit after the subbasins in the flow arrays, at subbasinCount plus their code;
// subbasin channels go through zoneIndex from their code.
int routingclass::FlowIndex(int k) const {
    if (IsInflowChannel(k)) return subbasinCount + channels[static_cast<size_t>(k)].code;
    return zoneIndex[channels[static_cast<size_t>(k)].code];
}

// Splits the relative areas among the outlet (share 0) and the tributary channels 1..OL+SUMTRIB,
// leaving the outlet subbasin out of each channel's sum; shares are divided by their total and
// scaled by areaFactor, so 0.2, 0.3 and 0.5 with areaFactor 1 stay as they are. A zero total makes
// every share zero.
void routingclass::AdjustAreas() {
    if (!abfrel) return;
    std::vector<double>& rel = abfrel->relativeArea;
    const int tributaries = counts.OL + counts.SUMTRIB;
    std::vector<double> share(static_cast<size_t>(tributaries) + 1, 0.0);
    share[0] = rel[outletIndex];
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k))
            if (i != outletIndex) share[k] += rel[i];
    double sum = 0.0;
    for (double s : share) sum += s;
    for (int k = 0; k <= tributaries; ++k) channelShare[k] = sum != 0.0 ? share[k] / sum * areaFactor : 0.0;
    rel[outletIndex] = sum;
    abfrel->weight[outletIndex] = areaFactor;

    // rel[0] times the summed shares gives the basin area on the zone grid; nothing is adjusted
    // when rel[0] is not positive or the two areas agree within kAreaTolerance.
    const double catchment = rel[0];
    const double zoneArea = catchment * sum;
    if (catchment > 0.0 && std::fabs(totalArea - zoneArea) > kAreaTolerance) {
        log_entry(*log, "INFO: Basin ", outletCode, ": area in contr.file: ", totalArea, " <-> zone-grid ", zoneArea,
                  " (adjusted to the latter)");
        // Depths of the abstractions refer to the description's area: they follow it.
        for (size_t n = 1; n < abstractions.size(); ++n) {
            AL_class& a = *abstractions[n];
            // The ratio uses totalArea before it is overwritten below: with 100 km2 in the control
            // file and 80 on the grid, both values grow by 1.25. Assigning totalArea first would
            // make the factor 1. Entry 0 of abstractions is not touched.
            a.minimumFlow *= totalArea / zoneArea;
            a.maximumAbstraction *= totalArea / zoneArea;
            a.areaValue = zoneArea;
        }
        totalArea = zoneArea;
    }
}

// Writes one text table per channel: the parameters from the control file, then one row per table
// interval 1..intervals+1. The whole text is built first and written with a single fwrite.
void routingclass::WriteTableFiles() {
    const int n = counts.channels();
    for (int k = 1; k <= n; ++k) {
        const RoutingChannel& c = channels[static_cast<size_t>(k)];
        const wqtab& w = c.table;
        const bool inflow = IsInflowChannel(k);
        char name[101];
        // Inflow tables are named by the inflow code, the others by their flow index, zero-padded
        // to three digits: code 7 gives wq_tabZL.007.
        std::snprintf(name, sizeof name, inflow ? "wq_tabZL.%.3d" : "wq_table.%.3d", inflow ? c.code : FlowIndex(k));
        const std::string path = path_with_directory(outputDirectory ? outputDirectory : "", name);
        claim_output_file(*log, path,
                          std::string("the waterlevel-discharge table of ") + (inflow ? "inflow " : "subbasin ") +
                              std::to_string(c.code) + " (TG " + std::to_string(outletCode) + ")");

        std::string text;
        if (inflow) {
            append_format(text, "waterlevel-discharge-table for the channel of inflow %d to the outlet of subbasin %d\n",
                          c.code, outletCode);
        } else if (c.summedCodes.size() > 1) {
            append_format(text, "waterlevel-discharge-table for the channel of subbasins %d", c.code);
            const size_t last = c.summedCodes.size() - 1;
            for (size_t j = 1; j < last; ++j) append_format(text, ", %d", c.summedCodes[j]);
            append_format(text, " and %d to the outlet of subbasin %d\n", c.summedCodes[last], outletCode);
        } else {
            append_format(text, "waterlevel-discharge-table for the channel of subbasin %d to the outlet of subbasin %d\n",
                          c.code, outletCode);
        }
        text += "input parameters from the control file:\n";
        text += "------------------------------------------\n";
        append_format(text, "storage constant mean channel [h] : %7.2f\n", storage_constant(c.mainRecession));
        append_format(text, "storage constant flood plain [h]  : %7.2f\n", storage_constant(c.floodRecession));
        append_format(text, "width of the mean channel [m]     : %7.2f\n", c.mainWidth);
        append_format(text, "width of flood plains  [m]        : %7.2f\n", c.floodWidth);
        append_format(text, "depth of mean channel  [m]        : %7.2f\n", c.bankfullDepth);
        append_format(text, "Manning-coef. mean chan[m^(1/3)/s]: %7.2f\n", c.mainManning);
        append_format(text, "Manning-ceof. flood pl.[m^(1/3)/s]: %7.2f\n", c.floodManning);
        // rootSlope is squared to print the slope itself.
        append_format(text, "slope angle            [1/1]      : %7.4f\n", c.rootSlope * c.rootSlope);
        append_format(text, "channel length         [m]        : %7.1f\n", c.length);
        append_format(text, "catchment area         [km^2]     : %7.2f\n", c.area);
        append_format(text, "min. spec. discharge   [l/s/km^2] : %7.1f\n", c.qMin);
        append_format(text, "max. spec. discharge   [l/s/km^2] : %7.1f\n", c.qMax);
        append_format(text, "intervals for w-q-table[-]        : %7.0f\n", c.intervals + 1.0);
        append_format(text, "sub-intervals (time)   [-]        : %7d  \n", subint);
        append_format(text, "number of sub-channels            : %7.0f\n", w.numSubchannels);
        // The storage elements are the subint sub-intervals plus the table's delay elements.
        append_format(text, "total number of storage elements  : %7d  \n", subint + w.delayElements);
        text += kDashes79;
        text += "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n";
        text += "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n";
        text += kDashes79;
        const int top = static_cast<int>(c.intervals) + 1;
        for (int r = 1; r <= top; ++r)
            append_format(text, "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f\n", r,
                          w.qMM[r], w.qSpec[r], w.Q[r], w.dm[r], w.df[r], w.v[r], w.vm[r], w.vf[r], w.t[r],
                          w.delta[r], w.floodPlainShare[r]);

        // The tables only document the set-up: a file that cannot be written
        // costs the documentation, not the run.
        FileHandle file(open_output_file(*log, path, "wt"));
        if (!file) {
            log_entry(*log, "WARNING: error opening file ", path, " (check user rights or disk space): ",
                      open_failure_reason());
            // A failed open skips only this channel's table; the loop goes on with the next one.
            continue;
        }
        bool written = std::fwrite(text.data(), 1, text.size(), file.get()) == text.size();
        // close_file stands first in the && so the file is closed even when the write fell short;
        // written stays true only if both the write and the close succeed.
        written = close_file(file) && written;
        if (!written)
            log_entry(*log, "WARNING: error writing file ", path, " (check user rights or disk space): ",
                      system_reason());
    }
}

// Starts each channel's sub-channels from the first input row: every sub-interval outflow equals
// that flow q and the flood-plain outflow is zero. Channels without sub-channels are left alone,
// and so is every channel when there is no input.
void routingclass::InitSubChannels() {
    if (!subStepInput) return;
    const int n = counts.channels();
    for (int k = 1; k <= n; ++k) {
        wqtab& w = channels[static_cast<size_t>(k)].table;
        const int ns = static_cast<int>(w.numSubchannels);
        if (ns < 1) continue;
        const double q = subStepInput[0][FlowIndex(k)];
        const int row = TableRow(k, q);
        for (int j = 1; j <= ns; ++j) {
            for (int s = 1; s <= subint; ++s) {
                w.Qaus[j][s] = q;
                w.QausFlood[j][s] = 0.0;
            }
            w.qvzuq[j] = 0.0;
            // Fronts are spaced subint+maxdelta apart, offset by the delay of q's row: with subint
            // 4, maxdelta 6 and delta 3, sub-channel 1 starts at 7 and sub-channel 2 at 17.
            w.frontPosition[j] = subint + (subint + w.maxdelta) * (j - 1) + w.delta[row];
        }
    }
}

// Returns the largest delayElements over all channels, never less than a: with a = 0 and delays 3
// and 5 it gives 5.
int routingclass::MaxDelayElements(int a) {
    const int n = counts.channels();
    for (int k = 1; k <= n; ++k) a = std::max(a, channels[static_cast<size_t>(k)].table.delayElements);
    return a;
}
