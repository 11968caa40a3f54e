// The program on a small catchment with the unsaturated zone switched on: per
// subbasin and step the water input equals real evapotranspiration, direct
// flow, interflow, base flow and the changes of soil water and pond.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

namespace unsat_balance_run {

// The fixture with solution method 2, or method 3 with the shortest inner
// step given; the folder's sb1 grids of the five steps.
struct SolutionRun {
    testsupport::TempDir dir;
    testsupport::RunResult result;

    explicit SolutionRun(double minimumStep = 0.0) {
        apptest::copy_test_case(dir, "unsat_balance");
        if (minimumStep > 0.0) {
            apptest::replace_text(dir.file("run.ctl"), "2      # methode of solution", "3      # methode of solution");
            apptest::replace_text(dir.file("run.ctl"), "storage.txt\n",
                                  "storage.txt\n" + std::to_string(minimumStep) +
                                      "   # minimum dynamic time step\nsubsteps.stat 0\nsubsteps\n2\n");
        }
        result = testsupport::run_program({testsupport::program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    }
};

const char* const kBalanceStamps[] = {"0000", "0100", "0200", "0300", "0400", "0500"};

std::vector<double> cells_of(const testsupport::TempDir& dir, const std::string& name, int t) {
    auto cells = apptest::binary_grid_cells(dir.file(name + "_20000101." + kBalanceStamps[t]));
    EXPECT_EQ(cells.size(), 9u) << name << " " << kBalanceStamps[t];
    cells.resize(9, 0.0);
    return cells;
}

// Per subbasin and step: the water input less everything the columns gave
// and stored (mm summed over its cells); the run's rain into `input`.
void expect_books_closed(const testsupport::TempDir& dir, double& input) {
    const std::vector<double> zones = {1, 1, 2, 1, 1, 2, -9999, 2, 2};
    for (int t = 1; t <= 5; ++t) {
        auto grid = [&](const std::string& name, int at) { return cells_of(dir, name, at); };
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
}

TEST(UnsatBalanceRun, EverySubbasinAndStepClosesItsWaterBalance) {
    SolutionRun run;
    ASSERT_EQ(run.result.exitCode, 0) << run.result.output;
    double input = 0.0;
    expect_books_closed(run.dir, input);
    EXPECT_GT(input, 5.0) << "the stations must bring rain";
}

// Method 3 splits a sub-step where water crosses a layer faster than the step:
// in rain a layer of 0.1 m with a saturated conductivity of 1e-4 m/s is
// crossed in 1000 s, so that an hour takes 4 inner steps with a shortest step
// of 60 s and the columns end elsewhere than under method 2, with their books
// closed. Where no layer is crossed within the step, or the shortest step is
// the step itself, there is one inner step and method 3 is method 2 to the
// bit: the soils of the example (0.05 m at 2.9e-6 or 1e-5 m/s: 17 300 and
// 5000 s) are such.
TEST(UnsatBalanceRun, DynamicInnerStepsChangeTheColumnsWhereWaterIsFast) {
    SolutionRun fixed;
    ASSERT_EQ(fixed.result.exitCode, 0) << fixed.result.output;
    struct Case {
        double minimumStep;  // s
        bool differs;
        double mostSteps;  // inner steps of a cell in the run's steps
    } cases[] = {{60.0, true, 4.0}, {3600.0, false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimumStep);
        SolutionRun dynamic(c.minimumStep);
        ASSERT_EQ(dynamic.result.exitCode, 0) << dynamic.result.output;
        double input = 0.0;
        expect_books_closed(dynamic.dir, input);
        double most = 0.0;
        bool differs = false;
        for (int t = 1; t <= 5; ++t) {
            for (double n : cells_of(dynamic.dir, "substeps", t)) most = std::max(most, n);
            differs = differs || cells_of(dynamic.dir, "sb1", t) != cells_of(fixed.dir, "sb1", t);
        }
        EXPECT_EQ(most, c.mostSteps);
        EXPECT_EQ(differs, c.differs);
    }
}

}  // namespace unsat_balance_run
