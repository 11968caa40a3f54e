// The "[unsatzon_model_v2]" block: written byte for byte, read back into the
// zones and storages, rescaled to another time step, and a run split in two.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/state_block.h"
#include "tests/support/test_support.h"
#include "tests/unsatzon/runoff_fixture.h"

using namespace unsattest;

namespace {

std::string read_text(const std::string& path) {
    // Reads the whole file into a string so the written block can be compared byte for byte.
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws the code of the reader, 0 when it read.
int read_block(unsatzonmodellklasse& m) {
    // ReadStorageFile reports a failure only by throwing its int code, so the code is caught here
    // and 0 stands for a completed read.
    try {
        m.ReadStorageFile();
    } catch (int code) {
        return code;
    }
    return 0;
}

// A block as a writer with the fixture's parameters would write it; `zones` per subbasin.
std::string block(double step, const std::string& codes, const std::string& params, const std::string& zones) {
    // The subbasin count is the number of tabs, since codes are written tab-ended ("1\t" for one
    // subbasin), and std::to_string writes the step as 60.000000. No sub-step line is written;
    // tests that want one insert it after the time step. The reader's messages then count the
    // lines from the header: 3 is the time step, 4 the sub-step count, 5 the codes, 6 to 11 the
    // parameters, 12 and 13 the tracer count and the row.
    return "[unsatzon_model_v2]\n" + std::to_string(std::count(codes.begin(), codes.end(), '\t')) +
           " (number of subasins)\n" + std::to_string(step) + " (timestep in minutes)\n" + codes + "(code)\n" +
           params + "0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n" + zones + "\n";
}

std::string params(int n) {
    std::string p;
    // These are the fixture's parameters in the block's units (kelsqd 120 and kelsqi 180 minutes),
    // each repeated once per subbasin. The reader checks them against the run's own values, so a
    // changed value stops with 71.
    const char* values[] = {"120", "180", "0.1", "0.25", "0.5", "0.20000000000000001"};
    const char* comments[] = {"(kelsqd in min)",
                              "(kelsqi in min)",
                              "(drainage density)",
                              "(inverse recession constant for baseflow [needed when using no groundwater model])",
                              "(max. baseflow [needed when using no groundwater model])",
                              "(surface runoff fraction of snowmelt)"};
    for (int l = 0; l < 6; ++l) {
        for (int k = 0; k < n; ++k) p += std::string(values[l]) + " ";
        p += std::string(comments[l]) + "\n";
    }
    return p;
}

}  // namespace

TEST(UnsatzonStateBlock, WrittenByteForByte) {
    // Cell 1 has code 3 and cells 2 and 3 have code 7. With flow times 60, 60 and 3700 and a
    // 60-minute step, subbasin 3 gets one zone and subbasin 7 gets two, with the 3700 cell in the
    // second. One tracer adds a second row to every zone list.
    RunoffFixture f(1, 3, "3 7", {{3, 7, 7}});
    f.flowTimes = {{60, 60, 3700}};
    f.tracers = 1;
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    // These values show the writer's formats: 0.1 needs 17 significant digits
    // (0.10000000000000001), 1/3 comes out as 0.33333333333333331, and 2.5 lands in the tracer
    // row.
    m.state.QDd[0][1] = 0.1;
    m.state.QIi[1][2] = 2.5;
    m.state.zoneFZT_QI[1][2][2].sx = 1.0 / 3.0;
    const std::string path = f.u.c.outputDirectory + "storage.txt_0";
    // With a routing block already in the file, writing with true appends the unsatzon block after
    // it.
    testsupport::write_file(path, "[routing_model_v2]\n");
    ASSERT_EQ(m.WriteStorageFile(true), 0);
    const std::string zone = " (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    const std::string izone = " (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n";
    const std::string expected =
        "[routing_model_v2]\n"
        "[unsatzon_model_v2]\n2 (number of subasins)\n60.000 (timestep in minutes)\n1 (sub-steps per step)\n3\t7\t(code)\n"
        "120 120 (kelsqd in min)\n180 180 (kelsqi in min)\n0.10000000000000001 0.10000000000000001 (drainage "
        "density)\n0.25 0.25 (inverse recession constant for baseflow [needed when using no groundwater model])\n"
        "0.5 0.5 (max. baseflow [needed when using no groundwater model])\n"
        "0.20000000000000001 0.20000000000000001 (surface runoff fraction of snowmelt)\n"
        "1 (number of tracers)\n"
        "0 (0=runoff, 1...9 = tracers)\n"
        "1 1 (zone 1 and maxzeit)\n0 0 1 1 1" + zone + "1 0 1 1 1" + izone +
        "0.10000000000000001 (QDd[0][1])\n0 (QIi[0][1])\n"
        "2 2 (zone 2 and maxzeit)\n0 0 1 0.5 2" + zone + "2 0 1 0.5 2" + izone + "0 0 2 0.5 1" + zone +
        "1 0 2 0.5 1" + izone + "0 (QDd[0][2])\n0 (QIi[0][2])\n"
        "1 (0=runoff, 1...9 = tracers)\n"
        "1 1 (zone 1 and maxzeit)\n0 0 1 1 0" + zone + "0 0 1 1 0" + izone + "0 (QDd[1][1])\n0 (QIi[1][1])\n"
        "2 2 (zone 2 and maxzeit)\n0 0 1 0.5 0" + zone + "0 0 1 0.5 0" + izone + "0 0 2 0.5 0" + zone +
        "0 0.33333333333333331 2 0.5 0" + izone + "0 (QDd[1][2])\n2.5 (QIi[1][2])\n\n";
    EXPECT_EQ(read_text(path), expected);

    // Without routing the block starts the file.
    ASSERT_EQ(m.WriteStorageFile(false), 0);
    EXPECT_EQ(read_text(path), expected.substr(std::string("[routing_model_v2]\n").size()));

    // The unreachable path is joined to the output directory. The failure is returned as 64, kept
    // in stateWriteError and logged with the full path.
    m.config.storageFileName = "no/such/folder/storage";
    EXPECT_EQ(m.WriteStorageFile(false), 64);
    EXPECT_EQ(m.state.stateWriteError, 64);
    EXPECT_TRUE(f.u.Logged("couldn't open file \"" + f.u.c.outputDirectory + "no/such/folder/storage"));
}

TEST(UnsatzonStateBlock, StoredValueComparison) {
    struct Case {
        const char* stored;
        double control;
        int code;
    };
    // A stored value passes when its relative difference from the control value is at most 1e-5:
    // 1000009 against 1000000 is 9e-6, 100001 against 100000 is exactly 1e-5 and still accepted,
    // and 100002 is 2e-5 and refused. Zero gets no absolute slack, so 1e-12 against 0 fails either
    // way round. nan, trailing text and an empty field are refused too.
    const Case cases[] = {
        {"1000000", 1000009.0, 0},  // 9e-6
        {"100000", 100001.0, 0},    // exactly 1e-5
        {"100000", 100002.0, 71},   // 2e-5
        {"0", 0.0, 0},
        {"0", 1e-12, 71},
        {"1e-12", 0.0, 71},
        {"-2.5", -2.5, 0},
        {"nan", 1.0, 71},
        {"1.5x", 1.5, 71},
        {"", 1.0, 71},
    };
    RunoffFixture f(1, 1, "1", {{1}});
    ASSERT_EQ(f.Make(), 0);
    unsatzonmodellklasse& m = *f.u.module;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string path = f.u.c.dir.file("value.txt");
        testsupport::write_file(path, std::string(c.stored) + " (kelsqd in min)\n");
        StateBlockReader reader(*m.log, path);
        // The reader is local to this iteration, so storageFile points at it only for this check
        // and is reset before the reader goes out of scope.
        m.state.storageFile = &reader;
        m.state.storageFilePath = path;
        double control = c.control;
        int code = 0;
        try {
            m.CheckStorageValue(&control, "m");
        } catch (int thrown) {
            code = thrown;
        }
        m.state.storageFile = nullptr;
        EXPECT_EQ(code, c.code);
        // The control value is never overwritten by the stored one, whether the check passes or
        // fails.
        EXPECT_EQ(control, c.control);
    }
    EXPECT_TRUE(f.u.Logged("error in storage file content reading m:\nvalue in actual control is:   1e-12\nbut "
                           "value in storage file is: 0\nTarnu throws..."))
        << f.u.c.Console();
    EXPECT_TRUE(f.u.Logged("error reading m in file " + f.u.c.dir.file("value.txt") + " (line 1): \"nan\" is no number"));
}

TEST(UnsatzonStateBlock, ReaderFailures) {
    struct Case {
        const char* name;
        std::string text;  // none: no file
        int code;
        std::string message;
    };
    // One zone for the one subbasin: qd and qi lines of five fields each, then QDd and QIi.
    const std::string zones = "1 1 (zone 1 and maxzeit)\n0 0 1 1 0 (qd)\n0 0 1 1 0 (qi)\n0 (QDd)\n0 (QIi)\n";
    // Each case cuts or alters the block where its check fails. For example, 120.1 against 120
    // differs by about 8e-4 relative, far above 1e-5, and a qd line of four fields is refused
    // against the five wanted.
    const std::vector<Case> cases = {
        {"no file", "", 64, "error opening storage content file "},
        {"no block", "[routing_model_v2]\n1 2 3\n", 71,
         "error locking for the section [unsatzon_model_v2] or [unsatzon_model] in "},
        {"other subbasin count", "[unsatzon_model_v2]\n2 (number of subasins)\n", 71,
         "reading number of subbasins:\nvalue in actual control is:   1\nbut value in storage file is: 2"},
        {"other code", block(60, "2\t", params(1), zones), 71, "reading subbasin code:"},
        {"other kelsqd", "[unsatzon_model_v2]\n1 (x)\n60 (x)\n1\t(code)\n120.1 (kelsqd in min)\n", 71,
         "reading m:\nvalue in actual control is:   120\nbut value in storage file is: 120.1"},
        {"short zone line", block(60, "1\t", params(1), "1 1 (zone)\n0 0 1 1 (qd)\n"), 71,
         "reading number of fields for zonal statistics QD:\nvalue in actual control is:   5\nbut value in "
         "storage file is: 4"},
        {"other zone count", block(60, "1\t", params(1), "1 2 (zone)\n"), 71, "reading maxzeit of actual subbasin:"},
        {"cut short", block(60, "1\t", params(1), "1 1 (zone)\n0 0 1 1 0 (qd)\n0 0 1 1 0 (qi)\n"), 71,
         "error reading QDd in file "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunoffFixture f(1, 1, "1", {{1}});
        // The initial-state directory is the output directory, so the reader looks for
        // storage.txt_0 there.
        f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
        ASSERT_EQ(f.Make(), 0);
        // An empty text writes no file, which gives 64.
        if (!c.text.empty()) testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0", c.text);
        EXPECT_EQ(read_block(*f.u.module), c.code);
        EXPECT_TRUE(f.u.Logged(c.message)) << f.u.c.Console();
        EXPECT_EQ(f.u.module->state.storageFile, nullptr) << "closed on the way out";
    }
}

// The block's sub-step count: a run with 2 sub-steps doubles the water row's
// zones of a block made with 1, takes a block without the count as its own
// with a WARNING, and refuses a count below 1.
TEST(UnsatzonStateBlock, SubStepCountOfTheBlock) {
    struct Case {
        const char* name;
        const char* countLine;  // after the time step's line
        int code;
        double scale;  // of the stored water row's zones
        bool warned;
    };
    const Case cases[] = {
        {"made with 1", "1 (sub-steps per step)\n", 0, 2.0, false},
        {"made with 2", "2 (sub-steps per step)\n", 0, 1.0, false},
        {"no count", "", 0, 1.0, true},
        {"count 0", "0 (sub-steps per step)\n", 71, 0.0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        RunoffFixture f(1, 1, "1", {{1}});
        // The reading run uses 2 sub-steps, and the block's count (1, 2, none or 0) is inserted
        // after the time step line.
        f.u.subSteps = 2;
        f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
        ASSERT_EQ(f.Make(), 0);
        std::string text = block(60, "1\t", params(1),
                                 "1 1 (zone 1 and maxzeit)\n3 4 1 1 5 (qd)\n6 7 1 1 8 (qi)\n0.5 (QDd)\n0.25 (QIi)\n");
        const std::string step = "(timestep in minutes)\n";
        text.insert(text.find(step) + step.size(), k.countLine);
        testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0", text);
        EXPECT_EQ(read_block(*f.u.module), k.code) << f.u.c.Console();
        EXPECT_EQ(f.u.Logged("gives no sub-step count; its flow-time zones are taken as made with 2 sub-steps"),
                  k.warned);
        if (k.code != 0) continue;
        const unsatzonmodellklasse& m = *f.u.module;
        const auto& qd = m.state.zoneFZT_QD[0][1][1];
        const auto& qi = m.state.zoneFZT_QI[0][1][1];
        // With count 1, the zone's counts and water (n, sx, RelCellSum) are multiplied by 2/1, so
        // 3, 4 and 5 become 6, 8 and 10; rel and QDd keep their values.
        EXPECT_EQ(qd.n, 3.0 * k.scale);
        EXPECT_EQ(qd.sx, 4.0 * k.scale);
        EXPECT_EQ(qd.RelCellSum, 5.0 * k.scale);
        EXPECT_EQ(qi.sx, 7.0 * k.scale);
        EXPECT_EQ(qd.rel, 1.0) << "a share, not a count";
        EXPECT_EQ(m.state.QDd[0][1], 0.5) << "outflow per step, whatever the count";
    }
}

// A value no runoff concentration can hold stops the reading with 71, naming
// the block, the file, the line and the value: counts whole and from 1 to one
// sub-step a second, shares up to 1, water and outflows not below 0 nor
// beyond a column of 10 km.
TEST(UnsatzonStateBlock, ValuesOutsideTheirRangeAreRefused) {
    struct Case {
        const char* name;
        std::string from, to;  // edit of the block
        std::string message;   // after "(line "
    };
    // The expected texts count lines from the block header: 3 is the time step, 4 the inserted
    // sub-step count, 15 and 16 the qd and qi lines, 17 QDd and 18 QIi. The bound 3600 allows one
    // sub-step a second in the 60-minute step, and 10000000 mm is the 10 km column.
    const Case cases[] = {
        {"a million sub-steps", "1 (sub-steps per step)", "1000000 (sub-steps per step)",
         "4): sub-steps per step of 1000000 lies outside 1 to 3600 (whole numbers only)"},
        {"no sub-step", "1 (sub-steps per step)", "0 (sub-steps per step)", "4): sub-steps per step of 0 lies outside"},
        {"half a sub-step", "1 (sub-steps per step)", "2.5 (sub-steps per step)",
         "4): sub-steps per step of 2.5 lies outside"},
        {"no time step", "60.000000 (timestep", "0 (timestep", "3): timestep in minutes of 0 lies outside"},
        {"negative water in transit", "3 4 1 1 5 (qd)", "3 -4 1 1 5 (qd)", "15): sx of -4 lies outside 0 to"},
        {"share above 1", "6 7 1 1 8 (qi)", "6 7 1 2 8 (qi)", "16): rel of 2 lies outside 0 to 1"},
        {"negative outflow", "0.5 (QDd)", "-0.5 (QDd)", "17): QDd of -0.5 lies outside 0 to 10000000"},
        {"outflow beyond any column", "0.25 (QIi)", "1e300 (QIi)", "18): QIi of 1e+300 lies outside 0 to 10000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunoffFixture f(1, 1, "1", {{1}});
        f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
        ASSERT_EQ(f.Make(), 0);
        std::string text = block(60, "1\t", params(1),
                                 "1 1 (zone 1 and maxzeit)\n3 4 1 1 5 (qd)\n6 7 1 1 8 (qi)\n0.5 (QDd)\n0.25 (QIi)\n");
        const std::string step = "(timestep in minutes)\n";
        // The sub-step line makes every case start from a block the reader accepts, so only the
        // one edit can make it fail.
        text.insert(text.find(step) + step.size(), "1 (sub-steps per step)\n");
        // Stops the case if the edit's text is missing, rather than checking an unchanged block.
        ASSERT_NE(text.find(c.from), std::string::npos) << text;
        text.replace(text.find(c.from), c.from.size(), c.to);
        const std::string path = f.u.c.outputDirectory + "storage.txt_0";
        testsupport::write_file(path, text);
        EXPECT_EQ(read_block(*f.u.module), 71);
        EXPECT_TRUE(f.u.Logged("error in storage file content reading [unsatzon_model_v2] in " + path +
                               " (line " + c.message))
            << f.u.c.Console();
    }
}

TEST(UnsatzonStateBlock, OlderBlockWithoutTimeStep) {
    RunoffFixture f(1, 1, "1", {{1}});
    f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
    ASSERT_EQ(f.Make(), 0);
    // The old header has no time step or sub-step line: the count, codes, parameters, tracer count
    // and row come first, then the zones.
    testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0",
                            "[unsatzon_model]\n1 (n)\n1\t(code)\n" + params(1) +
                                "0 (t)\n0 (row)\n1 1 (zone)\n3 4 1 1 5 (qd)\n6 7 1 1 8 (qi)\n0.5 (QDd)\n0.25 (QIi)\n");
    ASSERT_EQ(read_block(*f.u.module), 0) << f.u.c.Console();
    const unsatzonmodellklasse& m = *f.u.module;
    EXPECT_TRUE(f.u.Logged("INFORMATION: couldn't find section [unsatzon_model_v2], looking now for [unsatzon_model]"));
    // The stored zones and outflows arrive unchanged.
    EXPECT_EQ(m.state.zoneFZT_QD[0][1][1].sx, 4.0);
    EXPECT_EQ(m.state.zoneFZT_QI[0][1][1].RelCellSum, 8.0);
    EXPECT_EQ(m.state.QDd[0][1], 0.5);
    EXPECT_EQ(m.state.QIi[0][1], 0.25);
}

TEST(UnsatzonStateBlock, ChangedTimeStepMapsTheZones) {
    // Current step 60 minutes, four zones with interflow weights 1, 3, 2, 2.
    auto make = [](RunoffFixture& f) {
        f.flowTimes = {{60, 3700, 3700, 3700, 7300, 7300, 10900, 10900}};
        f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
        return f.Make();
    };
    // Stored zone k gets v in its qd line and 10 v in its qi line, with n and RelCellSum 9 and
    // zonenwert and rel 0. QDd 8 and QIi 2 follow.
    auto zone_lines = [](const std::vector<double>& sx) {
        std::string t = "1 " + std::to_string(sx.size()) + " (zone 1 and maxzeit)\n";
        for (const double v : sx)
            t += "9 " + std::to_string(v) + " 0 0 9 (qd)\n9 " + std::to_string(10 * v) + " 0 0 9 (qi)\n";
        return t + "8 (QDd)\n2 (QIi)\n";
    };
    {
        SCOPED_TRACE("stored every 30 minutes: two stored zones per current zone");
        RunoffFixture f(1, 8, "1", {{1, 1, 1, 1, 1, 1, 1, 1}});
        ASSERT_EQ(make(f), 0);
        // Ten stored 30-minute zones: the pairs 1+2, 3+4, 5+6 and 7+8 give 3, 7, 11 and 15, and
        // 9+10 (19) lie beyond zone 4 and join it. n is not added up. The outflow per step doubles
        // with the step, so QDd 8 becomes 16 and QIi 2 becomes 4.
        testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0",
                                block(30, "1\t", params(1), zone_lines({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})));
        ASSERT_EQ(read_block(*f.u.module), 0) << f.u.c.Console();
        const auto& qd = f.u.module->state.zoneFZT_QD[0][1];
        const auto& qi = f.u.module->state.zoneFZT_QI[0][1];
        EXPECT_EQ(qd[1].sx, 3.0);
        EXPECT_EQ(qd[2].sx, 7.0);
        EXPECT_EQ(qd[3].sx, 11.0);
        EXPECT_EQ(qd[4].sx, 15.0 + 19.0) << "beyond the last zone: into it";
        EXPECT_EQ(qi[4].sx, 340.0);
        EXPECT_EQ(qd[1].n, 9.0);
        EXPECT_EQ(f.u.module->state.QDd[0][1], 16.0);
        EXPECT_EQ(f.u.module->state.QIi[0][1], 4.0);
    }
    {
        SCOPED_TRACE("stored every 120 minutes: each stored zone shared by two by their weights");
        RunoffFixture f(1, 8, "1", {{1, 1, 1, 1, 1, 1, 1, 1}});
        ASSERT_EQ(make(f), 0);
        unsatzonmodellklasse& m = *f.u.module;
        // Interflow weights of the zones at set-up: 8, 7, 4, 2 (zones z..4 together).
        testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0",
                                block(120, "1\t", params(1), zone_lines({15, 6, 1})));
        ASSERT_EQ(read_block(m), 0) << f.u.c.Console();
        const auto& qd = m.state.zoneFZT_QD[0][1];
        const auto& qi = m.state.zoneFZT_QI[0][1];
        EXPECT_DOUBLE_EQ(qd[1].sx, 15.0 * 8 / 15);
        EXPECT_DOUBLE_EQ(qd[2].sx, 15.0 * 7 / 15);
        EXPECT_DOUBLE_EQ(qd[3].sx, 6.0 * 4 / 6);
        EXPECT_DOUBLE_EQ(qd[4].sx, 6.0 * 2 / 6 + 1.0) << "stored zone 3 starts beyond zone 4";
        EXPECT_DOUBLE_EQ(qi[1].sx, 150.0 * 8 / 15);
        EXPECT_EQ(qd[1].n, qi[1].n);
        EXPECT_EQ(qd[2].RelCellSum, 7.0) << "kept from this run";
        EXPECT_EQ(m.state.QDd[0][1], 4.0);
        EXPECT_EQ(m.state.QIi[0][1], 1.0);
        double total = 0.0;
        for (int z = 1; z <= 4; ++z) total += qd[z].sx;
        EXPECT_DOUBLE_EQ(total, 22.0) << "stored water kept";
    }
    {
        SCOPED_TRACE("stored every 45 minutes with as many zones: stored zone k to zone ceil(k r)");
        RunoffFixture f(1, 8, "1", {{1, 1, 1, 1, 1, 1, 1, 1}});
        ASSERT_EQ(make(f), 0);
        testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0",
                                block(45, "1\t", params(1), zone_lines({1, 2, 4, 8})));
        ASSERT_EQ(read_block(*f.u.module), 0) << f.u.c.Console();
        const auto& qd = f.u.module->state.zoneFZT_QD[0][1];
        EXPECT_EQ(qd[1].sx, 1.0);
        EXPECT_EQ(qd[2].sx, 2.0);
        EXPECT_EQ(qd[3].sx, 12.0);
        EXPECT_EQ(qd[4].sx, 0.0);
        EXPECT_DOUBLE_EQ(f.u.module->state.QDd[0][1], 8.0 / 0.75);
    }
}

TEST(UnsatzonStateBlock, RunSplitInTwoEqualsTheWholeRun) {
    // Two subbasins over a 2 by 3 grid, with unequal flow times and cell weights and three
    // sub-steps per step.
    auto fixture = [](RunoffFixture& f, const char* initialStates) {
        f.flowTimes = {{60, 3700, 7300}, {10000, 3600, 100}};
        f.weights = {{1, 0.7, 1.3}, {0.4, 1, 2}};
        f.u.subSteps = 3;
        f.u.c.settings.initialStateDirectory = initialStates;
        return f.Make();
    };
    // The inputs depend only on the step and the cell, so the whole run and the two halves get the
    // same water.
    auto rain = [](int t) {
        return [t](long r, long c, int j) { return std::fmod(0.37 * t * (r + 2 * c) + 0.1 * j, 1.7); };
    };
    auto inter = [](int t) { return [t](long r, long c, int) { return 0.01 * ((t * r + c) % 5); }; };
    struct Out {
        double qd, qdd, qii, qg;
    };
    auto out = [](const unsatzonmodellklasse& m, int s) {
        return Out{m.state.QD[0][s], m.state.QDd[0][s], m.state.QIi[0][s], m.state.Qg[0][s]};
    };

    RunoffFixture whole(2, 3, "1 2", {{1, 1, 2}, {2, 1, 2}});
    ASSERT_EQ(fixture(whole, nullptr), 0);
    std::vector<Out> expected;
    for (int t = 1; t <= 48; ++t) {
        whole.Step(rain(t), inter(t));
        // Only the outputs of steps 25 to 48 are kept, in step-then-subbasin order, the same order
        // the second half walks through with i.
        if (t > 24)
            for (int s = 1; s <= 2; ++s) expected.push_back(out(*whole.u.module, s));
    }
    ASSERT_EQ(whole.u.module->WriteStorageFile(false), 0);
    const std::string wholeBlock = read_text(whole.u.c.outputDirectory + "storage.txt_0");

    RunoffFixture first(2, 3, "1 2", {{1, 1, 2}, {2, 1, 2}});
    ASSERT_EQ(fixture(first, nullptr), 0);
    for (int t = 1; t <= 24; ++t) first.Step(rain(t), inter(t));
    ASSERT_EQ(first.u.module->WriteStorageFile(false), 0);

    RunoffFixture second(2, 3, "1 2", {{1, 1, 2}, {2, 1, 2}});
    ASSERT_EQ(fixture(second, first.u.c.outputDirectory.c_str()), 0);  // what the first half left
    ASSERT_EQ(read_block(*second.u.module), 0) << second.u.c.Console();
    size_t i = 0;
    for (int t = 25; t <= 48; ++t) {
        second.Step(rain(t), inter(t));
        for (int s = 1; s <= 2; ++s, ++i) {
            const Out o = out(*second.u.module, s);
            EXPECT_EQ(o.qd, expected[i].qd) << "step " << t;
            EXPECT_EQ(o.qdd, expected[i].qdd) << "step " << t;
            EXPECT_EQ(o.qii, expected[i].qii) << "step " << t;
            EXPECT_EQ(o.qg, expected[i].qg) << "step " << t;
        }
    }
    ASSERT_EQ(second.u.module->WriteStorageFile(false), 0);
    // The block left by the second half must equal the whole run's block byte for byte, so the
    // split changes no stored state.
    EXPECT_EQ(read_text(second.u.c.outputDirectory + "storage.txt_0"), wholeBlock);
}

// The zones count their water per sub-step: a run continued with another
// sub-step count delivers what the whole run delivers, step by step to
// 1e-12 mm, and the books close (out + still stored = in, to 1e-12 of what
// came in). Not bit for bit: no unbroken run changes its count, and even fed
// the same water per step, K additions of a step's water round otherwise than
// one (a few ulps, at 2 sub-steps too, where the rescaling itself is exact).
TEST(UnsatzonStateBlock, RunSplitWithAnotherSubStepCount) {
    auto fixture = [](RunoffFixture& f, int subSteps, const char* initialStates) {
        f.flowTimes = {{60, 3700, 7300}, {10000, 3600, 100}};
        f.weights = {{1, 0.7, 1.3}, {0.4, 1, 2}};
        f.u.subSteps = subSteps;
        f.u.c.settings.initialStateDirectory = initialStates;
        return f.Make();
    };
    // Depth per step (mm), spread evenly over the sub-steps; rain only in the first 20 steps.
    auto depth = [](int t, long r, long c) { return t <= 20 ? std::fmod(0.37 * t * (r + 2 * c), 1.7) : 0.0; };
    const std::vector<std::vector<double>> zones = {{1, 1, 2}, {2, 1, 2}};
    for (const int later : {2, 4, 3}) {
        SCOPED_TRACE("1 sub-step, then " + std::to_string(later));
        // Runs steps from..to with K sub-steps. Each sub-step gets depth/K, and a tenth of that
        // for the second input, so every step gets the same water whatever K is. Each step records
        // QDd+QIi per subbasin and adds to `in` 1.1 times depth times the cell weight for each
        // cell.
        auto run = [&](RunoffFixture& f, int from, int to, int K, std::vector<double>& out, double& in) {
            for (int t = from; t <= to; ++t) {
                f.Step([&](long r, long c, int) { return depth(t, r, c) / K; },
                       [&](long r, long c, int) { return 0.1 * depth(t, r, c) / K; });
                const unsatzonmodellklasse& m = *f.u.module;
                for (int s = 1; s <= 2; ++s) out.push_back(m.state.QDd[0][s] + m.state.QIi[0][s]);
                for (long r = 1; r <= 2; ++r)
                    for (long c = 1; c <= 3; ++c) in += 1.1 * depth(t, r, c) * f.weights[r - 1][c - 1];
            }
        };
        RunoffFixture whole(2, 3, "1 2", zones);
        ASSERT_EQ(fixture(whole, 1, nullptr), 0);
        std::vector<double> expected;
        double in = 0.0;
        run(whole, 1, 60, 1, expected, in);

        RunoffFixture first(2, 3, "1 2", zones);
        ASSERT_EQ(fixture(first, 1, nullptr), 0);
        std::vector<double> got;
        double ignored = 0.0;
        // The first run stops after 10 steps with 1 sub-step. The second run reads that block with
        // `later` sub-steps and must find the count in it, so no warning is logged.
        run(first, 1, 10, 1, got, ignored);
        ASSERT_EQ(first.u.module->WriteStorageFile(false), 0);
        RunoffFixture second(2, 3, "1 2", zones);
        ASSERT_EQ(fixture(second, later, first.u.c.outputDirectory.c_str()), 0);
        ASSERT_EQ(read_block(*second.u.module), 0) << second.u.c.Console();
        EXPECT_FALSE(second.u.Logged("gives no sub-step count"));
        run(second, 11, 60, later, got, ignored);

        ASSERT_EQ(got.size(), expected.size());
        double out = 0.0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], expected[i], 1e-12) << "value " << i;
            out += got[i];
        }
        // In and out in area-weighted mm: the subbasins' means times their weights.
        const double weight[] = {0.0, 1 + 0.7 + 1, 1.3 + 0.4 + 2};
        double delivered = 0.0;
        // got alternates between subbasins 1 and 2, hence the index 1 + i % 2.
        for (size_t i = 0; i < got.size(); ++i) delivered += got[i] * weight[1 + i % 2];
        const unsatzonmodellklasse& m = *second.u.module;
        double stored = 0.0;  // what the storages still hold: their outflow decays geometrically
        for (int s = 1; s <= 2; ++s) {
            // With a 60-minute step, a storage with constant 120 minutes (kelsqd) or 180 (kelsqi)
            // passes v = exp(-60/constant) of its outflow on to the next step, so the outflow
            // still to come sums to Q·v/(1−v).
            const double vd = std::exp(-60.0 / 120.0), vi = std::exp(-60.0 / 180.0);
            stored += weight[s] * (m.state.QDd[0][s] * vd / (1 - vd) + m.state.QIi[0][s] * vi / (1 - vi));
        }
        // The tolerance is relative to what came in; out is shown only when the check fails.
        EXPECT_NEAR(delivered + stored, in, 1e-12 * in) << "out " << out;
    }
}

TEST(UnsatzonStateBlock, NothingToWriteOrReadIntoBeforeTheZones) {
    // A catchment without the runoff fixture has no runoff-concentration zones, so writing returns
    // 64 and reading returns 57.
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    ASSERT_EQ(u.Make(), 0);
    EXPECT_EQ(u.module->WriteStorageFile(false), 64);
    EXPECT_TRUE(u.Logged("no runoff-concentration state to write into "));
    EXPECT_EQ(read_block(*u.module), 57);
}

// A changed time step rescales the runoff's stored outflow per step; the
// tracer rows of QDd and QIi hold concentrations, which keep their value.
TEST(UnsatzonStateBlock, ChangedTimeStepKeepsTracerConcentrations) {
    RunoffFixture f(1, 8, "1", {{1, 1, 1, 1, 1, 1, 1, 1}});
    f.flowTimes = {{60, 3700, 3700, 3700, 7300, 7300, 10900, 10900}};
    f.tracers = 1;
    f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
    ASSERT_EQ(f.Make(), 0);
    auto zone_lines = [](double qd, double qi) {
        std::string t = "1 2 (zone 1 and maxzeit)\n";
        for (int z = 0; z < 2; ++z) t += "9 1 0 0 9 (qd)\n9 10 0 0 9 (qi)\n";
        return t + std::to_string(qd) + " (QDd)\n" + std::to_string(qi) + " (QIi)\n";
    };
    std::string text = block(30, "1\t", params(1),
                             zone_lines(8, 2) + "1 (0=runoff, 1...9 = tracers)\n" + zone_lines(0.3, 0.7));
    // block() writes 0 tracers; the count is set to 1 so that the tracer row written after the
    // runoff row is read.
    const std::string none = "0 (number of tracers)";
    text.replace(text.find(none), none.size(), "1 (number of tracers)");
    testsupport::write_file(f.u.c.outputDirectory + "storage.txt_0", text);
    ASSERT_EQ(read_block(*f.u.module), 0) << f.u.c.Console();
    const unsatzonmodellklasse& m = *f.u.module;
    // Stored every 30 minutes and read at 60, the runoff row's QDd 8 and QIi 2 double.
    EXPECT_EQ(m.state.QDd[0][1], 16.0);
    EXPECT_EQ(m.state.QIi[0][1], 4.0);
    EXPECT_EQ(m.state.QDd[1][1], 0.3) << "a concentration is no outflow per step";
    EXPECT_EQ(m.state.QIi[1][1], 0.7);
}

// What the writer writes is read back bit for bit: zero of either sign,
// subnormal outflows of a long recession and the largest outflow the block takes.
TEST(UnsatzonStateBlock, EveryWrittenValueReadsBack) {
    RunoffFixture f(1, 3, "3 7", {{3, 7, 7}});
    f.flowTimes = {{60, 60, 3700}};
    f.u.c.settings.initialStateDirectory = f.u.c.outputDirectory.c_str();
    ASSERT_EQ(f.Make(), 0) << f.u.c.Console();
    unsatzonmodellklasse& m = *f.u.module;
    double* slots[] = {&m.state.QDd[0][1], &m.state.QIi[0][1], &m.state.QDd[0][2], &m.state.QIi[0][2],
                       &m.state.zoneFZT_QI[0][2][2].sx, &m.state.zoneFZT_QD[0][2][1].sx};
    // Each value lies at an edge of double: near the smallest normal, a subnormal,
    // kStateWaterLimit, negative zero, 1e-300 and zero.
    const double values[] = {2e-308, 5e-320, kStateWaterLimit, -0.0, 1e-300, 0.0};
    for (int i = 0; i < 6; ++i) *slots[i] = values[i];
    ASSERT_EQ(m.WriteStorageFile(false), 0);
    // The slots are overwritten before the read, so any slot the reader skips keeps 7 and fails
    // the check.
    for (double* slot : slots) *slot = 7.0;
    ASSERT_EQ(read_block(m), 0) << f.u.c.Console();
    // memcmp compares the bits, so -0.0 and 0.0 are told apart, which == would not do.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(std::memcmp(slots[i], &values[i], sizeof(double)), 0) << values[i];
}

// Surface routing switched between the run that wrote the file and the run
// that reads it: the water on its way to the outlets in the file would be
// lost (switched on: surface routing starts empty, the zones' storages are
// bypassed) or read as water the storages never held (switched off). The
// run stops with 71 naming both settings; a file with nothing in transit, or
// read with the setting it was written with, goes on.
TEST(UnsatzonStateBlock, SurfaceRoutingSwitchedAtARestartIsRefused) {
    auto fixture = [](RunoffFixture& f, const char* initialStates) {
        f.flowTimes = {{60, 3700, 7300}};
        f.u.c.settings.initialStateDirectory = initialStates;
        return f.Make();
    };
    struct Case {
        std::string what;
        bool rained;             // the writing run had runoff
        bool surfaceBlock;       // the file holds surface routing's block
        bool surfaceRoutingNow;  // the reading run has surface routing on
        int code;
    };
    for (const Case& c : {Case{"switched on with water in transit", true, false, true, 71},
                          Case{"switched off", true, true, false, 71},
                          Case{"switched on, nothing in transit", false, false, true, 0},
                          Case{"kept on", true, true, true, 0},
                          Case{"kept off", true, false, false, 0}}) {
        SCOPED_TRACE(c.what);
        RunoffFixture writer(1, 3, "1", {{1, 1, 1}});
        ASSERT_EQ(fixture(writer, nullptr), 0);
        // Two steps of 1 mm, or of none, with a tenth of it as the second input. With none, the
        // written zones hold nothing in transit.
        const double depth = c.rained ? 1.0 : 0.0;
        for (int t = 1; t <= 2; ++t)
            writer.Step([&](long, long, int) { return depth; }, [&](long, long, int) { return 0.1 * depth; });
        ASSERT_EQ(writer.u.module->WriteStorageFile(false), 0);
        const std::string path = writer.u.c.outputDirectory + "storage.txt_0";
        // A surface routing block appended after the unsatzon block marks the file as written with
        // surface routing.
        if (c.surfaceBlock) {
            std::ofstream(path, std::ios::app) << "[SurfaceRoutingModel]\n1 (number of subasins)\n";
        }

        RunoffFixture reader(1, 3, "1", {{1, 1, 1}});
        ASSERT_EQ(fixture(reader, writer.u.c.outputDirectory.c_str()), 0);
        // Reading passes in every case; the refusal comes only when the current surface routing
        // setting is given.
        ASSERT_EQ(read_block(*reader.u.module), 0) << reader.u.c.Console();
        int code = 0;
        try {
            reader.u.module->SetSurfaceRoutingActive(c.surfaceRoutingNow);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code);
        if (c.code != 0) {
            // The refusal names the file, the surface routing setting it was written with, and the
            // current storage-grid setting.
            EXPECT_TRUE(reader.u.Logged("the storage file " + path + " was written with surface routing "))
                << reader.u.c.Console();
            EXPECT_TRUE(reader.u.Logged("[SurfaceRoutingModel] flow control parameter"));
            EXPECT_TRUE(reader.u.Logged("[unsatzon_model] read control parameter for storage grids = 3"));
        }
    }
}
