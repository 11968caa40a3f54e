// The land-use layer and parameter grids of the set-up: what is registered,
// in which order, and what the grids hold at the start date.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/setup/landuse_model.h"

namespace {

using lumodel::block;
using lumodel::Cells;
using lumodel::LanduseModel;
using lumodel::N;

const std::string kParameterArrays =
    " Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4; Z0 = -1 0.5 0.5 0.5; VCF = 0.5 0.9 1.5 0.9;"
    " RootDepth = 0.5 1 2 0.5;\n";
// Entry 1: code 10, fixed fixpoints with the second one shifted by altitude;
// entry 2: code 20, forcing thresholds for fixpoints 2 and 3.
std::string two_types(const std::string& firstExtra = "") {
    return "2\n" + block(10, "VariableDayCount", "1 100 200 366", "0 0.02 0 0", kParameterArrays + firstExtra) +
           block(20, "DynamicPhenology_3", "1 120 200 366", "0 0 0 0",
                 kParameterArrays + " ForcingThreshold = -1 50 100 -1; DP1_t1_dorm = 1; DP1_T_Bf = 5; JDReset_TStart = 300;"
                           " maxStartJDforDP1 = 160;\n");
}

// 2 x 3 cells, the last outside; elevations 400, 900, 1400 in the first row.
struct TwoLayers : ::testing::Test {
    LanduseModel m{2, 3, {1, 1, 1, 1, 1, N}, {400, 900, 1400, 400, 400, 400}};
    void SetUp() override {
        m.Start(1, 3, 2000);  // day 61
        m.Add("albedo", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
    }
    void Tables(const std::string& landuse) {
        ASSERT_EQ(m.Landuse(landuse), 0) << m.console.str();
        ASSERT_EQ(m.Multilayer("2\n5 a { Landuse_Layers = 10, -9999; }\n6 b { Landuse_Layers = 20, 10; }\n"), 0)
            << m.console.str();
        m.Add("landuse", {5, 6, 5, 6, 6, N});
    }
};

TEST_F(TwoLayers, RegistrationOrderAndWriteCodes) {
    Tables(two_types());
    ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
    std::vector<std::string> names;
    for (int e = 3; m.grids[e].HasGridName(); ++e) names.push_back(*m.grids[e].gridName);
    std::vector<std::string> expected = {"albedo", "landuse", "landuse1", "landuse2", "SurfaceEvaporationResistance",
                                         "TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7"};
    for (const char* l : {"1", "2"})
        for (const char* name : {"root_depth", "vegetation_coverage_degree", "leaf_area_index",
                                 "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength",
                                 "VegetationStart", "VegetationStop", "VegetationDuration", "SumOfForcingUnits",
                                 "Pheno_start", "SumOfChillingUnits", "FStar_ForcingThreshold", "MultipleStartTimes"})
            expected.push_back(name + std::string(l));
    EXPECT_EQ(names, expected);
    EXPECT_EQ(m.setup->landuseLayerCount, 2);
    // Everything made here is a set-up grid: written and freed by the set-up.
    EXPECT_EQ(m.setup->standardGridCount + 2, static_cast<int>(expected.size()) + 2);
    const int stack = m.setup->FindGrid("MultipleStartTimes2", false);
    EXPECT_EQ(m.grids[stack].units, 3);
    EXPECT_EQ(m.grids[stack].levelCount, 4);
    EXPECT_EQ(*m.grids[stack].fileName, "MultipleStartTimes2");
    EXPECT_EQ(m.grids[m.setup->FindGrid("root_depth1", false)].units, 0);
    EXPECT_EQ(m.grids[m.setup->FindGrid("TemperatureMOVAVG7", false)].levelCount, 7);
}

TEST_F(TwoLayers, StartValuesOfTheStartDate) {
    Tables(two_types());
    ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
    // The layer grids: entry numbers of the land-use table, -9999 for an empty layer.
    EXPECT_EQ(m.Values("landuse1"), (Cells{1, 2, 1, 2, 2, N}));
    EXPECT_EQ(m.Values("landuse2"), (Cells{-9999, 1, -9999, 1, 1, N}));
    // Day 61 between fixpoints 1 (day 1) and 2 (day 100, at 900 m day 110).
    EXPECT_NEAR(m.At("root_depth1", 1, 1), 0.5 + 0.5 * 60 / 99.0, 1e-12);
    EXPECT_NEAR(m.At("root_depth1", 1, 3), 0.5 + 0.5 * 60 / 119.0, 1e-12) << "1400 m: fixpoint 2 on day 120";
    EXPECT_NEAR(m.At("root_depth2", 1, 2), 0.5 + 0.5 * 60 / 109.0, 1e-12);
    EXPECT_NEAR(m.At("leaf_area_index2", 1, 2), 1 + 60 / 109.0, 1e-12);
    // Bounds: Z0 -1 .. 0.5 is raised to 0.01 only where it is below.
    EXPECT_NEAR(m.At("RoughnessLength1", 1, 1), std::max(0.01, -1 + 1.5 * 60 / 99.0), 1e-12);
    EXPECT_EQ(m.At("RoughnessLength2", 1, 1), N);
    // An empty layer and a cell outside hold nodata; albedo outside keeps what was read.
    for (const char* name : {"root_depth2", "VegetationStart2", "VegetationStop2", "VegetationDuration2",
                             "SumOfForcingUnits2", "Pheno_start2"})
        EXPECT_EQ(m.At(name, 1, 1), N) << name;
    EXPECT_EQ(m.At("albedo", 2, 3), 0.5);
    EXPECT_EQ(m.At("SurfaceEvaporationResistance", 2, 3), N);
    EXPECT_NEAR(m.At("albedo", 1, 1), 0.1 + 0.1 * 60 / 99.0, 1e-12);
    EXPECT_EQ(m.At("VegetationStop1", 1, 1), -1.0);
    EXPECT_EQ(m.At("VegetationDuration1", 1, 1), 0.0);
    // The seven-day mean made here: 0 in the catchment, nodata outside, stack alike.
    EXPECT_EQ(m.Values("TemperatureMOVAVG7"), (Cells{0, 0, 0, 0, 0, N}));
    const GridEntry& mean = m.grids[m.setup->FindGrid("TemperatureMOVAVG7", false)];
    EXPECT_EQ(mean.stack[2][3][7], N);
    EXPECT_EQ(mean.stack[1][1][7], 0.0);
}

TEST_F(TwoLayers, FixpointListsOfTheCells) {
    Tables(two_types());
    ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
    double*** first = m.grids[m.setup->FindGrid("MultipleStartTimes1", false)].stack;
    double*** second = m.grids[m.setup->FindGrid("MultipleStartTimes2", false)].stack;
    const auto list = [](double*** s, int r, int c) { return std::vector<double>(s[r][c], s[r][c] + 5); };
    // Entry 1 at 1400 m: its own shifted days.
    EXPECT_EQ(list(first, 1, 3), (std::vector<double>{0, 1, 120, 200, 366}));
    // Entry 2 (thresholds): fixpoints after day 61 with a threshold have not come yet.
    EXPECT_EQ(list(first, 1, 2), (std::vector<double>{0, 1, -1, -1, 366}));
    EXPECT_EQ(list(second, 1, 1), (std::vector<double>{0, N, N, N, N}));
    EXPECT_EQ(list(second, 2, 3), (std::vector<double>{0, N, N, N, N}));
}

TEST_F(TwoLayers, GivenGridWithItsBitClearKeepsItsValues) {
    Tables(two_types(" useInternalParameters = 10111111;\n"));
    m.Add("root_depth1", {0.005, 3, 3, 3, 3, 3});
    ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
    EXPECT_EQ(m.setup->FindGrid("root_depth1", false), 5) << "taken, not registered again";
    // Entry 1 keeps the given values, raised to 0.01; entry 2 (all bits) gets its own.
    EXPECT_EQ(m.At("root_depth1", 1, 1), 0.01);
    EXPECT_EQ(m.At("root_depth1", 1, 3), 3.0);
    EXPECT_NE(m.At("root_depth1", 1, 2), 3.0);
}

TEST_F(TwoLayers, FailuresOfTheGridSetUp) {
    struct Case {
        const char* name;
        std::function<void(LanduseModel&)> arrange;
        int code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"no albedo", [](LanduseModel& mm) { mm.grids[3].gridName = "not_albedo"; }, 12,
         "Albedo Grid not found for use within Landuse-Table.\n This grid must be read in as standard or "
         "variable grid (there, it can be created automatically)"},
        {"start list without stack",
         [](LanduseModel& mm) { mm.Add("MultipleStartTimes1", {0, 0, 0, 0, 0, 0}); }, 33,
         "MultipleStartTimes1 has no stack of 5 levels in memory"},
        {"seven-day mean without stack",
         [](LanduseModel& mm) { mm.Add("TemperatureMOVAVG7", {0, 0, 0, 0, 0, 0}); }, 33,
         "TemperatureMOVAVG7 has no stack of 8 levels in memory"},
        {"full table",
         [](LanduseModel& mm) {
             for (int e = mm.setup->standardGridCount + 3; e < kGridTableLimit - 3; ++e)
                 mm.Add("filler" + std::to_string(e), {0, 0, 0, 0, 0, 0});
         },
         12, "no free grid found in memory (at position 1000)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LanduseModel mm{2, 3, {1, 1, 1, 1, 1, N}, {400, 900, 1400, 400, 400, 400}};
        mm.Start(1, 3, 2000);
        mm.Add("albedo", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5});
        ASSERT_EQ(mm.Landuse(two_types()), 0);
        mm.Add("landuse", {10, 20, 10, 20, 20, N});
        c.arrange(mm);
        EXPECT_EQ(mm.MakeGrids(), c.code);
        EXPECT_TRUE(mm.Logged(c.text)) << mm.console.str();
    }
}

}  // namespace
