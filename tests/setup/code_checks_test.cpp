// The code grids are checked against their tables and hold entry numbers afterwards.
#include <gtest/gtest.h>

#include <string>

#include "tests/setup/landuse_model.h"

namespace {

using lumodel::Cells;
using lumodel::LanduseModel;
using lumodel::N;

// Rule line that frames the check's error messages; the expected texts below are built from it so
// that they match the log exactly.
const char* const kDashes = "-----------------------------------------------------------------------";

// 2 x 3 grid; the zone's last cell is outside.
const Cells kZone = {1, 1, 1, 1, 1, N};
// The second grid handed to the model beside the zone, with one value in every cell, so no cell's
// outcome depends on it.
const Cells kFlat = {500, 500, 500, 500, 500, N};

// Braced parameter block of one table entry: only LAI takes the given list, and every other
// parameter is fixed.
std::string values(const std::string& list) {
    return " {\n RootDist = 1; TReduWet = 0.9; HReduDry = 3.4;\n JulDays = 1 366;\n AltDep = 0 0;\n"
           " Albedo = 0.2 0.2; rsc = 50 50; LAI = " +
           list + "; Z0 = 0.1 0.1; VCF = 0.5 0.5; RootDepth = 1 1;\n}\n";
}
// A count line, then one entry per code in the given order; the order matters, because a passing
// check rewrites each code to its 1-based place in this table.
std::string landuse_table(const std::vector<int>& codes) {
    std::string text = std::to_string(codes.size()) + "\n";
    for (int code : codes) text += std::to_string(code) + " t" + std::to_string(code) + " method VariableDayCount" +
                                   values("1 1");
    return text;
}

struct CheckCase {
    const char* name;
    std::string grid;  // "landuse", "soil_types", "irrigation_codes"
    Cells cells;
    int code;           // 0: passes
    std::string text;   // part of the entries
    // Only read when the check passes; a failing case leaves it empty, since the test then expects
    // the cells as added.
    Cells after;        // the grid afterwards (a failed check changes nothing)
};

class CodeChecks : public ::testing::TestWithParam<CheckCase> {};

// The land use table holds 10 and 20, the soil table 7 and 8 in entries 1 and 2 with entry 0 left
// unset, and the irrigation table 4 in entry 1; only the check that matches the case's grid runs.
TEST_P(CodeChecks, FirstBadCellInRowOrderIsNamed) {
    const CheckCase& c = GetParam();
    LanduseModel m(2, 3, kZone, kFlat);
    ASSERT_EQ(m.Landuse(landuse_table({10, 20})), 0) << m.console.str();
    m.setup->soil = std::make_unique<SoilTable>();
    m.setup->soil->entries.resize(3);
    m.setup->soil->entries[1].Code = 7;
    m.setup->soil->entries[2].Code = 8;
    m.setup->irrigation = std::make_unique<IrrigationTable>();
    m.setup->irrigation->entries.resize(2);
    m.setup->irrigation->entries[1].code = 4;
    m.Add(c.grid, c.cells, "grids/" + c.grid + ".asc");
    // The index of the grid just added, which each check takes to find its cells.
    const int e = m.setup->FindGrid(c.grid, false);
    int code = 0;
    try {
        if (c.grid == "landuse") m.setup->check_LANDUSE_Codes(e);
        if (c.grid == "soil_types") m.setup->check_SOIL_Codes(e);
        if (c.grid == "irrigation_codes") m.setup->check_irrig_Codes(e);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(m.Logged(c.text)) << m.console.str();
    // A failed check leaves the grid as it was added, so it is compared with the case's own cells.
    EXPECT_EQ(m.Values(c.grid), c.code != 0 ? c.cells : c.after);
}

// For example, 10 and 20 are entries 1 and 2, so the inside cells 10, 20, 20, 10, 10 become 1, 2,
// 2, 1, 1 while the outside 99 stays; with 30 and 40 both missing, only 30, the first in row
// order, is named; 10.9 and 20.2 count as 10 and 20; irrigation codes 0 and below are kept, and 4
// becomes entry 1.
INSTANTIATE_TEST_SUITE_P(
    Setup, CodeChecks,
    ::testing::Values(
        CheckCase{"LanduseOutsideIsNotTested", "landuse", {10, 20, 20, 10, 10, 99}, 0,
                  "1.: checking codes in land use grid", {1, 2, 2, 1, 1, 99}},
        CheckCase{"LanduseFirstBadCell", "landuse", {10, 20, 30, 40, 10, 99}, 31,
                  std::string("\n") + kDashes + "\nland use 30 in grid grids/landuse.asc (landuse)\nis not present "
                  "in the land use table in the control file \n" + kDashes + "\n\n", {}},
        CheckCase{"NodataInsideStops", "landuse", {10, N, 10, 10, 10, N}, 31, "land use -9999 in grid", {}},
        CheckCase{"TruncatedTowardZero", "landuse", {10.9, 20.2, 10, 10, 10, N}, 0, "replaced by",
                  {1, 2, 1, 1, 1, N}},
        CheckCase{"SoilFirstBadCell", "soil_types", {7, 8, 7, 8, 9.5, N}, 32,
                  std::string("\n") + kDashes + "\nsoil type 9.5 in grid grids/soil_types.asc (soil_types)\nis not "
                  "present in the control file \n" + kDashes + "\n\n", {}},
        CheckCase{"IrrigationSkipsZeroAndBelow", "irrigation_codes", {0, -3, 4, 4, 0, 9}, 0,
                  "2.:replacing codes in irrigation grid grids/irrigation_codes.asc", {0, -3, 1, 1, 0, 9}},
        CheckCase{"IrrigationBadCode", "irrigation_codes", {0, 5, 4, 4, 0, 9}, 31,
                  "irrigation type 5 in grid grids/irrigation_codes.asc (irrigation_codes)\nis not present in the "
                  "irrigation table in the control file \n", {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// The table {2, 1, 30} maps 2 to 1, 1 to 2 and 30 to 3, so 2.5 and 1.25, truncated to 2 and 1,
// become 1 and 2.
TEST(CodeRewrite, SwappedCodesSwapAndFractionsTakeTheirCodesEntry) {
    LanduseModel m(2, 3, kZone, kFlat);
    ASSERT_EQ(m.Landuse(landuse_table({2, 1, 30})), 0) << m.console.str();
    // Inside: 1, 2, 2.5 (code 2), 30, 1.25 (code 1); outside: 30 (rewritten all the same).
    m.Add("landuse", {1, 2, 2.5, 30, 1.25, 30});
    m.setup->check_LANDUSE_Codes(m.setup->FindGrid("landuse", false));
    // The outside cell's 30 becomes 3 like the inside one, as the expected grid shows.
    EXPECT_EQ(m.Values("landuse"), (Cells{2, 1, 1, 3, 2, 3}));
    EXPECT_TRUE(m.Logged("2 replaced by 1 ...\n1 replaced by 2 ...\n30 replaced by 3 ...")) << m.console.str();
}

// Each code already equals its place in the table {1, 2}, so no cell changes and no replacement is
// logged; the outside 77 is not in the table and still raises nothing.
TEST(CodeRewrite, TableInOrderRewritesNothing) {
    LanduseModel m(2, 3, kZone, kFlat);
    ASSERT_EQ(m.Landuse(landuse_table({1, 2})), 0);
    m.Add("landuse", {1, 2, 2, 1, 1, 77});
    m.setup->check_LANDUSE_Codes(m.setup->FindGrid("landuse", false));
    EXPECT_EQ(m.Values("landuse"), (Cells{1, 2, 2, 1, 1, 77}));
    EXPECT_FALSE(m.Logged("replaced by"));
    // Not registered: nothing happens.
    m.setup->check_SOIL_Codes(0);
}

struct LayerCase {
    const char* name;
    std::string multilayer;
    int code;
    std::string text;
};
class MultilayerCodes : public ::testing::TestWithParam<LayerCase> {};

// The grid holds the multilayer entries' codes 5 and 6, so the check looks them up in the
// multilayer table and each entry's layer codes in the land use table.
TEST_P(MultilayerCodes, LayerCodesAreCheckedAndRewritten) {
    const LayerCase& c = GetParam();
    LanduseModel m(2, 3, kZone, kFlat);
    ASSERT_EQ(m.Landuse(landuse_table({10, 20})), 0);
    ASSERT_EQ(m.Multilayer(c.multilayer), 0) << m.console.str();
    m.Add("landuse", {5, 6, 5, 6, 5, N}, "lu.asc");
    int code = 0;
    try {
        m.setup->check_LANDUSE_Codes(m.setup->FindGrid("landuse", false));
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(m.Logged(c.text)) << m.console.str();
    if (code == 0) {
        // The grid gets the multilayer entries' places, 5 to 1 and 6 to 2, and after the leading
        // value each layer code gets its land use entry: 20 to 2, 10 to 1, while -9999 stays.
        EXPECT_EQ(m.Values("landuse"), (Cells{1, 2, 1, 2, 1, N}));
        EXPECT_EQ((*m.setup->multilayerLanduse)[1].Landuse_Layers, (std::vector<int>{2, 2, -9999}));
        EXPECT_EQ((*m.setup->multilayerLanduse)[2].Landuse_Layers, (std::vector<int>{2, 1, 2}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Setup, MultilayerCodes,
    ::testing::Values(
        LayerCase{"EmptySecondLayerPasses", "2\n5 a { Landuse_Layers = 20, -9999; }\n6 b { Landuse_Layers = 10, 20; }\n",
                  0, "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 10 to 1\n"},
        LayerCase{"GridCodeMissing", "1\n5 a { Landuse_Layers = 20, -9999; }\n", 311,
                  "land use 6 in grid lu.asc (landuse)\nis not present in the multilayer-landuse-table in the "
                  "control file \n"},
        LayerCase{"LayerCodeMissing", "2\n5 a { Landuse_Layers = 20, 30; }\n6 b { Landuse_Layers = 10, 20; }\n", 312,
                  std::string("\n") + kDashes + "\nError: not all layer codes from landuse 5 from MultiLayer_Landuse-"
                  "Table\nare present in the landuse-table in the control file: Here, code 30 is missing.\n" +
                  kDashes + "\n\n"},
        LayerCase{"EmptyFirstLayer", "2\n5 a { Landuse_Layers = 20, 10; }\n6 b { Landuse_Layers = -9999, 20; }\n",
                  312,
                  std::string("\n\n") + kDashes + "\nError: the first Layer code of each MultiLayer-Landuse Entry "
                  "\nmust be a valid entry (not 9999 or larger):\nHere, line 2 contains -9999 as first layer code.\n" +
                  kDashes + "\n\n"}),
    [](const ::testing::TestParamInfo<LayerCase>& info) { return std::string(info.param.name); });

}  // namespace
