// The soil profile moved to a groundwater table of a coupled partner: ten
// loam layers of 0.1 m under a surface at 100 m, the table at 99.75 m in
// layer 3, saturated below it and drier above.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/unsatzon/grass_landuse.h"
#include "tests/unsatzon/unsatzon_test_support.h"

namespace {

using namespace unsattest;

constexpr double kSat = 0.43;

struct Profile : GrassRun {
    Profile() {
        if (made != 0) return;
        fc = (*u.soil)[1].ThetaFromSuction(1, 3.45, -1, -1);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) {
                double* th = m->outputs.theta[r][c];
                for (int k = 1; k <= 10; ++k) th[k] = k < 3 ? 0.25 + 0.01 * k : (k == 3 ? 0.4 : kSat);
                m->outputs.groundwaterLevel[r][c] = 3;
                m->outputs.groundwaterDistance[r][c] = -0.25;
                m->outputs.baseflow[r][c] = 0.7;
            }
    }
    double Water(int r, int c) const {
        double s = 0.0;
        for (int k = 1; k <= 10; ++k) s += 100.0 * m->outputs.theta[r][c][k];  // mm in 0.1 m
        return s;
    }
    double& Table(int r, int c) { return u.Grid("GWTableExtern")[r][c]; }
    double Balance(int r, int c) { return u.Grid("Balance")[r][c]; }

    double fc = 0.0;
};

TEST(UnsatzonProfileFromGroundwater, LayersFillAndDrainToTheNewTable) {
    Profile p;
    ASSERT_EQ(p.made, 0) << p.u.c.Console();
    ASSERT_NEAR(p.m->outputs.geodeticHeads[1][1][3], 99.7, 1e-12);
    ASSERT_LT(p.fc, 0.4);
    const double th1 = p.m->outputs.theta[1][1][1], th2 = p.m->outputs.theta[1][1][2];
    struct Case {
        const char* name;
        int col;
        double table;
        int level;
        double distance;
        double balance;  // mm
    };
    const double drain = kSat - p.fc;
    const Case cases[] = {
        // Layers 3 and 2 saturated, layer 1 filled below 99.95 m.
        {"rising from layer 3 into layer 1", 1, 99.95, 1, -0.05,
         100.0 * (kSat - 0.4) + 100.0 * (kSat - th2) + 1000.0 * 0.05 * (kSat - th1)},
        {"rising within layer 3", 2, 99.78, 3, -0.22, 1000.0 * 0.03 * (kSat - 0.4)},
        {"falling within layer 3", 3, 99.72, 3, -0.28, -1000.0 * 0.03 * drain},
        // Below the bottom: the table is the bottom of layer 10; layers 4..10 drain to field capacity.
        {"falling below the bottom", 1, 95.0, 10, -1.0, -1000.0 * (0.05 * drain + 7 * 0.1 * drain)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Profile q;
        ASSERT_EQ(q.made, 0);
        const int r = 2, c = k.col;
        q.Table(r, c) = k.table;
        const double before = q.Water(r, c);
        q.m->InitProfileFromGroundwater(60);
        EXPECT_NEAR(q.Balance(r, c), k.balance, 1e-9);
        EXPECT_NEAR(q.Water(r, c) - before, k.balance, 1e-9) << "Balance is the water that entered the soil";
        EXPECT_EQ(q.m->outputs.groundwaterLevel[r][c], k.level);
        EXPECT_NEAR(q.m->outputs.groundwaterDistance[r][c], k.distance, 1e-12);
        EXPECT_EQ(q.m->outputs.baseflow[r][c], 0.0);
        EXPECT_TRUE(q.m->config.externalGroundwaterTable);
    }
    // The rising case layer by layer.
    Profile q;
    ASSERT_EQ(q.made, 0);
    q.Table(1, 1) = 99.95;
    q.m->InitProfileFromGroundwater(60);
    const double* th = q.m->outputs.theta[1][1];
    EXPECT_NEAR(th[1], th1 + 0.5 * (kSat - th1), 1e-13);
    EXPECT_EQ(th[2], kSat);
    EXPECT_EQ(th[3], kSat);
    // The table below the bottom is written back; everything between drains to field capacity, no lower.
    Profile low;
    ASSERT_EQ(low.made, 0);
    low.Table(1, 2) = 95.0;
    low.m->outputs.theta[1][2][6] = low.fc + 0.001;
    const double th6 = low.m->outputs.theta[1][2][6];
    low.m->InitProfileFromGroundwater(60);
    EXPECT_NEAR(low.Table(1, 2), low.m->outputs.geodeticHeads[1][2][10], 1e-12);
    for (int k = 4; k <= 10; ++k) EXPECT_NEAR(low.m->outputs.theta[1][2][k], low.fc, 1e-13) << k;
    EXPECT_NEAR(low.Balance(1, 2), -1000.0 * (0.05 * drain + 6 * 0.1 * drain + 0.1 * (th6 - low.fc)), 1e-9);
}

TEST(UnsatzonProfileFromGroundwater, UnchangedNodataAndCellsOutsideTheZones) {
    Profile p;
    ASSERT_EQ(p.made, 0) << p.u.c.Console();
    double** zone = p.u.Grid("zonegrid_soilmodel");
    zone[2][3] = -9999.0;
    for (int c = 1; c <= 3; ++c) p.Table(1, c) = 99.75;  // unchanged
    p.Table(2, 1) = -9999.0;
    p.Table(2, 2) = -10000.0;
    p.u.Grid("Balance")[2][1] = p.u.Grid("Balance")[2][2] = 5.0;
    const double before = p.Water(2, 1);
    p.m->InitProfileFromGroundwater(60);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_NEAR(p.Balance(1, c), 0.0, 1e-12);
        EXPECT_EQ(p.m->outputs.groundwaterLevel[1][c], 3);
        EXPECT_EQ(p.m->outputs.baseflow[1][c], 0.0);
    }
    for (int c : {1, 2}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(p.Balance(2, c), 0.0) << "a nodata table moves nothing";
        EXPECT_EQ(p.m->outputs.baseflow[2][c], 0.7) << "and keeps the cell as it was";
        EXPECT_EQ(p.m->outputs.groundwaterDistance[2][c], -0.25);
    }
    EXPECT_EQ(p.Water(2, 1), before);
    for (double** g : {p.u.Grid("Balance"), p.m->outputs.baseflow, p.m->outputs.groundwaterDistance})
        EXPECT_EQ(g[2][3], -9999.0);
}

// After the partner's table the base flow is the partner's business: no recession law takes water,
// and the recharge is the flow into the table layer.
TEST(UnsatzonProfileFromGroundwater, StepsUnderAnExternalTableTakeNoBaseFlow) {
    Profile p;
    ASSERT_EQ(p.made, 0) << p.u.c.Console();
    for (int c = 1; c <= 3; ++c) p.Table(1, c) = p.Table(2, c) = 99.65;
    p.m->InitProfileFromGroundwater(60);
    const StepDate d{0, 1, 1, 6, 2020};
    p.m->BeginStep(d, 0);
    p.m->RunSubStep(d, 1);
    for (int c = 1; c <= 3; ++c) {
        EXPECT_EQ(p.m->outputs.baseflow[1][c], 0.0);
        // What crossed the top of the table layer (4) is the recharge: -1000 dt q_down[3].
        ASSERT_EQ(p.m->outputs.groundwaterLevel[1][c], 4);
        EXPECT_DOUBLE_EQ(p.m->outputs.groundwaterRecharge[1][c], -3.6e6 * p.m->outputs.qDown[1][c][3]);
        EXPECT_NE(p.m->outputs.groundwaterRecharge[1][c], 0.0);
    }
}

}  // namespace
