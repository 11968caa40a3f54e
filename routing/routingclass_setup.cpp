// Set-up of a routing description: the initialiser, the channels with their
// waterlevel-discharge tables, and the teardown.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "gridio/time_series_reader.h"
#include "routing/routingclass.h"

namespace {

// Velocity iteration of the table rows.
constexpr double kVelocityTolerance = 0.005;  // m/s
// Each ManningVelocity call gets this cap and kVelocityTolerance, so a row's depth and velocity
// may come from an iteration that stopped before it met the tolerance.
constexpr int kVelocityIterations = 50;
// Flood plain: moves of water between main channel and flood plain, and how
// close the two water levels must come.
constexpr int kFloodIterations = 50;
// The flood-plain loop stops once the main-channel depth equals the flood-plain depth plus the
// bankfull depth to within this.
constexpr double kLevelTolerance = 0.01;  // m
// Beyond this a delay line would take more memory than any sensible channel.
constexpr double kMaxDelayEntries = 1.0e6;
// Values not above 0 take these.
constexpr double kDefaultStorage = 0.01;  // h
constexpr double kDefaultWidth = 0.1;     // m
constexpr double kDefaultDepth = 0.1;     // m
constexpr double kDefaultManning = 1.0;
constexpr double kDefaultRootSlope = 0.0316;
constexpr double kDefaultLength = 1.0;     // m
constexpr double kDefaultArea = 0.000001;  // km2

// NaN also takes the fallback, because NaN > 0.0 is false, so no unset or unreadable value reaches
// the table.
double or_default(double value, double fallback) { return value > 0.0 ? value : fallback; }

}  // namespace

routingclass::routingclass(int& error, DiagnosticsLog& log, const DescriptionContext& context, int outletCode,
                           double totalArea, double areaFactor, const ElementCounts& counts)
    : modelobject(log, context.settings),
      outletCode(outletCode),
      totalArea(totalArea),
      areaFactor(areaFactor),
      counts(counts),
      subbasinCount(context.settings.zoneCount),
      abfrel(context.abfrel),
      readGridsFlag(context.readGridsFlag),
      lakesOn(context.lakesOn),
      routingStepMinutes(context.routingStepMinutes),
      routingStepInt(static_cast<int>(context.routingStepMinutes)),
      subStepsPerStep(context.subStepsPerStep),
      start(context.start),
      tracerDefinitions(context.tracerDefinitions),
      tracerCount(context.tracerCount) {
    error = 0;
    moduleName = "routingmodel";
    domain = domain_of(context.settings);
    gridTable = context.gridTable;
    zones = context.settings.zones;
    zoneIndex = context.settings.zoneIndex;
    zoneCount = context.settings.zoneCount;
    largestZoneCode = context.settings.largestZoneCode;
    validColumns = context.settings.validColumns;
    minToIntEndHours = context.minToIntEndHours;
    // An outlet code outside 0..largestZoneCode gets index 0, which then makes channelShare[0]
    // below 0.
    outletIndex = (outletCode >= 0 && outletCode <= largestZoneCode) ? zoneIndex[outletCode] : 0;

    this->context = context;
    // Row 0 of every per-tracer array is water and rows 1..tracerCount are tracer concentrations,
    // the layout RouteSubStep and the state file rely on.
    const int rows = tracerCount + 1;
    const int n = counts.channels();
    try {
        channels.resize(static_cast<size_t>(n) + 1);
        channelShare.assign(static_cast<size_t>(n + counts.ampersand) + 1, 0.0);
        reservoirInflow.assign(rows, 0.0);
        routedWater.assign(rows, 0.0);
        outletRow.assign(rows, 0.0);
        abstractionRow.assign(rows, 0.0);
        const size_t z = static_cast<size_t>(counts.ZL) + 1;
        inflowReaders.resize(z);
        inflowNumbers.assign(z, 0);
        inflowModes.assign(z, 0);
        inflowFiles.assign(z, std::string());
        inflowColumns.assign(z, 1);
        inflowValues.assign(rows, std::vector<double>(z, 0.0));
        // Also a description without channels passes its outlet's water on.
        subint = context.subint;
        outletOutflow.assign(rows, std::vector<double>(static_cast<size_t>(subint) + 1, 0.0));
        channelInflow.assign(rows, std::vector<double>(static_cast<size_t>(subint) + 1, 0.0));
    } catch (const std::bad_alloc&) {
        fail(log, 1, "routing: memory allocation error ", 2, " ");
    }
    channels[0].code = outletCode;
    // RouteSubStep scales the outlet's own water by this share before it adds the channels.
    channelShare[0] = (abfrel && outletIndex > 0) ? abfrel->relativeArea[outletIndex] : 0.0;
    CreateOutletElements();
}

routingclass::~routingclass() = default;


// Fills channel k from its values, with defaults for those not above 0, then builds its table and
// its sub-channel layout, in that order, because the subdivision reads the travel times the table
// holds. Only after both does it turn the storage constants into recession factors. Returns the
// channel's delay-line length in entries.
int routingclass::SetupChannel(int k, int code, const std::vector<int>& summed, int subint, int routingMethod,
                               const ChannelValues& values, const TableLimits& limits, bool tributary) {
    RoutingChannel& c = channels.at(static_cast<size_t>(k));
    c.code = code;
    // Only channels OL+1..OL+SUMTRIB take the summed codes; other channels keep the summedCodes
    // they already hold.
    if (k > counts.OL && k <= counts.OL + counts.SUMTRIB) c.summedCodes = summed;
    c.subbasins.clear();
    if (tributary) {
        // Entry 0 of summedCodes is skipped and the channel's own subbasin goes last, which
        // CombineSummedChannel relies on when it reads members.back() as the own entry.
        for (size_t j = 1; j < c.summedCodes.size(); ++j) c.subbasins.push_back(zoneIndex[c.summedCodes[j]]);
        c.subbasins.push_back(zoneIndex[code]);
    }
    // The storage constants stay as written until the table is built.
    c.mainRecession = or_default(values.mainStorage, kDefaultStorage);
    c.floodRecession = or_default(values.floodStorage, kDefaultStorage);
    c.mainWidth = or_default(values.mainWidth, kDefaultWidth);
    c.floodWidth = or_default(values.floodWidth, kDefaultWidth);
    c.bankfullDepth = or_default(values.bankfullDepth, kDefaultDepth);
    c.mainManning = or_default(values.mainManning, kDefaultManning);
    c.floodManning = or_default(values.floodManning, kDefaultManning);
    // The slope is stored as its square root, the form the Manning velocity uses.
    c.rootSlope = values.slope > 0.0 ? std::sqrt(values.slope) : kDefaultRootSlope;
    c.length = or_default(values.length, kDefaultLength);
    c.area = or_default(values.area, kDefaultArea);
    c.qMin = limits.qMin;
    c.qMax = limits.qMax;
    c.intervals = limits.intervals;
    // subint and routingMethod are shared by the whole description, so each channel's call
    // overwrites them with its own values.
    this->subint = subint;
    this->routingMethod = routingMethod;

    const size_t rows = static_cast<size_t>(tracerCount) + 1;
    // A changed subint rebuilds both buffers, and assign zeroes them.
    if (outletOutflow.size() != rows || outletOutflow[0].size() != static_cast<size_t>(subint) + 1) {
        outletOutflow.assign(rows, std::vector<double>(static_cast<size_t>(subint) + 1, 0.0));
        channelInflow.assign(rows, std::vector<double>(static_cast<size_t>(subint) + 1, 0.0));
    }

    ComputeTable(k, tributary);
    SetChannelSubdivision(k);
    // The storage constant becomes a per-interval recession factor, exp(-1/storage). For example,
    // 2 gives 0.607, and the default 0.01 gives nearly 0, so that storage passes its input
    // straight through.
    c.mainRecession = std::exp(-1.0 / c.mainRecession);
    c.floodRecession = std::exp(-1.0 / c.floodRecession);
    return c.table.delayElements;
}

// Rows from q_max down; the main-channel velocity of one row starts the next.
void routingclass::ComputeTable(int k, bool tributary) {
    RoutingChannel& c = channels[static_cast<size_t>(k)];
    wqtab& w = c.table;
    // Rows are 1..top and entry 0 stays unused.
    const int top = static_cast<int>(c.intervals) + 1;
    const size_t size = static_cast<size_t>(top) + 1;
    for (std::vector<double>* a : {&w.qSpec, &w.qMM, &w.Q, &w.v, &w.vm, &w.vf, &w.t, &w.Rm, &w.Rf, &w.dm, &w.df,
                                   &w.floodPlainShare})
        a->assign(size, 0.0);
    w.delta.assign(size, 0);

    // The rows are spaced evenly on a log scale. With qMin 1, qMax 100 and 2 intervals, step =
    // ln(100)/2, and rows 3, 2 and 1 get 100, 10 and 1.
    c.step = std::log(c.qMax / c.qMin) / c.intervals;
    const double T = c.bankfullDepth;
    double vm = 1.0;
    for (int r = top; r >= 1; --r) {
        const double qSpec = std::exp(std::log(c.qMax) - (c.intervals + 1.0 - r) * c.step);
        double Q = qSpec / 1000.0 * c.area;
        // A tributary's discharge is divided by the description's area factor.
        if (tributary) Q /= areaFactor;
        double dm = 0.0, Rm = 0.0;
        // 0 is a fixed point of the iteration: a row that ended there must not
        // hand it on, every row below would get no velocity at all.
        if (!(vm > 0.0)) vm = 1.0;
        ManningVelocity(Q, c.mainWidth, dm, Rm, vm, c.mainManning, c.rootSlope, kVelocityTolerance,
                        kVelocityIterations);
        double qMain = Q, qFlood = 0.0, df = 0.0, Rf = 0.0, vf = 0.0;
        // Above bankfull depth, discharge is moved between main channel and flood plain until the
        // two water levels agree. The flood-plain velocity starts at the main-channel velocity.
        if (dm > T) {
            vf = vm;
            for (int i = 0; i < kFloodIterations; ++i) {
                // Each round aims the main depth at the midpoint between itself and the flood
                // level over the bank. It moves the smaller of what that depth change carries in
                // either part.
                const double newMain = (dm + df + T) / 2.0;
                const double d = std::fabs(dm - newMain);
                // Never more than the giving part carries: a depth from an
                // iteration stopped early can ask for more than all of Q.
                double moved = std::min(d * c.mainWidth * vm, d * c.floodWidth * vf);
                // If the main channel stands too high, water goes to the flood plain; otherwise it
                // comes back. The min keeps either part from turning negative.
                if (newMain < dm) {
                    moved = std::min(moved, qMain);
                    qMain -= moved;
                    qFlood += moved;
                } else {
                    moved = std::min(moved, qFlood);
                    qMain += moved;
                    qFlood -= moved;
                }
                ManningVelocity(qMain, c.mainWidth, dm, Rm, vm, c.mainManning, c.rootSlope, kVelocityTolerance,
                                kVelocityIterations);
                ManningVelocity(qFlood, c.floodWidth, df, Rf, vf, c.floodManning, c.rootSlope, kVelocityTolerance,
                                kVelocityIterations);
                if (std::fabs(dm - df - T) <= kLevelTolerance) break;
            }
        }
        const double sum = qMain + qFlood;
        w.qSpec[r] = qSpec;
        // The specific discharge as a depth per routing step. For a 60-minute step this is qSpec ×
        // 0.0036.
        w.qMM[r] = qSpec * 0.0036 * routingStepMinutes / 60.0;
        w.Q[r] = Q;
        w.vm[r] = vm;
        w.vf[r] = vf;
        // The velocity is weighted by the two parts' discharges. A row without flow takes the
        // main-channel velocity and gets a flood-plain share of 0.
        w.v[r] = sum != 0.0 ? (qMain * vm + qFlood * vf) / sum : vm;
        w.Rm[r] = Rm;
        w.Rf[r] = Rf;
        w.dm[r] = dm;
        w.df[r] = df;
        w.floodPlainShare[r] = sum != 0.0 ? qFlood / sum : 0.0;
        // Travel time in hours, read by SetChannelSubdivision.
        w.t[r] = c.length / w.v[r] / 3600.0;
    }
}

// Sub-channels, delays and the delay-line size from the travel times.
void routingclass::SetChannelSubdivision(int k) {
    RoutingChannel& c = channels[static_cast<size_t>(k)];
    wqtab& w = c.table;
    const int top = static_cast<int>(c.intervals) + 1;
    const double D = routingStepMinutes / 60.0;
    // Row 1 carries the least discharge and is taken as the slowest, row top as the fastest.
    const double slowest = w.t[1];
    const double fastest = w.t[top];
    double longest = 0.0;
    for (int r = 1; r <= top; ++r) longest = std::max(longest, w.t[r]);
    double ns = 1.0;
    // When the spread of travel times exceeds one routing step, the channel is cut so each
    // sub-channel's spread stays within a step. For example, with times of 5 h and 1 h and a 1 h
    // step, ceil(4/1) gives 4 sub-channels.
    if (slowest > fastest + D) ns = std::max(2.0, std::ceil((slowest - fastest) / D));
    // A still, rough or long channel: travel times without bound would ask for
    // delay lines no memory holds.
    const double worst = (subint + longest / ns / routingStepMinutes * 60.0 * subint) * ns;
    // Written as !(…) so that a NaN bound or travel time also fails here with code 17.
    if (!(worst <= kMaxDelayEntries) || !(fastest >= 0.0))
        fail(*log, 17, "channel ", k, " of routing description TG ", outletCode, ": a travel time of ", longest,
             " h needs ", worst, " delay elements (at most ", kMaxDelayEntries,
             "); check width, roughness, slope and length");
    // The smallest such number, whatever the rounding of the division.
    if (ns >= 2.0) {
        while ((slowest - fastest) / ns > D) ns += 1.0;
        while (ns > 2.0 && (slowest - fastest) / (ns - 1.0) <= D) ns -= 1.0;
    }
    w.numSubchannels = ns;

    int maxdelta = 0;
    for (int r = 1; r <= top; ++r) {
        // Each row's delay is its per-sub-channel travel time in sub-intervals, truncated. For
        // example, 4 h over 4 sub-channels with a 60-minute step and subint 4 gives 4.
        w.delta[r] = static_cast<int>(w.t[r] / ns / routingStepMinutes * 60.0 * subint);
        maxdelta = std::max(maxdelta, w.delta[r]);
    }
    w.maxdelta = maxdelta;
    // Each sub-channel has its own segment of subint + maxdelta entries, the L of RouteSubChannel,
    // laid one after another.
    w.delayElements = static_cast<int>((subint + maxdelta) * ns);

    // Sub-channels are indexed 1..ns.
    const size_t n = static_cast<size_t>(ns) + 2;
    w.Qaus.assign(n, std::vector<double>(static_cast<size_t>(subint) + 2, 0.0));
    w.QausFlood.assign(n, std::vector<double>(static_cast<size_t>(subint) + 2, 0.0));
    w.qvzuq.assign(n, 0.0);
    w.frontPosition.assign(n, 0);
    // One overlap store per sub-channel for each of water and the tracers, starting empty.
    w.overlapStore.assign(static_cast<size_t>(tracerCount) + 1, std::vector<double>(n, 0.0));
}

// Builds one log line that names each channel and inflow as it frees them, and ends with the base
// class's cleanup.
void routingclass::Cleanup() {
    std::string text = " free memory TG " + std::to_string(outletCode);
    const int n = counts.channels();
    for (int k = 1; k <= n && static_cast<size_t>(k) < channels.size(); ++k) {
        const RoutingChannel& c = channels[static_cast<size_t>(k)];
        text += ", OL " + std::to_string(k);
        // Inflow channels have no subbasins to list.
        if (IsInflowChannel(k)) {
            text += ", (only ZL's)";
            continue;
        }
        text += " (Subb. " + std::to_string(c.code);
        for (size_t j = 1; j < c.summedCodes.size(); ++j) text += ", " + std::to_string(c.summedCodes[j]);
        text += ")";
    }
    channels.clear();
    if (counts.ZL > 0) {
        text += ", --> ZLs...";
        for (int i = 1; i <= counts.ZL && static_cast<size_t>(i) < inflowNumbers.size(); ++i)
            text += std::to_string(inflowNumbers[i]) + ",";
        // Each reader's buffer is freed before the readers themselves are dropped.
        for (auto& reader : inflowReaders)
            if (reader) reader->FreeBuffer();
        inflowReaders.clear();
        inflowValues.clear();
    }
    // The outlet's elements are freed here and add their own part to the log line.
    CleanupOutletElements(text);
    text += " Rest...";
    delayLines.clear();
    outletOutflow.clear();
    channelInflow.clear();
    text += " ok";
    log_entry(*log, text);
    modelobject::Cleanup();
}
