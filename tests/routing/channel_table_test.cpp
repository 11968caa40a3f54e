// Waterlevel-discharge tables of single channels: rows against Manning's
// equation, sub-channels and delays, the row lookup and the defaults.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "tests/routing/routing_fixture.h"

using namespace routing_test;
using namespace testsupport;

namespace {

// A main channel 5 m wide and 1 m deep with a flood plain of 20 m, over
// 100 km2: 0.1 to 1000 m3/s, both below and well above bankfull.
ChannelValues river() {
    ChannelValues v;
    v.mainStorage = 2.0;
    v.floodStorage = 5.0;
    v.mainWidth = 5.0;
    v.floodWidth = 20.0;
    v.bankfullDepth = 1.0;
    v.mainManning = 30.0;
    v.floodManning = 15.0;
    v.slope = 0.001;
    v.length = 10000.0;
    v.area = 100.0;
    return v;
}

struct Reference {
    double dm, df, vm, vf, share;
};

// scipy's brentq on the normal depth (exponent 2/3), see the script.
std::vector<Reference> manning_reference(const ChannelValues& c, const std::vector<double>& discharges) {
    std::vector<std::string> argv = {system_python(), data_dir() + "/routing/manning_reference.py"};
    for (double x : {c.mainWidth, c.floodWidth, c.bankfullDepth, c.mainManning, c.floodManning, c.slope}) {
        std::ostringstream s;
        s.precision(17);
        s << x;
        argv.push_back(s.str());
    }
    for (double q : discharges) {
        std::ostringstream s;
        s.precision(17);
        s << q;
        argv.push_back(s.str());
    }
    RunResult run = run_program(argv, "", "", 60);
    std::vector<Reference> out;
    if (run.exitCode != 0) {
        ADD_FAILURE() << run.output;
        return out;
    }
    std::istringstream in(run.output);
    Reference r;
    while (in >> r.dm >> r.df >> r.vm >> r.vf >> r.share) out.push_back(r);
    return out;
}

bool have_scipy() {
    return run_program({system_python(), "-c", "import scipy.optimize"}, "", "", 60).exitCode == 0;
}

}  // namespace

// Below bankfull the main channel alone carries Q at its normal depth; the
// iteration stops once a step changes v by at most 0.005 m/s, so vm may miss
// the normal velocity by about that (0.006 with the exponent 0.66667). Above
// bankfull the flood plain takes water until both levels differ by at most
// 0.01 m from one water level, which leaves 0.02 m of depth, 0.015 m/s and
// 0.012 of share to the equal-level split.
TEST(ChannelTable, RowsFollowManningBelowAndTheEqualLevelSplitAboveBankfull) {
    if (!have_scipy()) GTEST_SKIP() << "python3-scipy is missing";
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(1, 0, 0, 0));
    const ChannelValues c = river();
    d->SetupChannel(1, 10, {0}, 4, 0, c, limits(1.0, 10000.0, 20), true);
    const wqtab& w = d->channels[1].table;
    ASSERT_EQ(w.Q.size(), 22u);

    std::vector<double> q;
    for (int r = 1; r <= 21; ++r) q.push_back(w.Q[r]);
    const std::vector<Reference> ref = manning_reference(c, q);
    ASSERT_EQ(ref.size(), 21u);
    int below = 0, above = 0;
    for (int r = 1; r <= 21; ++r) {
        SCOPED_TRACE("row " + std::to_string(r) + ", Q " + std::to_string(w.Q[r]));
        const Reference& x = ref[r - 1];
        EXPECT_NEAR(w.qSpec[r], std::pow(10.0, (r - 1) / 5.0), 1e-9 * w.qSpec[r]);
        EXPECT_NEAR(w.Q[r], w.qSpec[r] / 1000.0 * 100.0, 1e-12 * w.Q[r]);
        EXPECT_NEAR(w.qMM[r], w.qSpec[r] * 0.0036, 1e-15 * w.qSpec[r]);
        if (x.df == 0.0) {
            ++below;
            EXPECT_NEAR(w.vm[r], x.vm, 0.006);
            EXPECT_EQ(w.floodPlainShare[r], 0.0);
            EXPECT_EQ(w.v[r], w.vm[r]);
            EXPECT_EQ(w.df[r], 0.0);
        } else {
            ++above;
            EXPECT_NEAR(w.dm[r], x.dm, 0.02);
            EXPECT_NEAR(w.df[r], x.df, 0.02);
            EXPECT_NEAR(w.vm[r], x.vm, 0.015);
            EXPECT_NEAR(w.vf[r], x.vf, 0.015);
            EXPECT_NEAR(w.floodPlainShare[r], x.share, 0.012);
            const double v = (1 - x.share) * x.vm + x.share * x.vf;
            EXPECT_NEAR(w.v[r], v, 0.015);
        }
        EXPECT_NEAR(w.t[r], c.length / w.v[r] / 3600.0, 1e-12);
    }
    EXPECT_GE(below, 5);
    EXPECT_GE(above, 5);
    EXPECT_DOUBLE_EQ(d->channels[1].mainRecession, std::exp(-1.0 / 2.0));
    EXPECT_DOUBLE_EQ(d->channels[1].floodRecession, std::exp(-1.0 / 5.0));
}

// The number of sub-channels from the spread of the travel times, and the
// delay of one sub-channel per row in sub-intervals.
TEST(ChannelTable, SubChannelsAndDelaysFromTheTravelTimes) {
    DescriptionFixture f;
    struct Case {
        double length;
        double routingMinutes;
        int subint;
    };
    for (const Case& c : {Case{10000.0, 60.0, 4}, Case{40000.0, 60.0, 4}, Case{40000.0, 15.0, 3},
                          Case{300.0, 60.0, 2}}) {
        SCOPED_TRACE("length " + std::to_string(c.length) + ", dt " + std::to_string(c.routingMinutes));
        f.context.routingStepMinutes = c.routingMinutes;
        auto d = f.Make(50, 100.0, 1.0, counts_of(1, 0, 0, 0));
        ChannelValues v = river();
        v.length = c.length;
        const int delayElements = d->SetupChannel(1, 10, {0}, c.subint, 0, v, limits(1.0, 10000.0, 20), true);
        const wqtab& w = d->channels[1].table;
        const double D = c.routingMinutes / 60.0;
        const double spread = w.t[1] - w.t[21];
        int expected = 1;
        if (w.t[1] > w.t[21] + D)
            for (expected = 2; spread / expected > D; ++expected) {
            }
        EXPECT_EQ(w.numSubchannels, expected);
        int maxdelta = 0;
        for (int r = 1; r <= 21; ++r) {
            const int delta = static_cast<int>(std::floor(w.t[r] * 60.0 / expected / c.routingMinutes * c.subint));
            EXPECT_EQ(w.delta[r], delta) << "row " << r;
            maxdelta = std::max(maxdelta, delta);
        }
        EXPECT_EQ(w.maxdelta, maxdelta);
        EXPECT_EQ(w.delta[1], maxdelta) << "the smallest discharge is the slowest";
        EXPECT_EQ(delayElements, (c.subint + maxdelta) * expected);
        EXPECT_EQ(w.delayElements, delayElements);
        EXPECT_EQ(d->MaxDelayElements(3), std::max(3, delayElements));
    }
}

// Rows r at q_r = q_min 2^(r-1) (l/s/km2). With dt = 16666.668 / 4096 minutes
// a depth of x / 4096 mm is exactly x l/s/km2.
TEST(ChannelTable, TableRowAtBetweenAndBeyondTheRows) {
    DescriptionFixture f;
    f.context.routingStepMinutes = 16666.668 / 4096.0;
    auto d = f.Make(50, 100.0, 1.0, counts_of(2, 0, 0, 0));
    d->SetupChannel(1, 10, {0}, 1, 0, river(), limits(1.0, 256.0, 8), true);
    d->SetupChannel(2, 20, {0}, 1, 0, river(), limits(5.0, 5.0, 8), true);  // a = 0
    ASSERT_DOUBLE_EQ(d->channels[1].step, std::log(2.0));
    EXPECT_EQ(d->channels[2].step, 0.0);
    struct Case {
        double x;  // l/s/km2
        int row;
        int flatRow;
    };
    for (const Case& c : {Case{0.0, 1, 1}, Case{0.5, 1, 1}, Case{1.0, 1, 1}, Case{1.5, 1, 1}, Case{2.0, 1, 1},
                          Case{3.0, 2, 1}, Case{4.0, 2, 1}, Case{4.001, 3, 1}, Case{200.0, 8, 1}, Case{256.0, 8, 1},
                          Case{257.0, 9, 1}, Case{1e9, 9, 1}, Case{-5.0, 1, 1}}) {
        SCOPED_TRACE(c.x);
        const double q = c.x / 4096.0;
        ASSERT_EQ(16666.668 / f.context.routingStepMinutes * q, c.x);
        EXPECT_EQ(d->TableRow(1, q), c.row);
        EXPECT_EQ(d->TableRow(2, q), c.flatRow);
    }
    EXPECT_EQ(d->TableRow(1, std::nan("")), 9) << "no number gives a row inside the table";
    EXPECT_EQ(d->TableRow(1, HUGE_VAL), 9);
}

// Every value not above 0 takes its default; a ZL channel's discharge is not
// divided by the area factor, those of OL and SUMTRIB channels are.
TEST(ChannelTable, DefaultsAndTheAreaFactor) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 4.0, counts_of(1, 0, 0, 1));
    ChannelValues none;
    none.slope = -1.0;
    none.area = -3.0;
    d->SetupChannel(1, 10, {0}, 2, 0, none, limits(1.0, 100.0, 4), true);
    d->SetupChannel(2, 1, {0}, 2, 0, none, limits(1.0, 100.0, 4), false);
    const RoutingChannel& c = d->channels[1];
    EXPECT_EQ(c.mainWidth, 0.1);
    EXPECT_EQ(c.floodWidth, 0.1);
    EXPECT_EQ(c.bankfullDepth, 0.1);
    EXPECT_EQ(c.mainManning, 1.0);
    EXPECT_EQ(c.floodManning, 1.0);
    EXPECT_EQ(c.rootSlope, 0.0316);
    EXPECT_EQ(c.length, 1.0);
    EXPECT_EQ(c.area, 0.000001);
    EXPECT_EQ(c.mainRecession, std::exp(-1.0 / 0.01));
    EXPECT_EQ(c.floodRecession, std::exp(-1.0 / 0.01));
    for (int r = 1; r <= 5; ++r) {
        EXPECT_DOUBLE_EQ(d->channels[1].table.Q[r], d->channels[1].table.qSpec[r] / 1000.0 * 0.000001 / 4.0);
        EXPECT_DOUBLE_EQ(d->channels[2].table.Q[r], d->channels[2].table.qSpec[r] / 1000.0 * 0.000001);
        // Such a channel has a poor table, but every row moves water: its
        // discharges stay apart and no velocity stalls at 0.
        for (int k = 1; k <= 2; ++k) {
            const wqtab& w = d->channels[k].table;
            EXPECT_GT(w.v[r], 0.0) << "channel " << k << " row " << r;
            EXPECT_TRUE(w.floodPlainShare[r] >= 0.0 && w.floodPlainShare[r] <= 1.0);
            EXPECT_TRUE(std::isfinite(w.t[r]));
        }
    }
}

// A still channel whose travel time would need delay lines beyond memory is
// refused instead of allocated.
TEST(ChannelTable, UnboundedTravelTimeIsRefused) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(1, 0, 0, 0));
    ChannelValues v = river();
    v.length = 1e12;
    try {
        d->SetupChannel(1, 10, {0}, 4, 0, v, limits(1.0, 10000.0, 20), true);
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 17);
    }
    EXPECT_NE(f.console.str().find("channel 1 of routing description TG 50: a travel time of "), std::string::npos);
}

TEST(ChannelTable, ManningVelocityIterationStopsAsItSays) {
    DescriptionFixture f;
    auto d = f.Make(50, 100.0, 1.0, counts_of(0, 0, 0, 0));
    double depth = -1, radius = -1, v = 1.0;
    // One iteration: A = Q / v, R = A / (B + 2 A / B).
    d->ManningVelocity(2.0, 4.0, depth, radius, v, 30.0, 0.03, 100.0, 50);
    EXPECT_DOUBLE_EQ(depth, 0.5);
    EXPECT_DOUBLE_EQ(radius, 2.0 / 5.0);
    EXPECT_DOUBLE_EQ(v, 30.0 * 0.03 * std::pow(0.4, 0.66667));
    // No flow, no velocity, no depth.
    v = 1.0;
    EXPECT_EQ(d->ManningVelocity(0.0, 4.0, depth, radius, v, 30.0, 0.03, 0.005, 50), 0.0);
    EXPECT_EQ(depth, 0.0);
    EXPECT_EQ(radius, 0.0);
    // Converged: the last step is within the tolerance.
    v = 1.0;
    double before = 0;
    int steps = 0;
    for (double last = 1.0; steps < 50; ++steps) {
        double dd, rr, vv = last;
        d->ManningVelocity(2.0, 4.0, dd, rr, vv, 30.0, 0.03, 1e9, 1);
        before = last;
        last = vv;
        if (std::fabs(before - last) <= 0.005) break;
    }
    d->ManningVelocity(2.0, 4.0, depth, radius, v, 30.0, 0.03, 0.005, 50);
    double dd, rr, check = before;
    d->ManningVelocity(2.0, 4.0, dd, rr, check, 30.0, 0.03, 1e9, 1);
    EXPECT_DOUBLE_EQ(v, check);
}
