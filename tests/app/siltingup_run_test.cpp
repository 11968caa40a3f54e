// Silting-up method 3 through the real program: arable cells among grassland,
// tilled on the first day, in two rain events three dry hours apart.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using namespace apptest;

namespace {

// Hours 0 and 1 rain 30, hours 2 to 4 are dry, and hours 5 and 6 rain 40; the energy sums within
// an event and resets after the pause, and the runoff is whatever rain exceeds a capacity that
// falls as energy grows.
TEST(SiltingUpRun, EnergyAddsUpWithinAnEventAndRunoffFollowsTheCapacity) {
    TempDir dir;
    copy_test_case(dir, "siltingup");
    const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 120);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // An unread key would mean the fixture's silting-up settings were ignored, and the checks
    // below would test defaults.
    EXPECT_EQ(r.output.find("is not read by the model"), std::string::npos) << "every key of the fixture is read";

    // Cells row by row; 1 arable, 0 grass, -1 outside.
    const int arable[9] = {1, 1, 0, 0, 1, 0, -1, 0, 0};
    const char* const hours[] = {"20000409.2200", "20000409.2300", "20000410.0000", "20000410.0100",
                                 "20000410.0200", "20000410.0300", "20000410.0400", "20000410.0500"};
    // Indexed like hours, so rain[k] is the input for the grids of hours[k].
    const double rain[] = {30, 30, 0, 0, 0, 40, 40, 0};
    std::vector<std::vector<double>> energy, runoff;
    for (const char* h : hours) {
        energy.push_back(testsupport::read_ascii_grid(dir.file(std::string("ekin_") + h)).cells);
        runoff.push_back(testsupport::read_ascii_grid(dir.file(std::string("qdsu_") + h)).cells);
        // A 3 by 3 grid, matching the nine entries of arable.
        ASSERT_EQ(energy.back().size(), 9u) << h;
        ASSERT_EQ(runoff.back().size(), 9u) << h;
    }
    // Loam of the default grain sizes: Y = 12.2 Dg^0.52 (100 sand)^-0.64.
    const double sand = 0.3333, silt = 0.3333, clay = 0.3334;
    // The grain size from the three fractions, reproduced here so that y can be computed
    // independently of the program.
    const double dg = std::pow(10.0, 0.5 * (5.100385157531412 * sand + 2.1003620619491743 * silt -
                                            1.0969100130080562 * clay));
    const double y = 12.2 * std::pow(dg, 0.52) * std::pow(100 * sand, -0.64);
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        // Cells outside the catchment are not checked at all.
        if (arable[i] < 0) continue;
        if (arable[i] == 0) {
            for (std::size_t k = 0; k < energy.size(); ++k) {
                EXPECT_EQ(energy[k][i], 0.0);
                EXPECT_EQ(runoff[k][i], 0.0) << "no tillage, no runoff";
            }
            continue;
        }
        // One wet hour of 30; the later checks express every other hour as a multiple of it.
        const double first = energy[0][i];
        EXPECT_GT(first, 0.0);
        EXPECT_NEAR(energy[1][i], 2 * first, 1e-3) << "the second wet hour adds to the first";
        EXPECT_NEAR(energy[2][i], 2 * first, 1e-3) << "a dry hour keeps the sum";
        EXPECT_NEAR(energy[3][i], 2 * first, 1e-3);
        // Index 4 is the third dry hour in a row, the first one at which the sum is back to 0.
        EXPECT_EQ(energy[4][i], 0.0) << "three dry hours reach the minimum pause of 0.1 days";
        // The new event's first hour rains 40 instead of 30, so with first = 300 it must be 400.
        EXPECT_NEAR(energy[5][i], first * 40 / 30, 1e-3) << "the next event starts afresh";
        for (std::size_t k = 0; k < energy.size(); ++k) {
            // At energy 0 the capacity is 65, above either rain, so no runoff; as energy grows it
            // sinks towards y, and runoff = rain - capacity once rain exceeds it.
            const double capacity = y + (65 - y) * std::exp(-0.01 * energy[k][i]);
            EXPECT_NEAR(runoff[k][i], std::max(0.0, rain[k] - capacity), 1e-3) << hours[k];
        }
    }
    // The statistic of this runoff must be written under its own name.
    const std::string stat = read_file(dir.file("qdsu.stat"));
    EXPECT_NE(stat.find("Direct_Discharge_Silting_Up"), std::string::npos) << stat;
}

}  // namespace
