// Glacier set-up: "[ice_firn]" in its two forms, the checks of the glacier
// grids, the statistics names, the initial firn and the glacier list.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/snow/glacier_fixture.h"

using snowtest::Ender;
using snowtest::IceFirnSection;
using snowtest::SnowCatchment;

namespace {

using SnowPtr = std::unique_ptr<schneemodellklasse, Ender>;

// Writes the glacier control text, builds the model and moves it into a pointer that frees it
// through Ender. Tests expect null together with a nonzero code when set-up fails.
SnowPtr make(SnowCatchment& m, const IceFirnSection& ice, int& code) {
    m.Control(snowtest::glacier_snow_section(ice).Text());
    return SnowPtr(m.Make(code).release());
}

// One row of eight cells with the subbasin codes 1..8 and a static glacier on each.
void eight_subbasins(SnowCatchment& m) {
    // Only row 1 gets the codes 1..8; any other row keeps the fixture's zone values.
    double** zones = m.Grid("zonegrid_soilmodel");
    for (int c = 1; c <= 8; ++c) zones[1][c] = c;
    m.Add("ice_firn", 1.0);
}

// A dynamic glacier: code 1 on the left half of a 2 x 4 catchment.
void dynamic_glacier(SnowCatchment& m) {
    // Cells other than the four set below keep fraction 0 and code -9999.
    double** f = m.Add("GlacierizedCells", 0.0);
    double** code = m.Add("GlacierCodes", -9999.0);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 2; ++c) {
            f[r][c] = 1.0;
            code[r][c] = 1.0;
        }
}

}  // namespace

// Each case builds a fresh 2 x 8 catchment, adds its grids, edits a default section and expects
// construction to fail with its code and message piece. Dynamic-method faults give 80, except the
// radiation case with 33. Faults in labelled single values give 17, and faults in per-subbasin
// tables give 10.
TEST(GlacierSetup, BadSectionsAndGridsStopWithTheirCode) {
    struct Case {
        const char* what;
        // Adds the grids the case needs to the catchment.
        std::function<void(SnowCatchment&)> grids;
        // Edits the default section before it is written.
        std::function<void(IceFirnSection&)> change;
        int code;
        const char* message;
    } cases[] = {
        {"method 3", dynamic_glacier, [](IceFirnSection& s) { s.method = "3"; }, 80,
         "Method for glacier melt must be 1(resp 11 for dynamic model; t-index)"},
        {"method 14", dynamic_glacier, [](IceFirnSection& s) { s.method = "14"; }, 80, "or 13 (dynamic glaciers"},
        {"glacier cell without code",
         [](SnowCatchment& m) {
             dynamic_glacier(m);
             // A glacierized cell whose code stays -9999, outside the coded block.
             m.Grid("GlacierizedCells")[2][3] = 0.3;
         },
         [](IceFirnSection& s) { s.method = "11"; }, 80,
         "(must be an integer ID for each separate glacier) at row 2 and col 3"},
        {"no glacier cell",
         [](SnowCatchment& m) {
             dynamic_glacier(m);
             m.Set("GlacierizedCells", 0.0);
         },
         [](IceFirnSection& s) { s.method = "11"; }, 80, "There are no glacierized cells in GlacierizedCells-grid"},
        {"codes 0 only",
         [](SnowCatchment& m) {
             dynamic_glacier(m);
             // Code 0 on every cell is reported as nodata only.
             m.Set("GlacierCodes", 0.0);
         },
         [](IceFirnSection& s) { s.method = "11"; }, 80, "GlacierCodes.asc)contains nodata values only."},
        {"firn line", dynamic_glacier, [](IceFirnSection& s) { s.method = "12", s.firnLine = "three"; }, 80,
         "Could not read the three parameters firn_levels (int),"},
        {"evaluation line", dynamic_glacier, [](IceFirnSection& s) { s.method = "11", s.evaluationLine = "x"; }, 80,
         "Could not read the two parameters GMBEvalDay"},
        {"scaling line", dynamic_glacier, [](IceFirnSection& s) { s.method = "11", s.scalingLine = "34 1.375 x"; },
         80, "Could not read the four parameters VAscaling"},
        {"radiation grid", dynamic_glacier, [](IceFirnSection& s) { s.method = "12"; }, 33, "Ieff_max"},
        {"a label that cannot be read",
         [](SnowCatchment& m) { m.Add("ice_firn", 1.0); },
         [](IceFirnSection& s) { s.parameters = "x # DDFice  for\n"; }, 17, "DDFice  for "},
        {"code line: unreadable",
         eight_subbasins, [](IceFirnSection& s) { s.method = "101", s.parameters = "1 x\n"; }, 10,
         "error reading code[2] for snow_model: \"x\" is no whole number\npossible error by using the same parameters"},
        {"code line: unknown code",
         eight_subbasins, [](IceFirnSection& s) { s.method = "101", s.parameters = "1 9\n"; }, 10,
         "error! there is no code 9 (from "},
        {"code line: code 0",
         eight_subbasins, [](IceFirnSection& s) { s.method = "101", s.parameters = "0 8\n"; }, 10,
         "error! there is no code 0 (from "},
        {"value line: short",
         eight_subbasins, [](IceFirnSection& s) { s.method = "101", s.parameters = "1 8\n5.0\n"; }, 10,
         "subbasin 8 for snow_model"},
        {"value line: a negative melt factor",
         eight_subbasins, [](IceFirnSection& s) { s.method = "101", s.parameters = "1 8\n5.0 -6.0\n"; }, 10,
         "run.ctl, line 70, [snow_model]: DDFice of subbasin 8 = -6 must be 0 or more"},
        // One value for all subbasins takes the same ranges.
        {"single value: a negative melt factor",
         [](SnowCatchment& m) { m.Add("ice_firn", 1.0); },
         [](IceFirnSection& s) { s.parameters.replace(0, 1, "-6"); }, 17,
         "run.ctl, line 69, [ice_firn]: DDFice = -6 must be 0 or more"},
        {"single value: a negative storage constant",
         [](SnowCatchment& m) { m.Add("ice_firn", 1.0); },
         [](IceFirnSection& s) { s.parameters.replace(s.parameters.find("24 # kfirn_els"), 2, "-2.5"); }, 17,
         "run.ctl, line 78, [ice_firn]: kfirn_els = -2.5 must be 0 or more"},
        {"single value: a negative store",
         [](SnowCatchment& m) { m.Add("ice_firn", 1.0); },
         [](IceFirnSection& s) { s.parameters.replace(s.parameters.find("0 # initial Qsnow"), 1, "-1"); }, 17,
         "run.ctl, line 82, [ice_firn]: Qsnow_els = -1 must be 0 or more"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(2, 8);
        k.grids(m);
        IceFirnSection ice;
        k.change(ice);
        int code = 0;
        auto snow = make(m, ice, code);
        EXPECT_EQ(code, k.code);
        // A failed set-up leaves no model.
        EXPECT_EQ(snow, nullptr);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
    }
}

// The same code in two subbasins is one glacier in two places: refused at the
// first cell of the second subbasin.
TEST(GlacierSetup, OneCodeInTwoSubbasinsStopsWith84) {
    // Glacier 1 covers the top-left 2 x 2 block. Cells [2][2] and [3][1] move to subbasin 2, and
    // [3][1] also joins glacier 1 with fraction 0.5. [2][2] comes first in row order, and it is
    // the cell the message names.
    SnowCatchment m(3, 3);
    dynamic_glacier(m);
    m.Grid("zonegrid_soilmodel")[2][2] = 2.0;
    m.Grid("zonegrid_soilmodel")[3][1] = 2.0;
    m.Grid("GlacierCodes")[3][1] = 1.0;
    m.Grid("GlacierizedCells")[3][1] = 0.5;
    IceFirnSection ice;
    ice.method = "11";
    int code = 0;
    auto snow = make(m, ice, code);
    EXPECT_EQ(code, 84);
    EXPECT_NE(m.Console().find("glacier 1 is located in more than one subbasin:\nFirst cell was found in subbasin 1,"
                               "\nwhereas the cell in row 2 and col 2 belongs to subbasin 2."),
              std::string::npos)
        << m.Console();
}

// A glacier cell of the model outside the soil-model subbasins has no
// parameters: refused, naming the cell.
TEST(GlacierSetup, AGlacierCellOutsideTheSubbasinsIsRefused) {
    SnowCatchment m(2, 3);
    // Add returns the new grid, so the single glacier cell is set in place; its zone is then made
    // nodata.
    m.Add("ice_firn", 0.0)[2][3] = 1.0;
    m.Grid("zonegrid_soilmodel")[2][3] = kNodata;
    int code = 0;
    auto snow = make(m, IceFirnSection{}, code);
    EXPECT_EQ(code, 80);
    EXPECT_NE(m.Console().find("the glacier cell in row 2, column 3 of snow_model lies outside the subbasins"),
              std::string::npos)
        << m.Console();
}

// Subbasins below the first listed code take the first column too: a line
// of the codes 3 and 8 means what one of 1 and 8 means.
TEST(GlacierSetup, PerSubbasinTablesFillTheUnlistedSubbasinsFromBelow) {
    // Three spellings of the code line: a tab separator, text after the codes, and a first code of
    // 3. All must act as the codes 1 and 8.
    for (const char* codes : {"1\t8", "1 8 free text", "3 8"}) {
        SCOPED_TRACE(codes);
        SnowCatchment m(1, 8);
        eight_subbasins(m);
        IceFirnSection ice;
        ice.method = "101";
        // The first value line gives DDFice 5 to the first column and 6 to subbasin 8.
        ice.parameters = std::string(codes) + "\n5.0 6.0\n";
        // Line i carries i for the lower subbasins and i+100 for subbasin 8, so the fifteenth,
        // deltafirnper100m, gives 15 and 115.
        for (int i = 1; i < 16; ++i) ice.parameters += std::to_string(i) + " " + std::to_string(i + 100) + "\n";
        int code = 0;
        auto snow = make(m, ice, code);
        ASSERT_EQ(code, 0) << m.Console();
        // Method 101 is method 1 read from per-subbasin tables.
        EXPECT_EQ(snow->glacierMethod, 1);
        EXPECT_TRUE(snow->glacierTablesPerSubbasin);
        // These arrays are indexed by subbasin code, starting at 1.
        for (int k = 1; k <= 7; ++k) EXPECT_EQ(snow->DDFice[static_cast<size_t>(k)], 5.0) << k;
        EXPECT_EQ(snow->DDFice[8], 6.0);
        EXPECT_EQ(snow->deltafirnper100m[3], 15.0);
        EXPECT_EQ(snow->deltafirnper100m[8], 115.0);
    }
}

TEST(GlacierSetup, SingleValuesGoToEverySubbasin) {
    SnowCatchment m(1, 8);
    eight_subbasins(m);
    IceFirnSection ice;
    // DDFice becomes 6.5 for the whole catchment.
    ice.parameters.replace(0, 1, "6.5");
    // A radiation factor may be below 0.
    ice.parameters.replace(ice.parameters.find("0 # Aice_min"), 1, "-0.5");
    int code = 0;
    auto snow = make(m, ice, code);
    ASSERT_EQ(code, 0) << m.Console();
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(snow->DDFice[static_cast<size_t>(k)], 6.5);
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(snow->Aice_min[static_cast<size_t>(k)], -0.5);
    // Values left alone keep the section's defaults, here 24.
    EXPECT_EQ(snow->kfirn_els[4], 24.0);
}

// Static glaciers name the snow-on-glacier statistic after the qglac file.
TEST(GlacierSetup, StaticGlaciersDeriveTheSnowOnGlacierStatisticName) {
    // With statistic code 1001 the derived file must exist. _qsgl_ goes before the last dot, or at
    // the end when there is no dot.
    struct Case {
        const char* qglac;
        const char* derived;
    } cases[] = {{"qglac.txt", "qglac_qsgl_.txt"}, {"q.glac.sta", "q.glac_qsgl_.sta"}, {"qglac", "qglac_qsgl_"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.qglac);
        SnowCatchment m(1, 2);
        m.Add("ice_firn", 1.0);
        IceFirnSection ice;
        ice.statisticCode = 1001;
        ice.glacierStatName = k.qglac;
        int code = 0;
        auto snow = make(m, ice, code);
        ASSERT_EQ(code, 0) << m.Console();
        EXPECT_TRUE(testsupport::file_exists(m.dir.file(k.derived))) << k.derived;
    }
}

// Levels of max(0, (z - firn_base) * deltafirnper100m): 100 at 2700 m, 0 at 2400 m.
TEST(GlacierSetup, InitialFirnFollowsTheElevation) {
    // Glacier cells are [1][1] with fraction 0.4, plus [1][2], [2][1] and [2][2]. The default
    // firnLine gives 3 levels, base 2500 and 0.5.
    SnowCatchment m(2, 4);
    dynamic_glacier(m);
    m.Grid("GlacierizedCells")[1][1] = 0.4;
    m.Grid("[elevation_model]")[1][1] = 2700.0;
    m.Grid("[elevation_model]")[2][2] = 2400.0;
    IceFirnSection ice;
    ice.method = "11";
    int code = 0;
    auto snow = make(m, ice, code);
    ASSERT_EQ(code, 0) << m.Console();
    ASSERT_EQ(snow->firn_levels, 3);
    // (2700 - 2500) * 0.5 = 100 in each of the three levels.
    for (int l = 1; l <= 3; ++l) EXPECT_EQ(snow->firnStack[1][1][l], 100.0);
    // Level 0 holds the sum, 3 * 100, which the firn_WE_stack grid also shows.
    EXPECT_EQ(snow->firnStack[1][1][0], 300.0);
    EXPECT_EQ(m.Grid("firn_WE_stack")[1][1], 300.0);
    // At 2400 m the difference is negative, so every level is 0.
    for (int l = 0; l <= 3; ++l) EXPECT_EQ(snow->firnStack[2][2][l], 0.0);
    EXPECT_EQ(snow->firnStack[1][4][0], kNodata);  // no glacier
    // After set-up each of these grids exists.
    for (const char* name : {"melt_from_firn", "melt_from_ice", "GlacierMassBalance", "OldGlacierMassBalance",
                             "SolidSnowStorage_onGlacier", "LiquidSnowStorage_onGlacier", "TotalSnowStorage_onGlacier",
                             "GlacierizedCellsOld", "GlacierCodesOld", "SnowMelt_onGlacier",
                             "SnowEvaporation_onGlacier"})
        EXPECT_NE(m.Grid(name), nullptr) << name;
    EXPECT_EQ(m.Grid("GlacierCodesOld")[1][2], 1.0);
    // Indexed by subbasin code; entry 1 is the only subbasin.
    ASSERT_EQ(snow->SubbasinGlacierShare.size(), 2u);
    EXPECT_TRUE(snow->SubbasinGlacierShare[1].hasGlacier);
    // 0.4 + 3 * 1 = 3.4 of the subbasin's 8 cells are glacier, which leaves 4.6.
    EXPECT_NEAR(snow->SubbasinGlacierShare[1].glacierized, 3.4, 1e-12);
    EXPECT_NEAR(snow->SubbasinGlacierShare[1].unglacierized, 4.6, 1e-12);
}

// Glacier 1 of 4 cells and glacier 2 whose cells all have fraction 0.
TEST(GlacierSetup, TheListHoldsEveryCodeWithItsVolumeAreaState) {
    SnowCatchment m(2, 4);
    dynamic_glacier(m);
    // Cell [1][4] gets code 2 but keeps fraction 0.
    m.Grid("GlacierCodes")[1][4] = 2.0;
    IceFirnSection ice;
    ice.method = "11";
    int code = 0;
    auto snow = make(m, ice, code);
    ASSERT_EQ(code, 0) << m.Console();
    ASSERT_EQ(snow->glaciers.size(), 2u);
    const Glacier& one = *snow->glaciers[0];
    const Glacier& two = *snow->glaciers[1];
    // Code 1 sits at index 0 and code 2 at index 1.
    EXPECT_EQ(snow->glacierIndexByCode.at(2), 1);
    EXPECT_EQ(one.cellCount, 4);
    // Four full cells give 0.04 km2, so a full cell counts 0.01 km2.
    EXPECT_NEAR(one.area, 0.04, 1e-15);
    EXPECT_DOUBLE_EQ(one.volume, 34.0 * std::pow(0.04, 1.375));
    EXPECT_EQ(one.oldArea, 0.0543);  // below the minimum
    // An area of 0 is raised to the minimum 0.01 before the volume is taken.
    EXPECT_EQ(two.area, 0.01);
    EXPECT_DOUBLE_EQ(two.volume, 34.0 * std::pow(0.01, 1.375));
    EXPECT_EQ(two.oldArea, 0.0543);
    EXPECT_DOUBLE_EQ(two.oldVolume, 34.0 * std::pow(0.0543, 1.375));
    // Two edge cells, and the same two again: glacier 2 had none, so the
    // second pass adds every glacier's edges once more.
    EXPECT_EQ(one.bandCellCount, 4);
}

TEST(GlacierSetup, TheOptionalLineFallsBackToItsDefaultsWithAWarning) {
    SnowCatchment m(2, 4);
    dynamic_glacier(m);
    IceFirnSection ice;
    // Method 113 is method 13, read from a one-code table with 16 values of 2; with the optional
    // line empty, set-up still succeeds.
    ice.method = "113";
    ice.parameters = "1\n";
    for (int i = 0; i < 16; ++i) ice.parameters += "2\n";
    ice.optionalLine = "";
    m.Add("global_radiation", 100.0);
    int code = 0;
    auto snow = make(m, ice, code);
    ASSERT_EQ(code, 0) << m.Console();
    EXPECT_EQ(snow->glacierMethod, 13);
    EXPECT_EQ(snow->firn_base[1], 2.0);  // the table, not line 12
    // The defaults equal the fixture's usual optional line, 1000 and 0.25, so only the warning
    // shows the fallback.
    EXPECT_EQ(snow->maxSnowPackToCreateGlacier, 1000.0);
    EXPECT_EQ(snow->relSizeNewGlacier, 0.25);
    EXPECT_NE(m.Console().find("Could not read the two optional parameters maxSnowPackToCreateGlacier"),
              std::string::npos);
}
