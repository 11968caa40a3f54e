// Runoff concentration: flow-time zones from travel times, the cells' runoff
// through the zones and the two linear storages, against references computed here.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unsatzon/runoff_fixture.h"

using namespace unsattest;

namespace {

std::string model_log(const UnsatCatchment& u) {
    std::ifstream in(u.c.dir.path() + "/modell_0.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(FlowTimeZones, TravelTimesBecomeZoneNumbersAndShares) {
    // Code 7 (zones 0.5, 0.3, 0.2 of the area) and code 9 with one zone; 60-minute steps.
    RunoffFixture f(2, 5, "7 9", {{7, 7, 7, 7, 7}, {7, 7, 7, 7, 9}});
    // Zones count in whole 3600 s steps, with 0 s joining zone 1. The code-7 cells fall in zones
    // 1,1,1,2,2 in row 1 and 2,2,3,3 in row 2. That gives 3, 4 and 2 of 9 unit-weight cells. The
    // code-9 cell at 50 s is its only zone.
    f.flowTimes = {{0, 1, 3600, 3601, 7200}, {3601, 3700, 10800, 7201, 50}};
    f.weights = {{1, 1, 1, 1, 1}, {1, 1, 1, 1, 1}};
    f.u.subSteps = 2;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    // The outlet (0 s), 1 s and 3600 s are zone 1; 3601 s is zone 2.
    EXPECT_EQ(f.Grid("flow_times")[1][1], 1.0);
    // The flow_times grid is overwritten with zone numbers, indexed from 1 by row and column.
    EXPECT_EQ(f.Grid("flow_times")[1][2], 1.0);
    EXPECT_EQ(f.Grid("flow_times")[1][3], 1.0);
    EXPECT_EQ(f.Grid("flow_times")[1][4], 2.0);
    EXPECT_EQ(m.state.maxzeit[1], 3.0);
    EXPECT_EQ(m.state.maxzeit[2], 1.0);
    const auto& qd = m.state.zoneFZT_QD[0][1];
    const auto& qi = m.state.zoneFZT_QI[0][1];
    // Index 0 is unused, since zones count from 1.
    const double rel[] = {0.0, 3.0 / 9, 4.0 / 9, 2.0 / 9};
    for (int z = 1; z <= 3; ++z) {
        EXPECT_DOUBLE_EQ(qd[z].rel, rel[z]);
        EXPECT_EQ(qd[z].zonenwert, z);
        // Only the interflow rows keep the weight in n, so qi[z].n matches qd[z].RelCellSum.
        EXPECT_EQ(qd[z].n, 0.0) << "the direct-runoff weights are dropped";
    }
    // Zone z holds the weight of zones z..3, times the sub-step count (2).
    EXPECT_EQ(qd[1].RelCellSum, 18.0);
    EXPECT_EQ(qd[2].RelCellSum, 12.0);
    EXPECT_EQ(qd[3].RelCellSum, 4.0);
    EXPECT_EQ(qi[1].n, 18.0);
    EXPECT_EQ(qi[3].n, 4.0);
    EXPECT_EQ(m.state.zoneFZT_QD[0][2][1].rel, 1.0);
    // The log gives the subbasin code in width 4, the zone count in width 3 and each share to
    // three decimals, one line per code.
    EXPECT_NE(model_log(f.u).find("flow time distribution:\nTG\t   7\t(  3\tZonen):\t0.333\t0.444\t0.222\n"
                                  "TG\t   9\t(  1\tZonen):\t1.000\n"),
              std::string::npos)
        << model_log(f.u);
}

TEST(FlowTimeZones, LogLineOfCodeSevenWithThreeZones) {
    RunoffFixture f(1, 10, "7", {{7, 7, 7, 7, 7, 7, 7, 7, 7, 7}});
    // Five cells at 60 s, three at 3700 s and two at 7300 s fill zones 1, 2 and 3, giving the
    // logged shares 0.5, 0.3 and 0.2.
    f.flowTimes = {{60, 60, 60, 60, 60, 3700, 3700, 3700, 7300, 7300}};
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    EXPECT_NE(model_log(f.u).find("TG\t   7\t(  3\tZonen):\t0.500\t0.300\t0.200\n"), std::string::npos);
}

TEST(FlowTimeZones, WithoutGridOneZoneOfShareOneInEveryRow) {
    RunoffFixture f(1, 2, "1 2", {{1, 2}});
    // With one tracer, rows 0 and 1 both get the single-zone default checked below.
    f.tracers = 1;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    for (int e = 0; e <= 1; ++e)
        for (int s = 1; s <= 2; ++s) {
            EXPECT_EQ(m.state.maxzeit[s], 1.0);
            EXPECT_EQ(m.state.zoneFZT_QD[e][s][1].rel, 1.0);
            EXPECT_EQ(m.state.zoneFZT_QI[e][s][1].rel, 1.0);
            // With no grid, no cell weight is summed into the zone.
            EXPECT_EQ(m.state.zoneFZT_QD[e][s][1].RelCellSum, 0.0);
        }
    const std::string text = model_log(f.u);
    EXPECT_NE(text.find("flow time distribution will not be calculated since no flow time grid was provided\n"),
              std::string::npos);
    EXPECT_EQ(text.find("TG"), std::string::npos);
}

TEST(FlowTimeZones, FailuresNameTheGridAndTheSubbasin) {
    struct Case {
        const char* name;
        std::vector<std::vector<double>> times;
        std::vector<std::vector<double>> regions;
        int code;
        std::string text;
    };
    // Each case breaks one rule of the flow-time grid and expects its own return code and message.
    // All 3700 s in subbasin 1 leaves zone 1 empty (61). A region grid without subbasin 2 has no
    // cell for it (6). A negative or -9999 time is reported with its 1-based cell (6).
    const std::vector<Case> cases = {
        {"first zone empty", {{3700, 3700}, {60, 60}}, {}, 61,
         "in flow-travel-time grid: the first time zone of subbasin 1 has no cells!"},
        {"no cell of the subbasin", {{60, 60}, {60, 60}}, {{0, 0}, {1, 1}}, 6,
         "all cells in flow_times.asc, subbasin 2 are NODATA!"},
        {"negative time", {{60, -5}, {60, 60}}, {}, 6,
         "flow travel time -5 of cell (1, 2) in flow_times.asc is negative or nodata"},
        {"nodata time", {{60, 60}, {-9999, 60}}, {}, 6,
         "flow travel time -9999 of cell (2, 1) in flow_times.asc is negative or nodata"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunoffFixture f(2, 2, "1 2", {{1, 1}, {2, 2}});
        f.flowTimes = c.times;
        // An empty regions vector keeps the fixture's own subbasin layout.
        f.regions = c.regions;
        EXPECT_EQ(f.Make(), c.code);
        EXPECT_TRUE(f.u.Logged(c.text)) << f.u.c.Console();
    }
}

TEST(RunoffConcentration, OneZoneIsTheLinearReservoir) {
    RunoffFixture f(2, 2, "1", {{1, 1}, {1, 1}});
    f.weights = {{1, 2}, {0.5, 1.5}};
    f.u.subSteps = 3;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    // With one zone the runoff goes straight into two linear storages. The reference recession
    // factors are exp(-60/120) ≈ 0.607 for direct runoff and exp(-60/180) ≈ 0.717 for interflow.
    const double vd = std::exp(-60.0 / 120.0), vi = std::exp(-60.0 / 180.0);
    double oldD = 0.0, oldI = 0.0;
    for (int t = 1; t <= 30; ++t) {
        // Inputs vary by row, column and sub-step and stop after steps 10 and 12. Steps 11 to 30
        // therefore check the pure recession of each storage.
        auto d = [t](long r, long c, int j) { return t <= 10 ? 0.1 * (r + c) * j * t : 0.0; };
        auto q = [t](long r, long c, int j) { return t <= 12 ? 0.01 * (r * c + j) : 0.0; };
        f.Step(d, q);
        // Step depths, area-weighted over the cells.
        double sd = 0.0, si = 0.0, w = 0.0;
        // Each cell's three sub-step depths are summed and weighted by its area, then divided by
        // the total weight 5.
        for (long r = 1; r <= 2; ++r)
            for (long c = 1; c <= 2; ++c) {
                const double a = f.weights[r - 1][c - 1];
                w += a;
                for (int j = 1; j <= 3; ++j) {
                    sd += a * d(r, c, j);
                    si += a * q(r, c, j);
                }
            }
        EXPECT_NEAR(m.state.QD[0][1], sd / w, 1e-13);
        // Each storage holds D = (1 - v)·input + v·previous output. The tolerance grows with the
        // value, so large outflows are compared relatively.
        const double D = (1 - vd) * (sd / w) + vd * oldD, I = (1 - vi) * (si / w) + vi * oldI;
        EXPECT_NEAR(m.state.QDd[0][1], D, 1e-13 * (1 + D));
        EXPECT_NEAR(m.state.QIi[0][1], I, 1e-13 * (1 + I));
        EXPECT_EQ(m.state.Qg[0][1], m.state.QDd[0][1] + m.state.QIi[0][1] + m.state.QBb[0][1]);
        EXPECT_EQ(m.outputs.qdStatistic->zones[1].valueSum, m.state.QDd[0][1])
            << "the statistic shows the storage outflow";
        oldD = m.state.QDd[0][1];
        oldI = m.state.QIi[0][1];
    }
}

TEST(RunoffConcentration, ThreeZonesConvolveTheRainAndKeepTheWater) {
    // Isochrones of 3, 2 and 2.5 area units; two sub-steps per step.
    RunoffFixture f(3, 3, "1", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}});
    // Zone 1 holds 100, 100 and 3600 s with weights 1 + 0.5 + 1.5 = 3. Zone 2 holds 4000, 4000 and
    // 7000 s with weights 1 + 0.5 + 0.5 = 2. Zone 3 holds the three 8000 s cells with weights 0.5
    // + 1 + 1 = 2.5.
    f.flowTimes = {{100, 100, 4000}, {4000, 8000, 8000}, {8000, 3600, 7000}};
    f.weights = {{1, 0.5, 1}, {0.5, 1, 1}, {0.5, 1.5, 0.5}};
    f.u.subSteps = 2;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    const double share[] = {0, 3.0 / 7.5, 2.0 / 7.5, 2.5 / 7.5};
    std::vector<double> rain(200, 0.0);
    // Rain falls only in steps 1 to 15, so the remaining 184 steps drain the storages until
    // outflow matches rain to 1e-12.
    for (int t = 1; t <= 15; ++t) rain[t] = 1.0 + std::sin(t) * std::sin(t) * 7.0;
    double totalRain = 0.0, totalOut = 0.0;
    for (int t = 1; t < 200; ++t) {
        totalRain += rain[t];
        // Half the step's rain in each of the two sub-steps sums to rain[t].
        f.Step([&](long, long, int) { return rain[t] / 2; }, [](long, long, int) { return 0.0; });
        double expected = 0.0;
        // Rain of step t leaves zone z after z - 1 steps, so the step's inflow is a share-weighted
        // sum of the last three rains.
        for (int z = 1; z <= 3; ++z)
            if (t - z + 1 >= 1) expected += share[z] * rain[t - z + 1];
        ASSERT_NEAR(m.state.QD[0][1], expected, 1e-12) << "step " << t;
        totalOut += m.state.QDd[0][1];
    }
    EXPECT_NEAR(totalOut, totalRain, 1e-12 * totalRain);
}

TEST(RunoffConcentration, GlacierSharesSurfaceRoutingAndBaseflow) {
    RunoffFixture f(1, 2, "1 2", {{1, 2}});
    f.flowTimes = {{3600, 3600}};
    // Only the cell of subbasin 1 is a quarter glacier.
    f.glacier = {{0.25, 0.0}};
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    ASSERT_EQ(m.outputs.glacierShares[1].flag, 1);
    m.SetSurfaceRoutingActive(true);
    m.state.Qg[0][1] = 5.0;  // the glacier runoff of the step
    m.state.Qg[0][2] = 5.0;
    // Base flow is valueSum / areaSum. That is -3 / 1 for subbasin 1, clipped to 0 below, and 1.5
    // / 2 = 0.75 for subbasin 2.
    m.outputs.qbStatistic->zones[1].valueSum = -3.0;
    m.outputs.qbStatistic->zones[1].areaSum = 1.0;
    m.outputs.qbStatistic->zones[2].valueSum = 1.5;
    m.outputs.qbStatistic->zones[2].areaSum = 2.0;
    f.Step([](long, long, int) { return 4.0; }, [](long, long, int) { return 2.0; });
    EXPECT_EQ(m.state.QD[0][1], 3.0) << "a quarter of the cell is glacier without soil runoff";
    EXPECT_EQ(m.state.QDd[0][1], 3.0) << "surface routing takes over the storages";
    EXPECT_EQ(m.state.QBb[0][1], 0.0) << "negative base flow";
    // Subbasin 1 keeps the preset glacier runoff 5. It adds QDd 3, QIi 2 · 0.75 = 1.5 and base
    // flow 0.
    EXPECT_EQ(m.state.Qg[0][1], 5.0 + 3.0 + 1.5);
    EXPECT_EQ(m.state.QBb[0][2], 0.75);
    EXPECT_EQ(m.state.Qg[0][2], 4.0 + 2.0 + 0.75) << "no glacier: overwritten";
    EXPECT_EQ(m.outputs.qgStatistic->zones[2].valueSum,
              m.outputs.qgStatistic->zones[2].relativeArea * m.state.Qg[0][2]);
    // After the step the base-flow area sum is reset to the zone's relative area.
    EXPECT_EQ(m.outputs.qbStatistic->zones[2].areaSum, m.outputs.qbStatistic->zones[2].relativeArea);

    // A fully glaciated cell weighs 1 and gives nothing.
    f.Grid("ice_firn")[1][2] = 1.5;
    m.outputs.glacierShares[2].flag = 0;
    f.Step([](long, long, int) { return 4.0; }, [](long, long, int) { return 2.0; });
    EXPECT_EQ(m.state.QD[0][2], 0.0);
}

// The snow model's yearly update moves the glacier from subbasin 1 to 2: in
// the step of the update the snow model still routed the old glacier, from the
// next on the new one, and Qg adds the glacier runoff where it was routed.
TEST(RunoffConcentration, DynamicGlacierSharesFollowTheYearlyUpdate) {
    RunoffFixture f(1, 2, "1 2", {{1, 2}});
    f.glacier = {{0.25, 0.0}};
    f.dynamicGlacier = true;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    ASSERT_EQ(m.outputs.glacierShares[2].flag, 0);
    auto total = [&](int s) { return m.state.QDd[0][s] + m.state.QIi[0][s] + m.state.QBb[0][s]; };
    auto step = [&] {
        m.state.Qg[0][1] = m.state.Qg[0][2] = 5.0;  // the glacier runoff of the step
        f.Step([](long, long, int) { return 4.0; }, [](long, long, int) { return 2.0; });
    };
    // Subbasin 1 loses its glacier cell and subbasin 2's cell becomes half glacier.
    f.Grid("GlacierizedCells")[1][1] = 0.0;
    f.Grid("GlacierizedCells")[1][2] = 0.5;
    step();
    EXPECT_EQ(m.state.Qg[0][1], 5.0 + total(1)) << "the step of the update";
    EXPECT_EQ(m.state.Qg[0][2], total(2));
    step();
    EXPECT_EQ(m.state.Qg[0][1], total(1)) << "the glacier gone: overwritten";
    EXPECT_EQ(m.state.Qg[0][2], 5.0 + total(2)) << "the first glacier cell's runoff is kept";
}

// With surface routing every cell's runoff enters zone 1 and leaves in its own
// step, whatever the travel times: nothing may be held back or lost on the way.
TEST(RunoffConcentration, SurfaceRoutingDrawsEveryStepWholeWhateverTheZones) {
    for (const int K : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(K) + " sub-steps");
        // Three cells in zones 1, 2 and 3, unequal weights.
        RunoffFixture f(1, 3, "1", {{1, 1, 1}});
        // The times 60, 3700 and 7300 s put the three cells into zones 1, 2 and 3.
        f.flowTimes = {{60, 3700, 7300}};
        f.weights = {{1, 0.5, 2}};
        f.u.subSteps = K;
        ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
        unsatzonmodellklasse& m = *f.u.module;
        m.SetSurfaceRoutingActive(true);
        double in = 0.0, out = 0.0;
        for (int t = 1; t <= 6; ++t) {
            const double depth = t <= 4 ? 1.0 + 0.25 * t : 0.0;  // mm per step
            // Per-step depths of 1.25 to 2 mm for steps 1 to 4, then none, are split evenly over
            // the K sub-steps. Interflow is a tenth of the direct runoff.
            f.Step([&](long, long, int) { return depth / K; }, [&](long, long, int) { return 0.1 * depth / K; });
            // Surface routing ignores the zones, so the whole step depth appears in the same step
            // for every K.
            EXPECT_NEAR(m.state.QD[0][1], depth, 1e-12) << "step " << t;
            EXPECT_NEAR(m.state.QI[0][1], 0.1 * depth, 1e-12) << "step " << t;
            in += 1.1 * depth;
            out += m.state.QDd[0][1] + m.state.QIi[0][1];
        }
        EXPECT_NEAR(out, in, 1e-12);
    }
}

TEST(RunoffConcentration, TracerRowsMixByTheWaterTheyTravelWith) {
    RunoffFixture f(1, 2, "1", {{1, 1}});
    f.tracers = 2;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    // Both tracers read the same concentration grids; row 0 is the water itself and has none.
    double** cd = f.u.c.Add("conc_qd", 0.0);
    double** ci = f.u.c.Add("conc_qi", 0.0);
    m.state.tracerConcQD = {nullptr, cd, cd};
    m.state.tracerConcQI = {nullptr, ci, ci};
    // Only tracer 2 is marked evaporating.
    m.state.tracerEvaporating = {0, 0, 1};
    cd[1][1] = 2.0;
    cd[1][2] = 4.0;
    ci[1][1] = 10.0;
    ci[1][2] = 10.0;
    f.Step([](long, long c, int) { return c == 1 ? 1.0 : 3.0; }, [](long, long, int) { return 0.0; });
    // Non-evaporating: amounts over the direct runoff; evaporating: a runoff-weighted concentration.
    EXPECT_DOUBLE_EQ(m.state.QD[1][1], (2.0 + 4.0) / (1.0 + 3.0));
    // Tracer 2 weights each concentration by its cell's runoff: (2·1 + 4·3) / 4 = 3.5. Tracer 1
    // sums the amounts and divides by the runoff: (2 + 4) / 4 = 1.5.
    EXPECT_DOUBLE_EQ(m.state.QD[2][1], (2.0 * 1.0 + 4.0 * 3.0) / (1.0 + 3.0));
    EXPECT_EQ(m.state.QI[1][1], 0.0) << "no interflow, no weight";
    EXPECT_DOUBLE_EQ(m.state.QDd[1][1], m.state.QD[1][1]);
    EXPECT_EQ(m.state.QIi[1][1], 0.0) << "an empty storage carries no tracer";
}

TEST(RunoffConcentration, MissingArraysAndNotANumberStopWith57) {
    RunoffFixture f(1, 1, "1", {{1}});
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    // A not-a-number base flow must stop the draw with code 57.
    m.outputs.qbStatistic->zones[1].valueSum = std::nan("");
    m.outputs.qbStatistic->zones[1].areaSum = 1.0;
    // The zones are advanced and cell (1,1) entered by hand so the draw reaches the base-flow
    // check.
    m.AdvanceFlowTimeZones();
    m.AddCellToFlowTimeZones(1, 1);
    try {
        m.DrawRunoffConcentration(StepDate{0, 5, 3, 4, 2001});
        ADD_FAILURE() << "no stop";
    } catch (int code) {
        EXPECT_EQ(code, 57);
    }
    // The date fields {0, 5, 3, 4, 2001} are printed as 2001-4-3 5:0.
    EXPECT_TRUE(f.u.Logged("base flow of subbasin 1 is not a number in the step 2001-4-3 5:0"))
        << f.u.c.Console();
    double** qd = m.state.QD;
    m.state.QD = nullptr;
    // GetQD throws int 57's kind of stop on a null array and returns the stored pointer once it is
    // restored.
    EXPECT_THROW(m.GetQD(), int);
    EXPECT_TRUE(f.u.Logged("QD not initialized (may be, tracer module not linked? -> programmers error!)"));
    m.state.QD = qd;
    EXPECT_EQ(m.GetQD(), qd);
    m.state.Qg = nullptr;
    // With a finite base flow the draw gets past the base-flow check to Qg, whose null array stops
    // it.
    m.outputs.qbStatistic->zones[1].valueSum = 0.0;  // the total comes after the base flow
    EXPECT_THROW(m.DrawRunoffConcentration(StepDate{}), int);
    EXPECT_TRUE(f.u.Logged("Qg[1] not initialized")) << "the message names the subbasin";
}
