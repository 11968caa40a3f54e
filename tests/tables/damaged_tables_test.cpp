// The land-use, multilayer land-use, soil and irrigation tables read by the
// one rule of rows: each damage a table can take stops the run with the
// reader's code, naming the file, the line and the value; blank lines
// between entries are passed over where the table gives them no meaning. A
// value the table gives a meaning to is taken as it says, with a WARNING of
// the same place where it may hide a slip.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tables/irrigation_table.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"
#include "tests/tables/table_test_support.h"

namespace damaged_parameter_tables {

using TableRead = std::function<void(modelobject&)>;

// One damaged control text, with the code its read must throw (0 when it must succeed) and a part
// of the console to look for.
struct Case {
    const char* damage;
    std::string control;
    int code;
    std::string message;  // empty: not checked
};

// Each case reads its text into a fresh ControlReader, so no table or console text carries over
// from the case before. The thrown code is compared first, then the message is searched for; a
// mismatch prints the whole console.
void run(const std::vector<Case>& cases, const TableRead& read) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        tabletest::ControlReader reader(c.control);
        EXPECT_EQ(tabletest::thrown_code([&] { read(reader.object); }), c.code) << reader.out.text();
        // A message from its line on names the file before it.
        const std::string message =
            c.message.rfind("line ", 0) == 0 ? reader.object.controlFilePath + ", " + c.message : c.message;
        // An empty message is not searched for, so the case checks the code alone.
        if (!c.message.empty()) {
            EXPECT_NE(reader.out.text().find(message), std::string::npos) << reader.out.text();
        }
    }
}

// Replaces the first occurrence only. A `from` that is absent is recorded as a test failure that
// names it.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// A value the table takes: the read succeeds, the console holds the warning
// (from its line on, after the file's name; empty: no entry naming the
// file), and check sees the table.
template <typename Table>
struct Taken {
    // Names the case in the trace.
    const char* value;
    std::string control;
    // The warning from its "line N" on; run_taken puts the file's path and ", " in front of it.
    std::string warning;
    std::function<void(const Table&)> check;
};

// Like run, but the read must succeed and return the table, which the case's check then inspects.
template <typename Table, typename Read>
void run_taken(const std::vector<Taken<Table>>& cases, const Read& read) {
    for (const Taken<Table>& c : cases) {
        SCOPED_TRACE(c.value);
        tabletest::ControlReader reader(c.control);
        std::unique_ptr<Table> table;
        // A failed ASSERT returns from run_taken, so the remaining cases of the list are not run.
        ASSERT_EQ(tabletest::thrown_code([&] { table = read(reader.object); }), 0) << reader.out.text();
        ASSERT_TRUE(table);
        // Every entry of a table names its file.
        const std::string warning = reader.object.controlFilePath + ", " + c.warning;
        // With no warning expected, the console may not hold "path, " anywhere, so any entry
        // naming the file fails the case.
        if (c.warning.empty()) {
            EXPECT_EQ(reader.out.text().find(warning), std::string::npos) << reader.out.text();
        } else {
            EXPECT_NE(reader.out.text().find(warning), std::string::npos) << reader.out.text();
        }
        c.check(*table);
    }
}

// A one-line entry for code 7, whose JulDays are 60 120 200 300; the cases change that run and the
// closing "2.5 3.5".
const std::string kMeadow =
    "7 meadow 0.21 11 12 13 14 15 16 17 18 19 20 21 22 60 120 200 300 1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 "
    "0.9 1.0 1.1 1.2 2.5 3.5\n";
// A block entry for code 12, each of its lists holding four numbers, one for each day of JulDays.
const std::string kForest =
    "12 forest method VariableDayCount {\n  RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.4;\n"
    "  JulDays = 60 120 200 300;\n  Albedo = 0.1 0.2 0.3 0.4; rsc = 50 60 70 80; LAI = 1 2 3 4;\n"
    "  Z0 = 0.5 0.5 0.5 0.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1 1.2 1.4 1.6;\n  AltDep = 0 0 0 0;\n}\n";
const std::string kLanduse = "[landuse_table]\n2\n" + kMeadow + kForest + "\n[next]\n";

TEST(DamagedParameterTables, Landuse) {
    // Every damage to the land-use table stops the read with code 29. A message that starts with
    // "line " is found only after the control file's path.
    run({
            {"as written", kLanduse, 0, ""},
            {"a blank line between entries", replaced(kLanduse, kMeadow, kMeadow + "\n  \n"), 0, ""},
            {"a code given twice with other values", replaced(kLanduse, "12 forest", "7 forest"), 29,
             "line 4, [landuse_table]: the land-use code 7 is given twice, on line 3 and on line 4"},
            {"JulDays not ascending", replaced(kLanduse, "JulDays = 60 120 200 300", "JulDays = 60 200 120 300"), 29,
             "line 4, [landuse_table], land use 12 (forest): JulDays: the day 120 of fixpoint 3 comes before the day "
             "200 before it"},
            {"a one-line entry's days not ascending", replaced(kLanduse, "60 120 200 300 1 2", "60 120 300 200 1 2"),
             29, "line 3, [landuse_table], land use 7 (meadow): JulDays: the day 200 of fixpoint 4 comes before"},
            {"a day no shift brings into the year", replaced(kLanduse, "JulDays = 60 120 200 300", "JulDays = 60 120 200 400"),
             29,
             "line 4, [landuse_table], land use 12 (forest): JulDays: the day 400 of fixpoint 4 must lie between -1 and "
             "366, as its AltDep of 0 shifts it nowhere"},
            {"a negative root depth", replaced(kLanduse, "RootDepth = 1 1.2", "RootDepth = 1 -1.2"), 29,
             "line 4, [landuse_table], land use 12 (forest): RootDepth = -1.2 must be 0 or more"},
            {"a one-line entry short of a number", replaced(kLanduse, " 2.5 3.5\n", " 2.5\n"), 29,
             "line 3, [landuse_table]: landuse table code 7: some values could not be read\n7 meadow"},
            {"a block's list short of a number", replaced(kLanduse, "Z0 = 0.5 0.5 0.5 0.5", "Z0 = 0.5 0.5 0.5"), 29,
             "line 4, [landuse_table]: parameter \"Z0\" of land use 12 needs 4 numbers, one for each day of JulDays"},
            {"a block's value that is no number", replaced(kLanduse, "VCF = 0.9 0.9 0.9 0.9", "VCF = 0.9 0.9 x 0.9"),
             29, "line 4, [landuse_table]: landuse table code 12: some values could not be read\n{"},
            {"a block without a required key", replaced(kLanduse, "TReduWet = 0.9; ", ""), 29,
             "line 4, [landuse_table]: landuse table code 12: some values could not be read"},
        },
        [](modelobject& o) { read_landuse_table(o, 2); });
    // The table is indexed from 1 in the order of the rows, so t[2] is the forest.
    run_taken<LanduseTable>(
        {
            // The last day of the year before, and a day the altitude shift brings into the year.
            {"a fixpoint on day 0", replaced(kLanduse, "JulDays = 60 120 200 300", "JulDays = 0 120 200 300"), "",
             [](const LanduseTable& t) { EXPECT_EQ(t[2].GetJulDay(1), 0); }},
            {"a day beyond the year shifted by AltDep",
             replaced(replaced(kLanduse, "JulDays = 60 120 200 300", "JulDays = 60 120 200 380"), "AltDep = 0 0 0 0",
                      "AltDep = 0 0 0 -0.025"),
             "", [](const LanduseTable& t) { EXPECT_EQ(t[2].GetJulDay(4), 380); }},
            {"a lowered count", replaced(kLanduse, "[landuse_table]\n2", "[landuse_table]\n1"),
             "line 4, [landuse_table]: 1 land-use types announced, and 1 row follows up to the next section: it is "
             "not read",
             [](const LanduseTable& t) {
                 EXPECT_EQ(t.count(), 1);
                 EXPECT_EQ(t[1].GetCode(), 7);
             }},
        },
        [](modelobject& o) { return read_landuse_table(o, 2); });
}

const std::string kMultilayer =
    "[multilayer_landuse]\n2\n1 a Landuse_Layers = 1, 2; ArcVeg_Initial_Fractions = 0.5, 0.5; "
    "ArcVeg_Initial_Biomass = 3, 4; }\n2 b Landuse_Layers = 3, 4; ArcVeg_Initial_Fractions = 0.25, 0.75; "
    "ArcVeg_Initial_Biomass = 1, 2; }\n";

TEST(DamagedParameterTables, MultilayerLanduseAndArcVegStartValues) {
    // The multilayer reader stops with 110 for a value out of range or a code given twice, and
    // with 111 for a word passed over or for counts that do not match.
    run({
            {"as written", kMultilayer, 0, ""},
            {"a negative fraction", replaced(kMultilayer, "0.25, 0.75", "-0.25, 0.75"), 110,
             "line 4, [multilayer_landuse], multilayer land use 2: ArcVeg_Initial_Fractions holds \"-0.25\"; each "
             "value must be a number from 0 to 1"},
            {"a fraction of nan", replaced(kMultilayer, "0.25, 0.75", "nan, 0.75"), 110,
             "ArcVeg_Initial_Fractions holds \"nan\""},
            {"a fraction of inf", replaced(kMultilayer, "0.25, 0.75", "0.25, inf"), 110,
             "ArcVeg_Initial_Fractions holds \"inf\""},
            // Passed over, the word leaves the list one value short of the layers.
            {"a fraction of text", replaced(kMultilayer, "0.25, 0.75", "0.25, most"), 111,
             "line 4, [multilayer_landuse], multilayer land use 2: ArcVeg_Initial_Fractions holds \"most\", which is "
             "no number: it is passed over"},
            {"a fraction with text glued to it", replaced(kMultilayer, "0.25, 0.75", "0.25, 0.75x"), 110,
             "ArcVeg_Initial_Fractions holds \"0.75x\"; each value must be a number from 0 to 1"},
            {"a negative biomass", replaced(kMultilayer, "Biomass = 1, 2;", "Biomass = 1, -2;"), 110,
             "line 4, [multilayer_landuse], multilayer land use 2: ArcVeg_Initial_Biomass holds \"-2\""},
            {"a code given twice", replaced(kMultilayer, "\n2 b", "\n1 b"), 110,
             "line 4, [multilayer_landuse]: the multilayer land-use code 1 is given twice"},
            {"an entry without layer codes", replaced(kMultilayer, "Landuse_Layers = 3, 4;", "Landuse_Layers = ;"), 110,
             "line 4, [multilayer_landuse]: multilayer_landuse_table code 2: some parameters could not be read\n2 b"},
            {"fractions other than the layers", replaced(kMultilayer, "Landuse_Layers = 3, 4;", "Landuse_Layers = 3;"),
             111,
             "line 4, [multilayer_landuse]: \nError in [multilayer_landuse]: The numbers of landuse layers and "
             "ArcVeg_Initial_Fractions has to be identical"},
            {"layers other than the entry's before",
             replaced(kMultilayer,
                      "Landuse_Layers = 3, 4; ArcVeg_Initial_Fractions = 0.25, 0.75; ArcVeg_Initial_Biomass = 1, 2;",
                      "Landuse_Layers = 3;"),
             111,
             "line 4, [multilayer_landuse]: \nError in [multilayer_landuse]: The numbers of landuse layers has to be "
             "equal"},
        },
        [](modelobject& o) { read_multilayer_landuse_table(o, 2); });
    // The stored fractions lead with their count, 2, so each case must leave exactly 0.25 and 0.75
    // for entry 2.
    const auto fractions = [](const MultilayerLanduseTable& t) {
        EXPECT_EQ(t[2].ArcVeg_Initial_Fractions, (std::vector<double>{2, 0.25, 0.75}));
    };
    // A word between the commas is passed over, and a missing comma keeps only the first word, so
    // both cases still end up with the same two fractions.
    run_taken<MultilayerLanduseTable>(
        {
            {"a word between the fractions", replaced(kMultilayer, "0.25, 0.75", "0.25, most, 0.75"),
             "line 4, [multilayer_landuse], multilayer land use 2: ArcVeg_Initial_Fractions holds \"most\", which is "
             "no number: it is passed over",
             fractions},
            {"a comma missing", replaced(kMultilayer, "0.25, 0.75", "0.25 0.5, 0.75"),
             "line 4, [multilayer_landuse], multilayer land use 2: ArcVeg_Initial_Fractions holds \"0.25 0.5\" between "
             "two commas: only its first word, \"0.25\", is read",
             fractions},
            {"a lowered count", replaced(kMultilayer, "[multilayer_landuse]\n2", "[multilayer_landuse]\n1"),
             "line 4, [multilayer_landuse]: 1 multilayer land-use types announced, and 1 row follows up to the next "
             "section: it is not read",
             [](const MultilayerLanduseTable& t) { EXPECT_EQ(t.count(), 1); }},
        },
        [](modelobject& o) { return read_multilayer_landuse_table(o, 2); });
}

const std::string kSoil =
    "[soil_table]\n2\n7 loam MultipleHorizons {\n  layers = 2 3;\n  ksat = 1e-5 2e-6;\n"
    "  theta_sat = 0.43; theta_res = 0.078;\n  alpha = 3.6; Par_n = 1.56;\n  thickness = 0.1 0.2;\n}\n"
    "8 sand MultipleHorizons {\n  layers = 2 3;\n  ksat = 1e-4;\n  theta_sat = 0.4; theta_res = 0.05;\n"
    "  alpha = 14; Par_n = 2.7;\n  thickness = 0.1 0.2;\n}\n";

TEST(DamagedParameterTables, Soil) {
    // Every damage to the soil table stops with code 29.
    run({
            {"as written", kSoil, 0, ""},
            {"a blank line between entries", replaced(kSoil, "}\n8 sand", "}\n\n8 sand"), 0, ""},
            {"a horizon list of nan", replaced(kSoil, "ksat = 1e-5 2e-6;", "ksat = 1e-5 nan;"), 29,
             "soil type 7: key \"ksat\": \"nan\" is no number"},
            {"ksat of 1e300", replaced(kSoil, "ksat = 1e-4;", "ksat = 1e300;"), 29,
             "line 10, [soil_table], soil type 8 (sand), layer 1: ksat = 1e+300 must be 1000 m/s or less"},
            {"a code given twice", replaced(kSoil, "8 sand", "7 sand"), 29,
             "line 10, [soil_table]: the soil type code 7 is given twice, on line 3 and on line 10"},
        },
        [](modelobject& o) { read_soil_table(o, 2); });
    // Builds a check of loam's ksat by layer, given the expected values as a list.
    const auto ksat = [](std::vector<double> layers) {
        return [layers](const SoilTable& t) {
            // The loop starts at index 1, so element 0 of the expected list is not compared.
            for (std::size_t l = 1; l < layers.size(); ++l) EXPECT_EQ(t[1].ksat[l], layers[l]) << "layer " << l;
        };
    };
    // With layers = 2 3, loam has five layers: layers 1 and 2 take the first value of a list, and
    // layers 3 to 5 take the second.
    run_taken<SoilTable>(
        {
            // The two lists each give the third horizon (layer 5) their last value.
            {"a horizon list one short",
             replaced(kSoil, "layers = 2 3;\n  ksat = 1e-5 2e-6;", "layers = 2 2 1;\n  ksat = 1e-5 2e-6;"),
             "line 3, [soil_table]: soil type 7: key \"ksat\" holds 2 values for the 3 horizons of \"layers\": the "
             "horizons from 3 on take its last value, 2e-6",
             [](const SoilTable& t) {
                 // Layers = 2 2 1 gives layers 1 and 2 the value 1e-5, and layers 3 and 4 the
                 // value 2e-6; the third horizon, layer 5, reuses the last value, 2e-6.
                 EXPECT_EQ(t[1].ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6}));
                 // The thickness list is one short too, so layer 5 takes its last value, 0.2.
                 EXPECT_EQ(t[1].thickness[5], 0.2);
             }},
            {"a horizon list one long", replaced(kSoil, "ksat = 1e-5 2e-6;", "ksat = 1e-5 2e-6 3e-6;"),
             "line 3, [soil_table]: soil type 7: key \"ksat\" holds 3 values for the 2 horizons of \"layers\": the "
             "values from 3e-6 on are not read",
             ksat({0, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6})},
            {"one value for every horizon", replaced(kSoil, "ksat = 1e-5 2e-6;", "ksat = 3e-6;"), "",
             ksat({0, 3e-6, 3e-6, 3e-6, 3e-6, 3e-6})},
            {"a lowered count", replaced(kSoil, "[soil_table]\n2", "[soil_table]\n1"),
             "line 10, [soil_table]: 1 soil types announced, and 1 row follows up to the next section: it is not read",
             [](const SoilTable& t) { EXPECT_EQ(t.count(), 1); }},
        },
        [](modelobject& o) { return read_soil_table(o, 2); });
}

const std::string kIrrigation =
    "[irrigation]\n1\n1440\n[irrigation_table]\n2\n11 fixed 1 2 20 3.45 2 5 1 10 6 14 2.5\n"
    "12 ratio 4 2 0.7\n";

TEST(DamagedParameterTables, Irrigation) {
    run({
            {"as written", kIrrigation, 0, ""},
            {"a code given twice", replaced(kIrrigation, "12 ratio", "11 ratio"), 29,
             "line 7, [irrigation_table]: the irrigation code 11 is given twice, on line 6 and on line 7"},
            {"a negative amount", replaced(kIrrigation, "14 2.5", "14 -2.5"), 29,
             "line 6, [irrigation_table]: irrigation code 1 has amount -2.5 mm/day; it must lie between 0 and 10000"},
            {"an amount of nan", replaced(kIrrigation, "14 2.5", "14 nan"), 29,
             "line 6, [irrigation_table]: for irrigation code 1 month[2] or day[2] or amount[2] could not be read"},
            // The demand by suction takes only the suctions a soil can have.
            {"a negative suction", replaced(kIrrigation, "12 ratio 4 2 0.7", "12 suction 3 2 -20 3.45"), 29,
             "line 7, [irrigation_table]: irrigation code 2: psi_dry (m) = -20 must lie between 0 and 100000"},
            {"a suction no soil has", replaced(kIrrigation, "12 ratio 4 2 0.7", "12 suction 3 2 20 1e9"), 29,
             "line 7, [irrigation_table]: irrigation code 2: psi_wet (m) = 1000000000 must lie between 0 and 100000"},
            {"more events announced than given", replaced(kIrrigation, "3.45 2 5", "3.45 3 5"), 29,
             "line 7, [irrigation_table]: for irrigation code 1 month[3] or day[3] or amount[3] could not be read"},
            {"fewer events announced than given", replaced(kIrrigation, "3.45 2 5", "3.45 1 5"), 29,
             "line 6, [irrigation_table]: for irrigation code 2: code, name, method, or origin could not be read"},
        },
        [](modelobject& o) {
            // A fresh int for the reader's third argument; its value afterwards is not checked.
            int on = 0;
            read_irrigation_table(o, 2, on);
        });
    // The irrigation reader takes these values with at most a warning.
    run_taken<IrrigationTable>(
        {
            // Fixed dates carry their suctions as read: nothing uses them.
            {"a negative suction of fixed dates", replaced(kIrrigation, "20 3.45", "-20 -3.45"), "",
             [](const IrrigationTable& t) {
                 // With fixed dates, the negative suctions are stored exactly as read, and no
                 // warning is expected.
                 EXPECT_EQ(t[1].psi_dry, -20);
                 EXPECT_EQ(t[1].psi_wet, -3.45);
             }},
            {"a ratio of ETR to ETP above 1", replaced(kIrrigation, "4 2 0.7", "4 2 1.7"),
             "line 7, [irrigation_table]: irrigation code 2: min(ETR/ETP) = 1.7 lies outside 0 to 1: the irrigation "
             "starts whenever the root zone is below its wet limit",
             [](const IrrigationTable& t) { EXPECT_EQ(t[2].min_ETR_ETP, 1.7); }},
            {"a wet limit above the dry one", replaced(kIrrigation, "12 ratio 4 2 0.7", "12 suction 3 2 3 20"),
             "line 7, [irrigation_table]: irrigation code 2: psi_wet = 20 m lies above psi_dry = 3 m",
             [](const IrrigationTable& t) {
                 // A wet limit above the dry one is kept as written, with only the warning.
                 EXPECT_EQ(t[2].psi_dry, 3);
                 EXPECT_EQ(t[2].psi_wet, 20);
             }},
            {"a lowered count", replaced(kIrrigation, "[irrigation_table]\n2", "[irrigation_table]\n1"),
             "line 7, [irrigation_table]: 1 irrigation types announced, and 1 row follows up to the next section: it "
             "is not read",
             [](const IrrigationTable& t) {
                 // With a count of 1, only the first row, code 11, is read.
                 EXPECT_EQ(t.count(), 1);
                 EXPECT_EQ(t[1].code, 11);
             }},
        },
        [](modelobject& o) {
            int on = 0;
            return read_irrigation_table(o, 2, on);
        });
}

}  // namespace damaged_parameter_tables
