// Surface routing set-up, flow-time zones, the linear storages and the state
// block, on a few cells whose runoff reaches the river at once (every cell a
// river cell), so that the zones and stores alone shape `Qg`.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "framework/state_block.h"
#include "tests/processes/surface_routing_fixture.h"

using namespace surfrout_test;
using testsupport::read_file;
using testsupport::WorkingFolder;
using testsupport::write_file;

namespace {

// Marks every cell from (1, 1) to (nrows, ncols) as a river cell; the grids count from 1, so both
// loops include the last row and column.
void all_river(Basin& b) {
    for (long r = 1; r <= b.c.nrows; ++r)
        for (long k = 1; k <= b.c.ncols; ++k) b.River(r, k);
}

}  // namespace

// Each bound is expected to become the step T divided by a whole number: 3600 / 1000 = 3.6 gives
// 3, so 1200 s; 3600 / 7 = 514.3 gives 514, so 3600 / 514. A bound of 600 s already divides T, so
// no message appears.
TEST(SurfaceRoutingSetup, SubTimeStepBoundsSnapToFractionsOfTheSubStep) {
    // K is passed to Make as the second argument (the last case notes that K = 4 gives T = 900 s);
    // maxOut and minOut are the expected bounds; info and warning say whether the change messages
    // for the longest and shortest bound appear.
    const struct {
        double minutes;
        int K;
        double maxIn, maxOut, minIn, minOut;
        bool info, warning;
    } cases[] = {
        {60, 1, 1000, 1200, 10, 10, true, false},  // 3600 / 3
        {60, 1, 5000, 3600, 10, 10, true, false},  // longer than T: T
        {60, 1, 600, 600, 7, 3600.0 / 514.0, false, true},
        {60, 4, 1000, 900, 1000, 900, true, true},  // T = 900 s
    };
    // Each case builds a fresh basin, so no bound carries over from the case before.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.maxIn);
        Basin b(2, 2);
        // Runs the case inside the basin's folder, where the model's own files such as
        // modell_0.log are expected to appear.
        WorkingFolder here(b.c.dir.path());
        Section s;
        s.minutes = k.minutes;
        s.maxSub = k.maxIn;
        s.minSub = k.minIn;
        // A non-zero return means set-up stopped; the console text is printed so the reason can be
        // seen.
        ASSERT_EQ(b.Make(s, k.K), 0) << b.c.Console();
        EXPECT_DOUBLE_EQ(b.model->MaxSubTimeStep(), k.maxOut);
        EXPECT_DOUBLE_EQ(b.model->MinSubTimeStep(), k.minOut);
        // The longest bound is reported as information and the shortest as a warning; the expected
        // flags say which of the two messages each case gives.
        EXPECT_EQ(has(b.c.Console(), "longest allowed subtimestep changed from "), k.info) << b.c.Console();
        EXPECT_EQ(has(b.c.Console(), "shortest allowed subtimestep changed from "), k.warning);
    }
}

TEST(SurfaceRoutingSetup, GridsOfOtherModulesAreUsedAndLeftToThem) {
    Basin b(4, 4);
    WorkingFolder here(b.c.dir.path());
    // Add returns the grid it registers; the pointers are kept so the values can be checked after
    // the model is gone.
    double** given = b.c.Add("CriticalShearStress", 3.5);
    double** curvature = b.c.Add("Plancurvature", 0.25);
    ASSERT_EQ(b.Make(Section{}), 0) << b.c.Console();
    double** rx = b.c.Grid("SurfaceRoutingRoughnessX");
    ASSERT_NE(rx, nullptr);
    // With no land-use table, both roughness grids are filled with 10.
    EXPECT_EQ(rx[2][2], 10.0);
    EXPECT_EQ(b.c.Grid("SurfaceRoutingManningCoeff")[3][3], 10.0) << "default roughness without a land-use table";
    EXPECT_NE(b.c.Grid("SurfaceRoutingQIn"), nullptr);
    // End tears the model down; grids that came from the catchment must keep their contents, while
    // the model's own names must disappear from the catchment.
    b.End(false);
    // Still there and unchanged: freeing them would show under ASan.
    EXPECT_EQ(given[2][2], 3.5);
    EXPECT_EQ(curvature[4][4], 0.25);
    EXPECT_EQ(b.c.Grid("SurfaceRoutingRoughnessX"), nullptr) << "own grids are unregistered";
}

TEST(SurfaceRoutingSetup, FailuresStopWithTheirCode) {
    const struct {
        const char* name;
        // Changes the basin or the section before Make, so that each case triggers one stop.
        std::function<void(Basin&, Section&)> prepare;
        int code;
        const char* message;
    } cases[] = {
        {"method 7", [](Basin&, Section& s) { s.method = 7; }, 10, "invalid method (7) read for SurfaceRoutingModel"},
        {"glacier", [](Basin& b, Section&) { b.c.Add("GlacierCodes", 1.0); }, 2,
         "Surface routing module cannot be used when glacier model is active"},
        {"no directflow", [](Basin& b, Section&) { b.c.Rename("directflow", "other"); }, 33, "directflow"},
        {"flow time 0 everywhere", [](Basin& b, Section&) { b.c.Add("flow_times", 0.0); }, 6,
         "are NODATA!"},
        {"first zone empty", [](Basin& b, Section&) { b.c.Add("flow_times", 2.0); }, 61,
         "the first time zone of subbasin 1 has no cells!"},
        {"negative flow time",
         [](Basin& b, Section&) { b.c.Add("flow_times", 1.0)[2][3] = -9999.0; }, 6,
         "of cell (row 2, column 3)"},
    };
    // Flow times of 0 everywhere give code 6; flow times of 2 everywhere leave zone 1 empty and
    // give 61; a single -9999 gives 6 and names its cell.
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Basin b(3, 3);
        WorkingFolder here(b.c.dir.path());
        Section s;
        k.prepare(b, s);
        // Make returns the stop code rather than throwing it, so EXPECT_EQ can compare it
        // directly.
        EXPECT_EQ(b.Make(s), k.code);
        EXPECT_TRUE(has(b.c.Console(), k.message)) << b.c.Console();
    }
}

TEST(SurfaceRoutingZones, FlowTimeTableIsWrittenBeforeTheStop) {
    Basin b(2, 2);
    WorkingFolder here(b.c.dir.path());
    b.c.Add("flow_times", 0.0);
    // Even when set-up stops with 6, the log already holds the table header with 0 zones and no
    // shares.
    ASSERT_EQ(b.Make(Section{}), 6);
    EXPECT_EQ(read_file(b.c.dir.file("modell_0.log")), "Flow time distribution:\nTG\t   1\t(  0\tZonen):");
}

TEST(SurfaceRoutingZones, FlowTimeTableGoesToTheDiagnosticsWhenTheModelLogCannotBeOpened) {
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    // A folder with the log's name makes fopen fail while the rest of set-up still succeeds.
    std::filesystem::create_directory(b.c.dir.file("modell_0.log"));  // a folder: fopen fails
    double** ft = b.c.Add("flow_times", 2.0);
    ft[1][1] = 1.0;
    ASSERT_EQ(b.Make(Section{}), 0);
    EXPECT_TRUE(has(b.c.Console(), "error opening log-file modell_0.log")) << b.c.Console();
    // One of the two cells has flow time 1 and the other 2, so the two zones each get a share of
    // 0.500.
    EXPECT_TRUE(has(b.c.Console(), "Flow time distribution:\nTG\t   1\t(  2\tZonen):\t0.500\t0.500\n"))
        << b.c.Console();
}

// Two of the six cells have flow time 0. The console reports them as 33.33 %, but the table counts
// only the four cells of zone 1, so that zone's share is 1.000.
TEST(SurfaceRoutingZones, ZoneZeroIsReportedPerSubbasin) {
    Basin b(2, 3);
    WorkingFolder here(b.c.dir.path());
    double** ft = b.c.Add("flow_times", 1.0);
    ft[1][1] = ft[2][1] = 0.0;
    ASSERT_EQ(b.Make(Section{}), 0);
    EXPECT_TRUE(has(b.c.Console(), "2 cells (33.33")) << b.c.Console();
    EXPECT_EQ(read_file(b.c.dir.file("modell_0.log")), "Flow time distribution:\nTG\t   1\t(  1\tZonen):\t1.000\n");
}

// Cells of flow time 3 beside one of flow time 1: a step's runoff of the
// former leaves the first zone two steps later, as the subbasin's mean.
TEST(SurfaceRoutingZones, RunoffOfFlowTimeThreeArrivesTwoStepsLater) {
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    all_river(b);
    double** ft = b.c.Add("flow_times", 3.0);
    ft[1][1] = 1.0;
    ASSERT_EQ(b.Make(Section{}), 0) << b.c.Console();
    // MaxZeit is indexed by subbasin from 1; here it is the largest flow time, 3.
    EXPECT_EQ(b.model->MaxZeit()[1], 3);
    std::vector<double> qg;
    for (int h = 0; h < 5; ++h) {
        // The callback runs inside Step and sets the input; only hour 0 brings runoff.
        b.Step(hour(h), [&](int) { b.direct[1][2] = h == 0 ? 10.0 : 0.0; });
        qg.push_back(b.model->GetQg()[0][1]);
    }
    // Row 0 of Qg is the water and column 1 is the subbasin: the 10 from one of the two cells
    // shows as 5 at step index 2 and nowhere else.
    EXPECT_EQ(qg, (std::vector<double>{0.0, 0.0, 5.0, 0.0, 0.0}));
}

TEST(SurfaceRoutingZones, LinearStoresAndTotalRunoff) {
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    all_river(b);
    // Gives the first cell subbasin code 3 and the second code 8, so each subbasin holds one cell;
    // below, the model refers to them as 1 and 2 in that order.
    b.Subbasins({3, 8});
    b.zone[1][2] = 8;
    b.kelsqd = {0.0, 90.0, 30.0};
    // A constant of 1e-9 minutes makes exp(-60 / k) zero, so subbasin 2's interflow store passes
    // its input straight on.
    b.kelsqi = {0.0, 240.0, 1e-9};
    ASSERT_EQ(b.Make(Section{}), 0) << b.c.Console();
    const double inputs[] = {4.0, 0.0, 12.5, 3.0, 0.0, 0.0, 7.0};
    // Reference stores, updated beside the model with the same step formula.
    double qd[3] = {}, qi[3] = {};
    for (int h = 0; h < 7; ++h) {
        // Baseflow is set per subbasin before each step and changes by hour for subbasin 1, so the
        // sum checked below does not hold by chance.
        b.qbb[1] = 0.1 * h;
        b.qbb[2] = 0.2;
        b.Step(hour(h), [&](int) {
            b.direct[1][1] = inputs[h];
            b.direct[1][2] = 2.0 * inputs[h];
            b.inter[1][1] = 0.5 * inputs[h];
            b.inter[1][2] = 1.0;
        });
        // Rows follow the subbasin; column 0 is direct runoff and column 1 is interflow, matching
        // the callback's cells.
        const double in[3][2] = {{0, 0}, {inputs[h], 0.5 * inputs[h]}, {2.0 * inputs[h], 1.0}};
        for (int s = 1; s <= 2; ++s) {
            // For a 60-minute step and k = 90, td = exp(-2/3) ≈ 0.513, so in the first hour an
            // input of 4 gives an outflow of 0.487 · 4 ≈ 1.95.
            const double td = std::exp(-60.0 / b.kelsqd[s]), ti = std::exp(-60.0 / b.kelsqi[s]);
            qd[s] = (1.0 - td) * in[s][0] + td * qd[s];
            qi[s] = (1.0 - ti) * in[s][1] + ti * qi[s];
            EXPECT_NEAR(b.model->GetQDd()[0][s], qd[s], 1e-12) << h << " " << s;
            EXPECT_NEAR(b.model->GetQIi()[0][s], qi[s], 1e-12);
            // Exact equality: Qg's water row is the plain sum of the two store outflows and the
            // baseflow.
            EXPECT_EQ(b.model->GetQg()[0][s], b.model->GetQDd()[0][s] + b.model->GetQIi()[0][s] + b.qbb[s]);
        }
    }
}

// Stores that keep their content (t = 1) show the mixing of Qg's tracer rows alone.
TEST(SurfaceRoutingZones, TracerRowsOfQgAreFlowWeighted) {
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    b.Subbasins({1, 2});
    b.zone[1][2] = 2;
    // One tracer adds row 1 to the runoff arrays; row 0 stays the water.
    b.Tracers(1);
    // With k = 1e300, exp(-60 / k) is 1, so the stores keep what is written into them below and
    // take in no input.
    b.kelsqd = b.kelsqi = {0.0, 1e300, 1e300};
    ASSERT_EQ(b.Make(Section{}), 0) << b.c.Console();
    double** qd = b.model->GetQDd();
    double** qi = b.model->GetQIi();
    // The contents are written straight into the arrays the model returns, before the step reads
    // them.
    qd[0][1] = 2.0, qd[1][1] = 0.75;
    qi[0][1] = 1.0, qi[1][1] = 0.5;
    b.qbbRows[0][1] = 0.5, b.qbbRows[1][1] = 2.0;
    b.Step(hour(0));
    double** qg = b.model->GetQg();
    EXPECT_EQ(qg[0][1], 3.5);
    // Each row-1 value is a concentration, weighted by its flow: 0.5 · 2 + 1 · 0.5 + 2 · 0.75 =
    // 3.0, over the 3.5 of water.
    EXPECT_EQ(qg[1][1], (0.5 * 2.0 + 1.0 * 0.5 + 2.0 * 0.75) / 3.5);
    EXPECT_EQ(qg[0][2], 0.0);
    EXPECT_EQ(qg[1][2], 0.0) << "no water, no concentration";
}

// A store constant of 0 passes set-up; it is checked only when the first step runs, which throws
// the int 10.
TEST(SurfaceRoutingZones, StoreConstantNotAboveZeroStopsAtTheFirstStep) {
    Basin b(1, 1);
    WorkingFolder here(b.c.dir.path());
    b.kelsqi[1] = 0.0;
    ASSERT_EQ(b.Make(Section{}), 0);
    try {
        b.Step(hour(0));
        FAIL() << "no stop";
    } catch (int code) {
        EXPECT_EQ(code, 10);
    }
    EXPECT_TRUE(has(b.c.Console(), "storage constant kelsqi = 0 min of subbasin 1 is not above 0")) << b.c.Console();
}

// ---- state block ----

class SurfaceRoutingState : public ::testing::Test {
protected:
    // Two subbasins, flow times 1..3, river cells everywhere, stores of 90 and 150 minutes.
    void Prepare(Basin& b) {
        // Row 1 has flow times 1, 2, 3 and row 2, set to subbasin 2, has 1, 1, 2; the largest flow
        // time in subbasin 1 is therefore 3, which the written block reports.
        all_river(b);
        b.Subbasins({1, 2});
        for (long k = 1; k <= 3; ++k) b.zone[2][k] = 2;
        double** ft = b.c.Add("flow_times", 1.0);
        ft[1][2] = 2.0;
        ft[1][3] = 3.0;
        ft[2][3] = 2.0;
        b.kelsqd = {0.0, 90.0, 150.0};
        b.kelsqi = {0.0, 150.0, 90.0};
    }
    static void Input(Basin& b, int h) {
        for (long r = 1; r <= 2; ++r)
            for (long k = 1; k <= 3; ++k) {
                // fmod keeps direct runoff in [0, 3) and interflow in [0, 0.2), and makes both
                // vary by hour, row and column, so the stores fill unevenly.
                b.direct[r][k] = std::fmod(1.37 * h * r + 0.71 * k, 3.0);
                b.inter[r][k] = 0.1 * std::fmod(0.53 * h + k, 2.0);
            }
    }
    static Section WithReadFlag(int flag) {
        Section s;
        // The tail adds the read flag, followed by a storage.stat line.
        s.tail = std::to_string(flag) + "\nstorage.stat 0\n";
        return s;
    }
};

// A 48-hour run is compared with a run that stops after 24 hours, writes its state, and is
// restarted from that state for hours 24 to 47.
TEST_F(SurfaceRoutingState, SplitRunEndsWhereTheWholeRunEnds) {
    std::vector<double> whole;
    {
        Basin b(2, 3);
        WorkingFolder here(b.c.dir.path());
        Prepare(b);
        ASSERT_EQ(b.Make(Section{}), 0) << b.c.Console();
        for (int h = 0; h < 48; ++h) {
            b.Step(hour(h), [&](int) { Input(b, h); });
            if (h >= 24) whole.push_back(b.model->GetQg()[0][1]), whole.push_back(b.model->GetQg()[0][2]);
        }
    }
    Basin b(2, 3);
    WorkingFolder here(b.c.dir.path());
    Prepare(b);
    // With read flag 0 no state is read; End writes the block to state.txt_0 under
    // outputDirectory.
    ASSERT_EQ(b.Make(Section{}, 1, "state.txt_0", 0), 0);
    for (int h = 0; h < 24; ++h) b.Step(hour(h), [&](int) { Input(b, h); });
    b.End(false);
    // End(false) releases the model as well as writing the state.
    ASSERT_EQ(b.model, nullptr);
    const std::string block = read_file(b.c.outputDirectory + "state.txt_0");
    EXPECT_TRUE(has(block, "[SurfaceRoutingModel]\n2 (number of subasins)\n0 (number of tracers)\n"
                           "0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n"))
        << block;
    // The written block is copied into the basin folder and read back with flag 1.
    write_file(b.c.dir.file("state.txt_0"), block);
    ASSERT_EQ(b.Make(Section{}, 1, b.c.dir.file("state.txt_0"), 1), 0) << b.c.Console();
    std::vector<double> split;
    for (int h = 24; h < 48; ++h) {
        b.Step(hour(h), [&](int) { Input(b, h); });
        split.push_back(b.model->GetQg()[0][1]);
        split.push_back(b.model->GetQg()[0][2]);
    }
    // The comparison is exact, so the block must restore every store and zone value bit for bit.
    EXPECT_EQ(split, whole);
}

TEST_F(SurfaceRoutingState, ReadingChecksCountsAndTakesSixDigitBlocks) {
    const std::string oldBlock =
        "[routing_model_v2]\n1\n[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n"
        "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
        "1 2.33333 1 0.5 3 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "2 0.5 1 0.5 3 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "1 4 2 0.5 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "1 0 2 0.5 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "0.123457 (QDd[0][1])\n1.5e-07 (QIi[0][1])\n\n";
    // Flag 2 skips reading, even of text that is not a block. A missing file or a missing section
    // is reported but still returns 0; every mismatch or bad value stops set-up with 71.
    const struct {
        const char* name;
        std::string text;  // empty: no file
        int flag;
        int code;
        const char* message;
    } cases[] = {
        {"six digits", oldBlock, 1, 0, ""},
        {"read flag 2", "nonsense", 2, 0, ""},
        {"no file", "", 1, 0, "error opening storage content file "},
        {"no block", "[unsatzon_model_v2]\n", 1, 0, "error locking for the section [SurfaceRoutingModel]"},
        {"other flow times", std::string(oldBlock).replace(oldBlock.find("1 2 (zone"), 3, "1 3"), 1, 71,
         "maxzeit of actual subbasin:\nvalue in actual control is:   2\nbut value in storage file is: 3"},
        {"short zone line", std::string(oldBlock).replace(oldBlock.find("2 0.5 1 0.5 3"), 13, "2 0.5 1"), 1, 71,
         "number of fields for zonal statistics QI"},
        {"ends early", oldBlock.substr(0, oldBlock.find("0.123457")), 1, 71, "error reading QDd in file "},
        // values no zone holds: a share above 1, an outflow below 0
        {"share above 1", std::string(oldBlock).replace(oldBlock.find("2 0.5 1 0.5 3"), 13, "2 0.5 1 1.5 3"), 1, 71,
         "state.txt_0 (line 9): rel of 1.5 lies outside 0 to 1"},
        {"negative outflow", std::string(oldBlock).replace(oldBlock.find("0.123457"), 8, "-0.5"), 1, 71,
         "state.txt_0 (line 12): QDd of -0.5 lies outside 0 to 10000000"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Basin b(1, 2);
        WorkingFolder here(b.c.dir.path());
        // With flow times 1 and 2, subbasin 1 has a maxzeit of 2, which is what the block
        // declares.
        double** ft = b.c.Add("flow_times", 2.0);
        ft[1][1] = 1.0;
        // An empty text leaves no file at all, for the "no file" case.
        if (!k.text.empty()) write_file(b.c.dir.file("state.txt_0"), k.text);
        EXPECT_EQ(b.Make(Section{}, 1, b.c.dir.file("state.txt_0"), k.flag), k.code);
        EXPECT_TRUE(has(b.c.Console(), k.message)) << b.c.Console();
        // Only the six-digit case continues, to check that the values were taken exactly as
        // written.
        if (k.code != 0 || std::string(k.name) != "six digits") continue;
        // The last index picks the zone, as the second QD line reads back through Record(0, 1, 2)
        // in the next test.
        const FlowTimeZone z = b.model->DirectZones().Record(0, 1, 1);
        EXPECT_EQ(z.sx, 2.33333);
        EXPECT_EQ(z.RelCellSum, 3.0);
        EXPECT_EQ(b.model->InterflowZones().Record(0, 1, 1).n, 2.0);
        EXPECT_EQ(b.model->GetQDd()[0][1], 0.123457);
        EXPECT_EQ(b.model->GetQIi()[0][1], 1.5e-07);
    }
}

// A recession runs through the subnormal numbers: whatever the writer wrote
// is read back, down to zero and up to the largest outflow the block takes.
TEST_F(SurfaceRoutingState, SubnormalAndExtremeValuesReadBack) {
    // The test uses the writer's own formatter, so it checks the reader against what the writer
    // produces.
    auto written = [](double v) {
        std::string text;
        append_state_number(text, v);
        return text;
    };
    // 5e-320 and 2e-308 both lie below the smallest normal double; -0.0 must keep its sign;
    // kStateWaterLimit is the largest outflow the reader accepts.
    const std::string block =
        "[SurfaceRoutingModel]\n1 (number of subasins)\n0 (number of tracers)\n"
        "0 (0=runoff, 1...9 = tracers)\n1 2 (zone 1 and maxzeit)\n"
        "1 " + written(5e-320) + " 1 0.5 3 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "2 " + written(2e-308) + " 1 0.5 3 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "1 " + written(-0.0) + " 2 0.5 1 (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n"
        "1 " + written(1e-300) + " 2 0.5 1 (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n" +
        written(kStateWaterLimit) + " (QDd[0][1])\n0 (QIi[0][1])\n\n";
    Basin b(1, 2);
    WorkingFolder here(b.c.dir.path());
    double** ft = b.c.Add("flow_times", 2.0);
    ft[1][1] = 1.0;
    write_file(b.c.dir.file("state.txt_0"), block);
    ASSERT_EQ(b.Make(Section{}, 1, b.c.dir.file("state.txt_0"), 1), 0) << b.c.Console();
    EXPECT_EQ(b.model->DirectZones().Record(0, 1, 1).sx, 5e-320);
    EXPECT_EQ(b.model->InterflowZones().Record(0, 1, 1).sx, 2e-308);
    EXPECT_EQ(b.model->InterflowZones().Record(0, 1, 2).sx, 1e-300);
    // -0.0 compares equal to 0, so only signbit shows whether the sign survived.
    EXPECT_TRUE(std::signbit(b.model->DirectZones().Record(0, 1, 2).sx));
    EXPECT_EQ(b.model->GetQDd()[0][1], kStateWaterLimit);
}

TEST_F(SurfaceRoutingState, BlockThatCannotBeWrittenIsAnErrorAfterTheRun) {
    Basin b(1, 1);
    WorkingFolder here(b.c.dir.path());
    // The state path leads into a folder that does not exist; set-up does not open the file, so it
    // still succeeds.
    ASSERT_EQ(b.Make(Section{}, 1, "no_such_folder/state.txt_0", 0), 0);
    b.Step(hour(0));
    // Keeps a raw pointer so that EndOfRun can be called directly and stateWriteError read
    // afterwards.
    surfaceroutingclass* m = b.model.get();
    m->EndOfRun(false);
    // A failed write is kept as code 64 in stateWriteError instead of stopping the run.
    EXPECT_EQ(m->stateWriteError, 64);
    EXPECT_TRUE(has(b.c.Console(), "couldn't open file \"" + b.c.outputDirectory + "no_such_folder/state.txt_0"))
        << b.c.Console();
    b.model.reset();
}
