// Heads, water-content update, layer fluxes and boundary balancing of one
// cell's column.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/unsatzon/column_kernel_fixture.h"

using namespace unsattest;

TEST(ColumnHeads, ActiveRangeStopsTwoLayersBelowTheLargerOfTableAndEvaporationLayer) {
    KernelCell k;
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    k.SetTheta(0.3);
    k.SetTable(1, 99.95);
    for (int j = 1; j <= k.n; ++j) k.col.head[j] = -1.0;
    k.col.evaporationLayer = 1;
    k.Heads(0);
    for (int j = 1; j <= 3; ++j) EXPECT_NE(k.col.head[j], -1.0) << "layer " << j;
    for (int j = 4; j <= k.n; ++j) EXPECT_EQ(k.col.head[j], -1.0) << "layer " << j;

    // Exfiltration from layer 5 widens the range by the river layers.
    k.col.riverOutflow[2] = 1e-9;
    k.col.riverInflow[3] = 1e-9;
    k.Heads(1);
    EXPECT_NE(k.col.head[5], -1.0);
    EXPECT_EQ(k.col.head[6], -1.0);
}

TEST(ColumnHeads, TableLayerAndLayersBelowTakeTheTableHead) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    const double* be = k.col.bottomElevation;
    const SoilType& t = *k.col.type;
    const double suction = t.SuctionFromTheta(3, 0.3, 0.078, 0.43);
    const double centre3 = (be[2] + be[3]) / 2, centre4 = (be[3] + be[4]) / 2;
    struct Case {
        const char* name;
        double table;
        double expected;  // head of layer 3
    };
    const std::vector<Case> cases = {
        {"on the upper boundary", be[2], be[2]},
        {"on the lower boundary", be[3], be[3]},
        {"inside", be[3] + 0.03, be[3] + 0.03},
        {"above the layer", be[2] + 0.05, centre3 - suction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        k.SetTable(3, c.table);
        k.col.evaporationLayer = 6;
        k.Heads(0);
        EXPECT_DOUBLE_EQ(k.col.head[3], c.expected);
        EXPECT_DOUBLE_EQ(k.col.head[2], (be[1] + be[2]) / 2 - t.SuctionFromTheta(2, 0.3, 0.078, 0.43));
        // Below the table layer: its head where that lies above the layer's centre.
        EXPECT_EQ(k.col.head[4], c.expected > centre4 ? c.expected : centre4 - suction);
        EXPECT_EQ(k.col.head[5], c.expected > (be[4] + be[5]) / 2 ? c.expected : (be[4] + be[5]) / 2 - suction);
    }
}

TEST(ColumnHeads, SuctionOfTheOldContentIsTakenOnceAndAveraged) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.25);
    k.SetTable(10, 99.0);
    k.col.evaporationLayer = 1;
    const SoilType& t = *k.col.type;
    k.Heads(0);
    const double s0 = t.SuctionFromTheta(1, 0.25, 0.078, 0.43);
    EXPECT_DOUBLE_EQ(k.col.suctionOld[1], s0);
    k.col.thetaOld[1] = 0.4;  // not read again after iteration 0
    k.col.thetaMean[1] = 0.35;
    k.Heads(3);
    const double s1 = t.SuctionFromTheta(1, 0.35, 0.078, 0.43);
    EXPECT_DOUBLE_EQ(k.col.suctionOld[1], s0);
    EXPECT_DOUBLE_EQ(k.col.head[1], 99.95 - (s0 + s1) / 2);

    // A frozen soil layer sees its liquid water only.
    std::vector<double> liquid(static_cast<size_t>(k.n) + 1, 0.5);
    k.col.liquidFraction = liquid.data();
    k.Heads(0);
    const double frozenOld = t.SuctionFromTheta(1, 0.5 * 0.4, 0.078, 0.43);
    EXPECT_DOUBLE_EQ(k.col.suctionOld[1], frozenOld);
    // A first iteration from a mean that differs from the old content looks both up.
    EXPECT_DOUBLE_EQ(k.col.head[1], 99.95 - (t.SuctionFromTheta(1, 0.5 * 0.35, 0.078, 0.43) + frozenOld) / 2);
}

TEST(ColumnUpdate, ClampRelaxationAndLargestChange) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    k.SetTable(1, 99.95);
    k.col.evaporationLayer = 1;  // layers 1..3
    const double dt = 100.0;
    // Layer 1 gains 0.9 (above 1), layer 2 loses 0.5 (below 0), layer 3 gains 0.01.
    k.col.flux[0] = -0.1 * 0.9 / dt;
    k.col.flux[1] = 0.0;
    k.col.flux[2] = -0.1 * 0.5 / dt;
    k.col.flux[3] = -0.1 * 0.49 / dt;
    const double change = k.Update(1, dt);
    EXPECT_EQ(k.col.theta[1], 1.0);
    EXPECT_EQ(k.col.theta[2], 0.0);
    EXPECT_NEAR(k.col.theta[3], 0.31, 1e-12);
    EXPECT_EQ(k.col.theta[4], 0.3) << "below the range";
    EXPECT_DOUBLE_EQ(change, 0.7) << "measured against the clamped value";
    EXPECT_DOUBLE_EQ(k.col.thetaMean[1], 0.65);

    // Means: two-point for b < 4, then (r mean + new) / (r + 1) with r = b - 3.
    std::vector<double> news = {0.5, 0.6, 0.7, 0.8, 0.9};
    double mean = 0.0, previous = k.col.theta[3];
    for (int b = 2; b <= 6; ++b) {
        const double target = news[static_cast<size_t>(b - 2)];
        k.col.flux[2] = -(target - 0.3) * 0.1 / dt + k.col.flux[3];
        k.Update(b, dt);
        const double expected = b < 4 ? (previous + target) / 2 : ((b - 3) * mean + target) / (b - 2);
        EXPECT_NEAR(k.col.thetaMean[3], expected, 1e-12) << "iteration " << b;
        mean = k.col.thetaMean[3];
        previous = target;
    }
    EXPECT_EQ(k.col.relaxation, 3);
}

TEST(ColumnFluxes, DarcyFluxSignAndEqualHeads) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    EXPECT_EQ(k.m->DarcyFlux(1e-3, 5.0, 5.0, 0.1, 0.3), 0.0);
    EXPECT_DOUBLE_EQ(k.m->DarcyFlux(1e-5, 1.0, 0.8, 0.1, 0.3), -1e-5);  // falling head: downward
    EXPECT_DOUBLE_EQ(k.m->DarcyFlux(1e-5, 0.8, 1.0, 0.1, 0.3), 1e-5);
}

// The boundary conductivity read back from the flux of two layers 1 m of head apart.
double boundary_k(KernelCell& k, int W) {
    return -k.col.flux[W] / ((k.col.head[W] - k.col.head[W + 1]) / ((k.col.thickness[W] + k.col.thickness[W + 1]) / 2));
}

TEST(ColumnFluxes, BoundaryConductivityRules) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    const double dt = 1e-6;  // short enough that balancing never acts
    k.SetTheta(0.25);
    for (int j = 6; j <= k.n; ++j) k.col.thetaOld[j] = k.col.thetaMean[j] = 0.43;
    k.col.thetaOld[1] = k.col.thetaMean[1] = 0.35;
    k.SetTable(6, (k.col.bottomElevation[5] + k.col.bottomElevation[6]) / 2);
    k.col.evaporationLayer = 1;
    k.Heads(0);
    k.col.head[7] = 99.5;  // a gradient below the table, where the heads are equal
    k.col.head[8] = 99.0;
    k.Fluxes(0.0, dt);
    const double kr25 = t.RelConductivityFromTheta(1, 0.25, 1.0, 0.078, 0.43);
    const double kr35 = t.RelConductivityFromTheta(1, 0.35, 1.0, 0.078, 0.43);
    // High above the table (W < gw - 1): the larger of the two.
    EXPECT_NEAR(boundary_k(k, 1), 1e-5 * kr35, 1e-18);
    // Near the table: the thickness-weighted harmonic mean.
    EXPECT_NEAR(boundary_k(k, 5), 1e-5 * 2 * kr25 / (1 + kr25), 1e-18);
    // Below the table: the upper layer's saturated conductivity.
    EXPECT_NEAR(boundary_k(k, 7), 1e-5, 1e-18);
    EXPECT_EQ(k.col.flux[0], 0.0);

    // maxratio 1000: relative conductivities 1 and 0 become 1 and 0.001.
    k.SetTheta(0.43);
    k.col.thetaOld[6] = k.col.thetaMean[6] = 0.078;
    k.SetTable(6, (k.col.bottomElevation[5] + k.col.bottomElevation[6]) / 2);
    k.Heads(0);
    k.Fluxes(0.0, dt);
    EXPECT_NEAR(boundary_k(k, 5), 1e-5 * 2 * 1.0 * 0.001 / (0.001 + 1.0), 1e-18);
}

TEST(ColumnFluxes, LowestBoundaryAndTopFlux) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    k.SetTable(1, 99.95);
    k.col.evaporationLayer = 1;
    for (int j = 1; j <= k.n; ++j) k.col.head[j] = 100.0 - 0.1 * j, k.col.flux[j] = 7.0;
    k.Fluxes(2e-6, 1e-6);
    EXPECT_EQ(k.col.flux[0], -2e-6);
    EXPECT_NE(k.col.flux[1], 7.0);
    EXPECT_NE(k.col.flux[2], 7.0);
    EXPECT_EQ(k.col.flux[3], 7.0) << "below S = 2";
    // A table in the lowest layer stops at the boundary above it.
    k.SetTable(10, 99.05);
    k.Fluxes(2e-6, 1e-6);
    EXPECT_NE(k.col.flux[9], 7.0);
    EXPECT_EQ(k.col.flux[10], 7.0);
}

TEST(ColumnFluxes, PermafrostReducesConductivityAndInput) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    std::vector<double> thaw(4, 0.05);
    std::vector<double*> rows = {nullptr, thaw.data()};
    k.m->inputs.permafrostThawDepth = rows.data();
    k.m->config.reducedKSat = 1e-9;
    k.SetTheta(0.3);
    k.SetTable(8, 99.25);
    k.col.evaporationLayer = 1;
    for (int j = 1; j <= k.n; ++j) k.col.head[j] = 100.0 - j;
    k.Fluxes(1e-5, 1e-6);
    EXPECT_EQ(k.col.flux[0], -1e-9) << "the input limited to the reduced conductivity";
    for (int j = 1; j <= 9; ++j) EXPECT_EQ(k.col.ksat[j], 1e-9) << "layer " << j;
    thaw[1] = 0.25;
    k.Fluxes(1e-5, 1e-6);
    EXPECT_EQ(k.col.flux[0], -1e-5);
    EXPECT_EQ(k.col.ksat[2], 1e-5);
    EXPECT_EQ(k.col.ksat[3], 1e-9);
    k.m->inputs.permafrostThawDepth = nullptr;
}

TEST(ColumnFluxes, InterflowOnlyAboveALessPermeableLayerAndCappedByFieldCapacityWater) {
    // Homogeneous: no interflow anywhere.
    KernelCell flat;
    ASSERT_EQ(flat.made, 0);
    flat.SetTheta(0.42);
    flat.SetTable(9, 99.15);
    flat.col.evaporationLayer = 1;
    for (int j = 1; j <= flat.n; ++j) flat.col.head[j] = 100.0 - 0.1 * j;
    flat.Fluxes(0.0, 60.0);
    for (int j = 1; j <= 8; ++j) EXPECT_EQ(flat.col.lateralOutflow[j], 0.0);

    // Two horizons: 0.3 m of Ks 1e-4 over 0.7 m of Ks 1e-6.
    KernelCell k(10, 0.1,
                 "horizons = 2; layers = 3 7; ksat = 1e-4 1e-6; theta_sat = 0.43 0.43; theta_res = 0.078 0.078; "
                 "alpha = 3.6 3.6; Par_n = 1.56 1.56; thickness = 0.1 0.1;");
    ASSERT_EQ(k.made, 0) << k.u.c.Console();
    const SoilType& t = *k.col.type;
    ASSERT_EQ(t.ksat[3], 1e-4);
    ASSERT_EQ(t.ksat[4], 1e-6);
    const double slope = 0.1 * (3.141592653 / 180.0 * 10.0);  // channel density x tan(slope)
    const double fc = t.ThetaFromSuction(3, 3.45, 0.078, 0.43);
    // Equal heads: no boundary flux, so balancing leaves the interflow alone.
    auto flat_heads = [&] {
        for (int j = 1; j <= k.n; ++j) k.col.head[j] = 99.5;
    };
    k.SetTheta(0.3);
    k.SetTable(9, 99.15);
    k.col.evaporationLayer = 1;
    flat_heads();
    const double kr = t.RelConductivityFromTheta(3, 0.3, 1.0, 0.078, 0.43);
    const double interflow = kr * 1e-4 * 0.1 * slope;
    k.Fluxes(0.0, 1.0);
    EXPECT_EQ(k.col.lateralOutflow[1], 0.0);
    EXPECT_EQ(k.col.lateralOutflow[2], 0.0);
    EXPECT_NEAR(k.col.lateralOutflow[3], interflow, 1e-22);
    EXPECT_EQ(k.col.lateralOutflow[4], 0.0);
    // A step long enough that only half the interflow is water above field capacity.
    const double dt = (0.3 - fc) * 0.1 / (interflow / 2);
    k.Fluxes(0.0, dt);
    EXPECT_NEAR(k.col.lateralOutflow[3], interflow / 2, 1e-22);
    // Drier than field capacity: nothing leaves sideways.
    k.SetTheta(fc - 0.01);
    k.Fluxes(0.0, 1.0);
    EXPECT_EQ(k.col.lateralOutflow[3], 0.0);
    // A suction of 3.45 m or more (bottom minus head) stops it as well.
    k.SetTheta(0.3);
    for (int j = 1; j <= k.n; ++j) k.col.head[j] = k.col.bottomElevation[3] - 3.45;
    k.Fluxes(0.0, 1.0);
    EXPECT_EQ(k.col.lateralOutflow[3], 0.0);
}

TEST(ColumnFluxes, DrainageOnlyWithTheDrainageDepthGridAndCapped) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    std::vector<double> level(4, 2.0);
    std::vector<double*> levelRows = {nullptr, level.data()};
    k.m->outputs.drainageLevel = levelRows.data();
    k.SetTheta(0.42);
    k.SetTable(9, 99.15);
    k.col.evaporationLayer = 1;
    for (int j = 1; j <= k.n; ++j) k.col.head[j] = 100.0 - 0.1 * j;
    k.col.drainageFlux = -1.0;
    k.Fluxes(0.0, 1e-3, 10.0);
    EXPECT_EQ(k.col.drainageFlux, -1.0) << "no \"drainage_depth\" grid";
    EXPECT_EQ(k.col.lateralOutflow[2], 0.0);

    k.m->inputs.drainageDepth = levelRows.data();  // any grid: only its presence counts
    const double kr = t.RelConductivityFromTheta(2, 0.42, 1.0, -1, -1);
    const double fc = t.ThetaFromSuction(2, 3.45, 0.078, 0.43);
    const double drain = 2 * kr * 1e-5 * 0.1 / 10.0 * 100.0 / 10.0;
    k.Fluxes(0.0, 1e-3, 10.0);
    EXPECT_DOUBLE_EQ(k.col.drainageFlux, drain);
    EXPECT_DOUBLE_EQ(k.col.lateralOutflow[2], drain);
    k.Fluxes(0.0, 1e6, 10.0);
    // Capped by the water above field capacity, then cut with the lateral
    // outflow by the balancing of the boundary below: the drains are all of it.
    EXPECT_LE(k.col.drainageFlux, (0.42 - fc) * 0.1 / 1e6) << "capped by the water above field capacity";
    EXPECT_GT(k.col.drainageFlux, 0.9 * (0.42 - fc) * 0.1 / 1e6);
    EXPECT_DOUBLE_EQ(k.col.drainageFlux, k.col.lateralOutflow[2]);
    k.m->inputs.drainageDepth = nullptr;
    k.m->outputs.drainageLevel = nullptr;
}

TEST(ColumnBalance, FluxCutAndBisection) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    double* be = k.col.bottomElevation;
    double* lat = k.col.lateralOutflow;
    auto balance = [&](double thetaV, double thetaJ, double above, double q, double below, double dt) {
        return k.m->BalanceInterfaceFlux(2, 1, be, lat, k.col.head, thetaV, thetaJ, above, q, below, dt, nullptr,
                                         k.col.thetaLow, k.col.thetaHigh);
    };
    // Equal heads: the flux comes back as it was.
    k.col.head[2] = k.col.head[3] = 99.0;
    EXPECT_EQ(balance(0.3, 0.3, 0.0, -1e-3, 0.0, 3600.0), -1e-3);
    // A downward flux is never cut, however wet the upper layer gets.
    k.col.head[2] = 99.9;
    k.col.head[3] = 99.0;
    lat[2] = lat[3] = 0.0;
    EXPECT_EQ(balance(0.42, 0.2, -1e-3, -1e-9, 0.0, 60.0), -1e-9);
    // An upward flux into a layer that overflows anyway becomes 0.
    k.col.head[2] = k.col.head[3] = 99.0;
    EXPECT_EQ(balance(0.42, 0.3, -1e-4, 1e-7, 0.0, 600.0), 0.0);
    // An upward flux that would overfill: scaled to the free pore space.
    const double q = balance(0.40, 0.3, 0.0, 1e-5, 0.0, 600.0);
    EXPECT_NEAR(q, 0.03 * 0.1 / 600.0, 1e-18);

    // Downward flux that would drain layer 2 below layer 3's head: scaled back
    // with its interflow, and the heads after the step agree within 1 mm.
    k.col.head[2] = 99.8;
    k.col.head[3] = 99.7;
    lat[2] = 1e-6;
    const double dt = 3600.0;
    const double flux = balance(0.30, 0.30, 0.0, -1e-4, 0.0, dt);
    EXPECT_LT(flux, 0.0);
    EXPECT_GT(flux, -1e-4);
    const double g = flux / -1e-4;
    EXPECT_NEAR(lat[2], 1e-6 * g, 1e-18);
    const SoilType& t = *k.col.type;
    const double thV = 0.30 + (flux - lat[2]) * dt / 0.1, thJ = 0.30 - flux * dt / 0.1;
    const double hV = 99.75 - t.SuctionFromTheta(2, thV, 0.078, 0.43);
    const double hJ = 99.65 - t.SuctionFromTheta(3, thJ, 0.078, 0.43);
    EXPECT_LE(std::fabs(hJ - hV), 0.001);
}


TEST(ColumnFluxes, ClayBoundaryUsesTheUpperCurveAtTheClayContent) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    k.SetTheta(0.3);
    k.col.thetaOld[4] = k.col.thetaMean[4] = 0.35;  // the clay layer
    k.SetTable(9, 99.15);
    k.col.evaporationLayer = 1;
    k.col.clayLayer = 4;
    k.m->config.kSatClay = 1e-8;
    k.Heads(0);
    k.Fluxes(0.0, 1e-6);
    const double expected = t.RelConductivityFromTheta(3, 0.35, 1.0, 0.078, 0.43) * 1e-8;
    EXPECT_NEAR(boundary_k(k, 3), expected, 1e-22) << "above the clay layer";
    EXPECT_NEAR(boundary_k(k, 4), expected, 1e-22) << "below it";
}

TEST(ColumnFluxes, ExcessIceWidensTheComputedBoundaries) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    std::vector<double> factor(11, -9999.0);
    factor[6] = 0.5;
    std::vector<double*> cells = {nullptr, factor.data()};
    std::vector<double**> rows = {nullptr, cells.data()};
    k.m->outputs.excessIceFactor = rows.data();
    k.m->config.arcVegSwitch = 1;
    k.SetTheta(0.3);
    k.SetTable(1, 99.95);
    k.col.evaporationLayer = 1;
    k.Heads(0);
    for (int j = 1; j <= k.n; ++j) k.col.flux[j] = 7.0;
    k.Fluxes(0.0, 1e-6);
    EXPECT_NE(k.col.flux[5], 7.0) << "down to the excess-ice layer";
    EXPECT_NE(k.col.flux[6], 7.0);
    EXPECT_EQ(k.col.flux[7], 7.0);
    k.m->config.arcVegSwitch = 0;
    k.m->outputs.excessIceFactor = nullptr;
}

TEST(ColumnHeads, ALevelBelowTheLayersCountsAsTheLowestLayer) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    k.SetTheta(0.3);
    k.m->outputs.groundwaterLevel[1][1] = 0.0;  // what the set-up stores for a table below the layers
    k.m->outputs.groundwaterDistance[1][1] = k.col.bottomElevation[k.n] - k.col.bottomElevation[0];
    k.col.evaporationLayer = 1;
    for (int j = 0; j <= k.n; ++j) k.col.head[j] = 500.0;
    k.Heads(0);
    const SoilType& t = *k.col.type;
    for (int j = 1; j < k.n; ++j)
        EXPECT_DOUBLE_EQ(k.col.head[j], (k.col.bottomElevation[j - 1] + k.col.bottomElevation[j]) / 2 -
                                            t.SuctionFromTheta(j, 0.3, 0.078, 0.43))
            << "layer " << j << ": its own head, not the surface's";
    EXPECT_DOUBLE_EQ(k.col.head[k.n], k.col.bottomElevation[k.n]) << "the table at the bottom of layer n";
}
