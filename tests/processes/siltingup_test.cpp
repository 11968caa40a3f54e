// The silting-up model on a few cells: its section, the time since tillage,
// the rain energy, the kinetic energy across rain pauses, the water taken out
// of the water input, and method 3 against method 1.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/grid_table.h"
#include "processes/siltingup_rules.h"
#include "processes/siltingupclass.h"
#include "tables/landuse_table.h"
#include "tables/soil_table.h"
#include "tests/support/model_catchment.h"
#include "tests/support/scratch.h"

using namespace testsupport;

namespace {

// Tillage in spring and autumn (days 100 and 280); the grass has none.
const char* const kLanduse =
    "2\n"
    "1 arable method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\nSoilTillage = 100 280; SR_ResidCovrg = 0.2 0.2 0.2 0.2;\n}\n"
    "2 grass method VariableDayCount {\nRootDist = 1; TReduWet = 0.9; HReduDry = 3;\nJulDays = 1 120 240 366;\n"
    "Albedo = 0.2 0.2 0.2 0.2; rsc = 80 80 80 80; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1; VCF = 0.5 0.5 0.5 0.5;\n"
    "RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0 0 0;\n}\n";

// Method 1's formulas written as statements that stay finite when dry and untilled.
const char* const kMethodOneBlock =
    "SiltingUpExpressions {\n"
    "  X = 65;\n"
    "  Y = 12.2 * K^0.52 * (100*L)^(-0.64);\n"
    "  W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * LOG10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;\n"
    "  Z = (O > 0) * 0.013 * (100*L)^(-1.03) * K^0.7 * (O + (O <= 0))^(-0.19);\n"
    "  V = (Y + (X - Y) * EXP(-Z * Q)) * R / 60;\n"
    "}\n";

// The two-entry land-use text is written to a scratch file, which is rewound so the reader starts
// at its first line. Two entries are read, matching the text's leading count. The file is closed
// right after reading, so the returned table stands on its own.
std::unique_ptr<LanduseTable> landuse_table(DiagnosticsLog& log) {
    std::FILE* f = testsupport::scratch_file();
    std::fputs(kLanduse, f);
    std::rewind(f);
    std::unique_ptr<LanduseTable> t = read_landuse_section(f, log, 2);
    std::fclose(f);
    return t;
}

struct SoilSpec {
    double sand, silt, clay;
};

// A catchment of nrows x ncols cells of one zone, all arable on loam,
// an hourly step, every grid the model reads.
class Field {
public:
    // Every grid starts uniform: zone 1, elevation 400, land use 1 (arable), cover 0.1, soil 1, no
    // surface storage and no water input. Soil entry 0 is left default, so code i sits at index i.
    // The settings point at the table members, and model is declared last, so it is destroyed
    // before the tables it reads.
    Field(int nrows, int ncols, std::vector<SoilSpec> soils = {{0.4, 0.4, 0.2}})
        : c(nrows, ncols, 100.0, 10.0) {
        zone = c.Add("[zone_grid]", 1.0);
        c.Add("[elevation_model]", 400.0);
        landuse = c.Add("landuse1", 1.0);
        cover = c.Add("vegetation_coverage_degree1", 0.1);
        soil = c.Add("soil_types", 1.0);
        surface = c.Add("SurfStorSiltingUp", 0.0);
        input = c.Add("precipitation", 0.0);
        landuses = landuse_table(c.log);
        soils_.entries.resize(soils.size() + 1);
        for (std::size_t i = 1; i <= soils.size(); ++i) {
            SoilType& s = soils_.entries[i];
            s.Code = static_cast<int>(i);
            s.Name = "soil" + std::to_string(i);
            s.sand = soils[i - 1].sand;
            s.silt = soils[i - 1].silt;
            s.clay = soils[i - 1].clay;
        }
        c.settings.landuseTable = landuses.get();
        c.settings.soilTable = &soils_;
    }

    // The section after switch and step; the model is made from it.
    int Make(const std::string& body) {
        // The body follows the switch 1 and the 60-minute step.
        c.Control("[SiltingUpModel]\n1\n60\n" + body);
        int error = -1;
        // A model from an earlier Make is dropped first, so a failed construction leaves model
        // null, which the destructor checks.
        model.reset();
        // The constructor signals a failure by throwing its int code, which must equal the code
        // left in error. That code is returned; 0 means the model was built.
        try {
            model.reset(new siltingupclass(error, "SiltingUpModel", c.log, c.settings, c.table.get(),
                                           c.statistics.data(), static_cast<int>(c.statistics.size())));
        } catch (int code) {
            EXPECT_EQ(error, code);
            return code;
        }
        model->SelectWaterInput(false);
        return 0;
    }
    double** Grid(const std::string& name) { return c.Grid(name); }
    // The year is fixed at 2001, not a leap year, so 10 April is day 31 + 28 + 31 + 10 = 100, a
    // tillage day of the arable use.
    void Step(int day, int month, int hour = 1) { model->RunStep(StepDate{0, hour, day, month, 2001}); }

    ~Field() {
        // Cleanup runs only when Make built a model; a failed or skipped Make leaves nothing to
        // clean.
        if (model) model->Cleanup();
    }

    ModelCatchment c;
    double **zone, **landuse, **cover, **soil, **surface, **input;
    std::unique_ptr<LanduseTable> landuses;
    SoilTable soils_;
    std::unique_ptr<siltingupclass> model;
};

// Statistics off, grids not written, a minimum rain pause of `pause` days.
std::string section(const std::string& method, double pause = 0.5, const std::string& tail = "") {
    // With method "" the section has no method line and starts with the output lines, which gives
    // method 1. std::to_string writes the pause with six decimals, so 0.5 becomes 0.500000. The
    // tail comes after the 0 line and carries method 2's coefficients or method 3's block.
    return method + "sdisp.txt 0\nqdsu.txt 0\n" + "sd.asc\n0\nrp.asc\n0\nke.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n" +
           "1 1\n" + std::to_string(pause) + "\n0\n" + tail;
}

// ---- formulas ----

TEST(SiltingUpRules, TimeSinceTillageAcrossTheYear) {
    // The first day is last year's autumn tillage moved back a year: 280 - 366 = -86. Before the
    // spring tillage, time counts from it, so day 1 gives 1 - (-86) = 87 and day 99 gives 185. A
    // tillage day itself yields 0.3 rather than 0, the day after yields 1, and day 366 gives 366 -
    // 280 = 86.
    const int days[] = {280 - 366, 100, 280};
    const struct {
        int day;
        double tsbb;
    } cases[] = {{1, 87}, {99, 185}, {100, 0.3}, {101, 1}, {279, 179}, {280, 0.3}, {281, 1}, {366, 86}};
    for (const auto& k : cases) EXPECT_DOUBLE_EQ(siltingup::tillage_time(k.day, 2, days), k.tsbb) << k.day;
    const int none[] = {-9999};
    // With a count of 0 no tillage day is read and the time is 0.
    EXPECT_EQ(siltingup::tillage_time(100, 0, none), 0.0);
    const int oneDay[] = {-9999 - 366, -9999};
    // -9999 together with its copy shifted back by 366 days reads as no tillage at all.
    EXPECT_FALSE(siltingup::has_tillage(1, oneDay));
}

TEST(SiltingUpRules, RainEnergyThresholds) {
    const struct {
        double p, w;
    } cases[] = {{0.0, 0.0},    {0.05, 0.0},    {0.0500001, 11.89 + 8.73 * std::log10(0.0500001)},
                 {1.0, 11.89},  {10.0, 20.62},  {76.19, 11.89 + 8.73 * std::log10(76.19)},
                 {76.2, 28.33}, {500.0, 28.33}};
    // Up to 0.05 the energy per mm is 0. Above that it is 11.89 + 8.73·log10(P), so P = 1 gives
    // 11.89 and P = 10 gives 20.62. Just below 76.2 the log formula still applies; from 76.2 on,
    // the value stays at 28.33, even for 500.
    for (const auto& k : cases) EXPECT_NEAR(siltingup::rain_energy_per_mm(k.p), k.w, 1e-12) << k.p;
}

TEST(SiltingUpRules, GrainDiameterUsesTheClassLimits) {
    SoilType s;
    s.sand = 1.0;
    s.silt = s.clay = 0.0;
    // A pure sand or a pure silt leaves only that class's weight in the exponent of the diameter,
    // as the weighted sum in by_hand shows.
    EXPECT_NEAR(siltingup::grain_diameter(s), std::pow(10.0, 0.5 * 5.100385157531412), 1e-9);
    s.sand = 0.0;
    s.silt = 1.0;
    EXPECT_NEAR(siltingup::grain_diameter(s), std::pow(10.0, 0.5 * 2.1003620619491743), 1e-12);
}

TEST(SiltingUpRules, StatementsAndTheirTargets) {
    // Statements are split at ';' and every blank, tab and line break is removed, even inside a
    // statement, so "2*\r\nX" becomes "2*X". A ';' with only blanks before it gives an empty
    // statement, and text after the last ';' is dropped.
    EXPECT_EQ(siltingup::split_statements(" X = 1 ;\n\tY=2*\r\nX; ;tail"), (std::vector<std::string>{"X=1", "Y=2*X", ""}));
    const struct {
        const char* text;
        bool v;
    } cases[] = {{"V=1", true},   {"v=Q", true},      {"V =1", true}, {"AV=1", false}, {"VA=1", false},
                 {"V==1", false}, {"V<=1", false},    {"1+V", false}, {"V=-1", true},  {"X=V", false}};
    // A statement assigns V only if its left side is that single letter, in either case, followed
    // by a single '='. "AV", "VA", "V==" and "V<=" do not count, and neither does a V on the
    // right.
    for (const auto& k : cases) EXPECT_EQ(siltingup::assigns_to(k.text, 'V'), k.v) << k.text;
}

// ---- section ----

// Zones 1..8 of the codes 1..8.
void eight_zones(Field& f) {
    ModelCatchment& c = f.c;
    // Slot 0 of both vectors stays unused, so codes 1 to 8 map to records 1 to 8. The largest
    // code, 8, is the one the pause table has to reach.
    c.zones.assign(9, ZoneRecord{});
    c.zoneIndex.assign(9, 0);
    for (int i = 1; i <= 8; ++i) {
        c.zones[i].code = i;
        c.zoneIndex[i] = i;
    }
    c.settings.zones = c.zones.data();
    c.settings.zoneIndex = c.zoneIndex.data();
    c.settings.zoneCount = c.settings.largestZoneCode = 8;
}

// The lines before the table of the minimum rain pause (lines 4 to 15).
const std::string kBeforePauses =
    "sdisp.txt 0\nqdsu.txt 0\nsd.asc\n0\nrp.asc\n0\nke.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n";

// The codes and the values are numbers one after the other: they may spread
// over lines, and a first code above the smallest serves every zone up to it.
// The rest of the line of the largest code and of the last value is not read:
// a number there, a code or a value too many, is named in a WARNING.
TEST(SiltingUpSection, MinimumRainPauseFillsUnlistedZones) {
    const struct {
        std::string text;
        std::vector<double> expected;  // zones 1..8
        std::string warning{};         // after "<file>, "
    } cases[] = {
        {"1 8\n0.5 0.25 0.5\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25},
         "line 17, [SiltingUpModel]: the values for SiltingUpModel (minimum rainpause) go on after the 2 of the codes "
         "with \"0.5\": the rest of the line is not read"},
        {"1 8 4\n0.5 0.25 0.5\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.25},
         "line 16, [SiltingUpModel]: the codes for SiltingUpModel (minimum rainpause) go on after the largest "
         "subbasin code 8 with \"4\": the rest of the line is not read"},
        {"1 8\n2 4\n", {2, 2, 2, 2, 2, 2, 2, 4}},
        {"3 8\n5 9\n", {5, 5, 5, 5, 5, 5, 5, 9}},
        {"2 8\n5 9\n", {5, 5, 5, 5, 5, 5, 5, 9}},
        {"1 4 8\n1 3\n7\n", {1, 1, 1, 3, 3, 3, 3, 7}},
        {"1\n4\n\n8 codes\n  \n1 3 7 days\n", {1, 1, 1, 3, 3, 3, 3, 7}},
        {"1 8\n0 1e6\n", {0, 0, 0, 0, 0, 0, 0, 1e6}},
        {"1 8 8\n2 4\n", {2, 2, 2, 2, 2, 2, 2, 4}},
        {"1 8\n0.5 -0.5\n", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, -0.5}},
    };
    // Worked case "1 4 8" with values "1 3 7": zone 1 takes 1, and zones 2 and 3 have no code, so
    // they take code 1's value below them. Zones 4 to 7 take 3 and zone 8 takes 7. With "3 8" and
    // "5 9", zones 1 and 2 lie below the first code and take its 5. A negative value is read as
    // given here.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        Field f(1, 1);
        eight_zones(f);
        ASSERT_EQ(f.Make(kBeforePauses + k.text + "0\n"), 0) << f.c.Console();
        const std::vector<double>& pause = f.model->GetMinimumRainPause();
        // The pause vector is indexed by zone code, so codes up to 8 need 9 slots, and slot 0 is
        // left out of the comparison.
        ASSERT_EQ(pause.size(), 9u);
        EXPECT_EQ(std::vector<double>(pause.begin() + 1, pause.end()), k.expected);
        // Only cases with a warning check the console. The warning starts with the control file
        // path.
        if (!k.warning.empty()) {
            EXPECT_NE(f.c.Console().find(f.c.settings.controlFilePath + ", " + k.warning), std::string::npos)
                << f.c.Console();
        }
    }
}

// Each damage stops with 10 naming the file, the line and the value (the
// table starts on line 16); on main most were taken, and the line after the
// table became a value or a code.
TEST(SiltingUpSection, MinimumRainPauseDamagesNameLineAndValue) {
    const struct {
        const char* damage;
        std::string text;
        std::string message;  // after "<file>, "
    } cases[] = {
        {"nan", "1 8\nnan 0.5\n",
         "line 17, [SiltingUpModel]: error reading RainPause[1] for SiltingUpModel (minimum rainpause): \"nan\" is "
         "no finite number"},
        {"inf", "1 8\n0.5\ninf\n", "line 18, [SiltingUpModel]: error reading RainPause[8] for SiltingUpModel "
                                    "(minimum rainpause): \"inf\" is no finite number"},
        {"codes out of order", "1 5 3 8\n1 2 3 4\n",
         "line 16, [SiltingUpModel]: error reading code[3] for SiltingUpModel (minimum rainpause): codes must ascend "
         "(3 after 5)"},
        {"a code given twice", "1 5\n5 8\n1 2 3 4\n",
         "line 17, [SiltingUpModel]: error reading code[5] for SiltingUpModel (minimum rainpause): codes must ascend "
         "(5 after 5)"},
        {"a code that is no whole number", "1 4.5 8\n1 2 3\n",
         "line 16, [SiltingUpModel]: error reading code[2] for SiltingUpModel (minimum rainpause): \"4.5\" is no "
         "whole number (the codes go on up to the largest subbasin code 8)"},
        {"codes short of the largest", "1 4\n0.5 0.5\n",
         "line 17, [SiltingUpModel]: error reading code[3] for SiltingUpModel (minimum rainpause): \"0.5\" is no "
         "whole number (the codes go on up to the largest subbasin code 8)"},
        {"the section ends inside the table", "1 8\n0.5\n[unsatzon_model]\n",
         "line 18, [SiltingUpModel]: error reading RainPause[8] for SiltingUpModel (minimum rainpause): the table "
         "ends before its value"},
        {"a code of no zone", "1 9\n0.5 0.5\n", "line 16, [SiltingUpModel]: error! there is no code 9 (from "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.damage);
        Field f(1, 1);
        eight_zones(f);
        // Every damage makes construction throw 10. With "1 4" the codes stop short of 8, so
        // reading codes runs on to the next line and takes "0.5" as a code. A section header
        // inside the table ends it before zone 8's value.
        EXPECT_EQ(f.Make(kBeforePauses + k.text + "0\n"), 10);
        EXPECT_NE(f.c.Console().find(f.c.settings.controlFilePath + ", " + k.message), std::string::npos)
            << f.c.Console();
    }
}

TEST(SiltingUpSection, FailuresNameTheirItem) {
    // AV is a two-letter name, so this block assigns no V and fails with 402.
    const std::string noV = "SiltingUpExpressions {\nX = 1; Y = 1; Z = 1; AV = 2;\n}\n";
    // The codes are 17 for an unreadable method 2 coefficient, 400 and 401 for a missing opening
    // or closing bracket, and 403 for a statement that does not parse. 402 means the keyword was
    // not found, which a leading blank or a blank line before it causes, or that no statement
    // assigns V. 10 is for the zone table.
    const struct {
        std::string name, body;
        int code;
        std::string text;
    } cases[] = {
        {"method 2 coefficient", section("2\n", 0.5, "65\n12.2\nnone\n"), 17, "parameter C for method 2 (I_inf) "},
        {"blank before keyword", section("3\n", 0.5, " SiltingUpExpressions {\nV = 1;\n}\n"), 402,
         "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file \""},
        {"empty line first", section("3\n", 0.5, "\nSiltingUpExpressions {\nV = 1;\n}\n"), 402,
         "no SiltingUpExpressios found"},
        {"no opening bracket", section("3\n", 0.5, "SiltingUpExpressions\n\n  V = 1;\n"), 400,
         "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file \""},
        {"no closing bracket", section("3\n", 0.5, "SiltingUpExpressions {\nV = 1;\n"), 401,
         "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file \""},
        {"no V", section("3\n", 0.5, noV), 402, "assigns V in control file \""},
        {"syntax", section("3\n", 0.5, "SiltingUpExpressions {\nX = 65;\nY = 2 * ;\nV = Y;\n}\n"), 403,
         "\n-----------------error------------\nin instance SiltingUpModel\nexpression Y=2* could not be parsed "
         "correctly. Parser message: Error: "},
        {"unknown variable", section("3\n", 0.5, "SiltingUpExpressions {\nV = KK;\n}\n"), 403,
         "expression V=KK could not be parsed correctly. Parser message: Error: Unknown variable KK"},
        {"code not a zone", "sdisp.txt 0\nqdsu.txt 0\nsd.asc\n0\nrp.asc\n0\nke.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n5\n",
         10, "error! there is no code 5 (from "},
        {"pause unreadable", "sdisp.txt 0\nqdsu.txt 0\nsd.asc\n0\nrp.asc\n0\nke.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n1\nx\n",
         10,
         "error reading RainPause[1] for SiltingUpModel (minimum rainpause): \"x\" is no finite number\npossible "
         "error"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Field f(1, 1);
        // Make returns the code the constructor threw, and the console must hold the item's
        // message.
        EXPECT_EQ(f.Make(k.body), k.code);
        EXPECT_NE(f.c.Console().find(k.text), std::string::npos) << f.c.Console();
    }
    {
        Field f(1, 1);
        // A GlacierCodes grid alone makes the constructor refuse with code 2.
        f.c.Add("GlacierCodes", 1.0);
        EXPECT_EQ(f.Make(section("")), 2);
        EXPECT_NE(f.c.Console().find("error: Silting-Up module cannot be used when glacier model is active."),
                  std::string::npos);
    }
    {
        Field f(1, 1);
        // Without a grid under the name SurfStorSiltingUp the constructor fails with code 33.
        f.c.Rename("SurfStorSiltingUp", "other");
        EXPECT_EQ(f.Make(section("")), 33);
    }
}

TEST(SiltingUpSection, MethodLineGroupsAndCoefficients) {
    {
        Field f(1, 1);
        ASSERT_EQ(f.Make(section("")), 0) << f.c.Console();  // no method line: method 1
        EXPECT_EQ(f.model->method, 1);
    }
    // A method the section does not define is 1, with a warning naming it.
    for (const char* line : {"4", "0", "-2", "99999999999999999999", "1"}) {
        SCOPED_TRACE(line);
        Field f(1, 1);
        ASSERT_EQ(f.Make(section(std::string(line) + "\n")), 0) << f.c.Console();
        // Only the line "1" names a defined method here, so only it is kept as read and only it
        // gives no warning.
        const bool defined = std::string(line) == "1";
        EXPECT_EQ(f.model->method, defined ? std::stoi(line) : 1);
        const std::string warning =
            std::string("[SiltingUpModel] method = ") + line + ": not one of 1 to 3; method 1 is used";
        EXPECT_EQ(f.c.Console().find(warning) != std::string::npos, !defined) << f.c.Console();
    }
    {
        Field f(1, 1);
        // Method 2 reads eight coefficients in order A to H, one per line after the 0 line.
        ASSERT_EQ(f.Make(section("2\n", 0.5, "1\n2\n3\n4\n5\n6\n7\n8\n")), 0) << f.c.Console();
        const siltingupclass::Coefficients& k = f.model->GetCoefficients();
        EXPECT_EQ(std::vector<double>({k.A, k.B, k.C, k.D, k.E, k.F, k.G, k.H}),
                  std::vector<double>({1, 2, 3, 4, 5, 6, 7, 8}));
    }
    {
        Field f(1, 1);
        // The keyword and its "{" may sit on different lines with a blank line between them.
        // Several statements may share a line, the V target may be lower case, and the text after
        // "}" is not read.
        const std::string block = "SiltingUpExpressions\n\n{ X = 65 ; AV = 1;\n Y = 2;\nv = X * Q ;  Z = 1;\n} after;";
        // A line of other text after the 0 line is passed over before the keyword is found.
        ASSERT_EQ(f.Make(section("3\n", 0.5, "first line\n" + block)), 0) << f.c.Console();
        EXPECT_EQ(f.model->GetStatements(), (std::vector<std::string>{"X=65", "AV=1", "Y=2", "v=X*Q", "Z=1"}));
        // The second group starts at index 3, the statement "v=X*Q" that assigns V; the statements
        // before it form the first group.
        EXPECT_EQ(f.model->GetSecondGroupStart(), 3);
    }
}

TEST(SiltingUpSection, SoilWithoutSandIsWarnedAndFloored) {
    Field f(1, 1, {{0.0, 0.6, 0.4}});
    // With no sand the model takes 0.1 % sand, so 100*L becomes 0.1 and the negative powers of it
    // stay finite. A wet step then gives finite disposition and runoff.
    ASSERT_EQ(f.Make(section("")), 0);
    EXPECT_NE(f.c.Console().find("soil type 1 (soil1) has no sand; SiltingUpModel takes 0.1 % for it"), std::string::npos) << f.c.Console();
    f.input[1][1] = 5.0;
    f.Step(1, 5);
    EXPECT_TRUE(std::isfinite(f.Grid("SiltingUpDisposition")[1][1]));
    EXPECT_TRUE(std::isfinite(f.Grid("DirectRunoffSiltingUp")[1][1]));
}

// ---- step ----

struct Expected {
    // These are the values by_hand gives for one step: time since tillage, Z, kinetic energy, V
    // and the runoff beyond V.
    double tsbb, z, ke, v, qdsu;
};

// Method 1 by hand for one hourly cell of arable loam (cover 0.2 + 0.1).
Expected by_hand(double w, double tsbb, double previousKe, bool continues) {
    // Residue cover 0.2 from the land use plus cover 0.1 from the grid leaves 0.7 of the ground
    // open, which scales each step's energy. The energy adds to the previous step's while the
    // event continues, else it starts afresh. X is 65, and the runoff is the water input above V,
    // never below 0.
    const double sand = 0.4, silt = 0.4, clay = 0.2;
    const double dg = std::pow(10.0, 0.5 * (5.100385157531412 * sand + 2.1003620619491743 * silt -
                                            1.0969100130080562 * clay));
    const double y = 12.2 * std::pow(dg, 0.52) * std::pow(100 * sand, -0.64);
    const double z = 0.013 * std::pow(100 * sand, -1.03) * std::pow(dg, 0.7) * std::pow(tsbb, -0.19);
    const double p = w;
    // Worked: P = 80 is at least 76.2 and gets 28.33 per mm, so the open-ground energy is 80 ·
    // 28.33 · 0.7 = 1586.48.
    const double perMm = p >= 76.2 ? 28.33 : p > 0.05 ? 11.89 + 8.73 * std::log10(p) : 0.0;
    const double ke = p * perMm * 0.7 + (continues ? previousKe : 0.0);
    const double v = y + (65 - y) * std::exp(-z * ke);
    return {tsbb, z, ke, v, std::max(0.0, w - v)};
}

TEST(SiltingUpStep, TillageRainPauseAndEnergyByHand) {
    Field f(1, 2);
    // The second cell holds grass, whose land use has no tillage days.
    f.landuse[1][2] = 2;  // grass: no tillage
    ASSERT_EQ(f.Make(section("", 0.1)), 0) << f.c.Console();
    double** tsbb = f.Grid("TimeSinceLastSoilTillage");
    double** ke = f.Grid("KineticEnergy");
    double** pause = f.Grid("RainPause");
    double** z = f.Grid("SiltingUpDisposition");
    double** q = f.Grid("DirectRunoffSiltingUp");

    // 10 April 2001 is day 100, a tillage day.
    const struct {
        int day, month, hour;
        double w, tsbb;
    } steps[] = {
        {10, 4, 1, 80.0, 0.3}, {10, 4, 2, 20.0, 0.3}, {10, 4, 3, 0.05, 0.3}, {10, 4, 4, 30.0, 0.3},
        {11, 4, 1, 0.0, 1.0},  {11, 4, 2, 0.0, 1.0},  {11, 4, 3, 0.0, 1.0},  {11, 4, 4, 40.0, 1.0},
        {9, 4, 5, 90.0, 99 - (280 - 366)},
    };
    // previous feeds the model's own energy from the last step into by_hand. expectedPause counts
    // dry time in days across all steps.
    double previous = 0.0, expectedPause = 0.0;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.day) + "." + std::to_string(s.month) + " " + std::to_string(s.hour));
        f.input[1][1] = f.input[1][2] = s.w;
        f.Step(s.day, s.month, s.hour);
        // The last step on 9 April, day 99, comes before spring tillage and counts from last
        // autumn's: 99 - (-86) = 185.
        const double t = s.tsbb;
        // Each hourly step with 0.05 or less adds 1/24 day, and any wetter step resets the count
        // to 0. The 0.05 step on 10 April only reaches 1/24, so the event goes on. On 11 April the
        // third dry hour reaches 3/24 = 0.125, above the 0.1 days.
        expectedPause = s.w > 0.05 ? 0.0 : expectedPause + 1.0 / 24;
        // The sum goes on while the pause is below the zone's 0.1 days; after three dry hours it restarts.
        const Expected e = by_hand(s.w, t, previous, 0.1 > expectedPause);
        EXPECT_DOUBLE_EQ(pause[1][1], expectedPause);
        EXPECT_DOUBLE_EQ(tsbb[1][1], t);
        EXPECT_NEAR(z[1][1], e.z, 1e-15);
        EXPECT_NEAR(ke[1][1], e.ke, 1e-9 * std::max(1.0, e.ke));
        EXPECT_NEAR(q[1][1], e.qdsu, 1e-9);
        // The runoff is taken from the water input, so input plus runoff gives back the step's
        // rain.
        EXPECT_NEAR(f.input[1][1] + q[1][1], s.w, 1e-12) << "runoff taken out of the water input";
        // The grass cell: nothing happens but the water passing.
        EXPECT_EQ(tsbb[1][2], 0.0);
        EXPECT_EQ(ke[1][2], 0.0);
        EXPECT_EQ(z[1][2], 0.0);
        EXPECT_EQ(q[1][2], 0.0);
        EXPECT_EQ(f.input[1][2], s.w);
        // The next step continues from the model's own energy, not from by_hand's.
        previous = ke[1][1];
    }
}

// Inputs that differ per cell: rain from dry to a cloudburst, some untilled
// cells, two soils, a surface storage left by surface routing.
void vary(Field& f, int step) {
    for (int r = 1; r <= f.c.nrows; ++r)
        for (int c = 1; c <= f.c.ncols; ++c) {
            // k mixes row, column and step modulo 97. Below 30 the cell is dry; otherwise it gets
            // (k - 30)·1.3 mm, up to 66·1.3 = 85.8, past the 76.2 cap. Example: row 1, column 2,
            // step 0 gives 273 mod 97 = 79, so 63.7 mm of rain, surface storage 4·0.7 = 2.8 and
            // cover 0.2.
            const int k = (r * 131 + c * 71 + step * 29) % 97;
            f.input[r][c] = k < 30 ? 0.0 : (k - 30) * 1.3;
            f.surface[r][c] = (k % 5) * 0.7;
            // Cells whose row plus column is a multiple of 7 become grass, and every third column
            // takes soil 2.
            f.landuse[r][c] = (r + c) % 7 == 0 ? 2 : 1;
            f.soil[r][c] = c % 3 == 0 ? 2 : 1;
            f.cover[r][c] = (k % 11) / 10.0;
        }
    // The tests skip this cell.
    f.zone[1][1] = -9999;  // outside the catchment
}

// A minimum rain pause below 0 is taken, and named: like one of 0 it ends
// every rain event after its step, so the kinetic energy starts afresh in
// each wet step.
TEST(SiltingUpStep, MinimumRainPauseBelowZeroActsAsZero) {
    // The two fields differ only in the pause, 0 and -2.
    Field zero(1, 1), below(1, 1);
    ASSERT_EQ(zero.Make(section("", 0.0)), 0) << zero.c.Console();
    ASSERT_EQ(below.Make(section("", -2.0)), 0) << below.c.Console();
    EXPECT_NE(below.c.Console().find(below.c.settings.controlFilePath +
                                     ", line 17, [SiltingUpModel]: the minimum rain pause of subbasin 1 below 0 taken"),
              std::string::npos)
        << below.c.Console();
    // A pause of 0 is taken without that warning.
    EXPECT_EQ(zero.c.Console().find("minimum rain pause of subbasin"), std::string::npos) << zero.c.Console();
    // Every hour of the tillage day is wet, so with either pause each step's energy equals one
    // step's from scratch. Both fields must give identical energy and runoff.
    for (int hour = 1; hour <= 4; ++hour) {
        for (Field* f : {&zero, &below}) {
            f->input[1][1] = 20.0;
            f->Step(10, 4, hour);
        }
        const Expected afresh = by_hand(20.0, 0.3, 0.0, false);
        EXPECT_NEAR(below.Grid("KineticEnergy")[1][1], afresh.ke, 1e-9 * afresh.ke) << hour;
        EXPECT_EQ(below.Grid("KineticEnergy")[1][1], zero.Grid("KineticEnergy")[1][1]) << hour;
        EXPECT_EQ(below.Grid("DirectRunoffSiltingUp")[1][1], zero.Grid("DirectRunoffSiltingUp")[1][1]) << hour;
    }
}

TEST(SiltingUpStep, WaterBalancePerCell) {
    for (bool routing : {false, true}) {
        SCOPED_TRACE(routing ? "with surface routing" : "without");
        Field f(6, 7, {{0.4, 0.4, 0.2}, {0.1, 0.3, 0.6}});
        // Adding the SurfaceRoutingWeights grid is the only difference between the two passes.
        if (routing) f.c.Add("SurfaceRoutingWeights", 1.0);
        ASSERT_EQ(f.Make(section("")), 0);
        double** q = f.Grid("DirectRunoffSiltingUp");
        for (int step = 0; step < 4; ++step) {
            vary(f, step);
            std::vector<double> before;
            for (int r = 1; r <= 6; ++r)
                for (int c = 1; c <= 7; ++c) before.push_back(f.input[r][c] + (routing ? f.surface[r][c] : 0.0));
            f.Step(10 + step, 4);
            std::size_t i = 0;
            for (int r = 1; r <= 6; ++r)
                for (int c = 1; c <= 7; ++c, ++i) {
                    // The cell outside the catchment is skipped.
                    if (r == 1 && c == 1) continue;
                    EXPECT_GE(q[r][c], 0.0);
                    EXPECT_NEAR(f.input[r][c] + q[r][c], before[i], 1e-12) << r << " " << c;
                    // Afterwards the surface storage grid must hold exactly the water counted
                    // before the step, in both passes.
                    EXPECT_EQ(f.surface[r][c], before[i]);
                }
        }
    }
}

TEST(SiltingUpStep, MethodThreeRestatingMethodOneAgrees) {
    const std::vector<SoilSpec> soils = {{0.4, 0.4, 0.2}, {0.1, 0.3, 0.6}};
    Field one(5, 6, soils), three(5, 6, soils);
    // Both runs use a pause of 0.2 days. The steps fall on 9, 9, 10, 10, 11 and 11 April at hours
    // 1 to 6, crossing tillage day 100.
    ASSERT_EQ(one.Make(section("1\n", 0.2)), 0);
    ASSERT_EQ(three.Make(section("3\n", 0.2, kMethodOneBlock)), 0) << three.c.Console();
    for (int step = 0; step < 6; ++step) {
        vary(one, step);
        vary(three, step);
        one.Step(9 + step / 2, 4, 1 + step);
        three.Step(9 + step / 2, 4, 1 + step);
        for (const char* name : {"SiltingUpDisposition", "KineticEnergy", "DirectRunoffSiltingUp", "RainPause"}) {
            double** a = one.Grid(name);
            double** b = three.Grid(name);
            for (int r = 1; r <= 5; ++r)
                for (int c = 1; c <= 6; ++c) {
                    // Only arable cells inside the catchment are compared. The tolerance is
                    // relative 1e-12, or absolute for values below 1.
                    if (one.landuse[r][c] != 1 || (r == 1 && c == 1)) continue;
                    EXPECT_NEAR(b[r][c], a[r][c], 1e-12 * std::max(1.0, std::fabs(a[r][c]))) << name << r << c;
                }
        }
    }
}

TEST(SiltingUpStep, NonFiniteResultStopsNamingCellAndStatement) {
    const struct {
        const char* block;
        const char* message;
    } cases[] = {
        {"Z = 1 / (P - 2);\nV = 1;", "expression Z=1/(P-2) gives Z = inf in row 3, column 5"},
        {"Z = 1;\nW = 1 / (P - 2);\nV = 1;", "expression W=1/(P-2) gives W = inf in row 3, column 5"},
        {"Z = 1;\nX = 0 / (P - 2);\nV = 1;", "expression X=0/(P-2) gives X = "},
        {"Z = 1;\nY = log(P - 3);\nV = 1;", "expression Y=log(P-3) gives Y = "},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.block);
        Field f(40, 40);
        ASSERT_EQ(f.Make(section("3\n", 0.5, std::string("SiltingUpExpressions {\n") + k.block + "\n}\n")), 0)
            << f.c.Console();
        // Every other cell has P = 0, where 1/(P - 2) = -0.5 is finite. At P = 2 it is infinite,
        // and 0/(P - 2) is not a number. The log case fails at every cell, since P - 3 is negative
        // everywhere.
        f.input[3][5] = f.input[30][7] = 2.0;  // P = 2 mm/h in two cells
        int code = 0;
        try {
            f.Step(10, 4);
        } catch (int c) {
            code = c;
        }
        // The step throws 403. Where the cell is checked, the message names row 3, column 5,
        // though row 30, column 7 fails too.
        EXPECT_EQ(code, 403);
        EXPECT_NE(f.c.Console().find(std::string("in instance SiltingUpModel\n") + k.message), std::string::npos)
            << f.c.Console();
    }
}

TEST(SiltingUpStep, SameGridsForOneTwoAndEightThreads) {
    // This object is held for the whole test body.
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    // The thread count in force before the test is restored at its end.
    const int saved = omp_get_max_threads();
    for (const char* method : {"1\n", "3\n"}) {
        SCOPED_TRACE(method);
        std::vector<std::vector<double>> results;
        for (int threads : {1, 2, 8}) {
            omp_set_num_threads(threads);
            Field f(128, 128, {{0.4, 0.4, 0.2}, {0.1, 0.3, 0.6}});
            ASSERT_EQ(f.Make(section(method, 0.2, method[0] == '3' ? kMethodOneBlock : "")), 0);
            std::vector<double> out;
            for (int step = 0; step < 3; ++step) {
                vary(f, step);
                f.Step(10, 4, step + 1);
            }
            for (const char* name :
                 {"SiltingUpDisposition", "KineticEnergy", "DirectRunoffSiltingUp", "RainPause", "precipitation"}) {
                double** g = f.Grid(name);
                // Rows and columns run from 1, so each row copies entries 1 to 128.
                for (int r = 1; r <= 128; ++r) out.insert(out.end(), g[r] + 1, g[r] + 129);
            }
            results.push_back(out);
        }
        // Equality is exact: one, two and eight threads must give identical grids for method 1 and
        // method 3.
        EXPECT_EQ(results[0], results[1]);
        EXPECT_EQ(results[0], results[2]);
    }
    omp_set_num_threads(saved);
}

}  // namespace
