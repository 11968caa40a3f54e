// The tiny catchment through the whole program: the set-up's grids are read,
// the derived grids written once to their internal files, the flow times
// written once filled; a spin-up classifies the cells into response units and
// runs the time range again, each step adding a row to the grid statistics.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "app/modell_application.h"
#include "core/diagnostics_log.h"
#include "setup/defaultini.h"
#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using apptest::contains;

namespace {

std::vector<std::vector<double>> grid_rows(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::vector<double>> rows;
    int header = 6;
    while (std::getline(in, line)) {
        if (header > 0) {
            --header;
            continue;
        }
        std::istringstream values(line);
        std::vector<double> row;
        double v;
        while (values >> v) row.push_back(v);
        if (!row.empty()) rows.push_back(row);
    }
    return rows;
}

// The fixture in dir, without the daily re-read of the albedo: without
// meteorological input the one step is dated -9999 and has no dated file.
void copy_tiny_catchment(const TempDir& dir, const std::string& append = "") {
    mkdir(dir.file("out").c_str(), 0755);
    for (const char* name : {"zones.asc", "dem.asc", "river_links.asc", "albedo.asc", "flow_times.asc", "run.ctl"})
        write_file(dir.file(name), read_file(data_dir() + "/tiny_catchment/" + name));
    std::string text = read_file(dir.file("run.ctl"));
    const std::string periodic = " periodicity = 1 D 1 persistent = 0 2";
    text.erase(text.find(periodic), periodic.size());
    write_file(dir.file("run.ctl"), text + append);
}

TEST(TinyCatchmentRun, SetUpGridsAreLoadedAndWritten) {
    TempDir dir;
    copy_tiny_catchment(dir);

    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("MPI regular cells: 11\nMPI river cells: 6"), std::string::npos) << r.output;

    const auto filled = grid_rows(read_file(dir.file("flow_times.asc.filled")));
    ASSERT_EQ(filled.size(), 5u);
    EXPECT_EQ(filled[2][1], 22.0);  // the hole, from the cell north of it
    EXPECT_EQ(filled[2][0], 31.0);

    const std::vector<std::vector<int>> inside = {
        {0, 0, 1, 1, 0, 0}, {0, 1, 1, 1, 1, 0}, {1, 1, 1, 1, 1, 1}, {0, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0}};
    struct Written {
        const char* file;
        double (*value)(int r, int c);  // 1-based row and column
        double tolerance;
    } written[] = {
        {"zones.intern.rca", [](int, int) { return 1.0; }, 0.0},
        {"zones.intern.csx", [](int, int) { return 100.0; }, 0.0},
        {"zones.intern.csy", [](int, int) { return 100.0; }, 0.0},
        {"zones.intern.cx", [](int, int c) { return 1000.0 + 100.0 * (c - 1); }, 0.0},
        {"zones.intern.cy", [](int r, int) { return 2000.0 + 100.0 * (5 - r); }, 0.0},
        {"dem.intern.sl", [](int, int) { return std::atan(std::sqrt(0.13)) * 180.0 / M_PI; }, 1e-3},
        {"dem.intern.ex", [](int, int) { return 270.0 - std::atan(1.5) * 180.0 / M_PI; }, 1e-3},
        {"zones.intern.intern.w1", [](int, int) { return 1.0; }, 0.0},
    };
    for (const Written& w : written) {
        ASSERT_TRUE(file_exists(dir.file(w.file))) << w.file;
        const auto values = grid_rows(read_file(dir.file(w.file)));
        ASSERT_EQ(values.size(), 5u) << w.file;
        for (int r = 1; r <= 5; ++r) {
            ASSERT_EQ(values[static_cast<size_t>(r - 1)].size(), 6u) << w.file;
            for (int c = 1; c <= 6; ++c) {
                const double v = values[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)];
                // Slope and aspect cover the whole elevation model; the others the zones.
                const bool valid = inside[static_cast<size_t>(r - 1)][static_cast<size_t>(c - 1)] == 1 ||
                                   std::string(w.file).rfind("dem.", 0) == 0;
                if (valid)
                    EXPECT_NEAR(v, w.value(r, c), w.tolerance) << w.file << " " << r << "," << c;
                else
                    EXPECT_EQ(v, -9999.0) << w.file << " " << r << "," << c;
            }
        }
    }
    EXPECT_FALSE(file_exists(dir.file("zones.intern.r1")));  // the one-region grid is not written
}

// Response units from the flow times in classes of 10, a spin-up that runs the
// one step twice, and the albedo statistic with a row per step run.
TEST(TinyCatchmentRun, SpinUpRepeatsTheStepsOverResponseUnits) {
    struct Case {
        std::string name;
        std::string spinUp;
        std::vector<std::string> extraArgs;
        size_t steps;  // rows of the albedo statistic
        bool unitsWritten;
    };
    const std::string twice = "[SpinUp]\n1\n0\n2\n1\nflow_times 10 linear\n";
    const std::vector<Case> cases = {
        {"spin-up run twice", twice, {}, 2, true},
        {"spin-up without repetition", "[SpinUp]\n2\n0\n5\n1\nflow_times 10 linear\n", {}, 1, true},
        {"no spin-up", "[SpinUp]\n0\n", {}, 1, false},
        {"routing only", twice, {"-mode:routing"}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        copy_tiny_catchment(dir, c.spinUp);
        std::vector<std::string> args{program_path("tarnuvzo64")};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        args.push_back("run.ctl");
        const RunResult r = run_program(args, dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;

        EXPECT_EQ(contains(r.output, "SpinUp reached end of defined time range for run #1, resetting inputs and "
                                     "starting again now (repetition 2 of 2)"),
                  c.steps == 2)
            << r.output;
        // A row per step, written by the set-up's statistics at the end.
        const std::string stat = read_file(dir.file("albedo.stat"));
        std::istringstream lines(stat);
        std::string line;
        size_t rows = 0;
        while (std::getline(lines, line))
            if (line == "-9999\t-9999\t-9999\t-9999\t0.20000\t0.20000\t0.20000\t0.20000") ++rows;
        EXPECT_EQ(rows, c.steps) << stat;

        ASSERT_EQ(file_exists(dir.file("All_HydrologicResponseUnits")), c.unitsWritten);
        if (!c.unitsWritten) continue;
        const double n = -9999.0;
        EXPECT_EQ(grid_rows(read_file(dir.file("All_HydrologicResponseUnits"))),
                  (std::vector<std::vector<double>>{{n, n, 1, 1, n, n},
                                                    {n, 2, 2, 2, 2, n},
                                                    {3, 2, 3, 3, 3, 3},  // the filled hole, 22
                                                    {n, 4, 4, 4, 4, 4},
                                                    {n, n, n, n, n, n}}));
        EXPECT_EQ(grid_rows(read_file(dir.file("Master_HydrologicResponseUnits"))),
                  (std::vector<std::vector<double>>{{n, n, 1, n, n, n},
                                                    {n, 2, n, n, n, n},
                                                    {3, n, n, n, n, n},
                                                    {n, 4, n, n, n, n},
                                                    {n, n, n, n, n, n}}));
    }
}

// Absurd numbers in the control file and the grids end in a FATAL entry and
// the code of the check that refuses them, or run as the rules say, but never
// overflow an int or long.
TEST(TinyCatchmentRun, AbsurdNumbersStopCleanlyOrRun) {
    struct Case {
        std::string name;
        std::string file;
        std::string from, to;
        int exitCode;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"time interval no int holds", "run.ctl", "[snow_model]\n0\n1440", "[snow_model]\n0\n1e308", 17,
         "time interval for [snow_model]: 1e+308 minutes out of range!"},
        // Not range-checked: the first module's step is then too short.
        {"huge min_to_int_end", "run.ctl", "0      # minutes from", "1e308  # minutes from", 63,
         "is shorter than the parameter min_to_int_end"},
        {"year beyond the minute index", "run.ctl", "2000   # start year", "9223372036854775807", 17,
         "starting year in [model_time]: 9223372036854775807 is out of range!"},
        {"river link code no int holds", "river_links.asc", "-9999 0 0 1 0 -9999", "-9999 1e308 0 1 0 -9999", 199,
         "There is a river link \"1e+308\" in row 2, column 2 of the river link grid"},
        {"transition distance wider than the grid", "run.ctl", "300    # metres", "1e308", 0, ""},
        {"start hour far before the day", "run.ctl", "1      # start hour", "-99999999999", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        copy_tiny_catchment(dir);
        std::string text = read_file(dir.file(c.file));
        ASSERT_NE(text.find(c.from), std::string::npos);
        text.replace(text.find(c.from), c.from.size(), c.to);
        write_file(dir.file(c.file), text);

        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode & 255) << r.output;
        EXPECT_FALSE(contains(r.output, "runtime error")) << r.output;
        if (!c.message.empty()) {
            EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        }
        if (c.exitCode != 0) {
            EXPECT_TRUE(contains(read_file(dir.file("Tarnu_Diag.xml")),
                                 "Program aborted with exit code " + std::to_string(c.exitCode)));
        }
    }
}

// What init takes over from the set-up for the unsaturated zone and the
// response units, and what the clean-up gives back.
TEST(TinyCatchmentInit, RiverLinksAndResponseUnitsReachTheApplication) {
    TempDir dir;
    copy_tiny_catchment(dir, "[SpinUp]\n1\n0\n2\n1\nflow_times 10 linear\n");
    std::string text = read_file(dir.file("run.ctl"));
    for (const std::string from : {"$set $inputs = ./", "$set $outputs = ./"}) {
        const std::string to = from.substr(0, from.size() - 2) + dir.path() + "/";
        text.replace(text.find(from), from.size(), to);
    }
    write_file(dir.file("run.ctl"), text);
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    std::string controlFile = dir.file("run.ctl");
    std::string program = "tarnuvzo64";
    char* argv[] = {program.data(), controlFile.data()};

    ModellApplication app;
    app.init(&log, 2, argv, 1);
    ASSERT_NE(app.riverLinks, nullptr);
    EXPECT_EQ(app.riverLinks, &app.defaults->riverLinks);
    std::vector<int> cells;
    for (const auto& link : *app.riverLinks) cells.push_back(link->cellCount);
    EXPECT_EQ(cells, (std::vector<int>{4, 2})) << "largest link first";
    ASSERT_NE(app.ownRegionLinkCells, nullptr);
    ASSERT_EQ(app.ownRegionLinkCells->size(), 1u);
    EXPECT_EQ((*app.ownRegionLinkCells)[0].size(), 6u);
    EXPECT_EQ(app.exchangeCells, &app.defaults->exchangeCells);

    EXPECT_EQ(app.spinUp.spinUpSwitch, 1);
    EXPECT_EQ(app.spinUp.repeatCnt, 2);
    ASSERT_EQ(app.hydrologicResponseUnits, &app.hydrologicResponseUnitList);
    ASSERT_EQ(app.hydrologicResponseUnitList.size(), 5u);
    EXPECT_EQ(app.hydrologicResponseUnitList[3]->number, 3);
    EXPECT_EQ(app.hydrologicResponseUnitList[3]->masterRow, 3);
    EXPECT_EQ(app.hydrologicResponseUnitList[3]->masterColumn, 1);

    EXPECT_EQ(app.run(), 0);
    app.ClearMemory();
    EXPECT_TRUE(app.hydrologicResponseUnitList.empty());
    EXPECT_EQ(app.hydrologicResponseUnits, nullptr);
    EXPECT_EQ(app.processPartitions[0], nullptr);
    EXPECT_EQ(app.defaults, nullptr);
}

}  // namespace
