// Routing through the channels of one description: linear storages against
// their closed forms, the discrete Nash cascade, and the delay line when the
// delay changes (gap and overlap).
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "framework/tracer_types.h"
#include "tests/routing/routing_fixture.h"

using namespace routing_test;
using namespace testsupport;

namespace {

ChannelValues short_channel(double storageHours) {
    ChannelValues v;
    v.mainStorage = storageHours;
    v.floodStorage = storageHours;
    v.mainWidth = 5.0;
    v.floodWidth = 20.0;
    v.bankfullDepth = 50.0;  // never over the banks: one storage acts
    v.mainManning = 30.0;
    v.floodManning = 15.0;
    v.slope = 0.001;
    v.length = 100.0;
    v.area = 10.0;
    return v;
}

// The shared arrays of a routing model of five subbasins without inflows.
struct Flows {
    Flows(int tracers, int subint) : rows(static_cast<size_t>(tracers) + 1) {
        input.assign(rows, std::vector<double>(6, 0.0));
        for (auto& r : input) inputRows.push_back(r.data());
        split.assign(rows * (subint + 1), std::vector<double>(6, 0.0));
        for (auto& r : split) splitRows.push_back(r.data());
        for (size_t r = 0; r < rows; ++r) splitTop.push_back(splitRows.data() + r * (subint + 1));
        cells.assign(rows * 6, nullptr);
        for (size_t r = 0; r < rows; ++r) bufferRows.push_back(cells.data() + r * 6);
    }
    void Spread(int subint) {
        for (size_t r = 0; r < rows; ++r)
            for (int l = 1; l <= subint; ++l)
                for (int i = 1; i <= 5; ++i) splitTop[r][l][i] = inputRows[r][i];
    }
    size_t rows;
    std::vector<std::vector<double>> input, split;
    std::vector<double*> inputRows, splitRows, cells;
    std::vector<double**> splitTop, bufferRows;
};

// TG 20 with the tributary 10; the outlet's own runoff is 0, so the outlet
// carries the routed flow times the tributary's share.
struct OneTributary {
    OneTributary(double storageHours, int subint, int tracers = 0) : OneTributary(short_channel(storageHours), subint, tracers) {}
    OneTributary(const ChannelValues& values, int subint, int tracers = 0) : flows(tracers, subint) {
        f.context.tracerCount = tracers;
        d = f.Make(20, 30.0, 1.0, counts_of(1, 0, 0, 0));
        d->SetupChannel(1, 10, {0}, subint, 0, values, limits(1.0, 10000.0, 10), true);
        d->AdjustAreas();
    }
    void Bind(double initial) {
        flows.input[0][1] = initial;
        d->BindFlowArrays(flows.inputRows.data(), flows.splitTop.data(), flows.bufferRows.data(), nullptr, nullptr);
        d->InitSubChannels();
    }
    double Route(double inflow, int subint) {
        flows.input[0][1] = inflow;
        flows.input[0][2] = 0.0;
        flows.Spread(subint);
        d->RouteSubStep(0, 1, 1, 1, 2000, 0, 1.0);
        return flows.input[0][2] / d->channelShare[1];
    }
    // The tributary's inflow given per sub-interval (entries 1..subint), as an
    // upstream outlet hands it on.
    double RouteSplit(const std::vector<double>& inflow, int subint) {
        double mean = 0.0;
        for (int l = 1; l <= subint; ++l) mean += inflow[static_cast<size_t>(l)] / subint;
        flows.input[0][1] = mean;
        flows.input[0][2] = 0.0;
        flows.Spread(subint);
        for (int l = 1; l <= subint; ++l) flows.splitTop[0][l][1] = inflow[static_cast<size_t>(l)];
        d->RouteSubStep(0, 1, 1, 1, 2000, 0, 1.0);
        return flows.input[0][2] / d->channelShare[1];
    }
    DescriptionFixture f;
    Flows flows;
    std::unique_ptr<routingclass> d;
};

}  // namespace

// One sub-channel without delay: Q_n = I_n (1 - c) + Q_(n-1) c, c = exp(-1/K).
TEST(ChannelRouting, LinearStorageMatchesItsClosedForm) {
    OneTributary t(3.0, 1);
    const wqtab& w = t.d->channels[1].table;
    ASSERT_EQ(w.numSubchannels, 1.0);
    ASSERT_EQ(w.maxdelta, 0) << "a short channel has no delay";
    t.Bind(0.4);
    const double c = std::exp(-1.0 / 3.0);
    double expected = 0.4;
    for (int n = 1; n <= 40; ++n) {
        const double inflow = n < 10 ? 2.0 + std::sin(n) : 0.1 * n;
        expected = inflow * (1.0 - c) + expected * c;
        const double routed = t.Route(inflow, 1);
        ASSERT_NEAR(routed, expected, 1e-12 * expected) << "step " << n;
    }
}

// Three sub-channels without delay: the discrete Nash cascade, whose impulse
// response is the negative binomial pmf(m; 3, 1 - c) (scipy), and no water lost.
TEST(ChannelRouting, ThreeSubChannelsAreADiscreteNashCascade) {
    OneTributary t(2.0, 1);
    wqtab& w = t.d->channels[1].table;
    // Three sub-channels of no delay: the table's own travel times would delay them.
    w.numSubchannels = 3.0;
    std::fill(w.delta.begin(), w.delta.end(), 0);
    w.maxdelta = 0;
    w.delayElements = 3;
    w.Qaus.assign(5, std::vector<double>(3, 0.0));
    w.QausFlood.assign(5, std::vector<double>(3, 0.0));
    w.qvzuq.assign(5, 0.0);
    w.frontPosition.assign(5, 0);
    w.overlapStore.assign(1, std::vector<double>(5, 0.0));
    t.Bind(0.0);

    const int steps = 60;
    std::vector<double> response;
    double volume = 0.0;
    for (int m = 0; m < steps; ++m) {
        response.push_back(t.Route(m == 0 ? 1.0 : 0.0, 1));
        volume += response.back();
    }
    std::ostringstream script;
    script.precision(17);
    script << "from scipy.stats import nbinom\nimport math\np = 1 - math.exp(-1 / 2.0)\n"
           << "for m in range(" << steps << "): print(repr(float(nbinom.pmf(m, 3, p))))\n";
    RunResult run = run_program({system_python(), "-c", script.str()}, "", "", 60);
    if (run.exitCode != 0) GTEST_SKIP() << "python3-scipy is missing: " << run.output;
    std::istringstream in(run.output);
    double tail = 1.0;
    for (int m = 0; m < steps; ++m) {
        double pmf = 0.0;
        ASSERT_TRUE(in >> pmf);
        EXPECT_NEAR(response[m], pmf, 1e-12) << m;
        tail -= pmf;
    }
    EXPECT_NEAR(volume + tail, 1.0, 1e-12) << "what has not left yet is still in the storages";
}

namespace {

// The two rows of the delay tables of GapAndOverlapWhenTheDelayChanges, with
// one tracer that keeps its concentration (`tracers` outlives t).
void two_delay_rows(OneTributary& t, TracerDefinition (&tracers)[2]) {
    t.f.context.tracerCount = 1;
    wqtab& w = t.d->channels[1].table;
    RoutingChannel& c = t.d->channels[1];
    c.qMin = 1.0;
    c.qMax = 2.0;
    c.intervals = 1.0;
    c.step = std::log(2.0);
    w.numSubchannels = 1.0;
    w.delta.assign(3, 0);
    w.delta[1] = 3;
    w.delta[2] = 1;
    w.floodPlainShare.assign(3, 0.0);
    w.maxdelta = 3;
    w.delayElements = 5;
    w.Qaus.assign(3, std::vector<double>(4, 0.0));
    w.QausFlood.assign(3, std::vector<double>(4, 0.0));
    w.qvzuq.assign(3, 0.0);
    w.frontPosition.assign(3, 0);
    w.overlapStore.assign(2, std::vector<double>(3, 0.0));
    t.d->tracerDefinitions = tracers;
    tracers[1].halfLife = -9999.0;
}

}  // namespace

// A changing delay, by hand. Table rows: 1 (a flow up to q_max, delay 3
// sub-intervals) and 2 (above it, delay 1); subint 2, one sub-channel, so
// L = 5 and the line holds 7 entries.
TEST(ChannelRouting, GapAndOverlapWhenTheDelayChanges) {
    OneTributary t(1.0, 2, 1);
    TracerDefinition tracers[2];
    two_delay_rows(t, tracers);
    wqtab& w = t.d->channels[1].table;

    const double low = 0.001;   // mm per step below q_max (row 1, slow)
    const double high = 1.0;    // above q_max (row 2, fast)
    t.flows.input[1][1] = 7.0;  // concentration
    t.Bind(low);
    double* b = t.flows.cells[1];
    ASSERT_EQ(w.frontPosition[1], 2 + 3) << "subint + delta of the initial row";
    for (int e = 1; e <= 7; ++e) ASSERT_EQ(b[e], low);

    // Faster: placed at P = 1 + 2 + 1 = 4 and 5, both not beyond the front 5:
    // the old values go to the store, the new ones take the places.
    t.flows.input[1][1] = 9.0;
    t.Route(high, 2);
    EXPECT_DOUBLE_EQ(w.overlapStore[0][1], 2 * low);
    EXPECT_DOUBLE_EQ(w.overlapStore[1][1], 7.0) << "the concentration of what was set aside";
    // shifted by 2: entries 1..5 from 3..7, 6 and 7 keep theirs
    const double afterFast[8] = {0, low, high, high, low, low, low, low};
    for (int e = 1; e <= 7; ++e) EXPECT_EQ(b[e], afterFast[e]) << e;
    EXPECT_EQ(w.frontPosition[1], 3);
    EXPECT_EQ(t.flows.cells[6 + 1][1], 7.0) << "a tracer without half-life keeps its concentration when it moves";

    // Slower again: P = 3 + 2 + 1 = 6 behind the front 3: entries 4 and 5 are
    // filled with the smaller of entry 3 and the new first value, booked negative.
    const double second = 0.0005;
    t.Route(second, 2);
    EXPECT_DOUBLE_EQ(w.overlapStore[0][1], 2 * low - 2 * second);
    const double afterSlow[8] = {0, high, second, second, second, second, second, second};
    for (int e = 1; e <= 7; ++e) EXPECT_EQ(b[e], afterSlow[e]) << e;
    EXPECT_EQ(w.frontPosition[1], 5);
}

// A faster wave whose water in a sub-interval is below the old water's there
// (an upstream outlet hands on uneven sub-intervals): the old water, which the
// new takes the place of, is set aside with its own concentration. Setting
// aside the smaller of the two lost the rest of the old water and booked the
// new water's concentration.
TEST(ChannelRouting, AFasterWaveBelowTheOldWaterSetsTheOldWaterAside) {
    OneTributary t(1.0, 2, 1);
    TracerDefinition tracers[2];
    two_delay_rows(t, tracers);
    const wqtab& w = t.d->channels[1].table;
    const double low = 0.001;
    t.flows.input[1][1] = 7.0;
    t.Bind(low);
    t.flows.input[1][1] = 9.0;
    t.RouteSplit({0.0, 2.0 - 0.0001, 0.0001}, 2);  // the step's mean takes the fast row
    EXPECT_DOUBLE_EQ(w.overlapStore[0][1], 2 * low);
    EXPECT_DOUBLE_EQ(w.overlapStore[1][1], 7.0) << "the concentration of the old water";
}

// Old water that has moved along the line for a few steps before a faster
// wave sets it aside keeps the concentration it came in with, less the decay
// of a radioactive tracer: a tracer that does not decay (non-radioactive, or
// of a half-life far beyond the run) keeps it in the line and in the store.
TEST(ChannelRouting, OldWaterSetAsideAfterItMovedKeepsItsConcentration) {
    struct Case {
        const char* name;
        int radioactive;
        double halfLife;   // days
        double low, high;  // the concentration set aside lies within
    };
    const double c = 7.0;  // the old water's
    const Case cases[] = {
        {"non-radioactive", 0, -9999.0, c, c},
        {"radioactive, 1e9 days", 1, 1e9, c * (1.0 - 1e-9), c},
        {"radioactive, an hour", 1, 1.0 / 24.0, 1e-6, 0.5 * c},
        {"radioactive, 0 days: gone at once", 1, 0.0, 0.0, 0.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        OneTributary t(1.0, 2, 1);
        TracerDefinition tracers[2];
        two_delay_rows(t, tracers);
        tracers[1].radioactive = k.radioactive;
        tracers[1].halfLife = k.halfLife;
        const wqtab& w = t.d->channels[1].table;
        const double low = 0.001;
        t.flows.input[1][1] = c;
        t.Bind(low);
        for (int n = 0; n < 4; ++n) t.Route(low, 2);  // the slow row: the line shifts, nothing is set aside
        ASSERT_EQ(w.overlapStore[0][1], 0.0);
        for (int e = 1; e <= 7; ++e) {
            EXPECT_GE(t.flows.cells[6 + 1][e], k.low) << e;
            EXPECT_LE(t.flows.cells[6 + 1][e], c) << e;
        }
        t.flows.input[1][1] = 9.0;
        t.Route(1.0, 2);  // the fast row
        EXPECT_DOUBLE_EQ(w.overlapStore[0][1], 2 * low);
        EXPECT_GE(w.overlapStore[1][1], k.low) << "the concentration of the water set aside";
        EXPECT_LE(w.overlapStore[1][1], k.high) << "the concentration of the water set aside";
        EXPECT_EQ(t.flows.input[1][2], 9.0) << "the outlet's concentration is the inflow's";
    }
}

namespace {

// A channel of the balance table: storage constants, banks, length, delay steps.
struct BalanceCase {
    const char* name;
    double mainHours, floodHours;
    double bankfullDepth;  // m; 50 keeps the water in the main channel
    double length;         // m
    int subint;
    bool conserves;  // false: the delay line makes and removes water, booked in overlapStore
    // 0: every sub-interval takes the step's inflow; else they swing around it
    // by this share (above 1 some are drawn below 0, as where a river loses to the soil)
    double uneven = 0.0;
};

// Water still in the two storages of every sub-channel, in sub-interval units.
double storage_left(const RoutingChannel& c) {
    const wqtab& w = c.table;
    const double cm = c.mainRecession, cf = c.floodRecession;
    double left = 0.0;
    for (size_t j = 1; j <= static_cast<size_t>(w.numSubchannels); ++j)
        for (size_t q = 1; q < w.Qaus[j].size() - 1; ++q) {
            const double flood = w.QausFlood[j][q];
            left += (w.Qaus[j][q] - flood) * cm / (1.0 - cm) + flood * cf / (1.0 - cf);
        }
    return left;
}

}  // namespace

// A wave and a long dry tail through each channel: what left plus what is
// still stored equals what came in, less what the delay line booked.
TEST(ChannelRouting, EveryChannelKeepsItsWaterBalance) {
    const BalanceCase cases[] = {
        {"short", 3.0, 3.0, 50.0, 100.0, 1, true},
        {"30 km, changing delays", 2.0, 2.0, 50.0, 30000.0, 2, false},
        {"flood plain, short", 2.0, 12.0, 0.05, 100.0, 1, true},
        {"flood plain, 30 km", 2.0, 12.0, 0.05, 30000.0, 2, false},
        {"overbank, equal storages", 4.0, 4.0, 0.05, 100.0, 2, true},
        {"30 km, sub-intervals drawn below 0", 2.0, 2.0, 50.0, 30000.0, 4, false, 1.5},
    };
    for (const BalanceCase& bc : cases) {
        SCOPED_TRACE(bc.name);
        ChannelValues v = short_channel(bc.mainHours);
        v.floodStorage = bc.floodHours;
        v.bankfullDepth = bc.bankfullDepth;
        v.length = bc.length;
        OneTributary t(v, bc.subint);
        t.Bind(0.0);
        const RoutingChannel& c = t.d->channels[1];
        if (bc.length > 1000.0) {
            ASSERT_GT(c.table.maxdelta, 1) << "a long channel delays";
        }
        double in = 0.0, out = 0.0, floodShare = 0.0;
        for (int n = 1; n <= 3000; ++n) {
            const double inflow = n <= 40 ? 8.0 * std::sin(3.14159265 * n / 40.0) * (1.0 + 0.3 * std::sin(n)) : 0.0;
            if (bc.uneven == 0.0) {
                in += inflow * bc.subint;
                out += t.Route(inflow, bc.subint) * bc.subint;
            } else {
                std::vector<double> split(static_cast<size_t>(bc.subint) + 1, 0.0);
                for (int l = 1; l <= bc.subint; ++l) {
                    split[static_cast<size_t>(l)] = inflow * (1.0 + bc.uneven * std::sin(2.1 * n + 1.7 * l));
                    in += split[static_cast<size_t>(l)];
                }
                out += t.RouteSplit(split, bc.subint) * bc.subint;
            }
            floodShare = std::max(floodShare, c.table.qvzuq[1]);
        }
        if (bc.bankfullDepth < 1.0) {
            ASSERT_GT(floodShare, 0.2) << "the wave leaves the banks";
        }
        double booked = 0.0;
        for (size_t j = 1; j <= static_cast<size_t>(c.table.numSubchannels); ++j) booked += c.table.overlapStore[0][j];
        const double balance = out + storage_left(c) - in;
        if (bc.conserves) {
            EXPECT_EQ(booked, 0.0);
            EXPECT_NEAR(balance, 0.0, 1e-9 * in);
        } else {
            EXPECT_GT(std::fabs(booked), 1e-4 * in) << "the delays change";
            EXPECT_NEAR(balance, -booked, 1e-9 * in);
        }
    }
}
