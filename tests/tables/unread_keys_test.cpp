// Keys of a table block that no reader of the block asks for: the run goes on
// with a WARNING that names the line, the section and the key, and the key
// meant when one is close.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_table.h"
#include "tests/tables/table_test_support.h"

using tabletest::ControlReader;

namespace {

const std::string kLanduseBlock =
    "[landuse_table]\n1\n1 forest method VariableDayCount {\n"
    "  RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;\n"
    "  JulDays = 1 80 170 250;\n  Albedo = 0.14 0.14 0.12 0.12;\n  rsc = 110 110 65 75;\n"
    "  LAI = 3.0 3.0 7.0 6.0;\n  Z0 = 1.0 1.0 1.2 1.2;\n  VCF = 0.85 0.85 0.95 0.95;\n"
    "  RootDepth = 1.0 1.0 1.5 1.4;\n  AltDep = 0 0.02 0.02 -0.02;\n";

const std::string kSoilBlock =
    "[soil_table]\n1\n7 loam MultipleHorizons {\n  layers = 2 3;\n  ksat = 1e-5;\n"
    "  theta_sat = 0.43; theta_res = 0.078;\n  alpha = 3.6; Par_n = 1.56;\n  thickness = 0.1 0.2;\n";

const std::string kMultilayerBlock = "[multilayer_landuse]\n1\n3 mixed { Landuse_Layers = 2, 5;\n";

using TableRead = std::function<void(modelobject&)>;

// Each case reads one control text and checks three things: the reader throws no int code, each
// expected warning appears after the control file's path and ", ", and the text holds no other
// unread-key or given-twice warnings.
TEST(UnreadKeys, TableBlocksNameTheKeyNoReaderAsksFor) {
    // Every reader here gets the argument 2; the second test passes 1 for controls whose path
    // holds "topmodel".
    const TableRead landuse = [](modelobject& o) { read_landuse_table(o, 2); };
    const TableRead soil = [](modelobject& o) { read_soil_table(o, 2); };
    const TableRead multilayer = [](modelobject& o) { read_multilayer_landuse_table(o, 2); };
    const struct {
        const char* name;
        std::string control;
        TableRead read;
        // Each expected warning, written without the path prefix; an empty list means the case
        // must log none of either kind.
        std::vector<std::string> warnings;
    } cases[] = {
        {"land use as written", kLanduseBlock + "  SR_cultivation = other; SR_K_ST = 1.7;\n}\n", landuse, {}},
        {"a slip in the Strickler key", kLanduseBlock + "  SR_cultivation = other; SR_KST = 1.7;\n}\n", landuse,
         {"line 13, [landuse_table]: the key \"SR_KST\" is not read by the model and is ignored; did you mean "
          "\"SR_K_ST\"?"}},
        {"a key of another method", kLanduseBlock + "  F* = 150;\n}\n", landuse,
         {"line 13, [landuse_table]: the key \"F*\" is not read by the model and is ignored\n"}},
        // It counted as read: its name holds a key.
        {"a key inside a longer one", kLanduseBlock + "  XSR_K_ST = 0.01; SR_K_ST = 10;\n}\n", landuse,
         {"line 13, [landuse_table]: the key \"XSR_K_ST\" is not read by the model and is ignored; did you mean "
          "\"SR_K_ST\"?"}},
        // The one read and the one ignored, by the reader's own rule: single values the first, soil lists the last.
        {"a land-use key given twice", kLanduseBlock + "  SR_K_ST = 1.7;\n  TReduWet = 0.9; SR_K_ST = 3;\n}\n",
         landuse,
         {"line 13, [landuse_table]: the key \"SR_K_ST\" is given twice, on line 13 and on line 14; the value of "
          "line 13 is read and that of line 14 is ignored",
          "line 4, [landuse_table]: the key \"TReduWet\" is given twice, on line 4 and on line 14; the value of line "
          "4 is read and that of line 14 is ignored"}},
        {"a soil list given twice", kSoilBlock + "  thickness = 0.2 0.4;\n}\n", soil,
         {"line 9, [soil_table]: the key \"thickness\" is given twice, on line 8 and on line 9; the value of line 9 "
          "is read and that of line 8 is ignored"}},
        {"a multilayer key given twice on one line", kMultilayerBlock + " k_extinct = 0.5; k_extinct = 0.7; }\n",
         multilayer,
         {"line 4, [multilayer_landuse]: the key \"k_extinct\" is given twice on this line; the first value is read "
          "and the second is ignored"}},
        {"soil as written", kSoilBlock + "  EvapMaxDepth = 0.1;\n}\n", soil, {}},
        {"a soil key with a letter more and one unknown", kSoilBlock + "  ksatt = 2e-5; colour = 3;\n}\n", soil,
         {"line 9, [soil_table]: the key \"ksatt\" is not read by the model and is ignored; did you mean \"ksat\"?",
          "line 9, [soil_table]: the key \"colour\" is not read by the model and is ignored\n"}},
        {"global soil parameters as written",
         kSoilBlock + "}\n[GlobalSoilParameters]\npsi_FC_global = 63;\nusePsiFCglobalForUnassignedOnly = 1;\n", soil,
         {}},
        {"a second item on the global lines",
         kSoilBlock + "}\n[GlobalSoilParameters]\npsi_FC_global = 63;\nusePsiFCglobalForUnassignedOnly = 1; "
                      "psi_FC_globl = 330;\n",
         soil,
         {"line 12, [GlobalSoilParameters]: the key \"psi_FC_globl\" is not read by the model and is ignored; did "
          "you mean \"psi_FC_global\"?"}},
        {"multilayer land use as written", kMultilayerBlock + " k_extinct = 0.5; LAI_scale = 8; }\n", multilayer, {}},
        {"a multilayer key in lower case", kMultilayerBlock + " k_extinct = 0.5; lai_scale = 8; }\n", multilayer,
         {"line 4, [multilayer_landuse]: the key \"lai_scale\" is not read by the model and is ignored; did you "
          "mean \"LAI_scale\"?"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlReader reader(c.control);
        // The log text is attached so a thrown code shows what the reader logged before stopping.
        ASSERT_EQ(tabletest::thrown_code([&] { c.read(reader.object); }), 0) << reader.out.text();
        const std::string text = reader.out.text();
        for (const std::string& w : c.warnings)
            EXPECT_NE(text.find(reader.object.controlFilePath + ", " + w), std::string::npos) << w << "\n" << text;
        // Counting both phrases catches a stray extra warning even when all expected ones are
        // found, for example a duplicate also reported as unread.
        EXPECT_EQ(testsupport::count_of(text, "is not read by the model") + testsupport::count_of(text, "is given twice"),
                  c.warnings.size())
            << text;
    }
}

// No false alarm: every key the examples and fixtures write in these tables is read.
TEST(UnreadKeys, EveryTableKeyOfTheExamplesAndFixturesIsRead) {
    // Keeps the test from passing on an empty or wrong list: the luxembourg run control must be
    // among the texts read.
    bool sawExample = false;
    for (const testsupport::ControlText& control : testsupport::example_and_fixture_controls()) {
        SCOPED_TRACE(control.path);
        const int variant = control.path.find("topmodel") != std::string::npos ? 1 : 2;
        ControlReader reader(control.text);
        // A plain search of the whole text, so a section is read whenever its header appears
        // anywhere in the control.
        const auto has = [&](const char* section) { return control.text.find(section) != std::string::npos; };
        EXPECT_EQ(tabletest::thrown_code([&] {
                      // Soil, then land use, then multilayer, each only when its header was found;
                      // a throw from any of them ends the lambda and fails the expectation with
                      // the log.
                      if (has("[soil_table]")) read_soil_table(reader.object, variant);
                      if (has("[landuse_table]")) read_landuse_table(reader.object, variant);
                      if (has("[multilayer_landuse]")) read_multilayer_landuse_table(reader.object, variant);
                  }),
                  0)
            << reader.out.text();
        // Only unread keys count as a false alarm here; "given twice" warnings in these controls
        // do not fail this test.
        EXPECT_EQ(reader.out.text().find("is not read by the model"), std::string::npos) << reader.out.text();
        sawExample = sawExample || control.path.find("luxembourg/run.ctl") != std::string::npos;
    }
    // Checked once after the loop, so it holds when any one of the controls matched.
    EXPECT_TRUE(sawExample);
}

}  // namespace
