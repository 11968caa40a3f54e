// The dynamic phenology day by day on one cell: the daily mean is put in
// place, the day is advanced and the cell's state compared with values
// worked out here.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/setup/landuse_model.h"

namespace {

using lumodel::block;
using lumodel::Cells;
using lumodel::LanduseModel;
using lumodel::N;

// Shared per-type arrays of five values each, which every test block below puts before its own
// method parameters.
const std::string kPhenologyArrays =
    " Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 50 50 50 50 50; LAI = 1 2 3 4 5; Z0 = 0.1 0.1 0.1 0.1 0.1;"
    " VCF = 0.5 0.5 0.5 0.5 0.5; RootDepth = 1 1 1 1 1;\n";

// The forcing rate the sigmoid methods are expected to add is zero unless t is strictly above
// base. At t = base + 18.4 it is exactly half of 28.4, i.e. 14.2. For t = 15 and base = 5 it gives
// 28.4 / (1 + e^1.554) ≈ 4.956.
double sigmoid(double t, double base) { return t > base ? 28.4 / (1.0 + std::exp(-0.185 * (t - base - 18.4))) : 0.0; }

// One cell at 400 m with one land use; the phenology grids start at -1 where
// the set-up takes its own start values.
struct OneCell {
    LanduseModel m{1, 1, {1}, {400}};
    // The order matters. The start date and the albedo and Pheno_start1 grids exist before the
    // land-use text is parsed. Then the landuse grid value 7 selects the type, matching the id
    // every block here is built with, and only then are the grids made.
    explicit OneCell(const std::string& type, double startPheno = -1.0) {
        m.Start(1, 1, 2001);
        m.Add("albedo", {0.2});
        m.Add("Pheno_start1", {startPheno});
        EXPECT_EQ(m.Landuse("1\n" + type), 0) << m.console.str();
        m.Add("landuse", {7});
        EXPECT_EQ(m.MakeGrids(), 0) << m.console.str();
    }
    // Closes day d with the daily mean t (and the seven-day mean t7).
    void Day(int d, double t, double t7 = 20.0) {
        // Grids are indexed from 1, so [1][1] is the single cell. Both means are written before
        // UpdateDynamicPhenology reads them for day d.
        m.setup->temperatureAvg[1][1] = t;
        m.setup->temperatureMovingMean[1][1] = t7;
        m.setup->UpdateDynamicPhenology(d, 1);
    }
    double F() const { return m.At("SumOfForcingUnits1", 1, 1); }
    double P() const { return m.At("Pheno_start1", 1, 1); }
    double U() const { return m.At("SumOfChillingUnits1", 1, 1); }
    double G() const { return m.At("FStar_ForcingThreshold1", 1, 1); }
    double Lf() const { return m.At("StartDayOfLeaveFall", 1, 1); }
    // Copies the first `levels` entries of the cell's fixpoint list, so the caller must pass the
    // length the type's fixpoint row gives (five or six here).
    std::vector<double> q(int levels) const {
        double* list = m.setup->multipleStartTimes[1][1][1];
        return std::vector<double>(list, list + levels);
    }
};

TEST(DynamicPhenology, SigmoidForcingStartsStrictlyAboveFStar) {
    // F* = 20 with base 5 and forcing from day 10. JDReset_TStart = 300 is the day on which the
    // sums and the start day are expected to be cleared.
    OneCell cell(block(7, "DynamicPhenology_1", "1 -1 30 366", "0 0 0 0",
                       kPhenologyArrays + " F* = 20; DP1_t1_dorm = 10; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"));
    EXPECT_EQ(cell.P(), -1.0) << "TStart of the type";
    cell.Day(9, 30);
    EXPECT_EQ(cell.F(), 0.0) << "before DP1_t1_dorm";
    cell.Day(10, 15);
    EXPECT_NEAR(cell.F(), 4.956, 5e-4) << "10 degrees above the base";
    cell.Day(11, 5);
    EXPECT_NEAR(cell.F(), 4.956, 5e-4) << "at the base nothing is added";
    cell.Day(12, 23.4);
    // 23.4 is base + 18.4, so this day adds exactly half the rate, 14.2. The sum of 19.156 is
    // still below F* = 20.
    EXPECT_NEAR(cell.F() - 4.956, 14.2, 5e-4);
    EXPECT_EQ(cell.P(), -1.0);
    cell.Day(13, 30);
    // Day 13 at 30 pushes the sum past 20, so the start day becomes 13.
    EXPECT_EQ(cell.P(), 13.0);
    const double f = cell.F();
    cell.Day(14, 30);
    EXPECT_EQ(cell.F(), f) << "no forcing after the start";
    cell.Day(300, 30);
    EXPECT_EQ(cell.F(), 0.0);
    EXPECT_EQ(cell.P(), -1.0);
}

TEST(DynamicPhenology, EqualSumDoesNotStart) {
    OneCell cell(block(7, "DynamicPhenology_1", "1 -1 30 366", "0 0 0 0",
                       kPhenologyArrays + " F* = 28.4; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300;"
                                 " maxStartJDforDP1 = 160;\n"));
    // Half the rate twice: 14.2 + 14.2 equals F* exactly.
    cell.Day(1, 18.4);
    cell.Day(2, 18.4);
    EXPECT_EQ(cell.F(), 28.4);
    EXPECT_EQ(cell.P(), -1.0);
    cell.Day(3, 0.5);
    // Any temperature above base 0 adds a little, so day 3 exceeds F* and the start is set.
    EXPECT_EQ(cell.P(), 3.0);
}

TEST(DynamicPhenology, DryStressScalesTheIncrement) {
    OneCell cell(block(7, "DynamicPhenology_1", "1 -1 30 366", "0 0 0 0",
                       kPhenologyArrays + " F* = 1000; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300;"
                                 " maxStartJDforDP1 = 160; StressFactorDynPhen = 0.5;\n"));
    // The moisture grid is added and then wired into the setup, which reads it through
    // rootZoneMoisture.
    double** theta = cell.m.Add("MeanThetaInRootZone", {150});
    cell.m.setup->rootZoneMoisture = theta;
    cell.Day(1, 18.4);
    // With StressFactorDynPhen 0.5 and full stress h = 1, the increment is 14.2 · (1 + 0.5 · 1).
    EXPECT_NEAR(cell.F(), 14.2 * 1.5, 1e-12) << "h = 1";
    theta[1][1] = 3.0;  // below HReduDry 3.4: no stress
    cell.Day(2, 18.4);
    // With h = 0, day 2 adds plain 14.2, so the sum is 14.2 · 1.5 + 14.2.
    EXPECT_NEAR(cell.F(), 14.2 * 2.5, 1e-12);
}

TEST(DynamicPhenology, ChillingSetsTheThresholdOfTheSecondMethod) {
    OneCell cell(block(7, "DynamicPhenology_2", "1 -1 30 366", "0 0 0 0",
                       kPhenologyArrays + " F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300;"
                                 " maxStartJDforDP1 = 160; DP2_t0_dorm = 280; DP2_t1_dorm = 40; DP2_T_Bf = 5;"
                                 " DP2_T_Bc = 5; DP2_Par_a = 30; DP2_Par_b = -0.1; DP2_Offset_1 = -3.4;"
                                 " DP2_Offset_2 = 12;\n"));
    struct Step {
        int day;
        double t, u;
    };
    // At the optimum one unit; at or beyond the offsets none; in between on the two slopes.
    for (const Step& s : std::vector<Step>{{1, 5, 1},
                                           {2, -3.4, 1},
                                           {3, 12, 1},
                                           {4, 0, 1 + 3.4 / 8.4},
                                           {5, 8.5, 1.5 + 3.4 / 8.4},
                                           {39, 5, 2.5 + 3.4 / 8.4}}) {
        // Day 4 at 0 lies on the lower slope, (0 + 3.4) / (5 + 3.4) = 3.4/8.4. Day 5 at 8.5 lies
        // on the upper slope, (12 − 8.5) / (12 − 5) = 0.5.
        cell.Day(s.day, s.t);
        EXPECT_NEAR(cell.U(), s.u, 1e-12) << "day " << s.day;
    }
    // The threshold is expected as DP2_Par_a · exp(DP2_Par_b · U), using the chilling sum at the
    // end of day 39, which gives about 22.4.
    const double g = 30 * std::exp(-0.1 * (2.5 + 3.4 / 8.4));
    EXPECT_NEAR(cell.G(), g, 1e-12) << "set the day before DP2_t1_dorm";
    cell.Day(40, 15);
    // From DP2_t1_dorm = 40, forcing uses the sigmoid with base DP2_T_Bf = 5.
    EXPECT_NEAR(cell.F(), sigmoid(15, 5), 1e-12);
    EXPECT_NEAR(cell.U(), 2.5 + 3.4 / 8.4, 1e-12) << "no chilling in the forcing period";
    double f = cell.F();
    int day = 41;
    // Each day at 40 adds sigmoid(40, 5). The start stays unset while the sum is at most the
    // threshold, and the first day that exceeds it must become the start day.
    while (f + sigmoid(40, 5) <= g) {
        cell.Day(day++, 40);
        f += sigmoid(40, 5);
        EXPECT_EQ(cell.P(), -1.0);
    }
    cell.Day(day, 40);
    EXPECT_EQ(cell.P(), day);
    cell.Day(279, 5);
    // Chilling is zero on day 279 and counts again from DP2_t0_dorm = 280, where 5 is the optimum
    // and adds one unit.
    EXPECT_EQ(cell.U(), 0.0) << "the day before the dormancy";
    cell.Day(280, 5);
    EXPECT_EQ(cell.U(), 1.0);
}

TEST(DynamicPhenology, DegreeDaysReachTheFixpointsOfTheThirdMethod) {
    OneCell cell(block(7, "DynamicPhenology_3", "1 120 200 366", "0 0 0 0",
                       kPhenologyArrays + " ForcingThreshold = -1 50 100 -1; DP1_t1_dorm = 1; DP1_T_Bf = 5;"
                                 " JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"));
    // The nominal days 120 and 200 are unset (-1) until reached. The first entry then holds the
    // threshold last reached, 50 and later 100.
    EXPECT_EQ(cell.q(5), (std::vector<double>{0, 1, -1, -1, 366}));
    // Each day at 15 adds 15 − 5 = 10 degree days, so days 2 to 5 give 40.
    for (int d = 2; d <= 5; ++d) cell.Day(d, 15);
    EXPECT_EQ(cell.F(), 40.0);
    EXPECT_EQ(cell.q(5), (std::vector<double>{0, 1, -1, -1, 366}));
    cell.Day(6, 15);
    EXPECT_EQ(cell.q(5), (std::vector<double>{50, 1, 6, -1, 366})) << "a sum equal to the threshold reaches it";
    cell.Day(7, 4);
    EXPECT_EQ(cell.F(), 50.0) << "below the base nothing is added";
    cell.Day(200, 6);
    // The sum is only 51 < 100, yet the third entry is set on its nominal day 200.
    EXPECT_EQ(cell.q(5), (std::vector<double>{100, 1, 6, 200, 366})) << "on its nominal day at the latest";
    cell.Day(1, 6);
    EXPECT_EQ(cell.F(), 0.0);
    EXPECT_EQ(cell.q(5), (std::vector<double>{0, 1, -1, -1, 366}));
}

// Builds the fourth-method block. leafFallFixpoint sets DP4_SPSLF, the position in the six-entry
// list that the leaf-fall day takes; the tests use 4 and 5.
std::string fourth(int leafFallFixpoint) {
    return block(7, "DynamicPhenology_4", "1 -1 30 200 366", "0 0 0 0 0",
                 kPhenologyArrays + " F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 0; JDReset_TStart = 300; maxStartJDforDP1 = 160;"
                           " DP4_t0_dorm = 250; DP4_t1_dorm = 60; DP4_T0 = 2; DP4_T1 = 5; DP4_Par_a = 50;"
                           " DP4_Par_b = -5; DP4_T_xylstop = 10; DP4_t_xs1 = 150; DP4_SPSLF = " +
                     std::to_string(leafFallFixpoint) + ";\n");
}

TEST(DynamicPhenology, ChillingDaysStartAndLeafFallOfTheFourthMethod) {
    OneCell cell(fourth(4));
    EXPECT_EQ(cell.q(6), (std::vector<double>{0, 1, -1, 30, 200, 366}));
    cell.Day(1, 0);
    cell.Day(2, 3);
    cell.Day(58, 2);
    // Of the temperatures 0, 3 and 2, only 0 and 2 count.
    EXPECT_EQ(cell.U(), 2.0) << "days at or below DP4_T0";
    cell.Day(59, 10);
    // On day 59, the day before DP4_t1_dorm, the threshold becomes DP4_Par_a + DP4_Par_b · ln(U) =
    // 50 − 5 ln 2 ≈ 46.53.
    EXPECT_NEAR(cell.G(), 50 - 5 * std::log(2.0), 1e-12);
    for (int d = 60; d <= 62; ++d) cell.Day(d, 20);
    // Each day at 20 adds 20 − DP4_T1 = 15, so three days give 45, still below 46.53.
    EXPECT_EQ(cell.F(), 45.0);
    EXPECT_EQ(cell.P(), -1.0);
    cell.Day(63, 20);
    EXPECT_EQ(cell.P(), 63.0);
    // The fourth day reaches 60 and sets the start on day 63. The next entry moves to 63 + 30 =
    // 93.
    EXPECT_EQ(cell.q(6), (std::vector<double>{0, 1, 63, 93, 200, 366}));
    cell.Day(64, 1);
    EXPECT_EQ(cell.U(), 2.0) << "after the start chilling counts from DP4_t0_dorm only";
    // Leaf fall: five cold seven-day means in a row; a warm one restarts the count.
    for (int d = 150; d <= 153; ++d) cell.Day(d, 15, 5);
    // A seven-day mean of 12 is above DP4_T_xylstop = 10, so the four cold days before it stop
    // counting.
    cell.Day(154, 15, 12);
    for (int d = 155; d <= 158; ++d) cell.Day(d, 15, 5);
    EXPECT_EQ(cell.Lf(), 0.0);
    cell.Day(159, 15, 5);
    EXPECT_EQ(cell.Lf(), 159.0);
    // The last entry keeps its distance from the one before it: 159 + (366 − 200) = 325.
    EXPECT_EQ(cell.q(6), (std::vector<double>{0, 1, 63, 93, 159, 325})) << "the next fixpoint moves with it";
}

TEST(DynamicPhenology, LeafFallOnTheLastFixpointStaysInTheList) {
    OneCell cell(fourth(5));
    cell.Day(59, 10);
    for (int d = 60; d <= 63; ++d) cell.Day(d, 20);
    // With no chilling day the threshold is 50, so four days of 15 reach 60 > 50 on day 63.
    ASSERT_EQ(cell.P(), 63.0);
    for (int d = 150; d <= 154; ++d) cell.Day(d, 15, 5);
    EXPECT_EQ(cell.Lf(), 154.0);
    // The fixpoint after today's goes back to the day before.
    EXPECT_EQ(cell.q(6), (std::vector<double>{0, 1, 63, 93, 153, 154}));
}

TEST(DynamicPhenology, NoChillingDayGivesParA) {
    OneCell cell(fourth(4));
    cell.Day(59, 10);
    // With U = 0 the threshold is DP4_Par_a itself, without the log term.
    EXPECT_EQ(cell.G(), 50.0);
}

}  // namespace
