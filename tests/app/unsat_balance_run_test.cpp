// The program on a small catchment with the unsaturated zone switched on: per
// subbasin and step the water input equals real evapotranspiration, direct
// flow, interflow, base flow and the changes of soil water and pond.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

namespace {

TEST(UnsatBalanceRun, EverySubbasinAndStepClosesItsWaterBalance) {
    testsupport::TempDir dir;
    apptest::copy_test_case(dir, "unsat_balance");
    const testsupport::RunResult r =
        testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::vector<double> zones = {1, 1, 2, 1, 1, 2, -9999, 2, 2};
    const char* hours[] = {"0000", "0100", "0200", "0300", "0400", "0500"};
    auto grid = [&](const std::string& name, int t) {
        auto cells = apptest::binary_grid_cells(dir.file(name + "_20000101." + hours[t]));
        EXPECT_EQ(cells.size(), 9u) << name << " " << hours[t];
        cells.resize(9, 0.0);
        return cells;
    };
    double input = 0.0;
    for (int t = 1; t <= 5; ++t) {
        const auto p = grid("precipitation", t);
        const auto et = grid("real_transpiration0", t), et0 = grid("real_transpiration0", t - 1);
        const auto qd = grid("qd", t), qi = grid("qi", t), qb = grid("deltagw", t);
        const auto sb = grid("sb1", t), sb0 = grid("sb1", t - 1);
        const auto pond = grid("pond", t), pond0 = grid("pond", t - 1);
        for (int zone : {1, 2}) {
            double in = 0.0, out = 0.0;
            for (std::size_t i = 0; i < 9; ++i) {
                if (zones[i] != zone) continue;
                in += p[i];
                out += et[i] - et0[i] + qd[i] + qi[i] + qb[i] + sb[i] - sb0[i] + pond[i] - pond0[i];
            }
            input += in;
            EXPECT_NEAR(out, in, 1e-9 * std::max(in, 1.0)) << "subbasin " << zone << " step " << t;
        }
    }
    EXPECT_GT(input, 5.0) << "the stations must bring rain";
}

}  // namespace
