// The soil side sums its cells in fixed row blocks: the same results, bit for
// bit, on 1, 2 and 8 threads.
#include <gtest/gtest.h>
#include <omp.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "tests/topmodel/synthetic_basin.h"

namespace {

std::vector<double> run_basin(int threads) {
    char pattern[] = "/tmp/topmodel_threads_XXXXXX";
    const std::string folder = mkdtemp(pattern);
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::vector<double> result;
    {
        std::unique_ptr<topmodeltest::SyntheticBasin> made;
        try {
            made = std::make_unique<topmodeltest::SyntheticBasin>(200, 60, 20, 8, folder);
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
        for (double** g : {s.SD, s.SUZ, s.SIF, s.SSP, s.SB, s.directRunoff, s.infiltrationExcessGrid})
            for (int r = 1; r <= 200; ++r) result.insert(result.end(), g[r] + 1, g[r] + 61);
    }
    omp_set_num_threads(before);
    return result;
}

TEST(TopmodelThreads, SameBitsOnOneTwoAndEightThreads) {
    const std::vector<double> one = run_basin(1);
    ASSERT_FALSE(one.empty());
    EXPECT_EQ(run_basin(2), one);
    EXPECT_EQ(run_basin(8), one);
}

}  // namespace
