// The groundwater model under the soil columns: the columns hand it their
// groundwater level, it hands them back the base flow; the top layer's
// balance closes and the control point has a row per sub-step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// A grid the model wrote as binary doubles: 12 header values, then the cells.
std::vector<double> binary_cells(const std::string& path) {
    std::vector<double> v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    for (double x; std::fread(&x, sizeof x, 1, f) == 1;) v.push_back(x);
    std::fclose(f);
    if (v.size() >= 12) v.erase(v.begin(), v.begin() + 12);
    return v;
}

}  // namespace

TEST(GroundwaterCoupledRun, BaseflowReachesTheSoilColumnsAndTheTopLayerCloses) {
    TempDir dir;
    for (const auto& e : std::filesystem::directory_iterator(data_dir() + "/unsat_balance"))
        std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    write_file(dir.file("run.ctl"), read_file(data_dir() + "/groundwater_coupled/run.ctl"));
    std::filesystem::create_directory(dir.file("out"));
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    std::istringstream rows(read_file(dir.file("gwpoint.txt")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(rows, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u + 6u);  // header and the six hourly steps of one sub-step each
    // The date and six values per layer.
    const std::string last = lines.back();
    EXPECT_EQ(std::count(last.begin(), last.end(), '\t'), 15);

    // Converged and fully implicit: the top layer's residual is rounding.
    const std::vector<double> top = binary_cells(dir.file("b1.asc"));
    ASSERT_EQ(top.size(), 9u);
    for (double b : top) {
        if (b != -9999.0) {
            EXPECT_LE(std::fabs(b), 1e-6);
        }
    }
    const std::vector<double> heads = binary_cells(dir.file("h1.asc"));
    ASSERT_EQ(heads.size(), 9u);
    EXPECT_GT(heads[4], 280.0);
}
