// The bundled example's two chained superpositions against numpy, computed
// from the region and transition-weight grids the set-up writes and the
// interpolated wind speed of every step.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Rebuilds both superpositions in numpy. Each of the two region layers scales its input by the
// region's factor, the first for code 1 and the second otherwise, times the layer's weight grid.
// The layers are then summed, and -9999 is set outside the first region grid. The second layer
// counts only where its code is positive. For example, a region-1 cell with w1 = 1 and no second
// region gets 1.3 * wind. The error is divided by max(|ref|, 1), so references near zero are
// judged by absolute error. The second printed number counts the cells that have a positive
// second-layer weight.
const char* const kScript = R"(import numpy as np, sys
def grid(name):
    return np.loadtxt(name, skiprows=6)
r1, w1 = grid('regions.asc'), grid('regions.intern.w1')
r2, w2 = grid('regions.intern.r2'), grid('regions.intern.w2')
inside = r1 != -9999
def superpose(inputs):
    # inputs: (grid, weights of regions 1 and 2)
    out = np.zeros(r1.shape)
    for codes, share, present in ((r1, w1, inside), (r2, w2, inside & (r2 > 0))):
        for x, weights in inputs:
            w = np.where(codes == 1, weights[0], weights[1])
            out += np.where(present, x * w * share, 0)
    return np.where(inside, out, -9999)
worst = 0.0
for h in range(6):
    stamp = '_20000101.%02d00' % h
    wind = grid('wind_speed' + stamp)
    exposed, mean = grid('wind_speed_exposed' + stamp), grid('wind_speed_mean' + stamp)
    ref_exposed = superpose([(wind, (1.3, 0.8))])
    ref_mean = superpose([(wind, (0.5, 0.5)), (exposed, (0.5, 0.5))])
    for got, ref in ((exposed, ref_exposed), (mean, ref_mean)):
        worst = max(worst, np.max(np.abs(got - ref) / np.maximum(np.abs(ref), 1)))
blended = np.sum(inside & (r2 > 0) & (w2 > 0))
print(worst, blended)
)";

TEST(SuperpositionRun, ChainedEntitiesMatchNumpy) {
    const std::string python = system_python();
    if (!have_tool(python)) GTEST_SKIP() << "no python3 with numpy";
    TempDir dir;
    const std::string example = data_dir() + "/../../examples/minimal";
    for (const auto& e : std::filesystem::directory_iterator(example))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    RunResult run = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.output;
    write_file(dir.file("check.py"), kScript);
    RunResult check = run_program({python, "check.py"}, dir.path());
    ASSERT_EQ(check.exitCode, 0) << check.output;
    std::istringstream out(check.output);
    // Starts at 1.0 so that unparsable script output fails the bound below instead of passing.
    double worst = 1.0;
    int blended = 0;
    out >> worst >> blended;
    EXPECT_LT(worst, 2e-5) << "grids are written with six digits\n" << check.output;
    EXPECT_GT(blended, 0) << "some cells lie in two regions";
    const std::string stat = read_file(dir.file("wind_speed_exposed.stat"));
    EXPECT_NE(stat.find("wind_speed_exposed_submodel:RegionalSuperposition"), std::string::npos) << stat;
}

}  // namespace
