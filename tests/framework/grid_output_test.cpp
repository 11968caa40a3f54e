#include <gtest/gtest.h>
#include <sys/stat.h>

#include <dirent.h>

#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain_windows.h"
#include "framework/modelobject.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"
#include "gridio/setup_grids.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using testsupport::read_file;

constexpr double N = -9999.0;
using Cells = std::vector<double>;  // row 1, then row 2

// A 3 x 2 module writing ASCII into a scratch folder. Cell (2,3) lies outside
// the zone grid (and the valid columns), cell (1,3) in another process's
// region; both are no valid output cells.
struct OutputModule {
    CapturedLog out;
    std::string directory = out.dir.path() + "/";
    modelobject module{out.log, "test.intern", true, false,   false, directory.c_str(), directory.c_str(),
                       nullptr, nullptr,       nullptr, 0,    nullptr};
    std::unique_ptr<GridTable> table = make_grid_table();
    struct Rows {
        std::vector<std::vector<double>> cells;
        std::vector<double*> rows;
        explicit Rows(const Cells& v) : cells{{}, {0, v[0], v[1], v[2]}, {0, v[3], v[4], v[5]}} {
            rows = {nullptr, cells[1].data(), cells[2].data()};
        }
        double** get() { return rows.data(); }
        void set(const Cells& v) {
            for (int k = 0; k < 6; ++k) cells[1 + k / 3][1 + k % 3] = v[k];
        }
    };
    Rows zone{{1, 1, 1, 2, 2, N}};
    Rows regions{{0, 0, 1, 0, 0, N}};
    Rows helper{{0, 0, 0, 0, 0, 0}};
    Rows grid{{0, 0, 0, 0, 0, 0}};
    std::vector<std::unique_ptr<Rows>> extra;
    std::vector<ValidColumnRange> columns = {{0, -1}, {1, 3}, {1, 2}};
    int next = 1;

    OutputModule() {
        module.moduleName = "snow_model";
        module.domain = ModelDomain{3, 2, 1, 2, 1000.0, 2000.0, 100.0, N};
        module.validColumns = columns.data();
        module.gridTable = table.get();
        add("zones.asc", zone.get(), "[zone_grid]", 0);
        add("", regions.get(), "MPIRegions", 0);
        add("", helper.get(), "MPIHelper", 0);
    }
    ~OutputModule() {
        for (int i = 1; i < next; ++i) module.UnregisterGrid(i);
    }
    int add(const std::string& file, double** rows, const std::string& name, int code) {
        module.RegisterGrid(next, file, rows, nullptr, 1, name, code, 1, 2);
        return next++;
    }
    double** make(const Cells& v) {
        extra.push_back(std::make_unique<Rows>(v));
        return extra.back()->get();
    }
    void end(long y, long m, long d, long h = 24, long mi = 0) { module.SetEndDate(y, m, d, h, mi); }
    void at(long y, long m, long d, long h = 24, long mi = 0) { module.currentDate = StepDate{mi, h, d, m, y}; }

    // Every file under the output folder, relative to it.
    std::set<std::string> files() const {
        std::set<std::string> names;
        list(directory, "", names);
        names.erase("diag.xml");
        return names;
    }
    static void list(const std::string& dir, const std::string& prefix, std::set<std::string>& names) {
        DIR* d = opendir(dir.c_str());
        if (!d) return;
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st {};
            stat((dir + n).c_str(), &st);
            if (S_ISDIR(st.st_mode))
                list(dir + n + "/", prefix + n + "/", names);
            else
                names.insert(prefix + n);
        }
        closedir(d);
    }
    // The six values of an ASCII grid file written by the module.
    Cells values(const std::string& name) const {
        std::istringstream in(read_file(directory + name));
        std::string word;
        double v;
        for (int k = 0; k < 6; ++k) in >> word >> v;
        Cells cells;
        while (in >> v) cells.push_back(v);
        return cells;
    }
};

Cells scaled(double k) { return {1 * k, 2 * k, 3 * k, 4 * k, 5 * k, 6 * k}; }
// What a period file holds: invalid cells are nodata.
Cells period(double k) { return {1 * k, 2 * k, N, 4 * k, 5 * k, N}; }

struct Day {
    long y, m, d;
};
// Daily steps stamped 24:00; the grid at step k holds k times (1..6).
const std::vector<Day> kLeapMonthEnd = {{1996, 2, 27}, {1996, 2, 28}, {1996, 2, 29}, {1996, 3, 1}, {1996, 3, 2}};
const std::vector<Day> kCommonMonthEnd = {{1997, 2, 27}, {1997, 2, 28}, {1997, 3, 1}};
const std::vector<Day> kYearEnd = {{1995, 12, 30}, {1995, 12, 31}, {1996, 1, 1}};

struct CodeCase {
    int code;
    const std::vector<Day>* days;
    std::map<std::string, Cells> files;  // every file written, with its content
};

TEST(GridOutput, FilesAndContentsOfEachWriteCodeOverDaysMonthEndsAndYearEnds) {
    const std::vector<CodeCase> cases = {
        {0, &kLeapMonthEnd, {}},
        {1, &kLeapMonthEnd, {{"out/x.grd", scaled(5)}}},
        {2, &kLeapMonthEnd,
         {{"out/x_19960227.2400", scaled(1)},
          {"out/x_19960228.2400", scaled(2)},
          {"out/x_19960229.2400", scaled(3)},
          {"out/x_19960301.2400", scaled(4)},
          {"out/x_19960302.2400", scaled(5)},
          {"out/x.grd", scaled(5)}}},
        {3, &kLeapMonthEnd, {{"out/x.grd", scaled(5)}}},
        {4, &kLeapMonthEnd, {{"out/x.grd", scaled(5)}}},
        {5, &kCommonMonthEnd,
         {{"out/x_19970227.2400", scaled(1)},
          {"out/x_19970228.2400", scaled(2)},
          {"out/x_19970301.2400", scaled(3)},
          {"out/x.grd", scaled(3)}}},
        // 29 February ends February in a leap year, 28 February in a common one.
        {6, &kLeapMonthEnd, {{"out/x_19960229.2400", scaled(3)}}},
        {6, &kCommonMonthEnd, {{"out/x_19970228.2400", scaled(2)}}},
        {7, &kLeapMonthEnd, {}},
        {7, &kYearEnd, {{"out/x_19951231.2400", scaled(2)}}},
        {8, &kLeapMonthEnd, {{"out/x.grd.filled", scaled(1)}}},
        {9, &kLeapMonthEnd, {}},
        {10, &kLeapMonthEnd, {{"out/x.sum", period(15)}}},
        {50, &kLeapMonthEnd, {{"out/x.mit", period(3)}}},
        {20, &kYearEnd, {{"out/x_199500.sum", period(3)}}},
        {60, &kYearEnd, {{"out/x_199500.mit", period(1.5)}}},
        {30, &kLeapMonthEnd, {{"out/x_199602.sum", period(6)}}},
        {70, &kLeapMonthEnd, {{"out/x_199602.mit", period(2)}}},
        {30, &kCommonMonthEnd, {{"out/x_199702.sum", period(3)}}},
        {30, &kYearEnd, {{"out/x_199512.sum", period(3)}}},
        {40, &kCommonMonthEnd,
         {{"out/x_009702.27s", period(1)}, {"out/x_009702.28s", period(2)}, {"out/x_009703.01s", period(3)}}},
        {80, &kYearEnd,
         {{"out/x_009512.30m", period(1)}, {"out/x_009512.31m", period(2)}, {"out/x_009601.01m", period(3)}}},
        {90, &kLeapMonthEnd, {}},
        {100, &kLeapMonthEnd, {{"out/x.min", period(1)}}},
        {200, &kLeapMonthEnd, {{"out/x.max", period(5)}}},
        {300, &kCommonMonthEnd, {{"out/x.min", period(1)}, {"out/x.max", period(3)}}},
        {334, &kCommonMonthEnd,
         {{"out/x.grd", scaled(3)},
          {"out/x.min", period(1)},
          {"out/x.max", period(3)},
          {"out/x_199702.sum", period(3)}}},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + " from " + std::to_string(c.days->front().y) + "-" +
                     std::to_string(c.days->front().m));
        OutputModule o;
        ASSERT_EQ(mkdir((o.directory + "out").c_str(), 0755), 0);
        const int x = o.add("out/x.grd", o.grid.get(), "x", c.code);
        o.end(c.days->back().y, c.days->back().m, c.days->back().d);
        for (size_t k = 0; k < c.days->size(); ++k) {
            const Day& day = (*c.days)[k];
            o.grid.set(scaled(static_cast<double>(k + 1)));
            o.at(day.y, day.m, day.d);
            o.module.WriteGridOutput(x, 1, 0);
        }
        std::set<std::string> expected;
        for (const auto& f : c.files) expected.insert(f.first);
        EXPECT_EQ(o.files(), expected);
        for (const auto& f : c.files) EXPECT_EQ(o.values(f.first), f.second) << f.first;
    }
}

TEST(GridOutput, SameDateTwiceCountsUpAndEachNewDateStartsAgain) {
    OutputModule o;
    const int x = o.add("snow.grd", o.grid.get(), "snow", 2);
    o.end(1990, 1, 3);
    for (long d : {1, 1, 1, 2}) {
        o.at(1990, 1, d);
        o.module.WriteGridOutput(x, 1, 0);
    }
    EXPECT_EQ(o.files(), (std::set<std::string>{"snow_19900101.2400", "snow_19900101.2400_001",
                                                "snow_19900101.2400_002", "snow_19900102.2400"}));
}

TEST(GridOutput, NamesKeepTheDirectoryAndCutTheBaseAtItsFirstDot) {
    struct Case {
        std::string file;
        int code;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"a.b/snow.cover.grd", 2, "a.b/snow_19900305.2400"},
        {"a.b/snow", 2, "a.b/snow_19900305.2400"},
        {"a.b/snow.cover.grd", 40, "a.b/snow_009003.05s"},
        {"a.b/snow", 10, "a.b/snow.sum"},
        // A name beginning with "." has an empty name part.
        {"a.b/.snow", 10, "a.b/.sum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.code));
        OutputModule o;
        ASSERT_EQ(mkdir((o.directory + "a.b").c_str(), 0755), 0);
        const int x = o.add(c.file, o.grid.get(), "snow", c.code);
        o.end(1990, 3, 5);
        o.at(1990, 3, 5);
        o.module.WriteGridOutput(x, 1, 0);
        std::set<std::string> files = o.files();
        files.erase(c.file);  // the plain copy of code 2
        EXPECT_EQ(files, std::set<std::string>{c.written});
    }
}

// netCDF grids, whose names the writer completes with ".nc", were written
// under their own names during the run: a failed rerun overwrote the earlier
// run's files. Now they keep a working name until the run ends, and a run
// that ends leaves the same files, byte for byte, as a write outside a run.
TEST(GridOutput, NetcdfGridsTakeTheirNamesOnlyWhenTheRunEnds) {
    const std::set<std::string> own = {"snow.grd.nc", "snow_timeseries.nc"};
    const auto write_two_days = [](OutputModule& o) {
        o.module.writeAscii = false;
        o.module.writeNetcdf = true;
        const int x = o.add("snow.grd", o.grid.get(), "snow", 2);
        o.end(1990, 1, 2);
        for (long d : {1, 2}) {
            o.grid.set(scaled(static_cast<double>(d)));
            o.at(1990, 1, d);
            o.module.WriteGridOutput(x, 1, 0);
        }
    };
    OutputModule outside;
    write_two_days(outside);
    ASSERT_EQ(outside.files(), own);

    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the run ends" : "the run fails");
        OutputModule o;
        for (const std::string& name : own) testsupport::write_file(o.directory + name, "the earlier run's\n");
        {
            OutputFileSession run;
            run.SetUpDone(o.out.log);  // the days are the run's steps
            write_two_days(o);
            if (ends) run.Publish(o.out.log);
        }
        std::set<std::string> expected = own;
        if (!ends)
            for (const std::string& name : own) expected.insert(name + kUnfinishedSuffix);
        ASSERT_EQ(o.files(), expected);
        for (const std::string& name : own) {
            const std::string written = read_file(outside.directory + name);
            EXPECT_TRUE(read_file(o.directory + name) == (ends ? written : "the earlier run's\n")) << name;
            if (!ends) {
                EXPECT_TRUE(read_file(o.directory + name + kUnfinishedSuffix) == written) << name;
            }
        }
    }
}

// The grids the set-up writes once from its inputs (an internal grid written
// once, the ".filled" copy of write code 8 of its own grids), named beside
// inputs named by an absolute path: in a run each takes its name as it is
// written, with no working file beside it and nothing left in the output
// folder, the end of the run renames nothing there, and a run that fails
// keeps it. Named below the output folder, and a module's grid, they stay
// results under working names, as before.
TEST(GridOutput, SetUpGridsBesideTheInputsTakeTheirNameAsTheyAreWritten) {
    struct Case {
        const char* what;
        const char* owner;
        bool absolute;
        int code;  // 8, or 1: written once (defaultini::WriteOnce)
        bool beside;
    };
    const Case cases[] = {
        {"an internal grid named beside the inputs", "defaults", true, 1, true},
        {"the .filled copy named beside the inputs", "defaults", true, 8, true},
        {"an internal grid named below the output folder", "defaults", false, 1, false},
        {"the .filled copy named below the output folder", "defaults", false, 8, false},
        {"a module's .filled copy of an absolute name", "snow_model", true, 8, false},
    };
    using testsupport::file_exists;
    for (const Case& c : cases)
        for (const bool ends : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (ends ? ", the run ends" : ", the run fails"));
            testsupport::TempDir inputs;
            OutputModule o;
            o.module.moduleName = c.owner;
            const std::string name = (c.absolute ? inputs.path() + "/" : std::string()) + "dem.intern.sl";
            const int x = o.add(name, o.grid.get(), "slope_angle", c.code == 8 ? 8 : 0);
            o.grid.set(scaled(1));
            const std::string written = name + (c.code == 8 ? ".filled" : "");
            const std::string path = c.absolute ? written : o.directory + written;
            {
                OutputFileSession run;
                o.module.ClaimGridOutputs();
                if (c.code == 8) {
                    o.module.WriteGridOutput(x, 1, 0);
                } else {
                    GridEntry& e = (*o.table)[x];
                    e.units = 1;
                    const WrittenOnceScope once;
                    o.module.WriteGridOutput(x, 1, 0);
                    e.units = 0;
                }
                EXPECT_EQ(file_exists(path), c.beside);
                EXPECT_EQ(file_exists(path + kUnfinishedSuffix), !c.beside);
                if (ends) run.Publish(o.out.log);
            }
            EXPECT_EQ(file_exists(path + kUnfinishedSuffix), false);
            // A run refused at its set-up removes its results' working files.
            ASSERT_EQ(file_exists(path), c.beside || ends);
            if (!file_exists(path)) continue;
            EXPECT_TRUE(testsupport::ascii_grid_values(read_file(path)) == scaled(1)) << path;
            if (c.beside) {
                EXPECT_TRUE(o.files().empty()) << "a file left in the output folder";
                EXPECT_NE(o.out.text().find("slope_angle\" of the set-up beside the inputs, " + path + ", is written"),
                          std::string::npos)
                    << o.out.text();
            }
        }
}

TEST(GridOutput, MidnightIsTheStepEndAfterTheShiftFromTheHourStamp) {
    // Hourly data stamped at the step start: 60 minutes to the step end.
    OutputModule o;
    o.module.minToIntEndHours = 1.0;
    const int x = o.add("x.grd", o.grid.get(), "x", 44);
    o.end(1990, 1, 2, 0);
    for (long h : {21, 22, 23, 0}) {
        o.grid.set(scaled(h == 0 ? 100 : 1));
        o.at(1990, 1, h == 0 ? 2 : 1, h);
        o.module.WriteGridOutput(x, 1, 0);
    }
    EXPECT_EQ(o.files(), (std::set<std::string>{"x.grd", "x_009001.01s"}));
    EXPECT_EQ(o.values("x_009001.01s"), period(3));
    EXPECT_EQ(o.values("x.grd"), scaled(1));  // written at the 23 o'clock stamp only
}

TEST(GridOutput, SuppressedPeriodsAndAnEntryWithoutCodeOrGridWriteNothing) {
    OutputModule o;
    const int x = o.add("x.grd", o.grid.get(), "x", 310);
    const int none = o.add("n.grd", nullptr, "n", 1);
    o.end(1990, 1, 1);
    o.at(1990, 1, 1);
    o.grid.set(scaled(1));
    o.module.WriteGridOutput(x, 1, 1);
    o.module.WriteGridOutput(none, 1, 0);
    for (int bad : {0, -1, 1001}) o.module.WriteGridOutput(bad, 1, 0);
    EXPECT_TRUE(o.files().empty());
    // The accumulator took the step all the same.
    EXPECT_EQ((*o.table)[x].accumulator[1][1], 1.0);
    EXPECT_EQ((*o.table)[x].stepCount, 1.0);
}

// A grid that two modules write in one step (the unsaturated zone and the
// groundwater both write "baseflow") counts once in its sums, means and
// extremes, also at a period's end, where a second count once left the file
// with that step alone. Writes with suppressed periods before the step's full
// one (the shadow of each sub-interval) still add up.
TEST(GridOutput, ASecondWriteInTheSameStepCountsTheStepOnce) {
    struct Case {
        int code;
        int suppressedFirst;  // writes with suppressed periods before the two full ones
        std::map<std::string, Cells> files;
    };
    const std::vector<Case> cases = {
        {10, 0, {{"out/x.sum", period(6)}}},
        {50, 0, {{"out/x.mit", period(2)}}},
        {30, 0, {{"out/x_199702.sum", period(3)}}},
        {70, 0, {{"out/x_199702.mit", period(1.5)}}},
        {300, 0, {{"out/x.min", period(1)}, {"out/x.max", period(3)}}},
        {30, 2, {{"out/x_199702.sum", period(9)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("code " + std::to_string(c.code) + ", " + std::to_string(c.suppressedFirst) + " suppressed");
        OutputModule o;
        ASSERT_EQ(mkdir((o.directory + "out").c_str(), 0755), 0);
        const int x = o.add("out/x.grd", o.grid.get(), "x", c.code);
        o.end(kCommonMonthEnd.back().y, kCommonMonthEnd.back().m, kCommonMonthEnd.back().d);
        for (size_t k = 0; k < kCommonMonthEnd.size(); ++k) {
            const Day& day = kCommonMonthEnd[k];
            o.grid.set(scaled(static_cast<double>(k + 1)));
            o.at(day.y, day.m, day.d);
            for (int s = 0; s < c.suppressedFirst; ++s) o.module.WriteGridOutput(x, 1, 1);
            o.module.WriteGridOutput(x, 1, 0);
            o.module.WriteGridOutput(x, 1, 0);
        }
        std::set<std::string> expected;
        for (const auto& f : c.files) expected.insert(f.first);
        EXPECT_EQ(o.files(), expected);
        for (const auto& f : c.files) EXPECT_EQ(o.values(f.first), f.second) << f.first;
    }
}

// Step k (1..3) of kCommonMonthEnd: cell (1,1) holds nodata at every step,
// cell (1,2) at the second step only; (1,3) and (2,3) are no output cells.
Cells with_gaps(size_t k) {
    const double d = static_cast<double>(k);
    return {N, k == 2 ? N : 2 * d, 3 * d, 4 * d, 5 * d, 6 * d};
}
const std::vector<CodeCase> kGapCases = {
    {10, &kCommonMonthEnd, {{"out/x.sum", {N, 8, N, 24, 30, N}}}},
    {50, &kCommonMonthEnd, {{"out/x.mit", {N, 4, N, 8, 10, N}}}},
    {30, &kCommonMonthEnd, {{"out/x_199702.sum", {N, 2, N, 12, 15, N}}}},
    {70, &kCommonMonthEnd, {{"out/x_199702.mit", {N, 2, N, 6, 7.5, N}}}},
    {40,
     &kCommonMonthEnd,
     {{"out/x_009702.27s", {N, 2, N, 4, 5, N}},
      {"out/x_009702.28s", {N, N, N, 8, 10, N}},
      {"out/x_009703.01s", {N, 6, N, 12, 15, N}}}},
    {300, &kCommonMonthEnd, {{"out/x.min", {N, 2, N, 4, 5, N}}, {"out/x.max", {N, 6, N, 12, 15, N}}}},
    // The vegetation period spans the three steps (its duration 3), its sums written at the last.
    {1000, &kCommonMonthEnd, {{"out/x_1997_vegper.sum", {N, 8, N, 24, 30, N}}}},
    {2000, &kCommonMonthEnd, {{"out/x_1997_vegper.mit", {N, 4, N, 8, 10, N}}}},
};

// The grids of layer 1's vegetation period for the thousands digit: every
// output cell inside it at every step of kCommonMonthEnd.
void add_vegetation_period(OutputModule& o) {
    o.add("", o.make({0, 0, 0, 0, 0, 0}), "VegetationStart1", 0);
    o.add("", o.make({0, 0, 0, 0, 0, 0}), "VegetationStop1", 0);
    o.add("", o.make({3, 3, 3, 3, 3, 3}), "VegetationDuration1", 0);
}

// Steps first..last-1 of the days, the grid of step k holding with_gaps(k +
// 1), each of `entries` written; the vegetation-period sums at the last step.
void write_gap_steps(OutputModule& o, const std::vector<int>& entries, size_t first, size_t last) {
    const Day& end = kCommonMonthEnd[last - 1];
    o.end(end.y, end.m, end.d);
    for (size_t k = first; k < last; ++k) {
        o.grid.set(with_gaps(k + 1));
        o.at(kCommonMonthEnd[k].y, kCommonMonthEnd[k].m, kCommonMonthEnd[k].d);
        for (int x : entries) {
            (*o.table)[x].vegetationWrite = k + 1 == last ? 1 : 0;
            o.module.WriteGridOutput(x, 1, 0);
        }
    }
}

// A nodata value is no amount: sums, means, minima and maxima pass it over,
// a mean divides by the steps that held a value, and a cell that held nodata
// at every step of the period is nodata in the result.
TEST(GridOutput, NodataStepsArePassedOverAndACellWithoutValueStaysNodata) {
    for (const CodeCase& c : kGapCases) {
        SCOPED_TRACE(c.code);
        OutputModule o;
        ASSERT_EQ(mkdir((o.directory + "out").c_str(), 0755), 0);
        if (c.code >= 1000) add_vegetation_period(o);
        const int x = o.add("out/x.grd", o.grid.get(), "x", c.code);
        write_gap_steps(o, {x}, 0, kCommonMonthEnd.size());
        std::set<std::string> expected;
        for (const auto& f : c.files) expected.insert(f.first);
        EXPECT_EQ(o.files(), expected);
        for (const auto& f : c.files) EXPECT_EQ(o.values(f.first), f.second) << f.first;
    }
}

// The steps with a value of each cell travel in the state file with the
// period's sums: a chain split after either step writes what the whole run
// writes (each file as the run that wrote it last left it).
TEST(GridOutput, AChainGoesOnFromTheStepsWithAValueOfEachCell) {
    const auto date = [](const Day& d) { return StepDate{0, 24, d.d, d.m, d.y}; };
    for (const CodeCase& c : kGapCases) {
        if (c.code >= 1000) continue;  // the vegetation-period sums are each run's own
        for (size_t seam : {1u, 2u}) {
            SCOPED_TRACE("code " + std::to_string(c.code) + ", split after step " + std::to_string(seam));
            std::vector<std::unique_ptr<OutputModule>> runs;
            std::map<std::string, std::string> chain;
            const std::pair<size_t, size_t> windows[] = {{0, seam}, {seam, kCommonMonthEnd.size()}};
            for (const auto& [first, last] : windows) {
                runs.push_back(std::make_unique<OutputModule>());
                OutputModule& o = *runs.back();
                ASSERT_EQ(mkdir((o.directory + "out").c_str(), 0755), 0);
                const int x = o.add("out/x.grd", o.grid.get(), "x", c.code);
                ChainWindows periods(o.out.log, date(kCommonMonthEnd[first]), date(kCommonMonthEnd[last - 1]), 1440);
                if (first > 0) periods.Read(runs.front()->directory.c_str(), "state.txt", 1, o.table.get());
                write_gap_steps(o, {x}, first, last);
                if (first == 0) {
                    periods.Capture(o.table.get());
                    ASSERT_EQ(periods.Write(o.directory.c_str(), "state.txt", "test", date(kCommonMonthEnd[last - 1])),
                              0);
                }
                for (const std::string& name : o.files())
                    if (name != "state.txt") chain[name] = read_file(o.directory + name);
            }
            OutputModule whole;
            ASSERT_EQ(mkdir((whole.directory + "out").c_str(), 0755), 0);
            write_gap_steps(whole, {whole.add("out/x.grd", whole.grid.get(), "x", c.code)}, 0, kCommonMonthEnd.size());
            std::set<std::string> names;
            for (const auto& f : chain) names.insert(f.first);
            EXPECT_EQ(names, whole.files());
            for (const std::string& name : whole.files())
                EXPECT_EQ(chain[name], read_file(whole.directory + name)) << name;
        }
    }
}

// A state file of an older run holds the grids' period sums without the
// steps with a value beside them, its sums having taken nodata in as amounts
// and its minima lowered to it: the next run starts every grid's period and
// extremes afresh (an INFO entry naming block and file) and writes what a run
// from no state writes. A block of today's layout that is damaged still stops
// with 71, one entry's steps with a value left out among them.
TEST(GridOutput, AStateOfAnOlderRunStartsTheGridPeriodsAfresh) {
    const auto date = [](const Day& d) { return StepDate{0, 24, d.d, d.m, d.y}; };
    // Extremes, a month's mean and the run's sum, each entry's lines labelled "of <name>)".
    const auto add_outputs = [](OutputModule& o) {
        EXPECT_EQ(mkdir((o.directory + "out").c_str(), 0755), 0);
        return std::vector<int>{o.add("out/m.grd", o.grid.get(), "m", 300), o.add("out/x.grd", o.grid.get(), "x", 70),
                                o.add("out/y.grd", o.grid.get(), "y", 10)};
    };
    // The lines of the steps with a value from the first after `from` on.
    const auto without_steps = [](std::string text, const std::string& from) {
        for (size_t at = text.find(from); (at = text.find("steps with a value)\n", at)) != std::string::npos;) {
            const size_t begin = text.rfind('\n', at) + 1;
            text.erase(begin, text.find('\n', at) + 1 - begin);
            at = begin;
        }
        return text;
    };
    OutputModule first;
    const std::vector<int> entries = add_outputs(first);
    ChainWindows written(first.out.log, date(kCommonMonthEnd[0]), date(kCommonMonthEnd[0]), 1440);
    write_gap_steps(first, entries, 0, 1);
    written.Capture(first.table.get());
    ASSERT_EQ(written.Write(first.directory.c_str(), "state.txt", "test", date(kCommonMonthEnd[0])), 0);
    const std::string state = read_file(first.directory + "state.txt");

    OutputModule fresh;
    EXPECT_EQ(add_outputs(fresh), entries);
    write_gap_steps(fresh, entries, 1, kCommonMonthEnd.size());

    struct Case {
        const char* name;
        std::string state;
        int code;
        std::string message;
    };
    const std::string block = " of the block [grid_output_periods] in file ";
    // The first row of the first steps with a value (the month's, one step long): 2 steps.
    std::string beyond = state;
    const std::string rows = "(rows and columns of steps with a value)\n";
    const size_t row = beyond.find(rows) + rows.size();
    beyond.replace(row, beyond.find(' ', row) - row, "2");
    const Case cases[] = {
        {"older run", without_steps(state, ""), 0,
         "the block [grid_output_periods] of the state file <folder>state.txt was written by an older run"},
        {"a cell's steps with a value beyond the period's", beyond, 71, "error reading steps with a value" + block},
        {"the last entry's steps with a value left out", without_steps(state, "extremes started of y)"), 71,
         "error reading rows and columns of steps with a value" + block},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.state, state);
        OutputModule next;
        EXPECT_EQ(add_outputs(next), entries);
        testsupport::write_file(next.directory + "state.txt", c.state);
        ChainWindows periods(next.out.log, date(kCommonMonthEnd[1]), date(kCommonMonthEnd[2]), 1440);
        int code = 0;
        try {
            periods.Read(next.directory.c_str(), "state.txt", 1, next.table.get());
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, c.code);
        std::string message = c.message;
        if (message.find("<folder>") != std::string::npos) message.replace(message.find("<folder>"), 8, next.directory);
        EXPECT_NE(next.out.text().find(message), std::string::npos) << next.out.text();
        if (code != 0) continue;
        write_gap_steps(next, entries, 1, kCommonMonthEnd.size());
        std::set<std::string> names = next.files();
        names.erase("state.txt");
        EXPECT_EQ(names, fresh.files());
        for (const std::string& name : fresh.files())
            EXPECT_EQ(read_file(next.directory + name), read_file(fresh.directory + name)) << name;
    }
}

// A grid that two modules write in one step (the soil columns and the
// groundwater both write "baseflow") is written once a step, by the first:
// its dated files hold each step once, and its netCDF time series, which each
// module's writer would begin anew, every step in order.
TEST(GridOutput, AGridTwoModulesWriteIsWrittenOnceAStep) {
    for (const bool netcdf : {false, true}) {
        SCOPED_TRACE(netcdf ? "netCDF" : "ASCII");
        OutputModule o;
        modelobject second{o.out.log, "test.intern", true, false,   false, o.directory.c_str(), o.directory.c_str(),
                           nullptr,   nullptr,       nullptr, 0, nullptr};
        for (modelobject* m : {&o.module, &second}) {
            m->moduleName = m == &second ? "groundwater" : "soil";
            m->domain = o.module.domain;
            m->validColumns = o.columns.data();
            m->gridTable = o.table.get();
            m->writeAscii = !netcdf;
            m->writeNetcdf = netcdf;
            m->writeDouble = true;
        }
        const int x = o.add("q.grd", o.grid.get(), "q", 2);
        o.end(1997, 3, 1);
        second.SetEndDate(1997, 3, 1, 24, 0);
        for (size_t k = 0; k < kCommonMonthEnd.size(); ++k) {
            const Day& d = kCommonMonthEnd[k];
            o.grid.set(scaled(static_cast<double>(k + 1)));
            for (modelobject* m : {&o.module, &second}) {
                m->currentDate = StepDate{0, 24, d.d, d.m, d.y};
                m->WriteGridOutput(x, 1, 0);
            }
        }
        if (!netcdf) {
            EXPECT_EQ(o.files(),
                      (std::set<std::string>{"q.grd", "q_19970227.2400", "q_19970228.2400", "q_19970301.2400"}));
            continue;
        }
        EXPECT_EQ(o.files(), (std::set<std::string>{"q.grd.nc", "q_timeseries.nc"}));
        NetcdfGridReader reader(o.out.log);
        for (int k = 0; k < 3; ++k) {
            std::vector<double> layer;
            NetcdfLayerInfo info;
            reader.ReadLayer(layer, o.directory + "q_timeseries.nc", info, k, -1, -1, -1, -1, -1);
            EXPECT_EQ(info.recordCount, 3);
            EXPECT_EQ(layer[0], k + 1.0) << "record " << k;  // cell (1,1)
        }
    }
}

// netCDF: what the binary and ASCII files hold as nodata, outside the valid
// columns too (cell (2,3)), a period file holds as its fill value.
TEST(GridOutput, NetcdfPeriodFilesHoldTheFillValueOutsideTheDomain) {
    OutputModule o;
    o.module.writeAscii = false;
    o.module.writeNetcdf = true;
    o.module.writeDouble = true;
    const int x = o.add("q.grd", o.grid.get(), "q", 310);
    o.end(1990, 1, 1);
    o.at(1990, 1, 1);
    o.grid.set(scaled(1));
    o.module.WriteGridOutput(x, 1, 0);
    NetcdfGridReader reader(o.out.log);
    for (const char* name : {"q.sum.nc", "q.min.nc"}) {
        std::vector<double> layer;
        NetcdfLayerInfo info;
        reader.ReadLayer(layer, o.directory + name, info, 0, -1, -1, -1, -1, -1);
        // column by column: (1,1) (2,1) (1,2) (2,2) (1,3) (2,3)
        EXPECT_EQ(layer, (Cells{1, 4, 2, 5, N, N})) << name;
    }
}

TEST(GridOutput, WithoutRegionMaskEveryZoneCellCounts) {
    OutputModule o;
    const int x = o.add("x.grd", o.grid.get(), "x", 10);
    o.end(1990, 1, 1);
    o.at(1990, 1, 1);
    o.grid.set(scaled(1));
    o.module.WriteGridOutput(x, 0, 0);
    EXPECT_EQ(o.values("x.sum"), (Cells{1, 2, 3, 4, 5, N}));
}

TEST(GridOutput, StackLevelOneIsWhatTheGridAccumulates) {
    OutputModule o;
    double*** stack = o.module.matrix_3d(1, 2, 1, 3, 2, 2);
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 3; ++j)
            for (int k = 0; k <= 2; ++k) stack[i][j][k] = (k == 1) ? (i - 1) * 3 + j : 100.0;
    o.module.RegisterGrid(o.next, "x.grd", o.grid.get(), stack, 2, "x", 110, 1, 2);
    const int x = o.next++;
    o.end(1990, 1, 2);
    for (long d : {1, 2}) {
        o.at(1990, 1, d);
        o.module.WriteGridOutput(x, 1, 0);
    }
    EXPECT_EQ(o.values("x.sum"), period(2));
    EXPECT_EQ(o.values("x.min"), period(1));
    o.module.free_matrix_3d(stack, 1, 2);
}

TEST(GridOutput, VegetationPeriodSumsAndMeansOfTheGridsLayer) {
    for (int code : {1000, 2000}) {
        SCOPED_TRACE(code);
        OutputModule o;
        // Layer 2: inside the period where start >= 0 and stop <= 0.
        o.add("", o.make({0, 0, 0, -1, 0, 0}), "VegetationStart2", 0);
        o.add("", o.make({0, 1, 0, 0, 0, 0}), "VegetationStop2", 0);
        o.add("", o.make({2, 2, 2, 2, 4, 2}), "VegetationDuration2", 0);
        const int x = o.add("lai_Layer_2.grd", o.grid.get(), "lai", code);
        o.end(1990, 1, 3);
        for (long d : {1, 2, 3}) {
            o.grid.set(scaled(1));
            o.at(1990, 1, d);
            // Only the land-use update asks for the write: not at the end of the run.
            if (d == 3) {
                EXPECT_EQ(o.files(), std::set<std::string>{});
            }
            (*o.table)[x].vegetationWrite = d == 3 ? 1 : 0;
            o.module.WriteGridOutput(x, 1, 0);
        }
        const std::string name = code == 1000 ? "lai_Layer_2_1990_vegper.sum" : "lai_Layer_2_1990_vegper.mit";
        EXPECT_EQ(o.files(), std::set<std::string>{name});
        EXPECT_EQ(o.values(name), code == 1000 ? (Cells{3, 0, N, 0, 15, N}) : (Cells{1.5, 0, N, 0, 3.75, N}));
    }
}

TEST(GridOutput, MissingVegetationGridStopsTheRunWith33) {
    OutputModule o;
    const int x = o.add("lai.grd", o.grid.get(), "lai", 1000);
    o.end(1990, 1, 3);
    o.at(1990, 1, 1);
    try {
        o.module.WriteGridOutput(x, 1, 0);
        ADD_FAILURE() << "no error";
    } catch (int code) {
        EXPECT_EQ(code, 33);
        EXPECT_NE(o.out.text().find("VegetationStart1 not found in memory"), std::string::npos) << o.out.text();
    }
}

// An entry that is grid and stack (the surface routing's velocities) writes
// its stack under its file name: a netCDF stack holds exactly its levels,
// level 0 first, however often it is written, and no copy of the grid.
TEST(StackOutput, NetcdfStackOfAGridAndStackEntryHoldsItsLevels) {
    for (const int code : {1, 2}) {
        SCOPED_TRACE(code);
        OutputModule o;
        o.module.writeAscii = false;
        o.module.writeNetcdf = true;
        o.module.writeDouble = true;
        double*** stack = o.module.matrix_3d(1, 2, 1, 3, 2, 2);
        o.module.RegisterGrid(o.next, "v.stk", o.grid.get(), stack, 2, "v", code, 1, 2);
        const int v = o.next++;
        o.end(1990, 1, 2);
        for (long d : {1, 2}) {
            o.grid.set(scaled(-1));
            for (int i = 1; i <= 2; ++i)
                for (int j = 1; j <= 3; ++j)
                    for (int k = 0; k <= 2; ++k) stack[i][j][k] = d * 100 + k;
            o.at(1990, 1, d);
            o.module.WriteGridOutput(v, 1, 0);
            o.module.WriteStackOutput(v);
        }
        NetcdfGridReader reader(o.out.log);
        for (int k = 0; k <= 2; ++k) {
            std::vector<double> layer;
            NetcdfLayerInfo info;
            reader.ReadLayer(layer, o.directory + "v.stk.nc", info, k, -1, -1, -1, -1, -1);
            EXPECT_EQ(info.recordCount, 3);
            EXPECT_EQ(layer[0], 200.0 + k) << "level " << k;
        }
        o.module.free_matrix_3d(stack, 1, 2);
    }
}

// Stacks: 2 rows, 3 columns, levels 0..1, written as ASCII.
TEST(StackOutput, UnitsDigitsAndDatedNames) {
    struct Case {
        int code;
        std::vector<std::vector<long>> steps;  // y, m, d, h
        std::set<std::string> files;
    };
    const std::vector<Case> cases = {
        {5, {{1990, 1, 1, 24}}, {"stacks/swei_19900101.024", "stacks/sweint.stk"}},
        {2, {{1990, 1, 1, 6}, {1990, 1, 1, 6}, {1990, 1, 1, 12}},
         {"stacks/swei_19900101.006", "stacks/swei_19900101.006_001", "stacks/swei_19900101.012"}},
        {5, {{1990, 1, 1, 6}}, {}},
        {1, {{1990, 1, 1, 6}}, {"stacks/sweint.stk"}},
        {3, {{1989, 12, 31, 24}}, {}},
        {3, {{1990, 1, 1, 24}}, {"stacks/sweint.stk"}},
        {4, {{1990, 1, 1, 12}}, {}},
        {4, {{1990, 1, 1, 24}}, {"stacks/sweint.stk"}},
        {10, {{1990, 1, 1, 24}}, {}},
        {6, {{1990, 1, 31, 24}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        OutputModule o;
        ASSERT_EQ(mkdir((o.directory + "stacks").c_str(), 0755), 0);
        double*** stack = o.module.matrix_3d(1, 2, 1, 3, 1, 2);
        o.module.RegisterGrid(o.next, "stacks/sweint.stk", nullptr, stack, 1, "swe", c.code, 1, 2);
        const int s = o.next++;
        o.end(1990, 1, 1, 24);
        for (const auto& step : c.steps) {
            o.at(step[0], step[1], step[2], step[3]);
            o.module.WriteStackOutput(s);
        }
        EXPECT_EQ(o.files(), c.files);
        o.module.free_matrix_3d(stack, 1, 2);
    }
}

}  // namespace
