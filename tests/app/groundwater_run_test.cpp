// The groundwater model through the whole program with the soil column off:
// "groundwater_distance", "groundwater_recharge" and "baseflow" are given
// grids, so the top layer is held at elevation + distance.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

std::vector<std::string> tab_fields(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) out.push_back(f);
    return out;
}

}  // namespace

TEST(GroundwaterRun, TopLayerHeldByTheGivenDistance) {
    TempDir dir;
    for (const char* name : {"run.ctl", "zones.asc", "dem.asc", "fixed_head_2.asc", "fixed_flux_2.asc"})
        write_file(dir.file(name), read_file(data_dir() + "/groundwater_run/" + name));
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(read_file(dir.file("Tarnu_Diag.xml")).find("FATAL"), std::string::npos);

    std::istringstream in(read_file(dir.file("gw_point.txt")));
    std::string header, row;
    ASSERT_TRUE(std::getline(in, header));
    ASSERT_TRUE(std::getline(in, row));
    const std::vector<std::string> f = tab_fields(row);
    ASSERT_EQ(f.size(), 16u) << row;
    auto value = [&](int k) { return std::strtod(f[static_cast<std::size_t>(k)].c_str(), nullptr); };
    // Control cell (3, 2) at 950 m, 2 m to the water table; the top layer is
    // dry (0.6 m of soil), so only its own storage moves it.
    EXPECT_NEAR(value(4), 948.0, 1e-9);
    EXPECT_NEAR(value(5), 978.0, 1e-9);   // north neighbour, 980 m
    EXPECT_EQ(value(14), 926.0);          // layer 2, west: the fixed head at the outlet
    EXPECT_LT(value(10), 948.0);          // layer 2 drains towards it
    EXPECT_GT(value(10), 926.0);
}
