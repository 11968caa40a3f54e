// The per-step land-use update: which step is a day end, what the day end
// writes in each build, the vegetation-period marks, and forty hourly days
// over a 20 x 15 catchment compared with an independent evaluation.
#include <gtest/gtest.h>

#include <omp.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/setup/landuse_model.h"

namespace {

using lumodel::block;
using lumodel::Cells;
using lumodel::LanduseModel;
using lumodel::N;

// Land use of code 5: albedo bit (the eighth character) off; code 6: every bit.
const std::string kUpdateArrays =
    " Albedo = 0.1 0.3 0.1; rsc = -50 60 -50; LAI = 1 3 1; Z0 = -1 0.5 -1; VCF = 0.5 0.9 0.5;"
    " RootDepth = 0.5 1.5 0.5;\n";
// Both entries share three fixpoints on days 1, 180 and 366 with no altitude shift. Only code 5
// gets the useInternalParameters string, and extra is appended to both blocks.
std::string update_types(const std::string& extra = "") {
    return "2\n" +
           block(5, "VariableDayCount", "1 180 366", "0 0 0",
                 kUpdateArrays + " useInternalParameters = 11111110;\n" + extra) +
           block(6, "VariableDayCount", "1 180 366", "0 0 0", kUpdateArrays + extra);
}

// One row of three cells, the third outside the catchment, all at 400 m. The constructor runs the
// whole start-up on 1 January 2001, so each test begins with the grids made for day 1.
struct Strip {
    LanduseModel m;
    explicit Strip(int variant, const std::string& table = update_types()) : m(1, 3, {1, 1, N}, {400, 400, 400}, variant) {
        m.Start(1, 1, 2001);
        m.Add("albedo", {0.7, 0.7, 0.7});
        EXPECT_EQ(m.Landuse(table), 0) << m.console.str();
        m.Add("landuse", {5, 6, N});
        EXPECT_EQ(m.MakeGrids(), 0) << m.console.str();
    }
};

TEST(LanduseUpdate, OnlyTheLastStepOfADayRewritesTheGrids) {
    struct Case {
        double shiftMinutes;
        int dayEndHour;
    };
    for (const Case& c : {Case{0, 24}, Case{60, 23}}) {
        SCOPED_TRACE(c.dayEndHour);
        Strip s(2);
        s.m.setup->minToIntEnd = c.shiftMinutes;
        s.m.setup->minToIntEndHours = c.shiftMinutes / 60.0;
        // Layer 1's root-depth grid is written in place, so this pointer sees every update. Cell
        // (1,2) has code 6.
        double** rootDepth = s.m.setup->landuseGrids[defaultini::kRootDepth][1];
        const double start = rootDepth[1][2];
        for (int hour = 1; hour <= 24; ++hour) {
            // The arguments after the first are hour, day, month, year and step length in minutes.
            s.m.setup->UpdateLandUseParameters(0, hour, 31, 1, 2001, 60);
            if (hour < c.dayEndHour) {
                EXPECT_EQ(rootDepth[1][2], start) << hour;
            }
        }
        // Day 31: 30 of 179 days toward 1.5.
        EXPECT_NEAR(rootDepth[1][2], 0.5 + 30.0 / 179.0, 1e-12);
        // Start 0 and stop 0 (no balance period defined): every step counts.
        EXPECT_EQ(s.m.At("VegetationDuration1", 1, 2), 24.0);
        // The outside cell keeps nodata however many steps run.
        EXPECT_EQ(s.m.At("VegetationDuration1", 1, 3), N);
    }
}

// Every day closes once, however the records are stamped: the step whose
// successor ends in a later day rewrites the grids with its own date.
TEST(LanduseUpdate, EveryDayClosesOnceWhateverTheStamping) {
    // closingHour is the stamp of the one step per day that should rewrite the grids.
    struct Case {
        const char* name;
        int variant;
        double shiftMinutes;
        int firstHour, stepHours, closingHour;
    };
    // Three-hourly stamps 2, 5, ..., 23 give eight steps a day, the last at 23. With stamps 0..23
    // and no shift the day closes at hour 0; a 60-minute shift moves the close to hour 23.
    const Case cases[] = {
        {"stamped 1..24", 2, 0, 1, 1, 24},           {"stamped 0..23", 2, 0, 0, 1, 0},
        {"stamped 0..23, shifted an hour", 2, 60, 0, 1, 23}, {"three-hourly, stamped 2..23", 2, 0, 2, 3, 23},
        {"TOPMODEL, stamped 1..24", 1, 0, 1, 1, 24}, {"TOPMODEL, stamped 0..23", 1, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s(c.variant);
        s.m.setup->minToIntEnd = c.shiftMinutes;
        s.m.setup->minToIntEndHours = c.shiftMinutes / 60.0;
        // The TOPMODEL update takes four extra grids. Zero grids named soil0 to soil3 serve here,
        // each index being g's position in the array.
        double** soil[4];
        for (double**& g : soil) g = s.m.Add("soil" + std::to_string(&g - soil), {0, 0, 0});
        double** rootDepth = s.m.setup->landuseGrids[defaultini::kRootDepth][1];
        std::vector<int> closings;
        // Days 10 to 13 of January, each covering 24 hours from firstHour in steps of stepHours.
        for (int day = 10; day <= 13; ++day)
            for (int hour = c.firstHour; hour <= c.firstHour + 23; hour += c.stepHours) {
                const double before = rootDepth[1][2];
                if (c.variant == 2)
                    s.m.setup->UpdateLandUseParameters(0, hour, day, 1, 2001, 60 * c.stepHours);
                else
                    s.m.setup->UpdateLandUseParametersTopmodel(0, hour, day, 1, 2001, 60 * c.stepHours, soil[0],
                                                               soil[1], soil[2], soil[3]);
                // Consecutive days give different root depths, so a change marks the closing step.
                // Day 10, for example, gives 0.5 + 9/179.
                if (rootDepth[1][2] != before) {
                    EXPECT_EQ(hour, c.closingHour) << "day " << day;
                    EXPECT_NEAR(rootDepth[1][2], 0.5 + (day - 1) / 179.0, 1e-12) << "day " << day;
                    closings.push_back(day);
                }
            }
        // Day 1's grids are made at the start; each day after it rewrites them once.
        EXPECT_EQ(closings, (std::vector<int>{10, 11, 12, 13}));
    }
}

TEST(LanduseUpdate, MaskAndBoundsDifferBetweenTheBuilds) {
    for (int variant : {2, 1}) {
        SCOPED_TRACE(variant);
        Strip s(variant);
        s.m.setup->minToIntEnd = 0;
        s.m.setup->minToIntEndHours = 0;
        double** soil[4];
        for (double**& g : soil) g = s.m.Add("soil" + std::to_string(&g - soil), {0, 0, 0});
        // A single daily step of 1440 minutes, stamped hour 24 on 1 January, is a day end in both
        // builds.
        if (variant == 2)
            s.m.setup->UpdateLandUseParameters(0, 24, 1, 1, 2001, 1440);
        else
            s.m.setup->UpdateLandUseParametersTopmodel(0, 24, 1, 1, 2001, 1440, soil[0], soil[1], soil[2], soil[3]);
        // Code 5 has the albedo bit off: the Varivazu build leaves the cell alone.
        EXPECT_EQ(s.m.At("albedo", 1, 1), variant == 2 ? 0.7 : 0.1);
        // Code 6 takes fixpoint 1's albedo of 0.1 in both builds.
        EXPECT_EQ(s.m.At("albedo", 1, 2), 0.1);
        EXPECT_EQ(s.m.At("albedo", 1, 3), 0.7) << "outside";
        // The Z0 of -1 at fixpoint 1 becomes 0.01 in both builds.
        EXPECT_EQ(s.m.At("RoughnessLength1", 1, 2), 0.01);
        // The rsc of -50 is kept by build 2 and raised to 0 by the TOPMODEL build.
        EXPECT_EQ(s.m.At("SurfaceCanopyResistance1", 1, 2), variant == 2 ? -50.0 : 0.0);
    }
}

TEST(LanduseUpdate, VegetationPeriodOfACellAndTheFlagsOfEntryZero) {
    // Both codes get a balance period from fixpoint 2 to fixpoint 3, a reset on day 100 and a
    // write on day 99.
    Strip s(2, update_types(" StartVegetationPeriodForBalance = 2; StopVegetationPeriodForBalance = 3;"
                         " JDVegetationResetForBalance = 100; JDVegetationWriteForBalance = 99;\n"));
    // With the 60-minute shift the day ends at hour 23.
    s.m.setup->minToIntEnd = 60;
    s.m.setup->minToIntEndHours = 1;
    GridTable& table = s.m.grids;
    // Sums the reset and write flags over every named grid entry, from entry 1 on.
    const auto flags = [&](int& resets, int& writes) {
        resets = writes = 0;
        for (int e = 1; table[e].HasGridName(); ++e) {
            resets += table[e].vegetationReset;
            writes += table[e].vegetationWrite;
        }
    };
    // named counts the entries from 1 up to the first one without a name.
    int named = 0;
    while (table[named + 1].HasGridName()) ++named;
    int resets = 0, writes = 0;
    // 9 April 2001 is day 99 (31 + 28 + 31 + 9), the write day.
    for (int hour = 0; hour <= 23; ++hour) s.m.setup->UpdateLandUseParameters(0, hour, 9, 4, 2001, 60);
    flags(resets, writes);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(writes, named) << "day 99: every named entry writes its vegetation-period sums";
    // The write flags are cleared by hand, so the next checks see only newly set flags.
    for (int e = 1; e <= named; ++e) table[e].vegetationWrite = 0;
    s.m.setup->UpdateLandUseParameters(0, 22, 10, 4, 2001, 60);
    flags(resets, writes);
    EXPECT_EQ(resets + writes, 0) << "not a day end";
    // 10 April is day 100, and hour 23 is its day end.
    s.m.setup->UpdateLandUseParameters(0, 23, 10, 4, 2001, 60);
    flags(resets, writes);
    EXPECT_EQ(resets, named) << "day 100";
    // The cell's own reset: start and stop -1, duration 0, then counted from the start on.
    EXPECT_EQ(s.m.At("VegetationStop1", 1, 2), -1.0);
    EXPECT_EQ(s.m.At("VegetationDuration1", 1, 2), 0.0) << "before fixpoint 2 nothing is counted";
    s.m.setup->UpdateLandUseParameters(0, 23, 29, 6, 2001, 60);  // day 180: fixpoint 2
    EXPECT_EQ(s.m.At("VegetationStart1", 1, 2), 180.0);
    // The day end of day 180 starts the period and counts its first step.
    EXPECT_EQ(s.m.At("VegetationDuration1", 1, 2), 1.0);
    // Once the period has started, each step adds one, not only day ends: hour 0 of 30 June gives
    // 2.
    s.m.setup->UpdateLandUseParameters(0, 0, 30, 6, 2001, 60);
    EXPECT_EQ(s.m.At("VegetationDuration1", 1, 2), 2.0);
}

// Fixpoint 2 of DynamicPhenology_1 is given as day -1 and no temperature grid exists, so the
// update has to stop with a thrown code.
TEST(LanduseUpdate, DynamicPhenologyWithoutTemperatureStops) {
    const auto dynamic = [](int code) {
        return block(code, "DynamicPhenology_1", "1 -1 30 366", "0 0 0 0",
                     " Albedo = 0.1 0.3 0.1 0.1; rsc = 50 60 50 50; LAI = 1 3 1 1; Z0 = 1 1 1 1;"
                     " VCF = 0.5 0.9 0.5 0.5; RootDepth = 0.5 1.5 0.5 0.5; F* = 1; DP1_t1_dorm = 1;"
                     " DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n");
    };
    Strip s(2, "2\n" + dynamic(5) + dynamic(6));
    try {
        s.m.setup->UpdateLandUseParameters(0, 1, 1, 1, 2001, 60);
        FAIL() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 33);
    }
    EXPECT_TRUE(s.m.Logged("could not find grid with label \"temperature\". \nThis grid must be present (either by "
                           "interpolating or by reading or as standard grid) for using dynamic phenology"))
        << s.m.console.str();
}

// A query that fails in the parallel day-end pass: the first failing cell in
// row order is named, once, whatever the thread count.
TEST(LanduseUpdate, FailingQueryNamesTheFirstCellForAnyThreadCount) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    // 300 x 300 gives 90000 cells.
    const int size = 300;  // enough cells for the threads
    for (int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        omp_set_num_threads(threads);
        // Every cell is inside the catchment at 400 m.
        LanduseModel m(size, size, Cells(size * size, 1.0), Cells(size * size, 400.0));
        m.Start(1, 1, 2001);
        m.Add("albedo", Cells(size * size, 0.2));
        // Going by the days named below, AltDep 0.2 moves fixpoint 2 by 0.2 days per metre above
        // the other cells' 400 m. 3000 m adds 520 days to 180, giving 700; 2900 m adds 500, giving
        // 680.
        ASSERT_EQ(m.Landuse("1\n" + block(5, "VariableDayCount", "1 180 366", "0 0.2 0", kUpdateArrays)), 0);
        m.Add("landuse", Cells(size * size, 5.0));
        ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
        m.setup->elevationModel[200][7] = 3000.0;  // fixpoint 2 on day 700
        // Row 100 comes before row 200, so this cell is the one reported even though its column is
        // later.
        m.setup->elevationModel[100][250] = 2900.0;  // on day 680, and first in row order
        // Clearing the console leaves only this update's messages to search.
        m.console.str("");
        try {
            // A daily step at hour 24 of 1 February is a day end, so the per-cell day-end pass
            // runs.
            m.setup->UpdateLandUseParameters(0, 24, 1, 2, 2001, 1440);
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, 152);
        }
        const std::string text = m.console.str();
        EXPECT_NE(text.find("altitude correction resulted in a Julian day of 680 for fix point 2"), std::string::npos)
            << text;
        // find and rfind agree only when the message occurs once.
        EXPECT_EQ(text.find("altitude correction"), text.rfind("altitude correction")) << "one entry";
    }
    // Restores the thread count to the number of processors.
    omp_set_num_threads(omp_get_num_procs());
}

// ------------------------------------------------------- forty hourly days

Cells read_ascii(const std::string& path, int& rows, int& cols) {
    // Reads six header key-value pairs and keeps only ncols and nrows, then reads every remaining
    // number in file order. rows and cols stay unchanged if their keys are missing.
    std::ifstream in(path);
    std::string key;
    double v = 0;
    for (int i = 0; i < 6; ++i) {
        in >> key >> v;
        if (key == "ncols") cols = static_cast<int>(v);
        if (key == "nrows") rows = static_cast<int>(v);
    }
    Cells cells;
    while (in >> v) cells.push_back(v);
    return cells;
}

// One land-use entry: its fixpoint days and, per fixpoint, the altitude shift, root depth and leaf
// area index.
struct Type {
    int code;
    std::vector<int> days;
    std::vector<double> altDep, rootDepth, lai;
};
// Writes the items with separator between them, with nothing before the first.
template <typename T> std::string joined(const std::vector<T>& v, const char* separator) {
    std::ostringstream out;
    for (size_t i = 0; i < v.size(); ++i) out << (i ? separator : "") << v[i];
    return out.str();
}

// Forty days of hourly updates from 15 March 2000. After each day, layer 1's root depth and leaf
// area index are written to files, and a Python script evaluates the same fixpoints on its own and
// prints ok if they agree.
TEST(LanduseUpdate, FortyHourlyDaysAgreeWithAnIndependentEvaluation) {
    const std::string fixture = testsupport::data_dir() + "/landuse_days";
    int rows = 0, cols = 0;
    const Cells zone = read_ascii(fixture + "/zone.asc", rows, cols);
    const Cells dem = read_ascii(fixture + "/dem.asc", rows, cols);
    const Cells codes = read_ascii(fixture + "/landuse.asc", rows, cols);
    // The fixture holds 300 cells, 20 x 15.
    ASSERT_EQ(zone.size(), 300u);
    LanduseModel m(rows, cols, zone, dem);
    // Entry 1 is code 47, entry 2 code 31: the grid is rewritten.
    const std::vector<Type> types = {
        {47, {1, 100, 160, 250, 366}, {0, 0.02, 0.015, -0.01, 0}, {0.2, 0.3, 0.6, 0.5, 0.2}, {0.5, 1, 4, 3, 0.5}},
        {31, {1, 90, 140, 280, 366}, {0, 0.03, 0.025, -0.02, 0}, {1, 1.1, 1.6, 1.5, 1}, {2, 3, 7, 6, 2}}};
    std::string table = "2\n";
    for (const Type& t : types)
        table += block(t.code, "VariableDayCount", joined(t.days, " "), joined(t.altDep, " "),
                       " Albedo = 0.2 0.2 0.2 0.2 0.2; rsc = 50 50 50 50 50; Z0 = 1 1 1 1 1; VCF = 1 1 1 1 1;"
                       " RootDepth = " + joined(t.rootDepth, " ") + "; LAI = " + joined(t.lai, " ") + ";\n");
    ASSERT_EQ(m.Landuse(table), 0) << m.console.str();
    m.Add("albedo", Cells(300, 0.2));
    m.Add("landuse", codes);
    m.Start(15, 3, 2000);
    // With the 60-minute shift each day closes at hour 23.
    m.setup->minToIntEnd = 60;
    m.setup->minToIntEndHours = 1;
    ASSERT_EQ(m.MakeGrids(), 0) << m.console.str();
    EXPECT_EQ(m.At("landuse1", 1, 3), 1.0);
    EXPECT_EQ(m.At("landuse1", 1, 5), 2.0);

    std::string grids;
    m.setup->recordWrites = false;
    double** root = m.setup->landuseGrids[defaultini::kRootDepth][1];
    double** lai = m.setup->landuseGrids[defaultini::kLeafAreaIndex][1];
    // Indexed by month, with February at 29 for 2000. The 40 days run from 15 March to 23 April.
    const int monthLength[] = {0, 31, 29, 31, 30, 31};
    // Day 75 is 15 March in 2000: 31 + 29 + 15.
    int day = 15, month = 3, dayOfYear = 75;
    for (int n = 0; n < 40; ++n, ++dayOfYear) {
        for (int hour = 0; hour <= 23; ++hour) m.setup->UpdateLandUseParameters(0, hour, day, month, 2000, 60);
        char name[64];
        for (auto [kind, grid] : {std::pair<const char*, double**>{"root_depth", root}, {"leaf_area_index", lai}}) {
            // On the first day this gives root_depth1_0315.asc, for example.
            std::snprintf(name, sizeof name, "%s1_%02d%02d.asc", kind, month, day);
            m.setup->WriteGrid(m.dir.file(name), grid, true, false, false, 0, -1, -1, -1, -1, -1);
            // Each written file becomes a JSON triple of grid kind, day of year and path.
            grids += std::string(grids.empty() ? "" : ",") + "[\"" + kind + "\"," + std::to_string(dayOfYear) +
                     ",\"" + m.dir.file(name) + "\"]";
        }
        // After the last day of a month, the date moves to day 1 of the next month.
        if (++day > monthLength[month]) {
            day = 1;
            ++month;
        }
    }
    // The JSON holds each entry's fixpoints keyed by its code, then the list of written grids.
    std::string json = "{\"types\":{";
    for (const Type& t : types)
        json += std::string(&t == &types[0] ? "" : ",") + "\"" + std::to_string(t.code) + "\":{\"JulDays\":[" +
                joined(t.days, ",") + "],\"AltDep\":[" + joined(t.altDep, ",") + "],\"root_depth\":[" +
                joined(t.rootDepth, ",") + "],\"leaf_area_index\":[" + joined(t.lai, ",") + "]}";
    json += "},\"grids\":[" + grids + "]}";
    testsupport::write_file(m.dir.file("days.json"), json);

    // stderr is merged into the pipe, so a missing-module message can be recognised in the output.
    const std::string command = testsupport::system_python() + " " + TARNU_SETUP_TESTS +
                                "/landuse_day_values.py " + fixture + " " + m.dir.file("days.json") + " 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    const int status = pclose(pipe);
    // Only a failure that names a missing module skips the test. Any other run must print ok at
    // the start of a line.
    if (status != 0 && output.find("No module named") != std::string::npos)
        GTEST_SKIP() << "python3-numpy is not installed (tools/setup.sh installs it)";
    EXPECT_NE(output.find("\nok"), std::string::npos) << output;
}

}  // namespace
