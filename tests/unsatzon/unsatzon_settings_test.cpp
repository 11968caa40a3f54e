// "[unsatzon_model]" and the optional sections: what they set, and every way
// they stop a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/unsatzon/unsatzon_test_support.h"

using namespace unsattest;

namespace {

struct Failure {
    std::string name;
    std::function<void(UnsatCatchment&)> change;
    int code;
    std::string message;
};

// ArcVeg items after the section header, one per line: item 0 is the switch, item 4 the climate
// zone and PGP counts (2 and 3), items 5 and 6 one NMin row per climate zone with one value per
// PGP, item 7 the actual climate zone, item 8 the land use type, item 9 the layer count and item
// 10 the soil dry density; file name and flag pairs follow. Each of the 1502 to 1508 cases alters
// one of these items.
const char* const kArcVegItems =
    "1\n10\n250\n7\n2 3\n0.1 0.2 0.3\n0.4 0.5 0.6\n1\n1\n2\n500\n"
    "ice.stk\n0\ngdd.asc\n0\ninmax.asc\n0\ninhlp.stk\n0\ntdavg.asc\n0\nindavg.asc\n0\nsnowfree.asc\n0\n"
    "pgp.asc\n0\ninscal.stk\n0\nnmin.stk\n0\nnmintot.asc\n0\nson.asc\n0\n";

// Switched off (0 or below), only the switch is written, and the switch-0 test shows the model
// reads nothing after it. Switched on, the section adds method 1, two ints the model drops and
// nineteen values 1 to 19, so each value read can be traced to its position (the fourth, 4,
// becomes the dry density). The output file items follow.
std::string heat_section(int on) {
    std::string t = "[heat_transfer]\n" + std::to_string(on) + "\n";
    if (on <= 0) return t;
    t += "1\n0\n0\n";
    for (int i = 0; i < 19; ++i) t += std::to_string(i + 1) + "\n";
    return t + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
}

std::string arcveg_section(const std::string& items) { return "[ArcVegIntegration]\n" + items; }

// Stands for the control file's path in the expected texts.
std::string u_placeholder() { return "<control file>"; }

// ArcVeg items with one value replaced: `value` for the line holding `line` (0-based after the section header).
std::string arcveg_with(int line, const std::string& value) {
    std::string items = kArcVegItems;
    std::size_t at = 0;
    for (int i = 0; i < line; ++i) at = items.find('\n', at) + 1;
    // Only the text up to the next newline is replaced, so the new value may be longer or shorter
    // than the old one.
    items.replace(at, items.find('\n', at) - at, value);
    return items;
}

// Three entries are enough for land use type 1 of kArcVegItems to lie inside the table. Without
// this table the catchment's own table is empty, and the 1506 case reports its range as 1 to 0.
LanduseTable two_landuses() {
    LanduseTable t;
    t.entries.resize(3);
    return t;
}

}  // namespace

TEST(UnsatzonSettings, FailuresStopWithTheirCodeAndText) {
    LanduseTable landuses = two_landuses();
    MultilayerLanduseTable arcVegCounts;
    // One fraction, biomass and retrans layer for land use 1, so the biomass-grid case expects
    // ArcVeg_Fraction_1 and ArcVeg_Biomass_1; it adds only the first of these and stops with 1400.
    arcVegCounts.entries.resize(2);
    arcVegCounts.entries[1].FractionCount = arcVegCounts.entries[1].BiomassCount =
        arcVegCounts.entries[1].RetransCount = 1;
    // These are the closing lines of the code-10 texts that name a value read from the codes or
    // parameter lines.
    const std::string hint = "\npossible error by using the same parameters\nfor groups of subbasins:";
    const std::vector<Failure> cases = {
        {"control row above the rows", [](UnsatCatchment& u) { u.section.controlPoint = "3 1"; }, 8,
         "in modul unsatzon_model:\nrow index (3) for output-cell must be between 1 and 2 (Input as row col) or 0 0 "},
        {"negative control column", [](UnsatCatchment& u) { u.section.controlPoint = "1 -1"; }, 9,
         "column index (-1) for output-cell must be between 1 and 3 (Input as row col) "},
        {"solution method 1", [](UnsatCatchment& u) { u.section.method = 1; }, 91,
         "invalid method (1)\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for"},
        {"no code", [](UnsatCatchment& u) { u.section.codes = "x"; }, 10,
         "error reading code[1] for unsatzon_model: \"x\" is no whole number" + hint},
        {"a code without subbasin", [](UnsatCatchment& u) { u.section.codes = "5"; }, 10,
         "error! there is no code 5 (from " + u_placeholder() + ") for a subbasin in unsatzon_model" + hint},
        {"a missing kelsqlat", [](UnsatCatchment& u) { u.section.parameters[3] = "x"; }, 10,
         "error reading kelsqlat[1] for unsatzon_model: the line holds 0 values where 1 are wanted (one per code of the codes line)" + hint},
        {"a missing QB-Red.Faktor", [](UnsatCatchment& u) { u.section.parameters[4] = "x"; }, 10,
         "error reading QB-Red.Faktor[1] for unsatzon_model: the line holds 0 values where 1 are wanted (one per code of the codes line)" + hint},
        {"kelsqlat 0", [](UnsatCatchment& u) { u.section.parameters[3] = "0"; }, 10,
         "kelsqlat[1] must not be 0"},
        {"ini_gw_level 0 computing the columns", [](UnsatCatchment& u) { u.section.iniGwLevel = "0"; }, 17,
         " ini_gw_level  "},
        {"ArcVeg switched off without heat transfer", [](UnsatCatchment& u) { u.section.tail = arcveg_section("0\n"); },
         1501, "ArcVeg integration is only available if heat_transfer is switched on. "},
        {"ArcVeg without climate zones",
         [](UnsatCatchment& u) { u.section.tail = heat_section(1) + arcveg_section("1\n10\n250\n7\n0 3\n"); }, 1502,
         "ArcVeg climate zone count (AVNumClimZon) and PGP count (AVNumPGPs) must be both provided and be >= 0"},
        {"ArcVeg with a short parameter line",
         [](UnsatCatchment& u) { u.section.tail = heat_section(1) + arcveg_section("1\n10\n250\n7\n2 3\n0.1 0.2 0.3\n0.4 x\n"); },
         1503, "ArcVeg AVNMinParam for climate zone 2 and PGP 2 could not be read in correctly "},
        {"ArcVeg climate zone 3 of 2",
         [](UnsatCatchment& u) {
             std::string items = kArcVegItems;
             // The find lands on "0.6\n"; four characters further on is the actual climate zone.
             // It is set to 3 where only 2 climate zones are declared, giving 1504.
             items.replace(items.find("0.6\n1\n") + 4, 1, "3");
             u.section.tail = heat_section(1) + arcveg_section(items);
         },
         1504, "ArvVeg actual climate zone \"3\" not in range of NMin params dimensions (2 climate zones and 3 Plant"},
        {"ArcVeg land use beyond the table",
         [](UnsatCatchment& u) { u.section.tail = heat_section(1) + arcveg_section(kArcVegItems); }, 1506,
         "(AVLUSEType) \"1\" not in range of Landuse table entries (1 to 0)"},
        {"ArcVeg with 11 of 10 layers",
         [&](UnsatCatchment& u) {
             // With land use 1 now inside the table, reading goes on to the layer count, which is
             // set to 11 against the 10 soil table layers.
             u.c.settings.landuseTable = &landuses;
             u.section.tail = heat_section(1) + arcveg_section(arcveg_with(9, "11"));
         },
         1507, "(AVLayerCnt) \"11\" not in range of soil table layers (1 to 10)"},
        {"ArcVeg dry density 1000.5",
         [&](UnsatCatchment& u) {
             u.c.settings.landuseTable = &landuses;
             u.section.tail = heat_section(1) + arcveg_section(arcveg_with(10, "1000.5"));
         },
         1508, "(AVSoilDryDensity) \"1000.5\" not in a feasible range (1 to 1000)"},
        {"ArcVeg dry density 1",
         [&](UnsatCatchment& u) {
             // The value 1 is refused like 1000.5 while 1000 passes in the next case, so of the
             // bounds named "1 to 1000" only the upper one is accepted.
             u.c.settings.landuseTable = &landuses;
             u.section.tail = heat_section(1) + arcveg_section(arcveg_with(10, "1"));
         },
         1508, "(AVSoilDryDensity) \"1\" not in a feasible range"},
        {"ArcVeg dry density 1000 passes on to the grids",
         [&](UnsatCatchment& u) {
             // 1000, the top of the range, is accepted. With the heat transfer and ice wedge grids
             // present, the set-up gets as far as the ArcVeg grids; none of them exist, so it
             // stops with 1400.
             u.c.settings.landuseTable = &landuses;
             u.c.Add("temperature", 0.0);
             u.c.Add("IceWedgeUpperDepth", 0.2);
             u.c.Add("IceWedgeLowerDepth", 0.4);
             u.section.tail = heat_section(1) + arcveg_section(arcveg_with(10, "1000"));
         },
         1400, "ERROR in initializing atcVeg: [ArcVegIntegration] is active but there are no or not all"},
        {"ArcVeg without its biomass grids",
         [&](UnsatCatchment& u) {
             u.c.settings.landuseTable = &landuses;
             // With arcVegCounts, one fraction and one biomass grid are wanted; only the fraction
             // grid is added.
             u.c.settings.multilayerLanduseTable = &arcVegCounts;
             for (const char* name : {"temperature", "IceWedgeUpperDepth", "IceWedgeLowerDepth", "ArcVeg_Fraction_1"})
                 u.c.Add(name, 0.0);
             u.section.tail = heat_section(1) + arcveg_section(kArcVegItems);
         },
         1400,
         "ERROR in initializing ArcVeg: [ArcVegIntegration] is active but there are no or not all biomass grids found "
         "as standard grids (ArcVeg_Biomass_1..n according to the number of land use layers)"},
        {"lakes without ponding",
         [](UnsatCatchment& u) {
             // lake_codes makes the model read [lake_model]. With pond use left off, the section
             // is refused with 215 before its second item, the ini method, matters.
             u.c.Add("lake_codes", 1.0);
             u.section.tail = "[lake_model]\n1\n2\n";
         },
         215, "Error in initialization method for [lake_model].\npond_use must be set in unsatzon_model\nfor using"},
        {"lake method 3",
         [](UnsatCatchment& u) {
             u.c.Add("lake_codes", 1.0);
             u.c.Add("max_ponding_storage", 0.0);
             // With max_ponding_storage present and pond use set, the lake section passes the pond
             // check and fails only on its ini method 3.
             u.section.pond = 1;
             u.section.tail = "[lake_model]\n1\n3\n";
         },
         215, "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n"},
        {"lake section missing",
         [](UnsatCatchment& u) { u.c.Add("lake_codes", 1.0); }, 17, "[lake_model]; (EOF)not found!"},
        {"no albedo", [](UnsatCatchment& u) { u.c.Rename("albedo", "x"); }, 33,
         "albedo not found in memory,\nThese data are needed within unsatzon_model"},
        {"drainage without its depth", [](UnsatCatchment& u) { u.section.drainage = 1; }, 33,
         "drainage_depth not found in memory"},
        {"a soil type not in the table", [](UnsatCatchment& u) { u.c.Grid("soil_types")[2][3] = 2.0; }, 32,
         "the soil type 2.000000 of the cell (row 2, column 3) is no entry of the soil table (1 to 1)"},
        {"grid table full",
         [](UnsatCatchment& u) {
             // 975 grids added to those the catchment already holds use up the 1000 slots the
             // message names, so the set-up's own next grid fails with 12.
             for (int i = 0; i < 975; ++i) u.c.Add("filler" + std::to_string(i), 0.0);
         },
         12, "no free grid in memory,(max. 1000)!"},
        {"layered snow without heat transfer", [](UnsatCatchment& u) { u.section.tail = "[LayeredSnowModel]\n1\n"; },
         1041, "ERROR:\n-----------------\n Error in model configuration: when using [LayeredSnowModel], "
               "[heat_transfer] must be used as well.\n"},
        {"layered snow with its switch alone",
         [](UnsatCatchment& u) {
             // Heat transfer needs the temperature grid. The layered snow section then holds only
             // its switch, so the method item after it cannot be read and Make returns 17.
             u.c.Add("temperature", 0.0);
             u.section.tail = heat_section(1) + "[LayeredSnowModel]\n1\n";
         },
         17, " method of layered snow model ; unsatzon_model"},
        // A tolerance or limit that is no positive number would make every iteration run to its end, or none.
        {"tuning tolerance as text", [](UnsatCatchment& u) { u.section.tail = "[unsatzon_tuning]\nmax_error = abc\n"; },
         17, "[unsatzon_tuning]: max_error = \"abc\": the tolerance must be a number above 0"},
        {"tuning tolerance 0", [](UnsatCatchment& u) { u.section.tail = "[unsatzon_tuning]\nmax_error = 0\n"; }, 17,
         "[unsatzon_tuning]: max_error = \"0\": the tolerance must be a number above 0"},
        {"tuning tolerance missing", [](UnsatCatchment& u) { u.section.tail = "[unsatzon_tuning]\nmax_error =\n"; },
         17, "[unsatzon_tuning]: max_error = \"\": the tolerance must be a number above 0"},
        {"tuning limit negative",
         [](UnsatCatchment& u) { u.section.tail = "[unsatzon_tuning]\nmax_error = 1e-4\nmax_iterations = -5\n"; }, 17,
         "[unsatzon_tuning]: max_iterations = \"-5\": the iteration limit must be a whole number above 0"},
        {"tuning limit a fraction",
         [](UnsatCatchment& u) { u.section.tail = "[unsatzon_tuning]\nmax_iterations = 2.5\n"; }, 17,
         "[unsatzon_tuning]: max_iterations = \"2.5\": the iteration limit must be a whole number above 0"},
        // Switched off, the section is still read whole and its items checked.
        {"ArcVeg switched off with only its switch",
         [](UnsatCatchment& u) { u.section.tail = heat_section(1) + arcveg_section("0\n"); }, 17,
         "ArcVeg start Julian Day in "},
        {"ArcVeg switched off with a dry density of 1000.5",
         [&](UnsatCatchment& u) {
             u.c.settings.landuseTable = &landuses;
             // The leading switch 1 becomes 0. The switched-off section is still read as far as
             // the dry density, which is refused with 1508 as when switched on.
             u.section.tail = heat_section(1) + arcveg_section("0" + arcveg_with(10, "1000.5").substr(1));
         },
         1508, "(AVSoilDryDensity) \"1000.5\" not in a feasible range (1 to 1000)"},
        {"single-point file in a missing folder",
         [](UnsatCatchment& u) {
             // Row 1, column 1 asks for the single-point output. The output folder does not exist,
             // so opening the hydraulic head file fails with 62.
             u.section.controlPoint = "1 1";
             u.c.outputDirectory = u.c.dir.path() + "/missing/";
             // The default output directory is the character data of outputDirectory, so it stays
             // valid only while u and that string are unchanged.
             u.c.settings.defaultOutputDirectory = u.c.outputDirectory.c_str();
         },
         62, "error opening file for hydraulic head (single point) \n-> check disk space or user rights"},
    };
    for (const Failure& k : cases) {
        if (k.code == 0) continue;
        SCOPED_TRACE(k.name);
        // Every case gets a fresh catchment in its own folder, so no change made by one case
        // carries into the next.
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        k.change(u);
        // The control file's path exists only once the catchment does, so the placeholder is
        // swapped for it here; only its first occurrence is replaced.
        std::string message = k.message;
        const std::string placeholder = u_placeholder();
        if (const auto at = message.find(placeholder); at != std::string::npos)
            message.replace(at, placeholder.size(), u.c.settings.controlFilePath);
        EXPECT_EQ(u.Make(), k.code);
        EXPECT_TRUE(u.Logged(message)) << u.c.Console();
        EXPECT_FALSE(u.Stack("theta")) << "a failed set-up leaves nothing registered";
    }
}

// Zones 1..8 in one row; the codes line decides who reads its own values.
// Where the reading may hide a slip (a later first code, numbers after a
// line's own) a WARNING names the line.
TEST(UnsatzonSettings, SubbasinGroupsTakeTheValuesBeforeThem) {
    // kelsqd holds the expected minutes for subbasins 1 to 8. The first parameter line is given in
    // hours, so 1 becomes 60.
    struct Case {
        std::string name, codes;
        std::vector<std::string> parameters;
        std::vector<double> kelsqd;  // minutes, subbasins 1..8
        std::string warning = "";    // empty: not asked for
    };
    // Each subbasin takes the column of the largest listed code not above its own. With codes 1 8
    // and kelsqd 1 2, subbasins 1 to 7 take 1 hour (60 minutes) and subbasin 8 takes 2 (120). With
    // 3 8 and values 1 2 3, subbasins 1 and 2 take 60, 3 to 7 take 120 and 8 takes 180.
    const std::vector<Case> cases = {
        {"first and last", "1 8", {"1 2", "1 1", "0 0", "1 1", "0 0", "0 0"}, {60, 60, 60, 60, 60, 60, 60, 120}},
        // A later first code gives subbasin 1 a column of its own, or, when it
        // is the second subbasin's, none: its values stay 0.
        {"starting with 3", "3 8", {"1 2 3", "1 1 1", "0 0 0", "1 1 1", "0 0 0", "0 0 0"},
         {60, 60, 120, 120, 120, 120, 120, 180},
         "line 82, [unsatzon_model]: the line of codes for unsatzon_model starts with 3, above the smallest subbasin "
         "code 1: subbasin 1 is read as listed before it"},
        {"starting with 2", "2 8", {"2 3", "1 1", "0 0", "1 1", "0 0", "0 0"}, {0, 120, 120, 120, 120, 120, 120, 180},
         "line 82, [unsatzon_model]: the line of codes for unsatzon_model starts with 2, the second subbasin's code: "
         "the first subbasin (code 1) is listed by no line and takes the values 0"},
        {"every code, text after the numbers passed over", "1 2 3 4 5 6 7 8 text",
         {"1 2 3 4 5 6 7 8 text", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0",
          "0 0 0 0 0 0 0 0"},
         {60, 120, 180, 240, 300, 360, 420, 480}},
        {"a code beyond the largest", "1 2 3 4 5 6 7 8 9 text",
         {"1 2 3 4 5 6 7 8", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0",
          "0 0 0 0 0 0 0 0"},
         {60, 120, 180, 240, 300, 360, 420, 480},
         "line 82, [unsatzon_model]: the line of codes for unsatzon_model goes on after the largest subbasin code 8 "
         "with \"9\": the rest of the line is not read"},
        {"a value more than codes", "1 2 3 4 5 6 7 8",
         {"1 2 3 4 5 6 7 8 99", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0", "1 1 1 1 1 1 1 1", "0 0 0 0 0 0 0 0",
          "0 0 0 0 0 0 0 0"},
         {60, 120, 180, 240, 300, 360, 420, 480},
         "line 83, [unsatzon_model]: the line of kelsqd[1] and the values after it for unsatzon_model holds more "
         "than the 8 values of the codes line: \"99\" and what follows are not read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u(1, 8);
        InFolder here(u.c.dir.path());
        // The single row's cells get zone codes 1 to 8, so cell c belongs to subbasin c and the
        // codes equal the subbasin numbers.
        for (int c = 1; c <= 8; ++c) u.Grid("zonegrid_soilmodel")[1][c] = c;
        u.section.codes = k.codes;
        u.section.parameters = k.parameters;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // A warning is checked only where the case names one; its absence is not checked.
        if (!k.warning.empty()) {
            EXPECT_NE(u.c.Console().find(k.warning), std::string::npos) << u.c.Console();
        }
        // GetKelsqd is indexed from 1 by subbasin and holds minutes.
        const double* kelsqd = u.module->GetKelsqd();
        ASSERT_NE(kelsqd, nullptr);
        for (int i = 1; i <= 8; ++i) {
            EXPECT_EQ(kelsqd[i], k.kelsqd[i - 1]) << "subbasin " << i;
            EXPECT_EQ(u.module->config.subbasinCode[i], i) << "the codes are the zone codes";
        }
    }
}

TEST(UnsatzonSettings, RecessionConstantsAsStored) {
    struct Case {
        std::string kelsqd, kelsqlat;
        double minutes, inverse;
        std::string warning = "";  // empty: no entry naming the line
    };
    // kelsqd is given in hours and kept in minutes with 0.001 hours (0.06 minutes) as the floor:
    // 0.0005 rises to 0.06 and 2 becomes 120. kelsqlat is kept as its inverse, so 4 gives 0.25 and
    // 0.5 gives 2, while -1 gives 0.
    for (const Case& k : std::vector<Case>{
             {"0.0005", "-1", 0.06, 0.0},
             {"2", "4", 120.0, 0.25},
             {"0.001", "0.5", 0.06, 2.0},
             // Below 0.001 hours is the shortest constant, but below 0 most likely a slip.
             {"-4", "4", 0.06, 0.25,
              "line 83, [unsatzon_model]: kelsqd[1] = -4 hours lies below 0: it is taken as the shortest storage "
              "constant, 0.06 minutes"}}) {
        SCOPED_TRACE(k.kelsqd + " " + k.kelsqlat);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        // The six parameter lines in order are kelsqd, kelsqi (1 hour, 60 minutes), drainage
        // density, kelsqlat, maximum baseflow and snow runoff fraction, each holding the value for
        // the one subbasin.
        u.section.parameters = {k.kelsqd, "1", "0.3", k.kelsqlat, "0.7", "0.2"};
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // Without an expected warning, no entry may name the kelsqd line at all.
        if (k.warning.empty()) {
            EXPECT_EQ(u.c.Console().find("[unsatzon_model]: kelsqd"), std::string::npos) << u.c.Console();
        } else {
            EXPECT_NE(u.c.Console().find(k.warning), std::string::npos) << u.c.Console();
        }
        const unsatzonmodellklasse& m = *u.module;
        EXPECT_NEAR(m.config.kelsqdArray[1], k.minutes, 1e-12);
        EXPECT_EQ(m.config.kelsqiArray[1], 60.0);
        EXPECT_EQ(m.config.drainageDensity[1], 0.3);
        EXPECT_EQ(m.config.inverseBaseflowRecession[1], k.inverse);
        EXPECT_EQ(m.config.maxBaseflow[1], 0.7);
        EXPECT_EQ(m.config.snowRunoffFraction[1], 0.2);
        EXPECT_EQ(std::string(m.config.storageFileName), "storage.txt_0");
    }
}

TEST(UnsatzonSettings, TuningKeyLinesUpToTheFirstEmptyLine) {
    struct Case {
        std::string name, section;
        double maxError, maxIterations;
    };
    // Keys may be indented with spaces or tabs and written with or without spaces around '='. The
    // first empty line ends the reading, so max_error = 7 after it is ignored. A new section
    // header does not end it, and text after the number is passed over. Without the section the
    // defaults hold, 1e-5 and 100.
    const std::vector<Case> cases = {
        {"both keys", "[unsatzon_tuning]\n  max_error = 0.0001\n\tmax_iterations=50\n\nmax_error = 7\n", 0.0001, 50},
        {"CR LF lines end at the empty one", "[unsatzon_tuning]\r\nmax_iterations = 20\r\n\r\nmax_error = 7\r\n",
         1e-5, 20},
        {"other lines ignored, a following section read up to its end",
         "[unsatzon_tuning]\ncomment\n[next]\nmax_error=0.5 (from the next section)\n", 0.5, 100},
        {"no section", "", 1e-5, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.section.tail = k.section;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_EQ(u.module->config.max_error, k.maxError);
        EXPECT_EQ(u.module->config.max_iterations, k.maxIterations);
    }
}

// A key of [unsatzon_tuning] no reader asks for is named with its line and
// the key meant; the keys read are not, however they are written, nor the
// lines of a following section.
TEST(UnsatzonSettings, TuningWarnsAboutKeysNobodyReads) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    // max_eror is misspelt; max_iterations_inner is read (its 40 becomes the iteration limit);
    // steps is unknown; foo lies in the following section.
    u.section.tail = "[unsatzon_tuning]\nmax_eror = 1e-3\nmax_iterations_inner = 40\nsteps = 3\n[next]\nfoo = 1\n";
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    // The misspelt key leaves the tolerance at its default.
    EXPECT_EQ(u.module->config.max_error, 1e-5);
    EXPECT_EQ(u.module->config.max_iterations, 40);
    std::ifstream in(u.c.settings.controlFilePath);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto key = text.begin() + static_cast<std::ptrdiff_t>(text.find("max_eror"));
    // The key's line in the control file is one more than the number of newlines before it; steps
    // lies two lines further down.
    const long line = 1 + static_cast<long>(std::count(text.begin(), key, '\n'));
    EXPECT_TRUE(u.Logged(", line " + std::to_string(line) +
                         ", [unsatzon_tuning]: the key \"max_eror\" is not read by the model and is ignored; did you "
                         "mean \"max_error\"?"))
        << u.c.Console();
    EXPECT_TRUE(u.Logged(", line " + std::to_string(line + 2) + ", [unsatzon_tuning]: the key \"steps\" is not read"))
        << u.c.Console();
    EXPECT_FALSE(u.Logged("\"max_iterations_inner\"")) << u.c.Console();
    EXPECT_FALSE(u.Logged("\"foo\"")) << u.c.Console();
}

TEST(UnsatzonSettings, HeatTransferSectionAndItsSoilDefaults) {
    {
        SCOPED_TRACE("switch 0: nothing else is read, no soil default");
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.section.tail = heat_section(0) + "garbage\n";
        // Negative dry densities in every soil layer show whether the section's value is handed on
        // to the soil table.
        u.soil->entries[1].DryDensity.assign(11, -1.0);
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_FALSE(u.module->HeatTransferActive());
        // Switched off, the dry soil density keeps its default of 1500.
        EXPECT_EQ(u.module->config.dTModRhoDrySoil, 1500.0);
        EXPECT_EQ(u.soil->entries[1].DryDensity[3], -1.0);
        EXPECT_FALSE(u.Grid("T_Lower_Boundary_Condition"));
    }
    {
        SCOPED_TRACE("switch 1: nineteen values after the method and two dropped ints");
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        // Heat transfer needs the temperature grid.
        u.c.Add("temperature", 0.0);
        u.section.tail = heat_section(1);
        u.soil->entries[1].DryDensity.assign(11, -1.0);
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        const unsatzonmodellklasse& m = *u.module;
        // The values follow the section's order after method 1 and the two dropped ints: the first
        // of the nineteen is the lower boundary base, the fourth the dry soil density, the
        // fourteenth the factor and the nineteenth the thawing n-factor.
        EXPECT_EQ(m.config.heatModellingMethod, 1);
        EXPECT_EQ(m.config.dTModLowBoundBase, 1.0);
        EXPECT_EQ(m.config.dTModRhoDrySoil, 4.0);
        EXPECT_EQ(m.config.dTModFactor, 14.0);
        EXPECT_EQ(m.config.dTModNFactorThawing, 19.0);
        EXPECT_EQ(u.soil->entries[1].DryDensity[3], 4.0) << "a negative dry density takes the section's value";
        // The temperature file name is joined to the output directory.
        EXPECT_EQ(m.config.files.temperatureFile, u.c.outputDirectory + "temperature.txt");
        EXPECT_TRUE(u.Stack("Soil_Temperature_Stack"));
        EXPECT_TRUE(u.Stack("Soil_SE_Stack"));
        EXPECT_TRUE(m.config.initTemperatureProfile);
    }
}

TEST(UnsatzonSettings, PermafrostOnlyWithoutHeatTransferAndWithItsGrids) {
    // The permafrost section: switch, two values, a grid file with its flag, and a last value that
    // becomes reducedKSat when it is read.
    const std::string permafrost = "[permafrost]\n1\n0.5\n0.6\npf.asc 0\n3e-10\n";
    for (const bool heat : {false, true}) {
        SCOPED_TRACE(heat ? "heat transfer on" : "heat transfer off");
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost", "temperature"})
            u.c.Add(name, 0.0);
        u.section.tail = (heat ? heat_section(1) : "") + permafrost;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // With heat transfer on, the permafrost section is passed over: reducedKSat keeps 1e-9 and
        // no thaw depth grid is linked. With heat transfer off, 3e-10 is taken and the grid is
        // linked.
        EXPECT_EQ(u.module->config.reducedKSat, heat ? 1e-9 : 3e-10);
        EXPECT_EQ(u.module->inputs.permafrostThawDepth != nullptr, !heat);
    }
}

TEST(UnsatzonSettings, InactiveReadsNothingMore) {
    for (const bool routingOnly : {false, true}) {
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        // Switch 0 turns the module off, and switch 1 in a routing-only run does the same.
        u.section.on = routingOnly ? 1 : 0;
        u.section.method = 1;  // would stop an active module
        u.c.settings.routingOnly = routingOnly;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_FALSE(u.Stack("theta"));
        // After the early return, no parameters, storage file name or control file are held.
        EXPECT_EQ(u.module->GetKelsqd(), nullptr);
        EXPECT_EQ(u.module->GetStorageFileName(), nullptr);
        EXPECT_EQ(u.module->controlFile, nullptr);
    }
}

TEST(UnsatzonSettings, DynamicStepItemsAndFrozenSoilGrid) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    // Method 3 reads the minimum step (45) and needs the groundwater grids gw_k_x_1, gw_k_y_1 and
    // gw_kolmation_1; heat transfer also needs the temperature grid.
    u.section.method = 3;
    u.section.minStep = "45";
    for (const char* name : {"temperature", "gw_k_x_1", "gw_k_y_1", "gw_kolmation_1"}) u.c.Add(name, 0.0);
    u.section.tail = heat_section(1);
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    EXPECT_EQ(u.module->config.dParameterMinStep, 45.0);
    EXPECT_TRUE(u.Grid("number_of_substeps"));
    double** frozen = u.Grid("frozenSoilInGroundwater");
    ASSERT_TRUE(frozen);
    EXPECT_NEAR(frozen[1][1], 1.0, 1e-12) << "the profile depth";
    // The colmation input points at the catchment's own grid.
    EXPECT_EQ(u.module->inputs.gwColmation, u.Grid("gw_kolmation_1"));

    UnsatCatchment missing;
    InFolder there(missing.c.dir.path());
    for (const char* name : {"temperature", "gw_k_x_1", "gw_k_y_1"}) missing.c.Add(name, 0.0);
    missing.section.tail = heat_section(1);
    // Without gw_kolmation_1 the set-up stops with 33, the code for a grid not found in memory.
    EXPECT_EQ(missing.Make(), 33);
    EXPECT_TRUE(missing.Logged("gw_kolmation_1 not found in memory"));
}
