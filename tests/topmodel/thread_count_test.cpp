// The soil side sums its cells in fixed row blocks: the same results, bit for
// bit, on 1, 2 and 8 threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/topmodel/synthetic_basin.h"

namespace {

// Runs the basin at one OpenMP thread count and flattens all compared values into one vector: each
// step's per-subbasin runoff for 12 steps, then the interior cells of eight state grids, then
// `taken`. An empty vector means the set-up threw.
std::vector<double> run_basin(int threads) {
    const testsupport::TempDir folder;
    // The earlier maximum is put back at the end, so later tests keep their thread count.
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<double> result;
    {
        // Real teams on this small grid, with lakes, a glacier and cell weights.
        testsupport::ThreadsOnSmallGrids teams;
        topmodeltest::BasinOptions options;
        options.lakes = true;
        // Lake code 2 on rows 3, 20, 37, … (r % 17 == 3) in columns 1 to 8; every other cell is
        // no-data.
        options.grids.push_back({"lake_codes", [](int r, int c) { return r % 17 == 3 && c < 9 ? 2.0 : -9999.0; }});
        options.grids.push_back({"ice_firn", [](int r, int c) { return r < 4 && c > 50 ? 0.7 : -9999.0; }});
        // (r * c) % 3 picks a weight of 0.5, 0.75 or 1; for example r = 2, c = 1 gives 0.5 + 0.5 *
        // 2 / 2 = 1.
        options.grids.push_back({"RelCellArea", [](int r, int c) { return 0.5 + 0.5 * ((r * c) % 3) / 2.0; }});
        std::unique_ptr<topmodeltest::SyntheticBasin> made;
        try {
            made = std::make_unique<topmodeltest::SyntheticBasin>(200, 60, 20, 8, folder.path(), options);
        } catch (int code) {
            ADD_FAILURE() << "code " << code << " " << (made ? "" : "");
            return {};
        }
        topmodeltest::SyntheticBasin& basin = *made;
        infiltrationsmodellklasse& s = *basin.model;
        for (int k = 0; k < 12; ++k) {
            basin.SetInput(k);
            basin.Step(k);
            for (int i = 1; i <= s.zoneCount; ++i) result.push_back(s.GetQg()[0][i]);
        }
        // Grids are 1-based, so g[r] + 1 up to g[r] + 61 copies columns 1 to 60 of each row.
        for (double** g : {s.SD, s.SUZ, s.SIF, s.SSP, s.SB, s.nFKia, s.directRunoff, s.infiltrationExcessGrid})
            for (int r = 1; r <= 200; ++r) result.insert(result.end(), g[r] + 1, g[r] + 61);
        result.insert(result.end(), s.taken.begin(), s.taken.end());
    }
    omp_set_num_threads(before);
    return result;
}

TEST(TopmodelThreads, SameBitsOnOneTwoAndEightThreads) {
    const std::vector<double> one = run_basin(1);
    // Without this guard, two failed set-ups would compare equal as empty vectors.
    ASSERT_FALSE(one.empty());
    // Vector equality compares every double exactly, so any change in the order of a sum shows up.
    EXPECT_EQ(run_basin(2), one);
    EXPECT_EQ(run_basin(8), one);
}

}  // namespace
