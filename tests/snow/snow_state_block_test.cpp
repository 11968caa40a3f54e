// The snow block of the state file: its text byte for byte, the time-step
// factor, the older block, mismatches, the read flags and failures.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "setup/spin_up.h"
#include "framework/state_block.h"
#include "snow/snow_state_block.h"
#include "tests/snow/snow_fixture.h"

using snowtest::SnowCatchment;
using snowtest::SnowSection;

namespace {

// Index 0 is unused and subbasins run from 1 to n. The fill of -1 makes an entry the reader never
// set easy to see.
struct Storages {
    explicit Storages(int n) : ice(n + 1, -1.0), firn(n + 1, -1.0), snow(n + 1, -1.0) {}
    GlacierRunoffStorages view() { return {&ice, &firn, &snow}; }
    std::vector<double> ice, firn, snow;
};

// Reads `text` as a state file; the code it stops with (0 when it does not).
int read(SnowCatchment& m, const std::string& text, int n, double timeStep, Storages& s) {
    const std::string path = m.dir.file("state.txt");
    testsupport::write_file(path, text);
    GlacierRunoffStorages view = s.view();
    try {
        read_snow_state_block(m.log, path, n, timeStep, view);
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// Values keep 17 digits: 1e-7 mm per step would be 0.000000 with six decimals.
TEST(SnowStateBlock, TextIsExact) {
    Storages s(2);
    s.ice = {0.0, 0.1, 2.5};
    s.firn = {0.0, 1e-7, 0.0};
    s.snow = {0.0, 3.0, 1.0 / 3.0};
    // Storages use up to 17 significant digits, so 0.1 reads back exactly, and whole numbers print
    // short, such as 3. The time step gets three decimals. Each subbasin has three lines (ice,
    // firn, snow), and a blank line ends the block.
    EXPECT_EQ(snow_state_block(2, 60.0, s.view()),
              "[snow_model_v2]\n2 (number of subasins)\n60.000 (timestep in minutes)\n"
              "1\t0.10000000000000001(TG code and Qice_slr value)\n1\t9.9999999999999995e-08(TG code and Qfirn_slr value)\n"
              "1\t3(TG code and Qsnow_slr value)\n2\t2.5(TG code and Qice_slr value)\n"
              "2\t0(TG code and Qfirn_slr value)\n2\t0.33333333333333331(TG code and Qsnow_slr value)\n\n");
    // Storages that were never given are written as zeros.
    EXPECT_EQ(snow_state_block(1, 1440.0, GlacierRunoffStorages{}),
              "[snow_model_v2]\n1 (number of subasins)\n1440.000 (timestep in minutes)\n"
              "1\t0(TG code and Qice_slr value)\n1\t0(TG code and Qfirn_slr value)\n1\t0(TG code and Qsnow_slr value)\n\n");
}

// A block of a 60-minute run read at 1440 minutes: every value times 24; the
// six-decimal form of older files is read as well.
TEST(SnowStateBlock, ValuesFollowTheTimeStep) {
    SnowCatchment m(1, 1);
    Storages written(2);
    written.ice = {0.0, 0.1, 2.5};
    written.firn = {0.0, 1e-7, 0.0};
    written.snow = {0.0, 3.0, 1.0 / 3.0};
    Storages got(2);
    // The factor is the new step divided by the written step: 1440 / 60 = 24, so an ice value of
    // 0.1 reads as 2.4. A block in front of the snow block is skipped.
    ASSERT_EQ(read(m, "[routing_model_v3]\n1 2 3\n\n" + snow_state_block(2, 60.0, written.view()), 2, 1440.0, got), 0)
        << m.Console();
    for (int k = 1; k <= 2; ++k) {
        EXPECT_DOUBLE_EQ(got.ice[k], written.ice[k] * 24.0);
        EXPECT_DOUBLE_EQ(got.firn[k], written.firn[k] * 24.0);
        EXPECT_DOUBLE_EQ(got.snow[k], written.snow[k] * 24.0);
    }
    Storages same(2);
    ASSERT_EQ(read(m, snow_state_block(2, 60.0, written.view()), 2, 60.0, same), 0);
    EXPECT_EQ(same.snow[1], written.snow[1]) << "a restart at the same step is exact";
    EXPECT_EQ(same.snow[2], written.snow[2]);

    Storages six(1);
    // From 60 to 30 minutes the factor is 0.5: an ice value of 0.5 becomes 0.25 and a snow value
    // of 1.5 becomes 0.75.
    ASSERT_EQ(read(m,
                   "[snow_model_v2]\n1 (number of subasins)\n60.000 (timestep in minutes)\n"
                   "1\t0.500000(TG code and Qice_slr value)\n1\t1.000000(TG code and Qfirn_slr value)\n"
                   "1\t1.500000(TG code and Qsnow_slr value)\n\n",
                   1, 30.0, six),
              0);
    EXPECT_DOUBLE_EQ(six.ice[1], 0.25);
    EXPECT_DOUBLE_EQ(six.snow[1], 0.75);
}

// A glacier storage decaying all winter is subnormal for days; a restart then
// reads what was written, bit for bit, down to zero and up to the largest storage it takes.
TEST(SnowStateBlock, EveryWrittenValueReadsBack) {
    // Values at the edges: a signed zero, two subnormals (2e-308 and 5e-320) and the upper limit.
    // Only the byte comparison below tells -0.0 from 0.0.
    const double values[] = {0.0, -0.0, 1e-300, 2e-308, 5e-320, kStateWaterLimit};
    const int n = 2;
    Storages written(n);
    written.ice = {0.0, values[0], values[1]};
    written.firn = {0.0, values[2], values[3]};
    written.snow = {0.0, values[4], values[5]};
    SnowCatchment m(1, 1);
    Storages got(n);
    ASSERT_EQ(read(m, snow_state_block(n, 60.0, written.view()), n, 60.0, got), 0) << m.Console();
    for (int k = 1; k <= n; ++k)
        for (auto member : {&Storages::ice, &Storages::firn, &Storages::snow}) {
            const double a = (written.*member)[k], b = (got.*member)[k];
            EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << a << " read as " << b;
        }
}

TEST(SnowStateBlock, OlderBlockHasNoTimeStep) {
    SnowCatchment m(1, 1);
    Storages got(1);
    // The older block carries no time step, so the values are taken unscaled even though the run
    // uses 1440 minutes.
    ASSERT_EQ(read(m,
                   "[snow_model]\n1 (number of subasins)\n1\t0.5(TG code and Qice_slr value)\n"
                   "1\t1(TG code and Qfirn_slr value)\n1\t1.5(TG code and Qsnow_slr value)\n\n",
                   1, 1440.0, got),
              0);
    EXPECT_EQ(got.ice[1], 0.5);
    EXPECT_EQ(got.firn[1], 1.0);
    EXPECT_EQ(got.snow[1], 1.5);
    EXPECT_NE(m.Console().find("couldn't find section [snow_model_v2], looking now for [snow_model] in "),
              std::string::npos);
}

TEST(SnowStateBlock, BadBlocksStopWith71) {
    const std::string head = "[snow_model_v2]\n1 (number of subasins)\n60.000 (timestep in minutes)\n";
    struct Case {
        const char* what;
        std::string text;
        const char* message;
    } cases[] = {
        {"other subbasin count", "[snow_model_v2]\n3 (number of subasins)\n60\n",
         "(snow model) error in storage file content reading number of subbasins:\nvalue in actual control is:   1\n"
         "but value in storage file is: 3\nTarnu throws..."},
        {"other index", head + "2\t1(TG code and Qice_slr value)\n", "reading subbasin code:"},
        {"no number", head + "1\tx(TG code and Qice_slr value)\n", "reading Qice_slr value in "},
        {"not finite", head + "1\t1\n1\tinf\n", "reading Qfirn_slr value in "},
        {"ends early", head + "1\t1\n", "reading subbasin code in "},
        {"time step 0", "[snow_model_v2]\n1\n0\n", "reading timestep in minutes:"},
        // storages no glacier holds: below 0 or beyond a column of 10 km
        {"negative storage", head + "1\t-1(TG code and Qice_slr value)\n",
         "state.txt (line 4): Qice_slr value of -1 lies outside 0 to 10000000"},
        {"storage 1e300", head + "1\t0(TG code and Qice_slr value)\n1\t1e300(TG code and Qfirn_slr value)\n",
         "(line 5): Qfirn_slr value of 1e+300 lies outside 0 to 10000000"},
        {"no block", "[unsatzon_model_v2]\n1\n", "neither [snow_model_v2] nor [snow_model] found"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(1, 1);
        Storages got(1);
        // Every bad block gives 71. A file that cannot be opened gives 64, as shown below.
        EXPECT_EQ(read(m, k.text, 1, 60.0, got), 71);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
    }
    SnowCatchment m(1, 1);
    Storages got(1);
    GlacierRunoffStorages view = got.view();
    try {
        read_snow_state_block(m.log, m.dir.file("missing.txt"), 1, 60.0, view);
        ADD_FAILURE() << "a missing file must stop the run";
    } catch (int code) {
        EXPECT_EQ(code, 64);
    }
    EXPECT_NE(m.Console().find("in snow/glacier model: error opening storage content file " +
                               m.dir.file("missing.txt")),
              std::string::npos) << m.Console();
}

// Read flag 0 stores the name and writes the block at the end; 2 and 4 store
// none and write nothing; without glacier storages nothing is read, not even
// a missing file; a block that cannot be written is an ERROR entry and 64.
TEST(SnowStateBlock, ReadFlagsDecideTheBlockAtTheEnd) {
    for (int flag : {0, 1, 2, 4}) {
        SCOPED_TRACE(flag);
        SnowCatchment m(1, 1);
        m.Control(SnowSection().Text());
        int code = 0;
        auto snow = m.Make(code);
        ASSERT_EQ(code, 0);
        // Flags 0 and 1 write the block at clean-up: flag 1 writes it to the file it tried to
        // read, and flag 0 appends it after the other block. Flags 2 and 4 leave the file as it
        // is.
        const bool written = flag == 0 || flag == 1;
        if (flag == 1) {
            snow->ReadStorageFile("absent.txt", flag);
        } else {
            testsupport::write_file(m.dir.file("state.txt"), "[routing_model]\n");
            snow->ReadStorageFile("state.txt", flag);
        }
        // The second run below shows that clean-up without SetQg writes no block. SetQg, even with
        // null, is what leads clean-up to write one.
        snow->SetQg(nullptr);
        snow->Cleanup();
        // No storages were given, so the expected block is all zeros.
        const std::string block = snow_state_block(1, 60.0, GlacierRunoffStorages{});
        if (flag == 1)
            EXPECT_EQ(testsupport::read_file(m.dir.file("absent.txt")), block);
        else
            EXPECT_EQ(testsupport::read_file(m.dir.file("state.txt")), written ? "[routing_model]\n" + block
                                                                               : "[routing_model]\n");
        EXPECT_EQ(snow->stateWriteError, 0);
    }
    SnowCatchment m(1, 1);
    m.Control(SnowSection().Text());
    int code = 0;
    auto snow = m.Make(code);
    ASSERT_EQ(code, 0);
    snow->ReadStorageFile("no/such/folder/state.txt", 0);
    snow->Cleanup();
    EXPECT_EQ(snow->stateWriteError, 0) << "not initialised: no block";
    snow = m.Make(code);
    snow->ReadStorageFile("no/such/folder/state.txt", 0);
    snow->SetQg(nullptr);
    snow->Cleanup();
    EXPECT_EQ(snow->stateWriteError, 64);
    // The path in the message starts with the output directory, followed by the name as it was
    // given.
    EXPECT_NE(m.Console().find("couldn't open the storage file \"" + m.outputDirectory + "no/such/folder/state.txt"),
              std::string::npos);
}

// "[lake_model]": lakes need the lake and a ponding grid; response units keep
// them off; without a lake grid the section is not read.
TEST(SnowLakeSection, LakesNeedTheirGridsAndNoResponseUnits) {
    struct Case {
        const char* what;
        bool lakeGrid, pondGrid, units;
        std::string section;
        int code, active;
        const char* message;
    } cases[] = {
        {"lakes on", true, true, false, "[lake_model]\n1\n", 0, 1, ""},
        {"response units", true, true, true, "[lake_model]\n1\n", 0, 0, ""},
        {"no ponding grid", true, false, false, "[lake_model]\n1\n", 28, 0, "LAKE-grid was found, but no POND-Grid"},
        {"no section", true, true, false, "", 17, 0, "[lake_model]"},
        {"no lake grid", false, false, false, "", 0, 0, "Lake modelling is switched off for snow_model."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SnowCatchment m(1, 1);
        HydrologicResponseUnitList units;
        if (k.units) {
            HydrologicResponseUnit unit;
            unit.masterRow = unit.masterColumn = 1;
            units.emplace_back();
            units.push_back(std::make_unique<HydrologicResponseUnit>(unit));
            m.settings.spinUpSwitch = 1;
            m.settings.hydrologicResponseUnits = &units;
            m.Add("HydrologicResponseUnits", 1.0);
            m.Add("MasterHydrologicResponseUnits", 1.0);
        }
        if (k.lakeGrid) m.Add("lake_codes", 3.0);
        if (k.pondGrid) m.Add("ponding_storage_top", 5.0);
        SnowSection s;
        s.after = k.section;
        m.Control(s.Text());
        int code = 0;
        auto snow = m.Make(code);
        ASSERT_EQ(code, 0) << m.Console();
        try {
            snow->ReadLakeSection("[lake_model]");
            // Make left its own code here, so a successful read sets the code back to 0.
            code = 0;
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, k.code);
        EXPECT_EQ(snow->lakesActive, k.active);
        EXPECT_NE(m.Console().find(k.message), std::string::npos) << m.Console();
        snow->Cleanup();
    }
}
