// flow_velocity.py of the Luxembourg example on hand-made velocity stacks of
// single steps: each month's map holds, per cell, the largest speed toward
// any neighbour over that month's stacks only, whatever the hour of the step,
// a negative (method 6) velocity counting by its size, and nodata outside the
// zones; --prune leaves the maps and removes the month's stacks and
// direction grids.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

std::vector<double> ascii_cells(const std::string& path, double& nodata) {
    std::istringstream in(read_file(path));
    std::string key;
    double value = 0.0;
    for (int i = 0; i < 6 && in >> key >> value; ++i)
        if (key == "NODATA_value") nodata = value;
    std::vector<double> cells;
    while (in >> value) cells.push_back(value);
    return cells;
}

// Levels 0..9 of one cell on one day: the direction, eight velocities, the water surface.
std::vector<double> day_levels(int day, std::size_t k) {
    std::vector<double> v(10, 0.0);
    v[0] = 1.0 + static_cast<double>(k % 8);
    v[9] = 300.0;  // a water surface, far above any speed: not a velocity
    if (day == 1) v[1 + k % 8] = 0.1 * static_cast<double>(k % 5);
    if (day == 2) v[3] = 0.25;
    if (day == 2 && k % 7 == 0) v[7] = -0.6;  // by face, against the axis
    if (day == 3) v[5] = 2.0;                  // next month
    if (day == 4 && k % 11 == 0) v[2] = 0.9;   // an hour in the middle of a day
    return v;
}

}  // namespace

TEST(LuxembourgExample, VelocityScriptTakesTheMonthlyMaximumSpeedOfTheDailyStacks) {
    if (std::system((system_python() + " -c 'import numpy' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "python3-numpy missing";
    TempDir dir;
    ASSERT_FALSE(luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", "").empty());
    double nodata = -9999.0;
    const std::vector<double> dem = ascii_cells(dir.file("dem.asc"), nodata);
    std::string ncols, nrows;
    {
        std::istringstream in(read_file(dir.file("dem.asc")));
        std::string key;
        in >> key >> ncols >> key >> nrows;
    }
    auto stack = [&](int day) {
        std::string text = "stack_ncols\t" + ncols + "\nnrows\t" + nrows +
                           "\nxll\t49000\nyll\t56000\ncs\t1000\nnodata\t-9999\ncnt\t0\nmin\t0\nmax\t0\nsum\t0\n"
                           "average\t0\nnumlevels\t9\n";
        for (std::size_t k = 0; k < dem.size(); ++k)
            for (double v : day_levels(day, k)) text += (dem[k] == nodata ? std::string("-9999") : std::to_string(v)) + "\n";
        return text;
    };
    std::filesystem::create_directory(dir.file("days"));
    write_file(dir.file("days/sr_v_20230115.024"), stack(1));
    write_file(dir.file("days/sr_v_20230131.024_001"), stack(2));  // as the run names it
    write_file(dir.file("days/sr_v_20230201.024"), stack(3));
    write_file(dir.file("days/sr_v_20230120.013_001"), stack(4));
    write_file(dir.file("days/sr_velocity_20230120.1300"), "the main directions\n");
    const RunResult r = run_program({system_python(), "flow_velocity.py", "days"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    double mapNodata = 0.0;
    const std::vector<double> january = ascii_cells(dir.file("days/flow_velocity_202301.max"), mapNodata);
    const std::vector<double> february = ascii_cells(dir.file("days/flow_velocity_202302.max"), mapNodata);
    ASSERT_EQ(january.size(), dem.size());
    ASSERT_EQ(february.size(), dem.size());
    std::size_t valid = 0;
    for (std::size_t k = 0; k < dem.size(); ++k) {
        if (dem[k] == nodata) {
            EXPECT_EQ(january[k], mapNodata) << k;
            EXPECT_EQ(february[k], mapNodata) << k;
            continue;
        }
        ++valid;
        const double expected =
            std::max({0.1 * static_cast<double>(k % 5), 0.25, k % 7 == 0 ? 0.6 : 0.0, k % 11 == 0 ? 0.9 : 0.0});
        EXPECT_NEAR(january[k], expected, 1e-6) << "cell " << k;
        EXPECT_NEAR(february[k], 2.0, 1e-6) << "cell " << k;
    }
    EXPECT_GT(valid, 2000u);

    const RunResult pruned = run_program({system_python(), "flow_velocity.py", "days", "--prune"}, dir.path());
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_EQ(ascii_cells(dir.file("days/flow_velocity_202301.max"), mapNodata), january);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("days"))) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"flow_velocity_202301.max", "flow_velocity_202302.max"}));
}
