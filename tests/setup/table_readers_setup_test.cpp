// Load steps 4 and 5: the set-up keeps the soil and irrigation tables it reads.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "gridio/statistic_table.h"
#include "setup/defaultini.h"
#include "tests/support/test_support.h"

namespace {

// Builds a set-up with the given variant over a control file and opens that file itself, because
// the table readers are called with the file already open, as the load leaves it.
struct OpenSetup {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::unique_ptr<defaultini> setup;

    OpenSetup(const std::string& control, int variant) {
        const std::string path = dir.file("run.ctl.intern");
        testsupport::write_file(path, control);
        int status = -1;
        setup = std::make_unique<defaultini>(status, log, path, statistics.data(), kStatisticTableUsable, variant,
                                             &grids);
        EXPECT_EQ(status, 0);
        setup->controlFile = std::fopen(path.c_str(), "r");
    }
    // The clean-up runs even when an assertion ends a test early.
    ~OpenSetup() { setup->Cleanup(); }
};

// Two soil types, the second a MultipleHorizons block without psi_FC, plus global soil parameters
// and one irrigation entry.
const char* const kControl =
    "[soil_table]\n2\n1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 1000 0.5\n"
    "2 block MultipleHorizons { layers = 2 2; thickness = 0.1 0.3; ksat = 1e-4 5e-6; theta_sat = 0.43 0.38;\n"
    "theta_res = 0.045 0.068; alpha = 14.5 0.8; Par_n = 2.68 1.09; }\n"
    "[GlobalSoilParameters]\npsi_FC_global = 330;\nusePsiFCglobalForUnassignedOnly = 1;\n"
    "[irrigation]\n1\n1440\n[irrigation_table]\n1\n5 field 2 1 20 3.45 starting from 02 20 with 4 mm 2 times every 10 "
    "days\n";

}  // namespace

TEST(TableReadersSetup, VarivazuBuildKeepsBothTables) {
    OpenSetup s(kControl, 2);
    s.setup->daysPerMonth[2] = 29;  // as a leap start year sets it
    s.setup->ReadSoilTable(2);
    s.setup->ReadIrrigationTable(2);
    ASSERT_NE(s.setup->soil, nullptr);
    EXPECT_EQ(s.setup->soil->count(), 2);
    // The block sets no psi_FC, and usePsiFCglobalForUnassignedOnly is 1, so the global 330 fills
    // it.
    EXPECT_EQ((*s.setup->soil)[2].psi_FC[3], 330);
    ASSERT_NE(s.setup->irrigation, nullptr);
    EXPECT_EQ(s.setup->irrigationSwitch, 1);
    // The set-up's month lengths count: 20 February + 10 days.
    EXPECT_EQ((*s.setup->irrigation)[1].day[2], 1);
    EXPECT_EQ((*s.setup->irrigation)[1].month[2], 3);
    SetupSettings out;
    s.setup->HandOutSettings(out);
    // The settings point at the set-up's own tables. Only the handed-out partitions are deleted
    // here.
    EXPECT_EQ(out.soilTable, s.setup->soil.get());
    EXPECT_EQ(out.irrigationTable, s.setup->irrigation.get());
    for (ProcessPartition* p : out.processPartitions) delete p;
}

TEST(TableReadersSetup, TopmodelBuildReadsNoIrrigation) {
    OpenSetup s(kControl, 1);
    // The switch starts at 5 to show that the variant-1 reader clears it along with the table.
    s.setup->irrigationSwitch = 5;
    s.setup->ReadIrrigationTable(1);
    EXPECT_EQ(s.setup->irrigation, nullptr);
    EXPECT_EQ(s.setup->irrigationSwitch, 0);
}

TEST(TableReadersSetup, IrrigationHelpStopsWith29) {
    OpenSetup s(kControl, 2);
    int code = 0;
    try {
        // The help text is printed and 29 is thrown.
        s.setup->PrintIrrigationHelp(4);
    } catch (int c) {
        code = c;
    }
    EXPECT_EQ(code, 29);
    EXPECT_NE(s.console.str().find("irrigation description for irrigation type 4 is wrong there are 4 possible"),
              std::string::npos);
}
