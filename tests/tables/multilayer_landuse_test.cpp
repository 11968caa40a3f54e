/*
 * Tests the reader of the [multilayer_landuse] section by feeding section text, whose first line
 * is the entry count, through TableText::Read into read_multilayer_landuse_section and inspecting
 * the table it leaves behind. Read entries are indexed from 1, and each integer or double list
 * keeps its item count in element 0 ahead of the values. The tests cover one entry spread over one
 * or two lines, how layer lists are split, ArcVeg lists and parameter defaults, blank or
 * unnumbered lines, and every failure code together with its logged text.
 */
#include "tables/multilayer_landuse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tables/table_fixture.h"

namespace {

// Fixture that mixes the gtest base with TableText, which supplies Read, the captured console
// stream, Console() and Logged().
class MultilayerReader : public ::testing::Test, public TableText {
protected:
    // Filled by each Read; the failure cases expect it to be null after any read that returns a
    // nonzero code.
    std::unique_ptr<MultilayerLanduseTable> table;
    // Returns the reader's code, which is 0 on success, and hands TableText a lambda so the shared
    // helper can run this section's reader on its file and log.
    int Read(const std::string& section) {
        return TableText::Read(section, table, [](std::FILE* file, DiagnosticsLog& l) {
            return read_multilayer_landuse_section(file, l);
        });
    }
    // Indexes the table directly, so callers must only use it after a successful Read; index 0 is
    // not an entry from the text.
    const MultilayerLanduseType& Entry(int i) const { return (*table)[i]; }
};

// The same entry written on one line and broken after the first ";" must read identically.
TEST_F(MultilayerReader, EntryOnOneLineOrBrokenOverTwo) {
    for (const std::string& text :
         {std::string("3 mixed { Landuse_Layers = 2, 5; k_extinct = 0.5; LAI_scale = 8; }\n"),
          std::string("3 mixed { Landuse_Layers = 2, 5;\n k_extinct = 0.5; LAI_scale = 8; }\n")}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(Read("1\n" + text), 0) << Console();
        const MultilayerLanduseType& e = Entry(1);
        EXPECT_EQ(e.Code, 3);
        EXPECT_EQ(e.CodeAsRead, 3);
        EXPECT_EQ(e.Name, "mixed");
        EXPECT_EQ(e.LayerCount, 2);
        // Element 0 holds the layer count (2), followed by the codes 2 and 5.
        EXPECT_EQ(e.Landuse_Layers, (std::vector<int>{2, 2, 5}));
        EXPECT_EQ(e.LayerCodesAsRead, e.Landuse_Layers);
        EXPECT_TRUE(e.ArcVeg_Initial_Fractions.empty());
        // No ArcVeg keys are given, so all three ArcVeg counts stay 0.
        EXPECT_EQ(e.FractionCount + e.BiomassCount + e.RetransCount, 0);
        EXPECT_DOUBLE_EQ(e.k_extinct, 0.5);
        EXPECT_DOUBLE_EQ(e.LAI_scale, 8.0);
        // With one entry read, entry 0 carries Code 1, and the table reports the layer count of
        // its entries.
        EXPECT_EQ(Entry(0).Code, 1);
        EXPECT_EQ(table->layerCount(), 2);
    }
}

// Only "," and ";" separate list items; each item contributes its leading integer, and items with
// none are dropped.
TEST_F(MultilayerReader, ListsSplitOnlyAtCommasAndSemicolons) {
    struct Case {
        std::string value;
        std::vector<int> layers;
    };
    // Worked cases: "11 12" is one item and yields 11; "x" is skipped, leaving two codes; "11a"
    // gives 11, " -3 " gives -3 and "12.7" gives 12.
    const std::vector<Case> cases = {
        {"11 12", {1, 11}},
        {"11, 12", {2, 11, 12}},
        {"11, x, 12", {2, 11, 12}},
        {"11a,  -3 ,12.7", {3, 11, -3, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The entry has no "{" but ends in "}", and the reader still accepts it.
        ASSERT_EQ(Read("1\n4 m Landuse_Layers = " + c.value + "; }\n"), 0) << Console();
        EXPECT_EQ(Entry(1).Landuse_Layers, c.layers);
        // LayerCount always equals element 0 of Landuse_Layers.
        EXPECT_EQ(Entry(1).LayerCount, c.layers[0]);
    }
}

// Entry a leaves LAI_scale out and gives k_extinct an empty value; entry b leaves k_extinct out
// and writes LAI_scale without "=", so defaults and zeroes can be told apart.
TEST_F(MultilayerReader, ArcVegListsAndParameterDefaults) {
    ASSERT_EQ(Read("2\n"
                   "1 a Landuse_Layers = 1, 2; ArcVeg_Initial_Fractions = 0.5, 0.5; ArcVeg_Initial_Biomass = 3,4;\n"
                   "   ArcVeg_Initial_Retrans = 0.1, 0.2; k_extinct = ; }\n"
                   "2 b Landuse_Layers = 3, 4; ArcVeg_Initial_Fractions = 0.25, 0.75; ArcVeg_Initial_Biomass = 1,2;"
                   " ArcVeg_Initial_Retrans = 0,0; LAI_scale 9; }\n"),
              0)
        << Console();
    const MultilayerLanduseType& a = Entry(1);
    // Each ArcVeg list stores its count first: two fractions give {2, 0.5, 0.5}.
    EXPECT_EQ(a.ArcVeg_Initial_Fractions, (std::vector<double>{2, 0.5, 0.5}));
    EXPECT_EQ(a.ArcVeg_Initial_Biomass, (std::vector<double>{2, 3, 4}));
    EXPECT_EQ(a.RetransCount, 2);
    EXPECT_EQ(a.k_extinct, 0.0);  // an empty value is 0, not the default
    EXPECT_EQ(a.LAI_scale, 10.0);
    EXPECT_EQ(Entry(2).k_extinct, 0.3);
    EXPECT_EQ(Entry(2).LAI_scale, 0.0);  // a key without "=" is 0
}

TEST_F(MultilayerReader, LinesWithoutLanduseLayersAreEntriesThatAreNotRead) {
    // A count of 3 with a blank middle line: the blank line still uses up entry 2.
    ASSERT_EQ(Read("3\n1 a Landuse_Layers = 7; }\n\n3 c Landuse_Layers = 9; }\n"), 0) << Console();
    const MultilayerLanduseType& blank = Entry(2);
    // An entry that is not read takes its entry number as Code, one layer with code -9999 and an
    // empty name.
    EXPECT_EQ(blank.Code, 2);
    EXPECT_EQ(blank.LayerCount, 1);
    EXPECT_EQ(blank.Landuse_Layers, (std::vector<int>{1, -9999}));
    EXPECT_EQ(blank.Name, "");
    EXPECT_EQ(Entry(3).Code, 3);

    // Not beginning with a number: code 0 and no name, the keys still count.
    ASSERT_EQ(Read("1\nmixed Landuse_Layers = 4, 5; }\n"), 0) << Console();
    EXPECT_EQ(Entry(1).Code, 0);
    EXPECT_EQ(Entry(1).Name, "");
    EXPECT_EQ(Entry(1).LayerCount, 2);
}

// Entry 1 lacks "}", so the line "2 b ..." is taken into it and never becomes an entry; "3 c" is
// read as entry 2 instead.
TEST_F(MultilayerReader, WithoutClosingBraceFollowingLinesAreSwallowed) {
    ASSERT_EQ(Read("2\n1 a Landuse_Layers = 7;\n2 b Landuse_Layers = 8; }\n3 c Landuse_Layers = 9; }\n"), 0)
        << Console();
    // The 8 from the absorbed line does not change entry 1's layers.
    EXPECT_EQ(Entry(1).Landuse_Layers, (std::vector<int>{1, 7}));
    EXPECT_EQ(Entry(2).Code, 3);
}

// A count of 0 still succeeds, and the table keeps entry 0 with Code 0 and a layer count of 1.
TEST_F(MultilayerReader, CountZeroGivesEntryZeroOnly) {
    ASSERT_EQ(Read("0\n"), 0);
    EXPECT_EQ(table->count(), 0);
    EXPECT_EQ(Entry(0).Code, 0);
    EXPECT_EQ(table->layerCount(), 1);
}

// Each case gives a section, the expected return code and a piece of text that must appear in the
// log.
TEST_F(MultilayerReader, FailuresWithTheirTextsAndCodes) {
    struct Case {
        std::string name;
        std::string section;
        int code;
        std::string message;
    };
    // A 200-character name is longer than the reader accepts and makes the entry fail with code
    // 110.
    const std::string longName(200, 'n');
    // Checks 1–3 compare each entry's ArcVeg list length with its own layer count, and checks 4–7
    // compare counts across entries; all of these return 111. Parse failures return 110, and a
    // missing or negative count returns 17.
    const std::vector<Case> cases = {
        {"check 1", "1\n5 a Landuse_Layers = 1, 2; ArcVeg_Initial_Fractions = 0.5; }\n", 111,
         "\nError in [multilayer_landuse]: The numbers of landuse layers and ArcVeg_Initial_Fractions has to be "
         "identical if ArcVeg_Initial_Fractions are used. \n(here: multilayer-landuse type 5 (entry number 1), "
         "number of layers is 2 , but number of fractions for ArcVeg is 1)"},
        {"check 1 empty list", "1\n5 a Landuse_Layers = 1; ArcVeg_Initial_Fractions = ; }\n", 111,
         "but number of fractions for ArcVeg is 0)"},
        {"check 2", "1\n5 a Landuse_Layers = 1, 2; ArcVeg_Initial_Biomass = 1,2,3; }\n", 111,
         "The numbers of landuse layers and ArcVeg_Initial_Biomass has to be identical if ArcVeg_Initial_Biomass "
         "is used. \n(here: multilayer-landuse type 5 (entry number 1), number of layers is 2 , but number of "
         "biomasses for ArcVeg is 3)"},
        {"check 3", "1\n5 a Landuse_Layers = 1; ArcVeg_Initial_Retrans = 1,2; }\n", 111,
         "ArcVeg_Initial_Retrans is used. \n(here: multilayer-landuse type 5 (entry number 1), number of layers is "
         "1 , but number of Retrans for ArcVeg is 2)"},
        {"check 4", "2\n5 a Landuse_Layers = 1, 2; }\n6 b Landuse_Layers = 1, 2, 3; }\n", 111,
         "\nError in [multilayer_landuse]: The numbers of landuse layers has to be equal for all multilayer-landuse "
         "types\n(here: multilayer-landuse type 6 (entry number 2): 3 layers, but multilayer-landuse type 5: 2 "
         "layers)\n\n"},
        {"check 4 against an entry not read", "2\n\n6 b Landuse_Layers = 1, 2; }\n", 111,
         "(here: multilayer-landuse type 6 (entry number 2): 2 layers, but multilayer-landuse type 1: 1 layers)"},
        {"check 5", "2\n5 a Landuse_Layers = 1; ArcVeg_Initial_Fractions = 1; }\n6 b Landuse_Layers = 2; }\n", 111,
         "The numbers of ArcVeg_Initial_Fractions has to be equal for all multilayer-landuse types if "
         "ArcVeg_Initial_Fractions are used.\n(here: multilayer-landuse type 6 (entry number 2): 0 fractions, but "
         "multilayer-landuse type 5: 1 fractions)\n\n"},
        {"check 6", "2\n5 a Landuse_Layers = 1; }\n6 b Landuse_Layers = 2; ArcVeg_Initial_Biomass = 1; }\n", 111,
         "The numbers of ArcVeg_Biomass has to be equal for all multilayer-landuse types if ArcVeg_Initial_Biomass "
         "are used.\n(here: multilayer-landuse type 6 (entry number 2): 1 fractions, but multilayer-landuse type 5: "
         "0 biomases)\n\n"},
        {"check 7", "2\n5 a Landuse_Layers = 1; ArcVeg_Initial_Retrans = 1; }\n6 b Landuse_Layers = 2; }\n", 111,
         "The numbers of ArcVeg_Retrans has to be equal for all multilayer-landuse types if ArcVeg_Initial_Retrans "
         "are used.\n(here: multilayer-landuse type 6 (entry number 2): 0 fractions, but multilayer-landuse type 5: "
         "1 biomases)\n\n"},
        {"name too long", "1\n5 " + longName + " Landuse_Layers = 1; }\n", 110,
         "multilayer_landuse_table code 5: some parameters could not be read\n5 nnn"},
        {"no layer code", "1\n5 a Landuse_Layers = x; }\n", 110,
         "multilayer_landuse_table code 5: some parameters could not be read\n5 a Landuse_Layers = x; }\n"},
        {"layer key only inside a longer word", "1\n5 a XLanduse_Layers = 1; }\n", 110,
         "multilayer_landuse_table code 5: some parameters could not be read\n5 a XLanduse_Layers = 1; }\n"},
        {"ends before an entry", "3\n5 a Landuse_Layers = 1; }\n", 110,
         "[multilayer_landuse]: the file ends before multilayer land-use entry 2 of 3"},
        {"ends inside an entry", "1\n5 a Landuse_Layers = 1;\n", 110,
         "[multilayer_landuse]: the file ends inside multilayer land-use entry 1 of 1"},
        {"count no number", "some\n", 17, "error in control file, [multilayer_landuse]"},
        {"count negative", "-2\n", 17, "error in control file, [multilayer_landuse]"},
    };
    // Clearing the console and the table before each case means Logged only sees this case's text
    // and a null table can only come from this read.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        table.reset();
        EXPECT_EQ(Read(c.section), c.code);
        EXPECT_EQ(table, nullptr);
        EXPECT_TRUE(Logged(c.message)) << Console();
    }
}

}  // namespace
