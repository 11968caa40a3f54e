// Response units after the whole load of the tiny catchment (6 x 5 cells,
// zones 1 to 3, river links, an elevation plane), in both forms, with the
// grids written to the output folder.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <sstream>

#include "core/diagnostics_log.h"
#include "gridio/statistic_table.h"
#include "setup/defaultini.h"
#include "setup/spin_up.h"
#include "tests/setup/tiny_model.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::read_file;
using testsupport::write_file;

using tiny::N;
using Rows = std::vector<std::vector<double>>;

// Turns the text of an ASCII grid into rows of numbers. Empty lines and header lines, which start
// with a letter, are skipped. Every other line becomes one row, read until the first value that
// fails to parse. For example, "ncols 6" is dropped and "7 -9999 3" gives {7, -9999, 3}.
Rows ascii_rows(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    Rows rows;
    while (std::getline(in, line)) {
        // The cast to unsigned char keeps std::isalpha defined for bytes above 127.
        if (line.empty() || std::isalpha(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream values(line);
        std::vector<double> row;
        double v;
        while (values >> v) row.push_back(v);
        rows.push_back(row);
    }
    return rows;
}

// Copies the tiny catchment's input grids into a temporary folder, so the control file can point
// both $inputs and $outputs there.
class CatchmentSpinUp : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::ostringstream console;
    // The log echoes into console, which the assertions print when they fail.
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    GridTable grids;
    std::vector<StatisticTableEntry> statistics = make_statistic_table();
    std::unique_ptr<defaultini> setup;
    SpinUpSettings settings;
    HydrologicResponseUnitList units;

    CatchmentSpinUp() {
        // The out folder is made before any load because the set-up writes its grids into it.
        mkdir(dir.file("out").c_str(), 0755);
        for (const char* name : {"zones.asc", "dem.asc", "river_links.asc", "albedo.asc", "albedo.asc_2000010101",
                                 "flow_times.asc"})
            write_file(dir.file(name), read_file(testsupport::data_dir() + "/tiny_catchment/" + name));
    }
    // Releases the units whether or not a test loaded anything. setup stays null when LoadAndRead
    // never ran, so its clean-up is skipped then.
    void TearDown() override {
        release_hydrologic_response_units(units);
        if (setup) setup->Cleanup();
    }

    // Loads the fixture's control file with extra standard-grid lines and
    // sections, then reads the spin-up; the thrown code, 0 when through.
    int LoadAndRead(const std::string& standardGrids, const std::string& sections) {
        std::string text = read_file(testsupport::data_dir() + "/tiny_catchment/run.ctl");
        // Only the first occurrence of each pattern is replaced. The EXPECT_NE names any pattern
        // that is absent from run.ctl.
        auto replace = [&](const std::string& from, const std::string& to) {
            const size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            text.replace(at, from.size(), to);
        };
        replace("$set $inputs = ./", "$set $inputs = " + dir.path() + "/");
        replace("$set $outputs = ./", "$set $outputs = " + dir.file("out/"));
        // The grid count after the section header goes from 3 to 4 when one extra grid line is
        // given, so standardGrids must hold exactly one line.
        replace("[standard_grids]\n3\n", "[standard_grids]\n" + std::to_string(3 + (standardGrids.empty() ? 0 : 1)) +
                                             "\n" + standardGrids);
        // The extra sections go after the fixture's text, where ReadSpinUp finds the [SpinUp]
        // section.
        write_file(dir.file("run.ctl"), text + "\n" + sections);
        int status = -1;
        setup = std::make_unique<defaultini>(status, *log, dir.file("run.ctl"), statistics.data(),
                                             kStatisticTableUsable, 2, &grids);
        EXPECT_EQ(status, 0);
        // LoadStep runs until it sets done, which is the whole load, and ReadSpinUp follows. An
        // int thrown by either is returned as the code, so 0 means both went through.
        try {
            bool done = false;
            while (!done) setup->LoadStep(done);
            setup->ReadSpinUp(settings, units);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // Reads a grid the set-up wrote into out/ and parses it into rows.
    Rows Output(const std::string& name) { return ascii_rows(read_file(dir.file("out/" + name))); }
};

// Classes of the river links (width 1) and of the elevation model (width 50),
// the latter found under the bracket name of the set-up's own grid.
TEST_F(CatchmentSpinUp, ListedGrids) {
    // The [SpinUp] lines are switch 1, pre-spin-up 0, repeat count 2 and 2 listed grids, each
    // given as name, class width and spacing.
    ASSERT_EQ(LoadAndRead("", "[SpinUp]\n1\n0\n2\n2\nriver_links 1 linear\nelevation_model 50 linear\n"), 0)
        << console.str();
    // Units are numbered in row-by-row order of first appearance. Cells outside the catchment,
    // including the whole last row, stay nodata.
    const Rows hru{{N, N, 1, 2, N, N}, {N, 3, 1, 4, 1, N}, {5, 6, 3, 7, 1, 1}, {N, 8, 8, 7, 3, 1}, {N, N, N, N, N, N}};
    // Only each unit's first cell keeps its number, so unit 1 sits at row 1, column 3 and unit 3
    // at row 2, column 2.
    const Rows master{{N, N, 1, 2, N, N}, {N, 3, N, 4, N, N}, {5, 6, N, 7, N, N}, {N, 8, N, N, N, N},
                      {N, N, N, N, N, N}};
    EXPECT_EQ(Output("All_HydrologicResponseUnits"), hru);
    EXPECT_EQ(Output("Master_HydrologicResponseUnits"), master);
    ASSERT_EQ(units.size(), 9u);
    // Each key joins one four-digit class per listed grid, river links first. For example, unit
    // 1's "0000'0020'" is river class 0 with elevation between 1000 and 1049.
    const char* keys[] = {"", "0000'0020'", "0001'0021'", "0000'0019'", "0001'0020'",
                          "0002'0018'", "0002'0019'", "0001'0019'", "0000'0018'"};
    for (size_t k = 1; k < units.size(); ++k) EXPECT_EQ(units[k]->classKey, keys[k]) << k;
    EXPECT_EQ(units[6]->masterRow, 3);  // 2.9 is class 2
    EXPECT_EQ(units[6]->masterColumn, 2);
    // The grids come after every set-up grid and leave those in place.
    const int hruEntry = setup->FindGrid("HydrologicResponseUnits", true);
    EXPECT_EQ(hruEntry, setup->standardGridCount + 1);
    EXPECT_EQ(setup->FindGrid("MasterHydrologicResponseUnits", true), hruEntry + 1);
    // MPIRegions still holds the set-up's own grid, so the new entries did not take its place.
    EXPECT_EQ(grids[setup->FindGrid("MPIRegions", true)].grid, setup->mpiRegions);
}

// A ready grid among the standard grids, with a hole that forms a class of its own.
TEST_F(CatchmentSpinUp, ReadyGrid) {
    // The values 7, 3 and 9 are numbered 1, 2 and 3 by first appearance. The -9999 at row 3,
    // column 2 lies inside the catchment and becomes unit 4. The -9999 cells outside it stay
    // nodata.
    const std::string input =
        "ncols 6\nnrows 5\nxllcorner 1000\nyllcorner 2000\ncellsize 100\nNODATA_value -9999\n"
        "-9999 -9999 7 7 -9999 -9999\n-9999 3 7 3 9 -9999\n9 -9999 7 3 9 9\n-9999 3 3 7 7 9\n"
        "-9999 -9999 -9999 -9999 -9999 -9999\n";
    write_file(dir.file("hru.asc"), input);
    // The ready grid comes in as a fourth standard grid. [SpinUp] lists 0 grids, which makes the
    // set-up use that grid instead of building classes.
    ASSERT_EQ(LoadAndRead("$inputs//hru.asc HydrologicResponseUnits 0\n", "[SpinUp]\n1\n0\n1\n0\n"), 0)
        << console.str();
    EXPECT_EQ(Output("HydrologicResponseUnits"),
              (Rows{{N, N, 1, 1, N, N}, {N, 2, 1, 2, 3, N}, {3, 4, 1, 2, 3, 3}, {N, 2, 2, 1, 1, 3}, {N, N, N, N, N, N}}));
    EXPECT_EQ(Output("MasterHydrologicResponseUnits"),
              (Rows{{N, N, 1, N, N, N}, {N, 2, N, N, 3, N}, {N, 4, N, N, N, N}, {N, N, N, N, N, N}, {N, N, N, N, N, N}}));
    // The renumbered grid goes to out/, and the input file keeps its original text.
    EXPECT_EQ(read_file(dir.file("hru.asc")), input);
    ASSERT_EQ(units.size(), 5u);
    // A hole's key is the nodata value as text.
    EXPECT_EQ(units[4]->classKey, "-9999");
}

}  // namespace
