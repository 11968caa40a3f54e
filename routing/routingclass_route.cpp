// One routing sub-step of a description: every channel through its
// sub-channels (a delay line, then a main-channel and a flood-plain storage),
// summed into the outlet's entries of the shared flow arrays.
#include <algorithm>
#include <cmath>

#include "core/error.h"
#include "framework/tracer_types.h"
#include "routing/routingclass.h"

namespace {

constexpr double kLn2Inverse = 1.442695041111;  // 1 / ln 2: half-life to mean life

}  // namespace

void routingclass::RouteSubStep(long minute, long hour, long day, long month, long year, int subStep,
                                double subStepCount) {
    const bool dated = month > 0;
    const int tributaries = counts.OL + counts.SUMTRIB;
    const int n = counts.channels();
    const int o = outletIndex;
    const double dt = routingStepMinutes;
    if (dated && irrigationDemand) ChargeChannelIrrigation();

    // The outlet's own water.
    for (int l = 1; l <= subint; ++l) {
        outletOutflow[0][l] = splitInput[0][l][o] * channelShare[0];
        for (int r = 1; r <= tracerCount; ++r) outletOutflow[r][l] = splitInput[r][l][o];
    }

    for (int k = 1; k <= n; ++k) {
        const RoutingChannel& c = channels[static_cast<size_t>(k)];
        const int i = FlowIndex(k);
        const bool inflow = IsInflowChannel(k);
        const bool summed = k > counts.OL && k <= tributaries;

        // River water that the soil columns took in the step, as a depth over
        // the channel's area, drawn from the channel's flow. A summed channel
        // draws it after its subbasins are combined: drawn from its own entry
        // before, the area weighting would keep only the own share of it.
        const bool takes = dated && riverExchange && !inflow;
        if (takes && subStep == 0)
            for (int j : ChannelSubbasins(k)) {
                RiverExchange& record = riverExchange[j];
                record.infiltration = record.infiltration * 0.06 * dt / record.channelArea;
            }
        double weightSum = 0.0;
        if (summed) weightSum = CombineSummedChannel(k);
        if (takes)
            for (int j : ChannelSubbasins(k))
                for (int l = 1; l <= subint; ++l) splitInput[0][l][i] -= riverExchange[j].infiltration;
        if (inflow && inflowModes[static_cast<size_t>(k - tributaries)] == 3) {
            for (int l = 1; l <= subint; ++l) splitInput[0][l][i] = CubicMetresToMm(splitInput[0][l][i], c.area, dt);
            for (int r = 0; r <= tracerCount; ++r) subStepInput[r][i] = splitInput[r][1][i];
        }

        for (int r = 0; r <= tracerCount; ++r)
            for (int l = 1; l <= subint; ++l) channelInflow[r][l] = splitInput[r][l][i];
        double observed = 0.0;
        if (!summed && !inflow && ObservedValue(i, observed)) {
            if (routingMethod >= 2) observed = CubicMetresToMm(observed, c.area, dt);
            for (int l = 1; l <= subint; ++l) channelInflow[0][l] = observed;
        }

        if (static_cast<size_t>(k) < bypassed.size() && bypassed[static_cast<size_t>(k)]) {
            // A lake's connection carries this water: it is not routed.
            for (int r = 0; r <= tracerCount; ++r)
                for (int l = 1; l <= subint; ++l) channelBuffer[r][i][l] = splitInput[r][l][i];
        } else {
            for (int j = static_cast<int>(c.table.numSubchannels); j >= 1; --j) RouteSubChannel(k, i, j);
        }

        // Into the outlet, the concentrations weighted by the flows.
        for (int l = 1; l <= subint; ++l) {
            const double q = channelInflow[0][l];
            double f;
            if (inflow)
                f = q * c.area / totalArea * areaFactor;
            else if (summed)
                f = q * areaFactor / abfrel->relativeArea[o] * weightSum;
            else
                f = channelShare[k] / abfrel->weight[i] * q;
            for (int r = 1; r <= tracerCount; ++r)
                outletOutflow[r][l] =
                    MixConcentration(outletOutflow[r][l], channelInflow[r][l], outletOutflow[0][l], f);
            outletOutflow[0][l] += f;
        }
    }

    // The outlet's entries: per sub-interval, and their sum for the sub-step.
    double total = 0.0;
    for (int r = 0; r <= tracerCount; ++r) outletOutflow[r][0] = 0.0;
    for (int l = 1; l <= subint; ++l) {
        for (int r = 0; r <= tracerCount; ++r) splitInput[r][l][o] = outletOutflow[r][l];
        total += outletOutflow[0][l];
    }
    if (total > 0.0)
        for (int r = 1; r <= tracerCount; ++r)
            for (int l = 1; l <= subint; ++l) outletOutflow[r][0] += outletOutflow[0][l] / total * outletOutflow[r][l];
    outletOutflow[0][0] = total;
    subStepInput[0][o] = total / subint;
    for (int r = 1; r <= tracerCount; ++r) subStepInput[r][o] = outletOutflow[r][0];

    RouteOutlet(StepDate{minute, hour, day, month, year}, subStep, subStepCount);
}

// Irrigation takes its water from the rivers of the channels' subbasins. The
// first description to meet a subbasin in the sub-step charges it and keeps
// what the river carries in the model step at this rate as the availability;
// a later one leaves it.
void routingclass::ChargeChannelIrrigation() {
    const int tributaries = counts.OL + counts.SUMTRIB;
    for (int k = 1; k <= tributaries; ++k)
        for (int i : ChannelSubbasins(k)) {
            if (i <= 0 || i > subbasinCount || maxIrrigation[0][i] != 0.0) continue;
            maxIrrigation[0][i] = splitInput[0][1][i] * subStepsPerStep;
            for (int r = 1; r <= tracerCount; ++r) maxIrrigation[r][i] = splitInput[r][1][i];
            // The river pays what it carries; the rest stays owed, no flow turns negative.
            const double taken = irrigationDemand[i].weightSum;
            double paid = 0.0;
            for (int l = 1; l <= subint; ++l) {
                double& q = splitInput[0][l][i];
                const double part = std::min(taken, std::max(q, 0.0));
                q -= part;
                paid += part;
            }
            paid /= subint;
            if (unpaidIrrigation && paid < taken) unpaidIrrigation[i] += taken - paid;
        }
}

// exp(-(delay dt / subint in days) / (half-life / ln 2)) for a radioactive
// tracer (0 for a half-life of 0, as in the other modules); 1 for any other,
// whose concentration the delay line and the water it sets aside keep.
// Made once per delay, not per sub-channel and step.
double routingclass::DecayFactor(int tracer, int delay) {
    std::vector<double>& factors = decayByDelay[static_cast<size_t>(tracer)];
    if (static_cast<size_t>(delay) >= factors.size()) {
        const bool decays = tracerDefinitions && tracerDefinitions[tracer].radioactive == 1;
        const double h = decays ? tracerDefinitions[tracer].halfLife : 0.0;
        for (int d = static_cast<int>(factors.size()); d <= delay; ++d)
            factors.push_back(!decays ? 1.0
                              : h > 0.0
                                  ? std::exp(-(d * routingStepMinutes / subint / 60.0 / 24.0) / (h * kLn2Inverse))
                                  : 0.0);
    }
    return factors[static_cast<size_t>(delay)];
}

bool routingclass::ObservedValue(int index, double& value) const {
    if (routingMethod <= 0 || !columnMap || !observedWindow || index > subbasinCount || columnMap[index] == 0)
        return false;
    const double g = observedWindow[10][columnMap[index]];
    if (!(g > domain.nodata)) return false;
    value = g;
    return true;
}

// The summed subbasins and the channel's own, weighted by their areas, into
// the channel's own entry; returns the weight sum of the last sub-interval.
double routingclass::CombineSummedChannel(int k) {
    const std::vector<int>& members = ChannelSubbasins(k);
    const int own = members.back();
    const double totalAreaKm2 = abfrel->relativeArea[0];
    double weightSum = 0.0;
    for (int l = 1; l <= subint; ++l) {
        weightSum = 0.0;
        double flow = 0.0;
        double mixed[10] = {};
        for (int j : members) {
            const double w = abfrel->relativeArea[j] / abfrel->weight[j];
            double v = splitInput[0][l][j];
            double observed = 0.0;
            if (ObservedValue(j, observed)) {
                v = observed;
                if (routingMethod >= 2) v = w * totalAreaKm2 > 0.0 ? v * 0.06 * routingStepMinutes / (w * totalAreaKm2) : 0.0;
            }
            weightSum += w;
            flow += w * v;
            for (int r = 1; r <= tracerCount; ++r) mixed[r] += w * v * splitInput[r][l][j];
        }
        // No area or no water: nothing flows and nothing is divided by 0.
        const bool none = weightSum == 0.0 || flow == 0.0;
        splitInput[0][l][own] = none ? 0.0 : flow / weightSum;
        for (int r = 1; r <= tracerCount; ++r) splitInput[r][l][own] = none ? 0.0 : mixed[r] / flow;
    }
    return weightSum;
}

// Sub-channel j of channel k: delay by the table row of the inflow's peak,
// then the two linear storages; its outflow replaces the water row of
// channelInflow for the next sub-channel down.
void routingclass::RouteSubChannel(int k, int i, int j) {
    RoutingChannel& c = channels[static_cast<size_t>(k)];
    wqtab& w = c.table;
    const int L = subint + w.maxdelta;
    const int base = (j - 1) * L;
    double* water = channelBuffer[0][i];

    const int delay = w.delta[static_cast<size_t>(TableRow(k, PeakOfSubIntervals(channelInflow[0].data())))];
    double decay[10] = {};
    for (int t = 1; t <= tracerCount; ++t) decay[t] = DecayFactor(t, delay);

    // A changed delay fills a gap or overwrites the old wave: the line makes
    // or loses water there, and overlapStore books it.
    const int P = delay + subint + 1 + base;
    const int F = w.frontPosition[static_cast<size_t>(j)];
    if (F + 1 < P) {
        // A slower wave: the gap behind the old front is filled, and booked.
        const bool stored = water[F] <= channelInflow[0][1];
        const double fill = stored ? water[F] : channelInflow[0][1];
        for (int r = 0; r <= tracerCount; ++r) {
            const double value = stored ? channelBuffer[r][i][F] : channelInflow[r][1];
            for (int e = F + 1; e <= P - 1; ++e) channelBuffer[r][i][e] = r == 0 ? fill : value;
        }
        w.overlapStore[0][static_cast<size_t>(j)] -= (P - F - 1) * fill;
    }
    for (int q = 1; q <= subint; ++q) {
        const int at = P + q - 1;
        if (at <= F) {
            // A faster wave runs into the old one: the old water, which the new
            // takes the place of, is set aside. Setting aside the smaller of the
            // two lost the difference wherever the new value was below the old
            // (uneven sub-intervals, flows drawn below 0).
            const double added = water[at];
            double& store = w.overlapStore[0][static_cast<size_t>(j)];
            for (int r = 1; r <= tracerCount; ++r) {
                double& mixed = w.overlapStore[static_cast<size_t>(r)][static_cast<size_t>(j)];
                mixed = MixConcentration(mixed, channelBuffer[r][i][at], store, added);
            }
            store += added;
        }
        for (int r = 0; r <= tracerCount; ++r) channelBuffer[r][i][at] = channelInflow[r][q];
    }
    for (int r = 0; r <= tracerCount; ++r) {
        double* line = channelBuffer[r][i];
        const double factor = r == 0 ? 1.0 : decay[r];
        for (int e = base + 1; e <= base + L; ++e) line[e] = line[e + subint] * factor;
    }
    w.frontPosition[static_cast<size_t>(j)] = P - 1;

    double peak = water[base + 1];
    for (int q = 2; q <= subint; ++q) peak = std::max(peak, water[base + q]);
    const double s = w.floodPlainShare[static_cast<size_t>(TableRow(k, peak))];
    const double cm = c.mainRecession;
    const double cf = c.floodRecession;
    std::vector<double>& out = w.Qaus[static_cast<size_t>(j)];
    std::vector<double>& outFlood = w.QausFlood[static_cast<size_t>(j)];
    for (int q = 1; q <= subint; ++q) {
        const size_t at = static_cast<size_t>(q);
        const double x = water[base + q];
        // Each storage drains its own last outflow: splitting the sum again by a
        // changed share would move water between storages of other constants.
        const double main = (1.0 - s) * (1.0 - cm) * x + cm * (out[at] - outFlood[at]);
        const double flood = s * (1.0 - cf) * x + cf * outFlood[at];
        channelInflow[0][q] = main + flood;
        out[at] = main + flood;
        outFlood[at] = flood;
    }
    w.qvzuq[static_cast<size_t>(j)] = s;
}
