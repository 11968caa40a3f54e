/*
 * These tests check how read_landuse_section turns the text of a [landuse_table] section into a
 * LanduseTable. The fixture writes each section to a file and passes a lambda that calls the
 * reader with a model variant. It then checks the returned code, the table it leaves behind, and
 * the text logged to the console. Entries are either one-line records of positional numbers
 * (method 1) or keyed blocks chosen by a method word (methods 2, 4, 5 and 6). Entry 0 of the table
 * holds the entry count and the table-wide balance days. The failure tests expect code 17 for a
 * bad count, code 29 for a bad entry, and no table in either case.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/landuse_table.h"
#include "tests/tables/table_fixture.h"

namespace {

// With this variant a one-line entry has 37 values, so RootDist and HReduDry are read after the
// root depths and a line missing them fails.
constexpr int kVarivazu = 2;
// With this variant a one-line entry ends after the four root depths (35 values), and anything
// after them is ignored.
constexpr int kTopmodel = 1;

// 37 values: code, name, albedo, 12 monthly rsc, 4 days, LAI, Z0, VCF and
// root depth at them, RootDist, HReduDry.
const std::string kOneLine =
    "7 meadow 0.21 11 12 13 14 15 16 17 18 19 20 21 22 60 120 200 300 "
    "1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2 2.5 3.5\n";

// An entry under another code (its text from the first blank on).
std::string with_code(const std::string& entry, int code) { return std::to_string(code) + entry.substr(entry.find(' ')); }

// A VariableDayCount block with the required keys only.
std::string minimal_block(const std::string& extra = "", const std::string& method = "VariableDayCount") {
    // Builds a block for code 12 named spruce that has only the keys every block needs; extra goes
    // just before the closing brace so added keys land inside the block. Tests find the text "60
    // 120 200 300" and replace it to change JulDays.
    return "12 spruce method " + method +
           " {\n"
           "  RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.4;\n"
           "  JulDays = 60 120 200 300;\n"
           "  Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
           "  Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n"
           "  AltDep = 0 0 0 0;\n" +
           extra + "}\n";
}

// TableText supplies the file-backed Read, the log, the console stream and its helpers Console()
// and Logged().
class LanduseReader : public ::testing::Test, public TableText {
protected:
    // Filled by a successful Read; after a failed one the tests expect it to be null.
    std::unique_ptr<LanduseTable> table;
    // Returns the section's result code: 0 on success, and 17 or 29 in the failure cases below.
    // The variant is captured by value so the lambda can run after this call's arguments are gone.
    int Read(const std::string& section, int variant = kVarivazu) {
        return TableText::Read(section, table, [variant](std::FILE* file, DiagnosticsLog& log) {
            return read_landuse_section(file, log, variant);
        });
    }
    // Real entries start at index 1; index 0 is the table-wide entry.
    const LanduseType& Entry(int i) const { return (*table)[i]; }
};

TEST_F(LanduseReader, OneLineEntryFillsEveryPositionAndTheFixedValues) {
    ASSERT_EQ(Read("1\n" + kOneLine), 0) << Console();
    ASSERT_EQ(table->count(), 1);
    const LanduseType& e = Entry(1);
    EXPECT_EQ(e.GetCode(), 7);
    EXPECT_EQ(e.GetName(), "meadow");
    // One-line entries always get method 1, whatever their values.
    EXPECT_EQ(e.GetMethod(), 1);
    EXPECT_EQ(e.GetFixpointCount(), 4);
    // Five days come back for four fixpoints: slot 0 holds the last day moved back one year (300 -
    // 366 = -66), so days before 60 fall between slot 0 and slot 1.
    const std::vector<int> days(e.GetJulDays(), e.GetJulDays() + 5);
    EXPECT_EQ(days, (std::vector<int>{300 - 366, 60, 120, 200, 300}));
    // The line has no AltDep values; the reader fills these fixed ones, with slot 0 again copying
    // the last fixpoint.
    const std::vector<double> alt(e.GetAltDeps(), e.GetAltDeps() + 5);
    EXPECT_EQ(alt, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_DOUBLE_EQ(e.GetRootDist(), 2.5);
    EXPECT_DOUBLE_EQ(e.GetHReduDry(), 3.5);
    // These values are not in the line: a one-line entry gets them fixed, and they differ from the
    // defaults a block gets (for example balance stop 1000 here and 0 for a block).
    EXPECT_DOUBLE_EQ(e.GetTReduWet(), 0.95);
    EXPECT_DOUBLE_EQ(e.GetLimitReduWet(), 0.0);
    EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 1000);
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(e.GetJDVegetationWriteForBalance(), 0);
    EXPECT_EQ(e.GetSR_cultivation(), 0);
    EXPECT_EQ(e.GetInternalParameterMask(), 255);
    // Values at the fixpoints come back on their days (400 m: no shift).
    DiagnosticsLog& l = log;
    // A one-line entry has a single albedo, so any day gives 0.21; the other calls ask on fixpoint
    // days and get that fixpoint's own value.
    EXPECT_DOUBLE_EQ(e.AlbedoAtDay(l, 150, 1, 1, 1, 400.0), 0.21);
    EXPECT_DOUBLE_EQ(e.LAIAtDay(l, 120, 1, 1, 1, 400.0), 2.0);
    EXPECT_DOUBLE_EQ(e.Z0AtDay(l, 200, 1, 1, 1, 400.0), 0.3);
    EXPECT_DOUBLE_EQ(e.VCFAtDay(l, 300, 1, 1, 1, 400.0), 0.8);
    EXPECT_DOUBLE_EQ(e.RootDepthAtDay(l, 60, 1, 1, 1, 400.0), 0.9);
    // Monthly resistances on the 15th; the two the line lacks hold 20 and 200.
    EXPECT_DOUBLE_EQ(e.RscAtDate(l, 15, 1, 2001, 1, 400.0, 1, 1), 11.0);
    EXPECT_DOUBLE_EQ(e.RscAtDate(l, 15, 12, 2001, 1, 400.0, 1, 1), 22.0);
    // January 1 lies between the December and January values, and the expected result weights them
    // 15/31 and 16/31.
    EXPECT_DOUBLE_EQ(e.RscAtDate(l, 1, 1, 2001, 1, 400.0, 1, 1), 22.0 * 15 / 31 + 11.0 * 16 / 31);
    for (int month = 1; month <= 12; ++month) {
        // Interception and evaporation resistances come from no position in the line; every month
        // gives the constant 20 and 200.
        EXPECT_DOUBLE_EQ(e.RsInterceptionAtDate(l, 3, month, 2001, 1, 400.0, 1, 1), 20.0);
        EXPECT_DOUBLE_EQ(e.RsEvaporationAtDate(l, 20, month, 2001, 1, 400.0, 1, 1), 200.0);
    }
    // What a block without the keys holds, so callers find arrays of that shape.
    EXPECT_DOUBLE_EQ(e.SR_StemDiameterAtDay(l, 100, 1, 1, 1, 400.0), 0.01);
    EXPECT_DOUBLE_EQ(e.SR_ResidCovrgAtDay(l, 100, 1, 1, 1, 400.0), 0.01);
    EXPECT_DOUBLE_EQ(e.NFactorAtDay(l, 100), -9999.9);
    double a = 0, b = 0, c = 0;
    e.GetSR_rough_coeff2(a, b, c);
    EXPECT_EQ((std::vector<double>{a, b, c}), (std::vector<double>{0.0198, 0.712, 0.142}));
    ASSERT_NE(e.GetArcVegSeedMaxProb(), nullptr);
    EXPECT_EQ(e.GetArcVegSeedMaxProb()[7], 0.0);
    int tillageCount = -1;
    const int* tillage = nullptr;
    e.GetSoilTillage(tillageCount, tillage);
    // No tillage days by default; a caller still gets a count it can loop over.
    EXPECT_EQ(tillageCount, 0);
}

// The same line is read under both variants to show where each variant stops.
TEST_F(LanduseReader, TopmodelBuildReadsThirtyFiveValues) {
    // The two values behind the root depths are not read even when present.
    ASSERT_EQ(Read("1\n" + kOneLine, kTopmodel), 0) << Console();
    EXPECT_EQ(Entry(1).GetRootDist(), 0.0);
    EXPECT_EQ(Entry(1).GetHReduDry(), 0.0);
    // ... and a line that ends after the root depths is complete there.
    const std::string shortLine = kOneLine.substr(0, kOneLine.rfind(" 2.5 3.5")) + "\n";
    EXPECT_EQ(Read("1\n" + shortLine, kTopmodel), 0) << Console();
    // The 37-value variant fails on the short line and logs the entry's code followed by the line
    // itself.
    EXPECT_EQ(Read("1\n" + shortLine, kVarivazu), 29);
    EXPECT_TRUE(Logged("landuse table code 7: some values could not be read\n" + shortLine));
}

// Every value a block leaves out should take its block default, checked here one by one.
TEST_F(LanduseReader, BlockWithRequiredKeysOnlyTakesEveryDefault) {
    ASSERT_EQ(Read("1\n" + minimal_block()), 0) << Console();
    const LanduseType& e = Entry(1);
    DiagnosticsLog& l = log;
    EXPECT_EQ(e.GetCode(), 12);
    EXPECT_EQ(e.GetName(), "spruce");
    // The method word VariableDayCount maps to method 2.
    EXPECT_EQ(e.GetMethod(), 2);
    EXPECT_EQ(e.GetFixpointCount(), 4);
    // Same wrap rule as the one-line entry: the last day 300 becomes -66 in slot 0.
    EXPECT_EQ(e.GetJulDay(0), -66);
    EXPECT_EQ(e.GetDynamicStartFixpoint(), 0);
    EXPECT_EQ(e.GetTStart(), -1);
    EXPECT_DOUBLE_EQ(e.GetRootDist(), 1.5);
    EXPECT_DOUBLE_EQ(e.GetTReduWet(), 0.9);
    EXPECT_DOUBLE_EQ(e.GetHReduDry(), 3.4);
    EXPECT_EQ(e.GetLimitReduWet(), 0.0);
    EXPECT_EQ(e.GetETPHamonFactor(), 1.0);
    EXPECT_EQ(e.GetStartVegetationPeriodForBalance(), 0);
    EXPECT_EQ(e.GetStopVegetationPeriodForBalance(), 0);
    // Block defaults for the balance days are -1, which the entry-0 test treats differently from
    // one-line entries.
    EXPECT_EQ(e.GetJDVegetationResetForBalance(), -1);
    EXPECT_EQ(e.GetJDVegetationWriteForBalance(), -1);
    EXPECT_EQ(e.GetIntercepCap(), -1.0);
    EXPECT_EQ(e.GetStressFactorDynPhen(), 0.0);
    // The text is kept as given, and its eight 1 digits make mask 255.
    EXPECT_EQ(e.GetUseInternalParameters(), "11111111");
    EXPECT_EQ(e.GetInternalParameterMask(), 255);
    // The default 3 is the same value the word other_crops gives below.
    EXPECT_EQ(e.GetSR_cultivation(), 3);
    EXPECT_EQ(e.GetSR_CropDistX(), 0.3);
    EXPECT_EQ(e.GetSR_CropDistY(), 0.3);
    EXPECT_EQ(e.GetSR_K_ST(), 10.0);
    EXPECT_EQ(e.GetSR_C_WR(), 1.5);
    EXPECT_EQ(e.GetNfFreezing(), -9999.9);
    EXPECT_EQ(e.GetNfThawing(), -9999.9);
    EXPECT_EQ(e.GetArcVegInFactFull(), 1.0);
    EXPECT_EQ(e.GetArcVegMaxBio(), 1.0);
    EXPECT_EQ(e.GetArcVegUptakeEfficiency()[5], 0.0);
    for (int day : {60, 100, 200, 300}) {
        EXPECT_DOUBLE_EQ(e.RsInterceptionAtDay(l, day, 1, 1, 1, 400.0), 20.0);
        EXPECT_DOUBLE_EQ(e.RsEvaporationAtDay(l, day, 1, 1, 1, 400.0), 200.0);
        EXPECT_DOUBLE_EQ(e.SR_StemDiameterAtDay(l, day, 1, 1, 1, 400.0), 0.01);
        EXPECT_DOUBLE_EQ(e.NFactorAtDay(l, day), -9999.9);
    }
    int count = -1;
    const int* days = nullptr;
    e.GetSoilTillage(count, days);
    EXPECT_EQ(count, 0);
    // Even with count 0 the pointer is set, and slot 0 holds -9999.
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days[0], -9999);
    // Day 120 is the second fixpoint, so it gets the second rsc value, 60.
    EXPECT_DOUBLE_EQ(e.RscAtDay(l, 120, 1, 1, 1, 400.0), 60.0);
}

// How each kind of key takes its value text.
TEST_F(LanduseReader, KeyKindsTakeTheirValueTexts) {
    // One key text added to the minimal block, a getter for the value it sets, and the value
    // expected.
    struct Case {
        std::string item;
        std::function<double(const LanduseType&)> get;
        double expected;
    };
    const std::vector<Case> cases = {
        // Leading number: text after it is ignored, no number gives 0.
        {"LimitReduWet = 0.25mm;", [](const LanduseType& e) { return e.GetLimitReduWet(); }, 0.25},
        {"ETPHamonFactor = none;", [](const LanduseType& e) { return e.GetETPHamonFactor(); }, 0.0},
        {"IntercepCap = ;", [](const LanduseType& e) { return e.GetIntercepCap(); }, 0.0},
        // Balance keys: the leading integer.
        {"StartVegetationPeriodForBalance = 2.9;",
         [](const LanduseType& e) { return e.GetStartVegetationPeriodForBalance(); }, 2},
        {"JDVegetationWriteForBalance = x;", [](const LanduseType& e) { return e.GetJDVegetationWriteForBalance(); },
         0},
        // Stream-extracted: empty keeps the value when made, a word gives 0.
        {"SR_K_ST = ;", [](const LanduseType& e) { return e.GetSR_K_ST(); }, 0.0},
        {"SR_K_ST = 7.5 8;", [](const LanduseType& e) { return e.GetSR_K_ST(); }, 7.5},
        // A key is found as a whole key, never inside a longer one.
        {"XSR_K_ST = 0.01; SR_K_ST = 10;", [](const LanduseType& e) { return e.GetSR_K_ST(); }, 10.0},
        {"ArcVegMaxBio = ;", [](const LanduseType& e) { return e.GetArcVegMaxBio(); }, 1.0},
        {"ArcVegMaxBio = lots;", [](const LanduseType& e) { return e.GetArcVegMaxBio(); }, 0.0},
        {"nf_thawing =  ;", [](const LanduseType& e) { return e.GetNfThawing(); }, -9999.9},
        {"nf_thawing = 0.6;", [](const LanduseType& e) { return e.GetNfThawing(); }, 0.6},
        // Fixed-length lists.
        {"SR_rough_coeff1 = 1 2 3;",
         [](const LanduseType& e) {
             // Packs the three coefficients into one number so a single double compares them: 1,
             // 2, 3 give 123.
             double a, b, c;
             e.GetSR_rough_coeff1(a, b, c);
             return a * 100 + b * 10 + c;
         },
         123},
        {"ArcVegSeedMaxProb = 1 2 3 4 5 6 7;", [](const LanduseType& e) { return e.GetArcVegSeedMaxProb()[7]; }, 7},
        {"ArcVegUptakeEfficiency = 1 2 3 4 5;", [](const LanduseType& e) { return e.GetArcVegUptakeEfficiency()[5]; },
         5},
    };
    // Each case reads a fresh section, so a key from one case cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        // The item is indented and put on its own line inside the block, ahead of the closing
        // brace.
        ASSERT_EQ(Read("1\n" + minimal_block("  " + c.item + "\n")), 0) << Console();
        EXPECT_DOUBLE_EQ(c.get(Entry(1)), c.expected);
    }
    // Optional fixpoint lists; entry 0 repeats the last fixpoint.
    ASSERT_EQ(Read("1\n" + minimal_block("  n-factor = 0.5 0.6 0.7 0.8;\n")), 0) << Console();
    // Day 330 lies after the last fixpoint: from fixpoint 0 (day -66) to 1 (day 60) at day -36.
    EXPECT_DOUBLE_EQ(Entry(1).NFactorAtDay(log, 330), 0.8 + (0.5 - 0.8) * 30.0 / 126.0);
}

// Digits are read from the first digit found, the first one being bit 128. Only eight digits
// count. "1010" gives 128 + 32 = 160, and " x0110000011" skips " x" and takes "01100000", giving
// 96.
TEST_F(LanduseReader, UseInternalParametersCountsFromItsFirstDigit) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"1010", 160}, {"00000001", 1}, {"11111111", 255}, {" x0110000011", 96}, {"1111111111", 255}};
    for (const auto& [text, mask] : cases) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Read("1\n" + minimal_block("useInternalParameters = " + text + ";\n")), 0) << Console();
        EXPECT_EQ(Entry(1).GetInternalParameterMask(), mask);
        // Asking for bit 128 is the same as testing the first digit of the text.
        EXPECT_EQ(Entry(1).UsesInternalParameter(128), mask & 128);
    }
    // The stored text keeps all ten digits even though the mask used only eight.
    EXPECT_EQ(Entry(1).GetUseInternalParameters(), "1111111111");
}

// "nonconserving" gives 2 even though it contains "conserving", and "conserving other" gives 3
// like other_crops.
TEST_F(LanduseReader, SrCultivationWords) {
    for (const auto& [word, value] : std::vector<std::pair<std::string, int>>{
             {"nonconserving", 2}, {"other_crops", 3}, {"conserving", 1}, {"conserving other", 3}}) {
        SCOPED_TRACE(word);
        ASSERT_EQ(Read("1\n" + minimal_block("SR_cultivation = " + word + ";\n")), 0) << Console();
        EXPECT_EQ(Entry(1).GetSR_cultivation(), value);
    }
    // An unknown word fails the whole section: one message names the key and the entry, and a
    // second shows the block text from its opening brace.
    EXPECT_EQ(Read("1\n" + minimal_block("SR_cultivation = conservation;\n")), 29);
    EXPECT_TRUE(Logged("no valid value for parameter \"SR_cultivation\" for land use 12"));
    EXPECT_TRUE(Logged("landuse table code 12: some values could not be read\n{"));
}

// SoilTillage and JulDays accept commas as separators, with or without blanks.
TEST_F(LanduseReader, JulDaysAndSoilTillageReadEveryPiece) {
    ASSERT_EQ(Read("1\n" + minimal_block("SoilTillage = 90, 250;\n")), 0) << Console();
    int count = 0;
    const int* days = nullptr;
    Entry(1).GetSoilTillage(count, days);
    ASSERT_EQ(count, 2);
    // Tillage days wrap like JulDays: slot 0 is the last day minus 366, and the days themselves
    // start at slot 1.
    EXPECT_EQ((std::vector<int>(days, days + 3)), (std::vector<int>{250 - 366, 90, 250}));

    std::string block = minimal_block();
    // Mixed commas and blanks must give exactly the same days as the blank-separated list.
    block.replace(block.find("60 120 200 300"), 14, "60,120, 200,300");
    ASSERT_EQ(Read("1\n" + block), 0) << Console();
    EXPECT_EQ((std::vector<int>(Entry(1).GetJulDays(), Entry(1).GetJulDays() + 5)),
              (std::vector<int>{-66, 60, 120, 200, 300}));
}

// Indexes count in the five-slot day array, where fixpoints start at 1. "1 -1 30 366" gives 2 and
// "-5 -1 30 366" gives 1. In "1 100 200 -1" the only negative day is the last one, so the result
// is -1.
TEST_F(LanduseReader, DynamicStartFixpointIsTheFirstNegativeDayBeforeTheLast) {
    const std::string phenology =
        "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n";
    for (const auto& [days, expected] :
         std::vector<std::pair<std::string, int>>{{"1 -1 30 366", 2}, {"1 100 200 -1", -1}, {"-5 -1 30 366", 1}}) {
        SCOPED_TRACE(days);
        // These are the keys DynamicPhenology_1 needs; the failure test shows that leaving out
        // maxStartJDforDP1 fails the entry.
        std::string block = minimal_block(phenology, "DynamicPhenology_1");
        block.replace(block.find("60 120 200 300"), 14, days);
        ASSERT_EQ(Read("1\n" + block), 0) << Console();
        EXPECT_EQ(Entry(1).GetDynamicStartFixpoint(), expected);
        EXPECT_EQ(Entry(1).GetTStart(), -1);
        EXPECT_DOUBLE_EQ(Entry(1).GetFStar(), 150);
        EXPECT_EQ(Entry(1).GetMaxStartJDforDP1(), 160);
    }
}

// A VariableDayCount block ignores keys that belong to the dynamic methods, so their getters keep
// their defaults.
TEST_F(LanduseReader, OtherMethodsKeysAreNotRead) {
    ASSERT_EQ(Read("1\n" + minimal_block("F* = 99; DP2_Par_a = 4; ForcingThreshold = 1 2 3 4;\n")), 0);
    EXPECT_EQ(Entry(1).GetFStar(), 0.0);
    EXPECT_EQ(Entry(1).GetDP2_Par_a(), 0.0);
    // -1 is what a threshold reads when nothing has set it, as fixpoint 5 shows for method 5
    // below.
    EXPECT_EQ(Entry(1).GetForcingThreshold(1), -1.0);
}

// DynamicPhenology_2 maps to method 4. Its two offsets may be left out, and each missing one is
// logged with its default: 12 for DP2_Offset_2 and -3.4 for DP2_Offset_1.
TEST_F(LanduseReader, MethodFourOffsetsDefaultWithAnInformationEntry) {
    const std::string keys =
        "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "DP2_t0_dorm = 250; DP2_t1_dorm = 30; DP2_T_Bf = 4; DP2_T_Bc = 3; DP2_Par_a = 700; DP2_Par_b = -0.01;\n"
        "DP2_Offset_1 = -2;\n";
    ASSERT_EQ(Read("1\n" + minimal_block(keys, "DynamicPhenology_2")), 0) << Console();
    EXPECT_EQ(Entry(1).GetMethod(), 4);
    EXPECT_DOUBLE_EQ(Entry(1).GetDP2_Offset_1(), -2.0);
    EXPECT_DOUBLE_EQ(Entry(1).GetDP2_Offset_2(), 12.0);
    EXPECT_DOUBLE_EQ(Entry(1).GetDP2_Par_b(), -0.01);
    EXPECT_TRUE(Logged("parameter \"DP2_Offset_2\" not found for land use 12; Using default of 12\n"));
    EXPECT_FALSE(Logged("DP2_Offset_1\" not found"));

    // Keeps the keys before DP2_Offset_1, so both offsets are missing.
    std::string noOffsets = keys.substr(0, keys.find("DP2_Offset_1"));
    ASSERT_EQ(Read("1\n" + minimal_block(noOffsets, "DynamicPhenology_2")), 0) << Console();
    EXPECT_TRUE(Logged("parameter \"DP2_Offset_1\" not found for land use 12; Using default of -3.4\n"));
    EXPECT_DOUBLE_EQ(Entry(1).GetDP2_Offset_1(), -3.4);
}

// DynamicPhenology_4 maps to method 6 and reads its nine DP4 keys; DynamicPhenology_3 maps to
// method 5 and reads ForcingThreshold.
TEST_F(LanduseReader, MethodSixReadsItsKeysAndMethodFiveItsThresholds) {
    const std::string six =
        "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "DP4_t0_dorm = 1; DP4_t1_dorm = 2; DP4_T0 = 3; DP4_T1 = 4; DP4_Par_a = 5; DP4_Par_b = 6;\n"
        "DP4_T_xylstop = 7; DP4_t_xs1 = 8; DP4_SPSLF = 9;\n";
    ASSERT_EQ(Read("1\n" + minimal_block(six, "DynamicPhenology_4")), 0) << Console();
    const LanduseType& e = Entry(1);
    EXPECT_EQ(e.GetMethod(), 6);
    // Some DP4 getters return integers, so they are cast to let one vector compare all nine values
    // 1 to 9.
    EXPECT_EQ((std::vector<double>{double(e.GetDP4_t0_dorm()), double(e.GetDP4_t1_dorm()), e.GetDP4_T0(), e.GetDP4_T1(),
                                   e.GetDP4_Par_a(), e.GetDP4_Par_b(), e.GetDP4_T_xylstop(), double(e.GetDP4_t_xs1()),
                                   double(e.GetDP4_SPSLF())}),
              (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9}));

    std::string five = minimal_block(
        "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "ForcingThreshold = 0 100 200 300;\n",
        "DynamicPhenology_3");
    // Method 5 needs its first day to be 1 and its last to be 366; the failure test checks both
    // rules.
    five.replace(five.find("60 120 200 300"), 14, "1 120 200 366");
    ASSERT_EQ(Read("1\n" + five), 0) << Console();
    EXPECT_EQ(Entry(1).GetMethod(), 5);
    // Thresholds sit at slots 1 to 4, so slot 2 holds the second value (100), and slot 0 repeats
    // the last (300).
    EXPECT_EQ(Entry(1).GetForcingThreshold(2), 100.0);
    EXPECT_EQ(Entry(1).GetForcingThreshold(0), 300.0);
    EXPECT_EQ(Entry(1).GetForcingThreshold(5), -1.0);
}

// Entry 0 carries the entry count as its code. With no entries its balance days default to reset 1
// and write 365.
TEST_F(LanduseReader, EntryZeroHoldsTheCountAndTheTableWideBalanceDays) {
    ASSERT_EQ(Read("0\n"), 0);
    EXPECT_EQ(Entry(0).GetCode(), 0);
    EXPECT_EQ(Entry(0).GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(Entry(0).GetJDVegetationWriteForBalance(), 365);

    // Three blocks with codes 12, 13 and 14. Their resets are -1, 120 and 90, and their writes are
    // -1 (default), 0 and 280. The expected 120 and 280 are the largest of each set.
    const std::string resets =
        "1\n" + minimal_block("JDVegetationResetForBalance = -1;\n") +
        with_code(minimal_block("JDVegetationResetForBalance = 120; JDVegetationWriteForBalance = 0;\n"), 13) +
        with_code(minimal_block("JDVegetationResetForBalance = 90; JDVegetationWriteForBalance = 280;\n"), 14);
    // Replaces the leading 1 with 3 so the count matches the three blocks.
    ASSERT_EQ(Read("3" + resets.substr(1)), 0) << Console();
    EXPECT_EQ(Entry(0).GetCode(), 3);
    EXPECT_EQ(Entry(0).GetJDVegetationResetForBalance(), 120);
    EXPECT_EQ(Entry(0).GetJDVegetationWriteForBalance(), 280);

    // One-line entries keep 1 and 0 as made.
    ASSERT_EQ(Read("2   types\n" + kOneLine + with_code(kOneLine, 8)), 0) << Console();
    EXPECT_EQ(Entry(0).GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ(Entry(0).GetJDVegetationWriteForBalance(), 365);
}

// Blank lines before the count are skipped, and text after the count number is ignored.
TEST_F(LanduseReader, CountMayFollowBlankLines) {
    ASSERT_EQ(Read("\n\n  1 land-use type\n" + kOneLine), 0) << Console();
    EXPECT_EQ(table->count(), 1);
}

// Every way a section fails: the code and the text it logs.
TEST_F(LanduseReader, FailuresNameTheirEntryWithTheirCode) {
    // Renaming Albedo leaves a required key missing.
    std::string noAlbedo = minimal_block();
    noAlbedo.replace(noAlbedo.find("Albedo"), 6, "Albedx");
    std::string shortList = minimal_block();
    // Blanks keep the block's length while LAI gets only three values.
    shortList.replace(shortList.find("LAI = 1 2 3 4"), 13, "LAI = 1 2 3  ");
    std::string noDays = minimal_block();
    // JulDays keeps its key but has no days at all.
    noDays.replace(noDays.find("60 120 200 300"), 14, "              ");
    std::string fractionalDay = minimal_block();
    // Turns the days into "60.5 1 200 300", so one piece is not a whole number.
    fractionalDay.replace(fractionalDay.find("60 120"), 6, "60.5 1");
    const std::string longName(200, 'n');
    std::string oneLineLongName = kOneLine;
    // Replaces "meadow" with a 200-character name.
    oneLineLongName.replace(2, 6, longName);
    // These dynamic keys lack maxStartJDforDP1.
    const std::string dynamic = "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300;\n";
    std::string firstDay = minimal_block(
        "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "ForcingThreshold = 0 100 200 300;\n",
        "DynamicPhenology_3");
    std::string lastDay = firstDay;
    // One copy starts its days at 2 and the other ends at 365, each breaking one method-5 rule.
    firstDay.replace(firstDay.find("60 120 200 300"), 14, "2 120 200 366");
    lastDay.replace(lastDay.find("60 120 200 300"), 14, "1 120 200 365");
    // A DynamicPhenology_2 block without DP2_T_Bc, which unlike the offsets has no default.
    std::string noBc = minimal_block(
        "F* = 1; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n"
        "DP2_t0_dorm = 250; DP2_t1_dorm = 30; DP2_T_Bf = 4; DP2_Par_a = 700; DP2_Par_b = -0.01;\n",
        "DynamicPhenology_2");

    struct Case {
        std::string name;
        std::string section;
        int code;
        // Every message must appear in the console, each one found at or after the place where the
        // one before it was found.
        std::vector<std::string> messages;  // in this order
    };
    // Only a bad count gives 17; each failure inside or after the entries gives 29.
    const std::vector<Case> cases = {
        {"count no number", "many\n", 17, {"error in control file, [landuse_table]"}},
        {"count negative", "-1\n", 17, {"error in control file, [landuse_table]"}},
        {"brace on the next line",
         "1\n12 spruce method VariableDayCount\n{ RootDist = 1; }\n",
         29,
         {"landuse table code 12: some values could not be read\n12 spruce method VariableDayCount\n"}},
        {"unknown keyword",
         "1\n12 spruce method VariableDays { RootDist = 1; }\n",
         29,
         {"landuse table code 12: some values could not be read\n"}},
        {"a code given twice",
         "2\n" + kOneLine + "\n" + kOneLine,
         29,
         {"control file, line 4, [landuse_table]: the land-use code 7 is given twice, on line 2 and on line 4"}},
        {"code no number", "1\nseven meadow 0.2\n", 29, {"landuse table code 0: some values could not be read"}},
        {"albedo no number", "1\n7 meadow high\n", 29, {"landuse table code 7: some values could not be read"}},
        {"one-line name too long", "1\n" + oneLineLongName, 29, {"landuse table code 7: some values could"}},
        {"block name too long",
         "1\n12 " + longName + " method VariableDayCount {RootDist=1;}\n",
         29,
         {"landuse table code 12: some values could not be read\n{RootDist=1;}"}},
        {"required key missing", "1\n" + noAlbedo, 29, {"landuse table code 12: some values could not be read\n{\n"}},
        {"list too short", "1\n" + shortList, 29, {"landuse table code 12: some values could not be read"}},
        {"JulDays without a day", "1\n" + noDays, 29, {"landuse table code 12: some values could not be read"}},
        {"JulDays piece no whole day", "1\n" + fractionalDay, 29, {"landuse table code 12: some values"}},
        {"useInternalParameters without digit",
         "1\n" + minimal_block("useInternalParameters = yes;\n"),
         29,
         {"landuse table code 12: some values could not be read"}},
        {"dynamic key missing",
         "1\n" + minimal_block(dynamic, "DynamicPhenology_1"),
         29,
         {"parameter \"maxStartJDforDP1\" not found for land use 12\n",
          "landuse table code 12: some values could not be read\n{"}},
        {"method 4 key missing",
         "1\n" + noBc,
         29,
         {"parameter \"DP2_T_Bc\" not found for land use 12\n", "landuse table code 12: some values"}},
        {"method 5 first day",
         "1\n" + firstDay,
         29,
         {"Error in Landuse Table (Code: 12): for Method DynamicPhenology_3 the first sample day (JulDay) must be "
          "1 and not 2\n",
          "landuse table code 12: some values could not be read"}},
        {"method 5 last day",
         "1\n" + lastDay,
         29,
         {"Error in Landuse Table (Code: 12): for Method DynamicPhenology_3 the last sample day (JulDay) must be "
          "366 and not 365\n",
          "landuse table code 12: some values could not be read"}},
        {"section ends early", "3\n" + kOneLine + with_code(kOneLine, 8), 29,
         {"[landuse_table]: the file ends before land-use entry 3 of 3"}},
        {"block never closed",
         "1\n12 spruce method VariableDayCount {\nRootDist = 1;\n",
         29,
         {"[landuse_table]: the file ends inside the block of land-use entry 1 of 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the console and the table so each case is judged on its own output.
        console.str("");
        table.reset();
        EXPECT_EQ(Read(c.section), c.code);
        EXPECT_EQ(table, nullptr);  // nothing half-read is handed out
        std::size_t at = 0;
        for (const std::string& message : c.messages) {
            // Each search starts where the previous message was found, so the messages must appear
            // in the listed order.
            const std::size_t found = Console().find(message, at);
            EXPECT_NE(found, std::string::npos) << message << "\n---\n" << Console();
            if (found != std::string::npos) at = found;
        }
    }
}

// The reader takes at most 2399 characters of a line; anything left over is read as the start of
// the next entry.
TEST_F(LanduseReader, LongLineIsCutAndItsRestReadAsTheNextEntry) {
    // The first 2399 characters make the first entry; the rest is the second.
    std::string line = kOneLine.substr(0, kOneLine.size() - 1);
    // Pads the first entry with blanks to exactly 2399 characters and adds no newline, so the
    // second entry's text directly follows the cut.
    line += std::string(2399 - line.size(), ' ');
    ASSERT_EQ(Read("2\n" + line + with_code(kOneLine, 8)), 0) << Console();
    EXPECT_EQ(Entry(2).GetCode(), 8);
}

}  // namespace
