// Flux limitation, the exchange with the river and the water balance of one
// Varivazu iteration.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "tests/unsatzon/column_kernel_fixture.h"

using namespace unsattest;

namespace {

// Everything the limitation may change, to compare two runs.
struct LimitState {
    // Per-layer values for indices 0 to n, copied out of the column so that two runs of Limit can
    // still be compared after the arrays have been overwritten.
    std::vector<double> trial, flux, lat, in, out;
    // River exchange totals of the column, which Limit may change along with the per-layer river
    // flows.
    double totalIn, totalOut;
    // Compares with exact equality, element by element, so the two variants must give bit-equal
    // doubles, not merely close ones; a NaN anywhere makes two states unequal.
    bool operator==(const LimitState& o) const {
        return trial == o.trial && flux == o.flux && lat == o.lat && in == o.in && out == o.out &&
               totalIn == o.totalIn && totalOut == o.totalOut;
    }
};

// Copies n + 1 entries, indices 0 to n, from each array, so every array of c must hold at least
// that many.
LimitState state_of(const SoilColumn& c, int n) {
    LimitState s;
    for (int k = 0; k <= n; ++k) {
        s.trial.push_back(c.thetaTrial[k]);
        s.flux.push_back(c.flux[k]);
        s.lat.push_back(c.lateralOutflow[k]);
        s.in.push_back(c.riverInflow[k]);
        s.out.push_back(c.riverOutflow[k]);
    }
    s.totalIn = c.totalRiverInflow;
    s.totalOut = c.totalRiverOutflow;
    return s;
}

}  // namespace

// Runs Limit on the same random column once with true and once with false as its first argument,
// restoring the inputs between the runs, and demands identical results in each of 300 trials.
TEST(ColumnLimits, CopyingAndInPlaceVariantsAgreeOnRandomColumns) {
    KernelCell k(12, 0.1, "", 2);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    // Turned on so that the river flows take part in the limitation; the river absorption test
    // below shows that they are cut only with the groundwater model.
    k.m->config.groundwaterModelActive = 1;
    // A fixed seed gives the same 300 columns on every run, so a failing trial number can be
    // reproduced.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> theta(0.0, 0.5), rate(-2e-5, 2e-5), positive(0.0, 1e-5), unit(0, 1);
    int corrected = 0;
    for (int trial = 0; trial < 300; ++trial) {
        // unit lies in [0, 1), so the product lies in [0, 12) and the table layer in 1 to 12,
        // which reaches every layer of the 12-layer column.
        const int gw = 1 + static_cast<int>(unit(random) * 12);
        // The table sits 0.01 above the bottom of layer gw.
        k.SetTable(gw, k.col.bottomElevation[gw] + 0.01);
        k.col.evaporationLayer = 1 + static_cast<int>(unit(random) * 3);
        // 13 entries, one for each index 0 to n with n = 12.
        std::vector<double> liquid(13);
        for (double& v : liquid) v = unit(random);
        // Odd trials use random liquid fractions and even ones pass null, so the frozen and
        // unfrozen paths are both compared.
        k.col.liquidFraction = trial % 2 ? liquid.data() : nullptr;
        for (int j = 0; j <= k.n; ++j) {
            k.col.thetaOld[j] = theta(random);
            k.col.flux[j] = rate(random);
            k.col.lateralOutflow[j] = rate(random);
            // About 30 % of the layers get a river inflow and the rest none, so the zero case
            // stays in the mix.
            k.col.riverInflow[j] = unit(random) < 0.3 ? positive(random) : 0.0;
            k.col.riverOutflow[j] = unit(random) < 0.3 ? positive(random) : 0.0;
            // A marker value: both runs start from the same -1, so any entry that Limit leaves
            // unwritten must still match.
            k.col.thetaTrial[j] = -1.0;
        }
        // The totals are not taken from the layer values; both runs start from the same fixed
        // pair.
        k.col.totalRiverInflow = 1e-5;
        k.col.totalRiverOutflow = 2e-5;
        std::vector<double> saved;
        // Saved in the order flux, lateral outflow, river inflow, river outflow and trial content,
        // each n + 1 long; the restore below walks the same order, so index i lines up entry for
        // entry.
        for (double* a : {k.col.flux, k.col.lateralOutflow, k.col.riverInflow, k.col.riverOutflow, k.col.thetaTrial})
            saved.insert(saved.end(), a, a + k.n + 1);
        k.Limit(true, 3600.0);
        const LimitState inPlace = state_of(k.col, k.n);
        size_t i = 0;
        for (double* a : {k.col.flux, k.col.lateralOutflow, k.col.riverInflow, k.col.riverOutflow, k.col.thetaTrial})
            for (int j = 0; j <= k.n; ++j) a[j] = saved[i++];
        k.col.totalRiverInflow = 1e-5;
        k.col.totalRiverOutflow = 2e-5;
        k.Limit(false, 3600.0);
        const LimitState copied = state_of(k.col, k.n);
        EXPECT_TRUE(inPlace == copied) << "trial " << trial;
        // The first n + 1 saved values are the input fluxes; a trial counts as corrected when
        // Limit changed any of them.
        if (inPlace.flux != std::vector<double>(saved.begin(), saved.begin() + k.n + 1)) ++corrected;
    }
    // Without this check the random columns could all pass unchanged and the equality would prove
    // nothing; more than 100 of the 300 trials must change the fluxes.
    EXPECT_GT(corrected, 100) << "the columns must exercise the corrections";
}

TEST(ColumnLimits, OverfilledTopLayerReducesTheInfiltration) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    // A content of 0.40 against 0.43 leaves 0.03 of room, 3 mm in the 0.1 m top layer.
    k.SetTheta(0.40);
    k.SetTable(8, 99.25);
    k.col.evaporationLayer = 1;
    const double dt = 600.0;
    for (int j = 0; j <= k.n; ++j) k.col.flux[j] = k.col.lateralOutflow[j] = 0.0;
    k.col.flux[0] = -1e-4;   // 60 mm into a layer with 3 mm of room
    k.col.flux[1] = -1e-6;   // a little leaves at its bottom
    k.Limit(false, dt, 1);
    // The inflow is cut to the room plus what leaves at the bottom: 0.03 * 0.1 / 600 = 5e-6, plus
    // 1e-6, gives -6e-6.
    EXPECT_NEAR(k.col.flux[0], -(0.03 * 0.1 / dt + 1e-6), 1e-18);
    // The bottom boundary of layer 1 is not touched; only the inflow through the top is reduced.
    EXPECT_EQ(k.col.flux[1], -1e-6);
    // With a last argument of 1, the trial content still holds the uncut value: 0.40 + (1e-4 -
    // 1e-6) * 600 / 0.1 = 0.994.
    EXPECT_NEAR(k.col.thetaTrial[1], 0.40 + (1e-4 - 1e-6) * dt / 0.1, 1e-12) << "the trial before the cut";
    k.Limit(false, dt, 1);
    // In a second call the trial content is built from the cut flux and comes out at exactly 0.43.
    EXPECT_NEAR(k.col.thetaTrial[1], 0.43, 1e-12) << "a second pass sees the cut";
}

TEST(ColumnLimits, DryLayerCases) {
    struct Case {
        const char* name;
        double qt, qb, lat;
        double thetaOld;
        double expectQt, expectQb, expectLat;
    };
    // loss empties the layer's whole 0.2 of content within dt: 0.2 * 0.1 / 100 = 2e-4. room is
    // what may leave before thetaLow is reached: 0.122 * 0.1 / 100 = 1.22e-4.
    const double dt = 100.0, d = 0.1;
    // Layer 2 of a column at 0.2; thetaLow 0.078. A loss of 0.2 in the step.
    const double loss = 0.2 * d / dt;
    const double room = (0.2 - 0.078) * d / dt;  // what may leave
    // Positive fluxes point upward: a positive flux[1] leaves layer 2 through its top, and a
    // negative flux[2] leaves it through its bottom. In the both-boundaries case, the upward
    // inflow of loss / 2 at the bottom is kept and is added to what may leave at the top. The last
    // case starts layer 2 at 0.05, below thetaLow, so its downward loss is cut to zero.
    const std::vector<Case> cases = {
        {"drained downward", 0.0, -loss, 0.0, 0.2, 0.0, -room, 0.0},
        {"pulled upward", loss, 0.0, 0.0, 0.2, room, 0.0, 0.0},
        {"lateral outflow cut", 0.0, 0.0, loss, 0.2, 0.0, 0.0, room},
        {"upward through both boundaries", 2 * loss, loss / 2, 0.0, 0.2, room + loss / 2, loss / 2, 0.0},
        {"upward flux beyond what the top takes stops", 0.0, -loss, 0.0, 0.05, 0.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelCell k;
        ASSERT_EQ(k.made, 0);
        // Every layer starts at 0.2 with the table in layer 9; only layer 2's boundaries and start
        // content differ from case to case.
        k.SetTheta(0.2);
        k.SetTable(9, 99.15);
        k.col.evaporationLayer = 1;
        for (int j = 0; j <= k.n; ++j) k.col.flux[j] = k.col.lateralOutflow[j] = 0.0;
        k.col.thetaOld[2] = c.thetaOld;
        k.col.flux[1] = c.qt;
        k.col.flux[2] = c.qb;
        k.col.lateralOutflow[2] = c.lat;
        k.Limit(true, dt, 1);
        EXPECT_NEAR(k.col.flux[1], c.expectQt, 1e-15);
        EXPECT_NEAR(k.col.flux[2], c.expectQb, 1e-15);
        EXPECT_NEAR(k.col.lateralOutflow[2], c.expectLat, 1e-15);
    }
}

TEST(ColumnLimits, PassesEndWhenNothingNeedsCorrectionAndAtTheLimit) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    k.SetTable(8, 99.25);
    k.col.evaporationLayer = 1;
    for (int j = 0; j <= k.n; ++j) k.col.flux[j] = k.col.lateralOutflow[j] = 0.0;
    // A small downward flux at one boundary of a column at 0.3 needs no correction.
    k.col.flux[3] = -1e-7;
    const std::vector<double> fluxBefore(k.col.flux, k.col.flux + k.n + 1);
    k.Limit(false, 60.0);
    // Exact equality: a pass that finds nothing to correct must leave every flux bit for bit as it
    // was.
    EXPECT_EQ(std::vector<double>(k.col.flux, k.col.flux + k.n + 1), fluxBefore);
    // Negative lateral outflow of a layer that is not too wet is dropped.
    k.col.lateralOutflow[2] = -1e-9;
    k.Limit(false, 60.0);
    // Dropped to exactly zero, not merely limited.
    EXPECT_EQ(k.col.lateralOutflow[2], 0.0);
    // Below the range (gw + 3 = 11 > n: the whole column) nothing is skipped.
    k.col.flux[10] = 1.0;
    k.Limit(false, 60.0, 1);
    EXPECT_LT(k.col.flux[10], 1.0);
}

TEST(ColumnLimits, RiverFlowsAbsorbOnlyWithTheGroundwaterModel) {
    struct Case {
        int groundwater;
        int interaction;
        bool outAbsorbs;
    };
    // Without the groundwater model the river outflow is left alone; with it, interaction modes 1
    // and 2 both cut it.
    for (const Case& c : {Case{0, 2, false}, Case{1, 1, true}, Case{1, 2, true}}) {
        SCOPED_TRACE(c.interaction);
        KernelCell k(10, 0.1, "", c.interaction);
        ASSERT_EQ(k.made, 0);
        k.m->config.groundwaterModelActive = c.groundwater;
        k.SetTheta(0.2);
        k.SetTable(9, 99.15);
        k.col.evaporationLayer = 1;
        for (int j = 0; j <= k.n; ++j) k.col.flux[j] = k.col.lateralOutflow[j] = 0.0;
        // Layer 2 gets a little from below and loses more to the river than it holds.
        const double dt = 100.0;
        // An upward flux of 1e-6 into layer 2 over 100 s adds 1e-6 * 100 / 0.1 = 0.001 to its
        // content.
        k.col.flux[2] = 1e-6;
        // This removes 0.3 of content in the step, more than the 0.2 the layer holds.
        k.col.riverOutflow[2] = 0.3 * 0.1 / dt;
        k.col.totalRiverOutflow = k.col.riverOutflow[2];
        k.Limit(false, dt, 1);
        // The upward inflow is kept; the river outflow takes the whole cut.
        EXPECT_EQ(k.col.flux[2], 1e-6);
        if (c.outAbsorbs) {
            // Cut to what lies above thetaLow once the inflow is counted: (0.2 + 0.001 - 0.078) *
            // 0.1 / 100 = 1.23e-4.
            EXPECT_NEAR(k.col.riverOutflow[2], (0.2 + 0.001 - 0.078) * 0.1 / dt, 1e-18);
            // With a single outflowing layer, the total is set to that layer's cut value.
            EXPECT_EQ(k.col.totalRiverOutflow, k.col.riverOutflow[2]);
        } else {
            EXPECT_EQ(k.col.riverOutflow[2], 0.3 * 0.1 / dt) << "untouched";
        }
    }
}

TEST(ColumnLimits, FrozenLayerKeepsItsStartContent) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    k.SetTable(8, 99.25);
    k.col.evaporationLayer = 1;
    std::vector<double> liquid(11, 0.0);
    // All liquid fractions are zero, so every layer counts as frozen.
    k.col.liquidFraction = liquid.data();
    for (int j = 0; j <= k.n; ++j) k.col.flux[j] = k.col.lateralOutflow[j] = 0.0;
    // A downward flux out of layer 2 of the frozen column is cut to zero, so the layer keeps its
    // start content.
    k.col.flux[2] = -1e-5;
    k.Limit(false, 600.0);
    EXPECT_NEAR(k.col.flux[2], 0.0, 1e-18);
}

// ------------------------------------------------------------ river exchange

namespace {

// Wraps a KernelCell with the river inputs of one cell: depth 0.35, width 5, colmation 1e-6, a
// link value of 1, and one river exchange record with a flow of 2 and a speed of 0.5. This object
// owns all of them.
struct RiverCell {
    explicit RiverCell(int interaction) : k(10, 0.1, "", interaction) {
        // If the kernel cell failed to build, the setup is skipped, and the test's ASSERT on made
        // reports the failure.
        if (k.made != 0) return;
        // Two entries each; only the first is reached through the row pointers.
        depth.assign(2, 0.35);
        width.assign(2, 5.0);
        colmation.assign(2, 1e-6);
        links.assign(2, 1.0);
        // Builds a row table in which r[1][1] is v[0], so the model indexes rows and columns from
        // 1, and row 0 is null. The table lives in a member vector so that the returned pointer
        // stays valid while the model uses it.
        auto rows = [](std::vector<double>& v, std::vector<double*>& r) {
            r = {nullptr, v.data() - 1};
            return r.data();
        };
        k.m->inputs.riverDepth = rows(depth, depthRows);
        k.m->inputs.riverWidth = rows(width, widthRows);
        k.m->inputs.kolmation = rows(colmation, colmationRows);
        k.m->inputs.riverLinks = rows(links, linkRows);
        // Two records, so that index 1, which the tests set, exists.
        records.assign(2, RiverExchange{});
        records[1].flowm3s = 2.0;
        records[1].speed = 0.5;  // 4 m2: 0.8 m of water over the 5 m width
        k.m->state.riverExchange = records.data();
        k.m->config.groundwaterModelActive = 1;
    }
    // k is declared first and so is destroyed last, after the vectors its model points into;
    // clearing the pointers here leaves the model with no pointers into freed storage.
    ~RiverCell() {
        if (k.m) {
            k.m->inputs.riverDepth = k.m->inputs.riverWidth = k.m->inputs.kolmation = k.m->inputs.riverLinks = nullptr;
            k.m->state.riverExchange = nullptr;
        }
    }
    // Exchanges water for cell (1, 1) over 600 s, writing the per-layer inflow and outflow and the
    // column's two totals.
    void Exchange() {
        SoilColumn& c = k.col;
        k.m->RiverExchangeFluxes(1, 1, 9, c.riverInflow, c.riverOutflow, 600.0, c.riverConcentration, c.thetaLow,
                                 c.thetaHigh, c.thetaOld, c.thetaMean, c.type, c.bottomElevation, c.head,
                                 c.thickness, &c.totalRiverInflow, &c.totalRiverOutflow);
    }
    // Sums layers 1 to n; index 0 is left out.
    double Sum(const double* a) const {
        double s = 0.0;
        for (int j = 1; j <= k.n; ++j) s += a[j];
        return s;
    }
    KernelCell k;
    std::vector<double> depth, width, colmation, links;
    std::vector<double*> depthRows, widthRows, colmationRows, linkRows;
    std::vector<RiverExchange> records;
};

}  // namespace

TEST(ColumnRiver, NoInteractionLeavesTheArraysAlone) {
    RiverCell r(0);
    ASSERT_EQ(r.k.made, 0);
    // Preset values that no exchange would produce, so any write by the call would show.
    r.k.col.riverInflow[3] = 7.0;
    r.k.col.totalRiverOutflow = 5.0;
    r.Exchange();
    EXPECT_EQ(r.k.col.riverInflow[3], 7.0);
    EXPECT_EQ(r.k.col.totalRiverOutflow, 5.0);
}

TEST(ColumnRiver, ExfiltrationTotalEqualsTheLayerShares) {
    RiverCell r(1);
    ASSERT_EQ(r.k.made, 0);
    KernelCell& k = r.k;
    k.SetTheta(0.43);
    // The bed lies at 100 - 0.35 = 99.65, below the table at 99.85, so water flows from the soil
    // to the river.
    k.SetTable(2, 99.85);  // table 0.15 m below the surface, bed at 0.35 m
    r.Exchange();
    // Colmation times the head difference 0.2 times the width 5, divided by 100: 1e-6 * 0.2 * 5 /
    // 100 = 1e-8.
    const double Q = 1e-6 * (99.85 - 99.65) * 5.0 / 100.0;
    EXPECT_EQ(k.col.totalRiverInflow, 0.0);
    // The per-layer outflows must add up to the total.
    EXPECT_NEAR(r.Sum(k.col.riverOutflow), k.col.totalRiverOutflow, 1e-22);
    EXPECT_NEAR(k.col.totalRiverOutflow, Q, 1e-22) << "wet enough to give all";
    // A layer at field capacity gives nothing: the total falls with it.
    k.SetTheta(k.col.type->ThetaFromSuction(2, 3.45, 0.078, 0.43));
    r.Exchange();
    EXPECT_EQ(k.col.totalRiverOutflow, 0.0);
    EXPECT_EQ(r.Sum(k.col.riverOutflow), 0.0);
    // No colmation: no exchange either way.
    r.colmation[0] = 0.0;
    k.SetTheta(0.43);
    r.Exchange();
    EXPECT_EQ(k.col.totalRiverOutflow, 0.0);
}

TEST(ColumnRiver, InfiltrationCappedByWhatTheRiverStillHolds) {
    RiverCell r(2);
    ASSERT_EQ(r.k.made, 0);
    KernelCell& k = r.k;
    k.SetTheta(0.2);
    // The table in layer 9 lies below the bed at 99.65, so the river infiltrates.
    k.SetTable(9, 99.15);
    k.u.subSteps = 1;
    // Four sub-steps; the test below takes 2.0 / 4, the record's flow of 2 split over four, as the
    // water of one sub-step.
    k.m->SetSubStepCount(4);
    r.Exchange();
    EXPECT_EQ(k.col.totalRiverOutflow, 0.0);
    EXPECT_GT(k.col.totalRiverInflow, 0.0);
    EXPECT_NEAR(r.Sum(k.col.riverInflow), k.col.totalRiverInflow, 1e-22);
    const double uncapped = k.col.totalRiverInflow;
    // Almost all of the sub-step's water already taken.
    r.records[1].infiltration = 2.0 / 4 - 1e-6;
    r.Exchange();
    EXPECT_NEAR(k.col.totalRiverInflow, 1e-6 / (100.0 * 100.0), 1e-20);
    EXPECT_LT(k.col.totalRiverInflow, uncapped);
    // Overdrawn: nothing, not a negative inflow.
    r.records[1].infiltration = 1.0;
    r.Exchange();
    EXPECT_EQ(k.col.totalRiverInflow, 0.0);
    // A table exactly at the bed counts as infiltration; interaction 1 then exchanges nothing.
    RiverCell one(1);
    ASSERT_EQ(one.k.made, 0);
    one.k.SetTheta(0.2);
    one.k.SetTable(4, 99.65);
    // Both totals are preset to 9 to show which of them the call writes.
    one.k.col.totalRiverInflow = one.k.col.totalRiverOutflow = 9.0;
    one.Exchange();
    EXPECT_EQ(one.k.col.totalRiverInflow, 9.0) << "left as it was";
    EXPECT_EQ(one.k.col.totalRiverOutflow, 0.0);
}

TEST(ColumnRiver, LakeCellsWithPondedWaterExchangeNothing) {
    RiverCell r(1);
    ASSERT_EQ(r.k.made, 0);
    // Lake code 3 and ponding of 1.0 for the cell, read through 1-based row pointers as in
    // RiverCell.
    std::vector<double> lake(2, 3.0), ponding(2, 1.0);
    std::vector<double*> lakeRows = {nullptr, lake.data() - 1}, pondRows = {nullptr, ponding.data() - 1};
    r.k.m->inputs.lakeCodes = lakeRows.data();
    r.k.m->outputs.pondingStorage = pondRows.data();
    // With lake flow control 1 and ponding of 1.0, the exchange is skipped and the preset total of
    // 9 stays.
    r.k.m->config.lakeFlowControl = 1;
    r.k.SetTheta(0.43);
    r.k.SetTable(2, 99.85);
    r.k.col.totalRiverOutflow = 9.0;
    r.Exchange();
    EXPECT_EQ(r.k.col.totalRiverOutflow, 9.0);
    // With ponding of 0.5 the exchange runs and writes a small positive outflow total.
    ponding[0] = 0.5;
    r.Exchange();
    EXPECT_GT(r.k.col.totalRiverOutflow, 0.0);
    EXPECT_LT(r.k.col.totalRiverOutflow, 1.0);
    // Mode 2 skips the exchange again, even with ponding at 0.5.
    r.k.m->config.lakeFlowControl = 2;
    r.k.col.totalRiverOutflow = 9.0;
    r.Exchange();
    EXPECT_EQ(r.k.col.totalRiverOutflow, 9.0);
    // RiverCell's destructor does not clear these pointers, so they are reset here before the
    // local vectors go out of scope.
    r.k.m->inputs.lakeCodes = nullptr;
    r.k.m->outputs.pondingStorage = nullptr;
    r.k.m->config.lakeFlowControl = 0;
}

// ------------------------------------------------------------ one iteration's water balance

TEST(ColumnBalance, OneIterationConservesWater) {
    struct Case {
        const char* name;
        double theta;
        int gw;
        double input;
    };
    const std::vector<Case> cases = {
        {"dry, light rain", 0.12, 9, 1e-6},
        {"wet, heavy rain", 0.40, 6, 5e-5},
        {"table at 1 m", 0.25, 10, 2e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiverCell r(2);
        ASSERT_EQ(r.k.made, 0);
        KernelCell& k = r.k;
        k.SetTheta(c.theta);
        // The layers from the table layer down start saturated at 0.43 in content, old content and
        // mean content.
        for (int j = c.gw; j <= k.n; ++j) k.col.theta[j] = k.col.thetaOld[j] = k.col.thetaMean[j] = 0.43;
        // The table sits at the middle of layer gw.
        k.SetTable(c.gw, (k.col.bottomElevation[c.gw - 1] + k.col.bottomElevation[c.gw]) / 2);
        k.col.evaporationLayer = 1;
        const double dt = 900.0;
        int clamped = 0;
        // Six iterations of heads, fluxes, limitation and update; each iteration must keep the
        // water balance on its own.
        for (int it = 0; it < 6; ++it) {
            k.Heads(it);
            k.Fluxes(c.input, dt);
            k.Limit(false, dt);
            k.Update(it + 1, dt);
            double stored = 0.0, lateral = 0.0, in = 0.0, out = 0.0;
            const int bottom = k.n;  // gw + 3 reaches the column's bottom
            for (int j = 1; j <= bottom; ++j) {
                stored += (k.col.theta[j] - k.col.thetaOld[j]) * k.col.thickness[j];
                lateral += k.col.lateralOutflow[j];
                in += k.col.riverInflow[j];
                out += k.col.riverOutflow[j];
                // A content forced to exactly 0 or 1 would change storage without a matching flux,
                // so every such layer is counted.
                if (k.col.theta[j] == 0.0 || k.col.theta[j] == 1.0) ++clamped;
            }
            // Upward fluxes are positive: flux[bottom] enters at the bottom and flux[0] leaves at
            // the top, lateral and river outflow leave, and river inflow enters. Multiplied by dt,
            // this sum must equal the change in stored water.
            const double boundary = (k.col.flux[bottom] - k.col.flux[0] - lateral - out + in) * dt;
            EXPECT_NEAR(stored, boundary, 1e-14) << "iteration " << it;
            // After each iteration, the totals must match the per-layer river flows.
            EXPECT_NEAR(in, k.col.totalRiverInflow, 1e-20);
            EXPECT_NEAR(out, k.col.totalRiverOutflow, 1e-20);
        }
        EXPECT_EQ(clamped, 0) << "no clamp hides water here";
    }
}

TEST(ColumnLimits, ColumnsLongerThanTheCopiesAreCorrectedInPlace) {
    // 250 layers of 0.01 m, 2.5 m in all.
    KernelCell k(250, 0.01);
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    std::mt19937 random(3);
    std::uniform_real_distribution<double> theta(0.05, 0.45), rate(-5e-6, 5e-6);
    // The bottom lies at 100 - 2.5 = 97.5, so 97.505 is the middle of layer 250.
    k.SetTable(250, 97.505);
    k.col.evaporationLayer = 1;
    for (int j = 0; j <= k.n; ++j) {
        k.col.thetaOld[j] = theta(random);
        k.col.flux[j] = rate(random);
        k.col.lateralOutflow[j] = 0.0;
    }
    // Only the fluxes are saved; the lateral outflow is refilled with zeros below.
    std::vector<double> flux(k.col.flux, k.col.flux + k.n + 1);
    k.Limit(true, 600.0);
    const LimitState inPlace = state_of(k.col, k.n);
    std::copy(flux.begin(), flux.end(), k.col.flux);
    std::fill(k.col.lateralOutflow, k.col.lateralOutflow + k.n + 1, 0.0);
    k.Limit(false, 600.0);
    // The copying and in-place variants must agree exactly on this long column as well.
    EXPECT_TRUE(inPlace == state_of(k.col, k.n));
    // Fails if the column passes unchanged, since an unchanged column would prove nothing.
    EXPECT_NE(inPlace.flux, flux) << "the column needed corrections";
}
