// Root water uptake and soil evaporation, macropore infiltration, depth
// integrals and the drainable pore volume.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/unsatzon/column_kernel_fixture.h"

using namespace unsattest;

namespace {

// Holds the scalar arguments of RootWaterUptake with defaults, so each test sets only what it
// varies; Run passes the column's arrays and stores the returned layer count in K.
struct Uptake {
    double rootDist = 0.0, hReduDry = 100.0, tReduWet = 1.0, limitReduWet = 0.0;
    double ep = 0.0, dt = 3600.0, evapMaxDepth = 0.1;
    // rootDepth, cover and tp are passed by address, so the call can change them; the root depth
    // test reads rootDepth back.
    double rootDepth = 0.25, cover = 1.0, tp = 1e-7;
    // The water table layer, passed as the last argument.
    int gw = 10;
    int K = 0;
    // The layer arrays come from k.col, so the results land in its transpiration, evaporation,
    // extraction and rootShare arrays.
    void Run(KernelCell& k) {
        SoilColumn& c = k.col;
        K = k.m->RootWaterUptake(1, 1, 1, c.rootedFraction, c.transpiration, rootDist, hReduDry, tReduWet,
                                 limitReduWet, ep, dt, evapMaxDepth, c.evaporation, &rootDepth, &cover, &tp,
                                 c.thickness, c.thetaHigh, c.thetaLow, c.theta, c.liquidFraction, c.bottomElevation,
                                 c.extraction, c.rootShare, gw);
    }
};

}  // namespace

TEST(ColumnRoots, SharesFollowTheRootProfileWeights) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    struct Case {
        double rootDist;
        double rootDepth;
    };
    // Root distribution values of 0, 2 (weights rising with depth) and -0.5, the last with roots
    // down to 0.4 m.
    for (const Case& c : {Case{0.0, 0.25}, Case{2.0, 0.25}, Case{-0.5, 0.4}}) {
        SCOPED_TRACE(c.rootDist);
        Uptake u;
        u.rootDist = c.rootDist;
        u.rootDepth = c.rootDepth;
        u.hReduDry = 1000.0;  // no dry stress
        u.Run(k);
        // By hand: whole layers of 0.1 m, the last one rooted down to the tip.
        const double zR = c.rootDepth;
        std::vector<double> w;
        double sum = 0.0, top = 0.0;
        while (top < zR + 0.00001 - 1e-12) {
            const double H = std::min(0.1, zR + 0.00001 - top - 0.00001);
            const double z = H == 0.1 ? top + 0.05 : zR - H / 2;
            // A layer's weight is (z rootDist / zR + 1)(1 - z / zR) H / zR, taken at its middle z;
            // the shares are the weights divided by their sum.
            w.push_back((z * c.rootDist / zR + 1) * (1 - z / zR) * H / zR);
            sum += w.back();
            top += 0.1;
        }
        // The returned count is the number of rooted layers in the hand-built profile.
        ASSERT_EQ(u.K, static_cast<int>(w.size()));
        for (int j = 1; j <= u.K; ++j) {
            EXPECT_NEAR(k.col.rootShare[j], w[static_cast<size_t>(j - 1)] / sum, 1e-9) << "layer " << j;
            // A layer's transpiration is the potential 1e-7 times its share.
            EXPECT_NEAR(k.col.transpiration[j], 1e-7 * w[static_cast<size_t>(j - 1)] / sum, 1e-16);
        }
    }
}

TEST(ColumnRoots, RootDepthRaisedToTheFirstLayer) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    Uptake u;
    u.rootDepth = 0.0;
    u.hReduDry = 1000.0;
    u.Run(k);
    // Raised to the first layer's thickness of 0.1, so all 1e-7 of transpiration goes to layer 1.
    EXPECT_EQ(u.rootDepth, 0.1);
    EXPECT_GE(u.K, 1);
    EXPECT_NEAR(k.col.transpiration[1], 1e-7, 1e-12);
}

TEST(ColumnRoots, StressShiftsUnmetUptakeDownAndToEvaporation) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    k.SetTheta(0.3);
    k.col.theta[1] = 0.05;  // drier than thetaLow: takes nothing
    Uptake u;
    u.hReduDry = 1000.0;
    u.rootDist = 0.0;
    // 0.28 gives three rooted layers of 0.1, 0.1 and 0.08 m, with middles at 0.05, 0.15 and 0.24.
    u.rootDepth = 0.28;
    for (int j = 0; j <= k.n; ++j) k.col.extraction[j] = 0.0;
    u.Run(k);
    ASSERT_EQ(u.K, 3);
    // Layer 1's share goes to layer 2, which may take up to twice its own.
    const double zR = 0.28;
    // With rootDist 0, the weights reduce to (1 - z / zR) H / zR.
    const double w1 = (1 - 0.05 / zR) * (0.1 / zR), w2 = (1 - 0.15 / zR) * (0.1 / zR),
                 w3 = (1 - 0.24 / zR) * (0.08 / zR);
    const double sum = w1 + w2 + w3;
    EXPECT_EQ(k.col.transpiration[1], 0.0);
    EXPECT_NEAR(k.col.rootShare[2], (w1 + w2) / sum, 1e-6);
    EXPECT_NEAR(k.col.rootShare[3], w3 / sum, 1e-6);
    // Nothing unmet: no evaporation without a potential rate.
    EXPECT_EQ(k.col.extraction[0], 0.0);

    // A table in layer 1: the unmet part of layer 1 adds to the evaporation demand.
    u.gw = 1;
    u.rootDepth = 0.3;
    k.col.theta[1] = 0.2;
    k.col.theta[2] = 0.2;
    for (int j = 0; j <= k.n; ++j) k.col.extraction[j] = 0.0;
    u.hReduDry = 1000.0;
    // theta[1] is set twice; the later value of 0.078 is the one the call sees.
    k.col.theta[1] = 0.078;
    u.Run(k);
    EXPECT_GT(k.col.extraction[0], 0.0);
    // The evaporation total in extraction[0] equals layer 1's evaporation alone.
    EXPECT_NEAR(k.col.extraction[0], 0.0 + k.col.evaporation[1], 1e-20);

    // A saturated layer takes LimitReduWet of its share.
    KernelCell wet;
    ASSERT_EQ(wet.made, 0);
    // Saturated at 0.43, with the table in layer 1 and roots only in layer 1.
    wet.SetTheta(0.43);
    Uptake v;
    v.tReduWet = 0.9;
    v.limitReduWet = 0.25;
    v.rootDepth = 0.1;
    v.gw = 1;
    v.hReduDry = 1000.0;
    v.Run(wet);
    // The expected value reduces to 1e-7 times layer 1's share.
    EXPECT_NEAR(wet.col.transpiration[1], 0.25 * 1e-7 * wet.col.rootShare[1] / 0.25, 1e-15);
    (void)t;
}

TEST(ColumnRoots, DryStressPointFallsBackWithinTheCellsRange) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    // A cell range narrower than the type's (excess ice): thetaLow 0.2.
    for (int j = 1; j <= k.n; ++j) k.col.thetaLow[j] = 0.2;
    k.SetTheta(0.25);
    Uptake u;
    u.hReduDry = 150.0;  // maps to the cell's lower bound: the stress starts a third of the way up
    u.rootDepth = 0.1;
    u.gw = 1;
    u.Run(k);
    // The stress point lies a third of the way from 0.2 to 0.43, at (2 * 0.2 + 0.43) / 3 ≈ 0.2767;
    // at a content of 0.25 the factor is 0.05 / 0.0767 ≈ 0.65.
    const double dry = (2 * 0.2 + 0.43) / 3;
    const double f = (0.25 - 0.2) / (dry - 0.2);
    ASSERT_TRUE(std::isfinite(k.col.transpiration[1]));
    EXPECT_NEAR(k.col.transpiration[1], f * 1e-7, 1e-15);
}

TEST(ColumnRoots, EvaporationNeverLeavesALayerBelowItsBound) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    // All layers fully liquid, so the frozen-aware path runs with nothing frozen.
    std::vector<double> liquid(11, 1.0);
    for (const bool frozenAware : {false, true}) {
        SCOPED_TRACE(frozenAware);
        k.col.liquidFraction = frozenAware ? liquid.data() : nullptr;
        k.SetTheta(0.1);
        Uptake u;
        u.ep = 1e-4;  // far more than the layers hold in the step
        // No transpiration, so all extraction is evaporation.
        u.tp = 0.0;
        u.cover = 0.5;
        u.evapMaxDepth = 0.2;
        for (int j = 0; j <= k.n; ++j) k.col.extraction[j] = 0.0;
        u.Run(k);
        double total = 0.0;
        for (int j = 1; j <= k.n; ++j) {
            // The content left after the layer's evaporation rate acts for dt on 0.1 m.
            const double after = 0.1 - k.col.evaporation[j] * u.dt / 0.1;
            // The bound is thetaLow, 0.078, when liquid fractions are given, and 0 otherwise.
            EXPECT_GE(after, (frozenAware ? 0.078 : 0.0) - 1e-12) << "layer " << j;
            total += k.col.evaporation[j];
        }
        EXPECT_GT(k.col.evaporation[1], 0.0);
        EXPECT_GT(k.col.evaporation[2], 0.0);
        EXPECT_EQ(k.col.evaporation[3], 0.0) << "below the evaporation depth";
        // extraction[0] carries the column's total evaporation.
        EXPECT_NEAR(k.col.extraction[0], total, 1e-20);
    }
}

// ------------------------------------------------------------ macropores

TEST(ColumnMacropores, TotalIsTheSmallerOfCapacityAndInputAboveTheThreshold) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    SoilType& t = (*k.u.soil)[1];
    // The returned total is the rate taken times a, and P loses total / a.
    const double a = 3600.0 * 1000.0;
    struct Case {
        double input, threshold, capacity, reduction;
        double depth;
        int layers;  // with their middle above the macropore depth
    };
    const std::vector<Case> cases = {
        {5e-6, 1e-6, 2e-6, 1.0, 0.35, 3},  // capacity limits
        {2e-6, 1e-6, 5e-6, 1.0, 0.36, 4},  // input above the threshold limits
        {2e-6, 1e-6, 5e-6, 0.5, 0.55, 5},  // capacity falling with depth
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        t.PMacroThresh = c.threshold;
        t.MacroCapacity = c.capacity;
        t.CapacityRedu = c.reduction;
        t.MacroDepth = c.depth;
        k.SetTheta(0.2);
        double P = c.input;
        const double total = k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity,
                                                         k.col.thetaHigh, a, k.col.theta, k.col.macroInflow);
        // In the first case min(2e-6, 5e-6 - 1e-6) = 2e-6, which times 3.6e6 gives 7.2.
        const double expected = std::min(c.capacity, c.input - c.threshold) * a;
        EXPECT_NEAR(total, expected, 1e-9);
        EXPECT_NEAR(P, c.input - total / a, 1e-20);
        double stored = 0.0;
        // Stored water is the content gain times 0.1 m times 1000, and it must equal the returned
        // total.
        for (int j = 1; j <= k.n; ++j) stored += (k.col.theta[j] - 0.2) * 0.1 * 1000.0;
        EXPECT_NEAR(stored, total, 1e-9);
        // Layers 1..m with their middle above the macropore depth; capacity Cm r^(middle depth).
        const int m = c.layers;
        // In the first case a depth of 0.35 reaches the middles of layers 1 to 3, because 0.35 is
        // layer 4's own middle and does not count. In the third case 0.55 reaches layers 1 to 5 in
        // the same way.
        for (int j = 1; j <= m; ++j)
            EXPECT_NEAR(k.col.macroCapacity[j], c.capacity * std::pow(c.reduction, 0.1 * j - 0.05), 1e-18);
        // The first layer below the macropores keeps its content.
        EXPECT_EQ(k.col.theta[m + 1], 0.2) << "below the macropores";
    }
}

TEST(ColumnMacropores, DefaultsAndSaturatedLayers) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    SoilType& t = (*k.u.soil)[1];
    const double a = 600.0 * 1000.0;
    k.SetTheta(0.2);
    double P = 1.0;  // far above the default threshold of 1000 mm/h, but no capacity
    EXPECT_EQ(k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity, k.col.thetaHigh, a,
                                         k.col.theta, k.col.macroInflow),
              0.0);
    EXPECT_EQ(P, 1.0);
    t.MacroCapacity = 1.0;
    // An input equal to the threshold gives nothing; it has to exceed the threshold.
    P = 1000.0 / 3600000.0;  // exactly the default threshold
    EXPECT_EQ(k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity, k.col.thetaHigh, a,
                                         k.col.theta, k.col.macroInflow),
              0.0);
    // The deepest macropore layer is saturated: the water goes to the one above.
    t.PMacroThresh = 0.0;
    t.MacroCapacity = 1e-6;
    t.MacroDepth = 0.25;
    k.col.theta[2] = 0.43;
    P = 1e-6;
    const double total = k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity, k.col.thetaHigh,
                                                     a, k.col.theta, k.col.macroInflow);
    // The whole 1e-6 enters: 1e-6 * 6e5 = 0.6.
    EXPECT_NEAR(total, 1e-6 * a, 1e-12);
    EXPECT_EQ(k.col.theta[2], 0.43);
    // Spreading 0.6 over layer 1's 0.1 * 1000 = 100 raises its content by 0.006.
    EXPECT_NEAR(k.col.theta[1], 0.2 + 0.6 / 100.0, 1e-12);
    // Every macropore layer saturated: nothing enters, the input stays.
    k.col.theta[1] = 0.43;
    P = 1e-6;
    EXPECT_EQ(k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity, k.col.thetaHigh, a,
                                         k.col.theta, k.col.macroInflow),
              0.0);
    // P stays untouched when nothing enters.
    EXPECT_EQ(P, 1e-6);
    // Macropores that do not reach the middle of layer 1 take nothing.
    t.MacroDepth = 0.05;
    k.col.theta[1] = 0.2;
    EXPECT_EQ(k.m->MacroporeInfiltration(&P, &t, k.col.thickness, k.col.macroCapacity, k.col.thetaHigh, a,
                                         k.col.theta, k.col.macroInflow),
              0.0);
}

// ------------------------------------------------------------ depth integrals

TEST(ColumnIntegrals, RangesModesAndTheCut) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilTable& table = *k.u.soil;
    // Layer j holds 0.01 j; index 0 is unused.
    std::vector<double> value(11, 0.0), saturated(11, 0.43);
    for (int j = 1; j <= 10; ++j) value[static_cast<size_t>(j)] = 0.01 * j;
    const double* d = k.col.thickness;
    struct Case {
        const char* name;
        int mode;
        const double* values;
        double bottom;
        double expected;
    };
    // The sum of 0.1 m times each value, less 1e-8 of the last layer, so the integral stops 1e-8
    // short of the column's bottom.
    const double whole = 0.1 * (0.01 + 0.02 + 0.03 + 0.04 + 0.05 + 0.06 + 0.07 + 0.08 + 0.09 + 0.10) - 1e-8 * 0.10;
    // Bottoms of 9999 and 5 both give the whole column, and 0.25 takes half of layer 3. Ranges no
    // deeper than 1e-8 give 1.0 in both modes, and mode 0 over saturated values gives 1.
    const std::vector<Case> cases = {
        {"whole column by 9999", 1, value.data(), 9999.0, whole},
        {"deeper than the column", 1, value.data(), 5.0, whole},
        {"ends inside a layer", 1, value.data(), 0.25, 0.1 * 0.01 + 0.1 * 0.02 + 0.05 * 0.03},
        {"mean saturation at saturation", 0, saturated.data(), 0.37, 1.0},
        {"range below the cut", 1, value.data(), 0.5e-8, 1.0},
        {"range below the cut, mode 0", 0, value.data(), 1e-8, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(layer_depth_integral(table, 10, 1, d, c.values, c.mode, 0.0, c.bottom), c.expected, 1e-15);
    }
    // A range of zero width, or one with a negative top, gives the nodata value.
    EXPECT_EQ(k.m->DepthIntegral(k.col.type, d, value.data(), 1, 0.0, 0.0), k.u.c.settings.nodata);
    EXPECT_EQ(k.m->DepthIntegral(k.col.type, d, value.data(), 1, -0.001, 1.0), k.u.c.settings.nodata);
    // DepthIntegral in mode 1 over 0 to 0.25 must match the free function.
    EXPECT_DOUBLE_EQ(k.m->DepthIntegral(k.col.type, d, value.data(), 1, 0.0, 0.25),
                     layer_depth_integral(table, 10, 1, d, value.data(), 1, 0.0, 0.25));
}

TEST(ColumnIntegrals, DrainablePoreVolumeBelowTheTable) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    // Read through 1-based rows as in RiverCell; it starts at -1 to show whether the call writes
    // it.
    std::vector<double> pumping(2, -1.0);
    std::vector<double*> rows = {nullptr, pumping.data() - 1};
    IrrigationTable* const noTable = nullptr;
    k.m->outputs.maxPumping = rows.data();
    k.m->ComputeDrainablePoreVolume();
    EXPECT_EQ(pumping[0], -1.0) << "only with irrigation";
    int dummy = 0;
    k.m->inputs.irrigationTable = reinterpret_cast<IrrigationTable*>(&dummy);  // only its presence is read
    // The drainable water of one 0.1 m layer: saturation at 0.43 less the content at 3.45 suction,
    // times 1000 and 0.1.
    const double perLayer = (0.43 - t.ThetaFromSuction(5, 3.45, -1, -1)) * 1000.0 * 0.1;
    struct Case {
        double level;
        double expected;
    };
    // A level of 7 gives three layers' worth and 9.7 gives one; 10 and 0 give nothing.
    for (const Case& c : {Case{7, 3 * perLayer}, Case{10, 0.0}, Case{0, 0.0}, Case{9.7, perLayer}}) {
        SCOPED_TRACE(c.level);
        k.m->outputs.groundwaterLevel[1][1] = c.level;
        k.m->ComputeDrainablePoreVolume();
        EXPECT_NEAR(pumping[0], c.expected, 1e-9);
    }
    // Clears the model's pointers to the local vector and the dummy before they go out of scope.
    k.m->inputs.irrigationTable = noTable;
    k.m->outputs.maxPumping = nullptr;
}
