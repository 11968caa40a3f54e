// The program with two soil tracers on the small unsaturated-zone catchment:
// the run ends well and the soil's tracer statistic holds one finite
// concentration per step, the radioactive one below its start.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

std::vector<double> last_column(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::vector<double> values;
    for (int i = 0; std::getline(in, line); ++i) {
        if (i < 3) continue;  // title, header and weights
        std::istringstream fields(line);
        double v = 0.0, last = NAN;
        while (fields >> v) last = v;
        values.push_back(last);
    }
    return values;
}

TEST(UnsatTracersRun, TwoTracersRunThroughTheSoil) {
    testsupport::TempDir dir;
    const std::string source = testsupport::data_dir() + "/unsat_balance";
    for (const auto& entry : std::filesystem::directory_iterator(source))
        std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
    std::string control;
    {
        std::ifstream in(dir.file("run.ctl"));
        control.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string none = "[substance_transport]\n0      # number of tracers\n";
    const std::size_t at = control.find(none);
    ASSERT_NE(at, std::string::npos);
    control.replace(at, none.size(),
                    "[substance_transport]\n2      # number of tracers\n"
                    "NO3 non_radioactive non_evaporating min_conc = 0 soilini = 2 gwini = 1 statcode = 1001 "
                    "gridcode = 21 path = ./ statext = sta gridext = grd max_conc = 50 mg/l\n"
                    "tritium radioactive half_time = 0.05 d evaporating min_conc = 0 soilini = 0.25 gwini = 0.25 "
                    "statcode = 1001 gridcode = 21 path = ./ statext = sta gridext = grd max_conc = 5\n");
    // With snow, interception and irrigation off, no module hands the soil the
    // concentration of its water input: the run makes it, 0.
    const std::string grids = "[standard_grids]\n14\n";
    const std::size_t list = control.find(grids);
    ASSERT_NE(list, std::string::npos);
    control.replace(list, grids.size(),
                    "[standard_grids]\n16\n"
                    "no3_input.asc concflux_tracer_1_input 0 readcode = 0 defaultValue = 0\n"
                    "tri_input.asc concflux_tracer_2_input 0 readcode = 0 defaultValue = 0\n");
    testsupport::write_file(dir.file("run.ctl"), control);
    const testsupport::RunResult r =
        testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::vector<double> no3 = last_column(dir.file("no3unsat.sta"));
    const std::vector<double> tri = last_column(dir.file("triunsat.sta"));
    ASSERT_EQ(no3.size(), 6u);
    ASSERT_EQ(tri.size(), 6u);
    for (double c : no3) EXPECT_TRUE(c > 0.5 && c < 50.0) << c;
    EXPECT_LT(tri.back(), 0.25 * 0.5) << "a half-life of 72 minutes over five hours";
    EXPECT_TRUE(std::filesystem::exists(dir.file("no3unsat.grd")));
}

}  // namespace
