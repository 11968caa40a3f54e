/*
 * Tests tracer setup in the module base. InitTracers takes the tracer definitions and a statistic
 * table, claims one storage grid and one flux grid per tracer from the free grid table entries,
 * derives a decay factor from the module's own time step, opens a statistic file and can read the
 * storage from a file. FreeTracers writes and releases the statistics and gives the entries back.
 * TracerRun supplies a scratch folder, one zone and two definitions, and every test calls
 * FreeTracers before it ends so the grid table is left as it was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "framework/tracer_types.h"
#include "gridio/statistic_table.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using modeltest::SmallModel;
using modeltest::TestModule;
using testsupport::read_file;

// Nodata value shared by the fixture grids and the tracer files.
constexpr double kTracerNoData = -9999.0;

// Two modules of the 2 x 3 model (cell (2,3) outside the zone grid, one zone)
// writing into a scratch folder, and two tracer definitions.
struct TracerRun {
    CapturedLog out;
    // Ends in a slash because it is used directly as a prefix for file paths.
    std::string directory = out.dir.path() + "/";
    SmallModel model;
    std::vector<ZoneRecord> zones = {{0, 0, 0, 0, 0}, {5, 5, 1, 1, 5}};
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::vector<TracerDefinition> tracers = std::vector<TracerDefinition>(3);

    // The two definitions share every field except name, radioactivity and half life, since tracer
    // 2 starts as a copy of tracer 1.
    TracerRun() {
        // Rows hold ncols + 1 = 4 doubles and start at column 1, so cells[7] is row 2, column 3.
        model.cells[4 + 3] = kTracerNoData;  // row 2, column 3
        model.settings.zones = zones.data();
        model.settings.zoneCount = 1;
        model.settings.defaultOutputDirectory = directory.c_str();
        model.settings.initialStateDirectory = directory.c_str();
        tracers[1].name = "chl";
        tracers[1].radioactive = 1;
        tracers[1].halfLife = 1.0;
        tracers[1].path = "out/";
        tracers[1].statext = "stat";
        tracers[1].gridext = "grd";
        tracers[1].statcode = 1001;
        tracers[1].gridcode = 1;
        tracers[2] = tracers[1];
        tracers[2].name = "no3";
        tracers[2].radioactive = 0;
        tracers[2].halfLife = kTracerNoData;
        // The tracer paths point into out/, so the folder must exist before any file is written
        // there.
        mkdir_out();
    }
    void mkdir_out() { ASSERT_EQ(::mkdir((directory + "out").c_str(), 0755), 0); }
    // Entries 2 .. last get a file name, as if other modules had registered there.
    void occupy(int last) {
        for (int i = 2; i <= last; ++i) {
            (*model.table)[i].fileName = "taken";
            (*model.table)[i].gridName = "taken_" + std::to_string(i);
            (*model.table)[i].grid = model.rows.data();
        }
    }
    unsigned int init(TestModule& m, int count) {
        // Starts at 99, so a returned 0 shows that InitTracers wrote the value.
        unsigned int error = 99;
        m.InitTracers(error, count, tracers.data(), statistics.data(), kStatisticTableUsable);
        return error;
    }
};

// The six cells of the 2 x 3 grid in row order, 1-based.
std::vector<double> cells(double** g) { return {g[1][1], g[1][2], g[1][3], g[2][1], g[2][2], g[2][3]}; }

// With no tracers no state array is made, no grid entry is claimed and no statistic slot is used.
TEST(TracerStates, NoTracersAllocateNothing) {
    TracerRun run;
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    EXPECT_EQ(run.init(m, 0), 0u);
    EXPECT_EQ(m.tracerStates, nullptr);
    EXPECT_FALSE((*run.model.table)[2].HasFileName());
    EXPECT_TRUE(is_free(run.statistics[0]));
}

// With entries 2 to 39 taken, the tracers take 40 to 43 in storage, flux order. Storage has units
// 1 and flux units 0, and both grids of a tracer share one file name.
TEST(TracerStates, StorageAndFluxGridsTakeTheFirstFreeEntriesInPairs) {
    TracerRun run;
    run.occupy(39);
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    ASSERT_EQ(run.init(m, 2), 0u) << run.out.text();
    const GridTable& t = *run.model.table;
    const struct {
        int index;
        const char* gridName;
        int units;
    } expected[] = {
        {40, "concstor_tracer_1_daily_model", 1},
        {41, "concflux_tracer_1_daily_model", 0},
        {42, "concstor_tracer_2_daily_model", 1},
        {43, "concflux_tracer_2_daily_model", 0},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.index);
        EXPECT_EQ(t[e.index].gridName.value_or(""), e.gridName);
        EXPECT_EQ(t[e.index].units, e.units);
        EXPECT_EQ(m.FindGrid(e.gridName, false), e.index);
    }
    EXPECT_EQ(t[40].fileName.value_or(""), "out/chldaily.grd");
    EXPECT_EQ(t[41].fileName.value_or(""), "out/chldaily.grd");
    EXPECT_EQ(t[42].fileName.value_or(""), "out/no3daily.grd");
    EXPECT_EQ(m.tracerStates[1].storageIndex, 40);
    EXPECT_EQ(m.tracerStates[2].fluxIndex, 43);
    // Nodata exactly where the zone grid has none, 0 elsewhere; the flux starts at 0.
    EXPECT_EQ(cells(t[40].grid), (std::vector<double>{0, 0, 0, 0, 0, kTracerNoData}));
    EXPECT_EQ(cells(t[41].grid), (std::vector<double>{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m.tracerStates[2].statisticFileName, run.directory + "out/no3daily.sta");
    m.FreeTracers();
}

// The half life is in days: the daily module gets 0.5^(1440/1440) = 0.5 and the hourly one
// 0.5^(60/1440). Each module keeps its own factor, and the definitions are not changed.
TEST(TracerStates, DecayFactorFollowsEachModulesOwnTimeStep) {
    TracerRun run;
    TestModule daily(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    TestModule hourly(run.out.log, "hourly_model", run.model.settings, run.model.table.get());
    ASSERT_EQ(run.init(daily, 2), 0u) << run.out.text();
    ASSERT_EQ(run.init(hourly, 2), 0u) << run.out.text();
    EXPECT_NEAR(daily.tracerStates[1].decayFactor, 0.5, 1e-9);
    EXPECT_NEAR(hourly.tracerStates[1].decayFactor, std::pow(0.5, 1.0 / 24.0), 1e-9);
    EXPECT_EQ(daily.tracerStates[2].decayFactor, 0.0);  // not radioactive
    EXPECT_EQ(run.tracers[1].decayFactor, 0.0);          // the shared table is left alone
    hourly.FreeTracers();
    daily.FreeTracers();
}

// One value of 4.0 for zone 1 is stored for a step; FreeTracers writes the header and that row to
// the .sta file and nulls the pointer.
TEST(TracerStates, StatisticHeaderAndRowsAreWrittenAndReleased) {
    TracerRun run;
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    ASSERT_EQ(run.init(m, 1), 0u) << run.out.text();
    EXPECT_STREQ(run.statistics[0].name, "tracer concentration for tracer 1 (chl) _submodel:daily_model");
    zonalstatistic& s = *m.tracerStates[1].statistic;
    s.ResetSums();
    s.AddValue(1, 1, 1, 4.0, 1.0);
    s.StoreStep(1990, 1, 1, 24, 0);
    m.FreeTracers();
    EXPECT_EQ(m.tracerStates[1].statistic, nullptr);
    const std::string text = read_file(run.directory + "out/chldaily.sta");
    EXPECT_NE(text.find("tracer concentration for tracer 1 (chl) _submodel:daily_model"), std::string::npos);
    EXPECT_NE(text.find("1990\t 1\t 1\t24\t4"), std::string::npos) << text;
}

// The value placed at row 1, column 2 shows in the written grid, and the cell outside the zone
// grid is written as nodata.
TEST(TracerStates, StorageGridIsWrittenByItsGridcode) {
    TracerRun run;
    run.model.settings.writeAsciiGrids = true;
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    ASSERT_EQ(run.init(m, 1), 0u) << run.out.text();
    m.tracerStates[1].storage[1][2] = 7.5;
    m.WriteGridOutput(m.tracerStates[1].storageIndex, 1, 0);
    m.WriteGridOutput(m.tracerStates[1].fluxIndex, 1, 0);
    const std::string text = read_file(run.directory + "out/chldaily.grd");
    EXPECT_NE(text.find("0\t7.5\t0\n0\t0\t-9999\n"), std::string::npos) << text;
    m.FreeTracers();
}

// Compares entries 1 to 14 by names, output name and which of the four arrays are set. Entries 2
// to 9 are taken, so the tracers start at 10.
TEST(TracerStates, FreeTracersLeavesTheGridTableAsItWas) {
    TracerRun run;
    run.occupy(9);
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    const auto snapshot = [&] {
        std::vector<std::string> s;
        for (int i = 1; i <= 14; ++i) {
            const GridEntry& e = (*run.model.table)[i];
            s.push_back(e.fileName.value_or("-") + "|" + e.gridName.value_or("-") + "|" + e.outname.value_or("-") +
                        "|" + std::to_string(e.grid != nullptr) + std::to_string(e.accumulator != nullptr) +
                        std::to_string(e.minimum != nullptr) + std::to_string(e.maximum != nullptr));
        }
        return s;
    };
    const auto before = snapshot();
    run.tracers[1].gridcode = 1311;  // accumulator, both extremes
    ASSERT_EQ(run.init(m, 2), 0u) << run.out.text();
    // Gridcode 1311 makes the tracer entries differ from the snapshot, and FreeTracers must
    // restore them all.
    EXPECT_NE(snapshot(), before);
    m.FreeTracers();
    EXPECT_EQ(snapshot(), before);
    // The count and the state array survive FreeTracers; only the grids are released.
    EXPECT_EQ(m.tracerCount, 2);
    ASSERT_NE(m.tracerStates, nullptr);
    EXPECT_EQ(m.tracerStates[1].storage, nullptr);
    EXPECT_EQ(m.FindGrid("concstor_tracer_1_daily_model", false), 0);
    // Set up again, the tracers take the same entries.
    ASSERT_EQ(run.init(m, 2), 0u) << run.out.text();
    EXPECT_EQ(m.tracerStates[1].storageIndex, 10);
    EXPECT_EQ(m.tracerStates[2].fluxIndex, 13);
    m.FreeTracers();
}

// With readStorageGrids set, the storage comes from the tracer's grid file. The folder scope is
// held only while InitTracers runs, so the log of the hole filling lands in the scratch folder.
TEST(TracerStates, StorageIsReadFromItsFileWhenStatesAreRead) {
    TracerRun run;
    std::optional<testsupport::WorkingFolder> folder(run.out.dir.path());  // the model log of the hole filling
    testsupport::write_file(run.directory + "out/chldaily.grd",
                            "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n"
                            "1 2 3\n4 -9999 -9999\n");
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    m.readStorageGrids = 1;
    const unsigned int error = run.init(m, 1);
    folder.reset();
    ASSERT_EQ(error, 0u) << run.out.text();
    // The hole inside the zone grid takes its northern neighbour.
    EXPECT_EQ(cells(m.tracerStates[1].storage), (std::vector<double>{1, 2, 3, 4, 2, kTracerNoData}));
    EXPECT_EQ((*run.model.table)[m.tracerStates[1].storageIndex].grid, m.tracerStates[1].storage);
    m.FreeTracers();
}

// With entries up to 999 taken the storage has no room; with 998 taken the storage gets 999 and
// the flux fails at 1000. Both give 12. Statcode 5001 with a listed zone that does not exist gives
// 1, and a missing storage file gives 21.
TEST(TracerStates, FailuresComeBackThroughTheErrorCode) {
    struct Case {
        const char* what;
        int occupied;  // entries 2 .. occupied taken
        int statcode;
        bool missingStorage;
        unsigned int error;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"table full", 999, 1001, false, 12,
         "no free grid left. Please contact the author to set the number of available grids to a larger value 1000\n"},
        {"flux at entry 1000", 998, 1001, false, 12, "no free grid in memory,(max. 1000)!"},
        {"statistic refused", 1, 5001, false, 1, ""},
        {"storage file missing", 1, 1001, true, 21, "still error opening"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TracerRun run;
        run.occupy(c.occupied);
        run.tracers[1].statcode = c.statcode;
        // Element 0 is the list's count slot, so 77 is the one listed zone.
        int listed[2] = {1, 77};  // a listed zone that does not exist
        if (c.statcode == 5001) {
            run.model.settings.outputListCount = 1;
            run.model.settings.outputList = listed;
        }
        TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
        m.readStorageGrids = c.missingStorage ? 1 : 0;
        EXPECT_EQ(run.init(m, 1), c.error);
        EXPECT_NE(run.out.text().find(c.message), std::string::npos) << run.out.text();
        m.FreeTracers();
        // After FreeTracers, entry 999 must be free again whenever a tracer was the one that took
        // it.
        EXPECT_FALSE((*run.model.table)[999].HasFileName() && c.occupied < 999);
    }
}

// Null definitions with a count of 1 give 103 even when the statistic table is supplied.
TEST(TracerStates, MissingDefinitionsAre103) {
    TracerRun run;
    TestModule m(run.out.log, "daily_model", run.model.settings, run.model.table.get());
    unsigned int error = 0;
    m.InitTracers(error, 1, nullptr, run.statistics.data(), kStatisticTableUsable);
    EXPECT_EQ(error, 103u);
}

}  // namespace
