// Load step 3: the multilayer land-use table, then the land-use table, owned
// by the set-up and handed out to the modules.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "tests/setup/recording_setup.h"
#include "tests/support/test_support.h"

using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

namespace {

// Each test writes a control file into a fresh temporary directory and steps a RecordingSetup
// through its load. Members are destroyed in reverse order, so setup goes before the statistics
// table, grid table and log it was given.
class LanduseTablesLoad : public ::testing::Test {
protected:
    TempDir dir;
    std::ostringstream console;
    // Messages go to diag.xml in the temporary directory and also to console, which the tests
    // search for the text they expect.
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::unique_ptr<RecordingSetup> setup;

    // The zone and elevation grids are copied from the shared data directory, so the control file
    // can name them by their paths inside the temporary directory.
    LanduseTablesLoad() {
        for (const char* grid : {"zones.asc", "dem.asc"})
            write_file(dir.file(grid), read_file(testsupport::data_dir() + "/tiny_catchment/" + grid));
    }

    // Returns 0 after the step loop or the int code thrown by a failing step. In these tests
    // variant 1 is the TOPMODEL build and 2 the other one. Each call replaces any earlier set-up.
    int Load(const std::string& tables, int variant) {
        const std::string text = "[zone_grid]\n" + dir.file("zones.asc") + "\n[elevation_model]\n" +
                                 dir.file("dem.asc") +
                                 "\n[standard_grids]\n0\n[variable_grids]\n0\n[region_transition_distance]\n300\n"
                                 "[output_interval]\n24\n0\n0\n0\n\n[output_list]\n0\n[coordinates]\n51\n13\n15\n-1\n"
                                 "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"
                                 "[model_time]\n0\n1\n1\n2000\n24\n31\n12\n2000\n[soil_table]\n0\n[irrigation]\n0\n"
                                 "[radiation_correction]\n1\n" +
                                 tables;
        write_file(dir.file("run.ctl"), text);
        int status = -1;
        setup = std::make_unique<RecordingSetup>(status, *log, dir.file("run.ctl"), statistics.data(),
                                                 kStatisticTableUsable, variant, &grids);
        bool done = false;
        try {
            // At most 40 steps are taken, so a load that never reports done ends with 0 instead of
            // hanging.
            for (int steps = 0; !done && steps < 40; ++steps) setup->LoadStep(done);
        } catch (int code) {
            // setup still holds the failed set-up at this point, so TearDown can clean it up.
            return code;
        }
        return 0;
    }
    void TearDown() override {
        if (setup) setup->Cleanup();
    }
};

// Code 4 of the multilayer table stacks entries 1 and 2. Entry 1 of the land-use table is one line
// of numbers; entry 2 is a VariableDayCount method block.
const char* const kTables =
    "[multilayer_landuse]\n1\n4 layered { Landuse_Layers = 1, 2; k_extinct = 0.4; }\n"
    "[landuse_table]\n2\n"
    "1 grass 0.2 80 80 70 60 50 40 40 50 60 70 80 80 100 150 250 300 0.5 3 3.5 1 0.02 0.1 0.1 0.02 0.5 0.9 0.9 "
    "0.5 0.1 0.3 0.3 0.1 1.0 3.45\n"
    "2 forest method VariableDayCount {\n RootDist = 1; TReduWet = 0.95; HReduDry = 3.45; JulDays = 1 200 366;\n"
    " Albedo = 0.1 0.2 0.1; rsc = 90 60 90; LAI = 2 8 2; Z0 = 1 1 1; VCF = 0.8 0.9 0.8; RootDepth = 1 1.5 1;\n"
    " AltDep = 0 0.02 0; JDVegetationResetForBalance = 100; }\n";

TEST_F(LanduseTablesLoad, StepThreeReadsBothTablesAndHandsThemOut) {
    ASSERT_EQ(Load(kTables, 2), 0) << console.str();
    ASSERT_NE(setup->landuse, nullptr);
    ASSERT_NE(setup->multilayerLanduse, nullptr);
    EXPECT_EQ(setup->landuse->count(), 2);
    // The one-line entry's reset day 1 comes first; no entry writes on a day.
    EXPECT_EQ((*setup->landuse)[0].GetJDVegetationResetForBalance(), 1);
    EXPECT_EQ((*setup->landuse)[0].GetJDVegetationWriteForBalance(), 365);
    EXPECT_EQ((*setup->landuse)[2].GetJDVegetationResetForBalance(), 100);
    EXPECT_EQ((*setup->landuse)[2].GetName(), "forest");
    // Entry 1 is the one-line grass entry, and its RootDist 1.0 is the second-to-last number on
    // that line.
    EXPECT_DOUBLE_EQ((*setup->landuse)[1].GetRootDist(), 1.0);
    EXPECT_EQ(setup->multilayerLanduse->layerCount(), 2);
    EXPECT_DOUBLE_EQ((*setup->multilayerLanduse)[1].k_extinct, 0.4);
    // The tables are handed out as the set-up's own pointers, not copies. The process partitions
    // placed into out are deleted here by the test.
    SetupSettings out;
    setup->HandOutSettings(out);
    for (ProcessPartition* p : out.processPartitions) delete p;
    EXPECT_EQ(out.landuseTable, setup->landuse.get());
    EXPECT_EQ(out.multilayerLanduseTable, setup->multilayerLanduse.get());

    // The TOPMODEL build reads the one-line entry without its last two values.
    ASSERT_EQ(Load(kTables, 1), 0) << console.str();
    EXPECT_EQ((*setup->landuse)[1].GetRootDist(), 0.0);
}

TEST_F(LanduseTablesLoad, AFailingEntryEndsTheLoadWithItsCode) {
    // Only three values follow the code, so the one-line entry fails with 29, and the message
    // repeats the line.
    EXPECT_EQ(Load("[landuse_table]\n1\n1 grass 0.2 80\n", 2), 29);
    EXPECT_NE(console.str().find("landuse table code 1: some values could not be read\n1 grass 0.2 80"),
              std::string::npos)
        << console.str();
    // The broken entry is in the multilayer section, while the land-use table after it is the
    // valid one cut from kTables, so 111 comes from the multilayer table.
    EXPECT_EQ(Load("[multilayer_landuse]\n1\n4 x Landuse_Layers = 1; ArcVeg_Initial_Biomass = 1, 2; }\n" +
                       std::string(kTables).substr(std::string(kTables).find("[landuse_table]")),
                   2),
              111);
}

}  // namespace
