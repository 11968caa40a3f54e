// The tiny catchment through the whole program: the set-up's grids are read,
// the derived grids written once to their internal files, the flow times
// written once filled.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

std::vector<std::vector<double>> grid_values(const std::string& text) {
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

TEST(TinyCatchmentRun, SetUpGridsAreLoadedAndWritten) {
    TempDir dir;
    mkdir(dir.file("out").c_str(), 0755);
    for (const char* name : {"zones.asc", "dem.asc", "river_links.asc", "albedo.asc", "flow_times.asc", "run.ctl"})
        write_file(dir.file(name), read_file(data_dir() + "/tiny_catchment/" + name));
    // Without meteorological input the one step is dated -9999: no dated albedo to re-read.
    std::string text = read_file(dir.file("run.ctl"));
    const std::string periodic = " periodicity = 1 D 1 persistent = 0 2";
    text.erase(text.find(periodic), periodic.size());
    write_file(dir.file("run.ctl"), text);

    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("MPI regular cells: 11\nMPI river cells: 6"), std::string::npos) << r.output;

    const auto filled = grid_values(read_file(dir.file("flow_times.asc.filled")));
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
        const auto values = grid_values(read_file(dir.file(w.file)));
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

}  // namespace
