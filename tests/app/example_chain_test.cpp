// The example's own set-ups in a chain: a cut of three days of run.ctl
// (winter, daily and hourly statistics, groundwater, surface routing, the lake
// and its level assimilation), run_summer.ctl (irrigation from groundwater and
// from the river and the lake) and run_topmodel.ctl (the TOPMODEL soil model,
// routing and the lake), run once unbroken and as chains of three runs, each
// from the state the one before wrote (binary double grids, the state grids
// written at the end, InitialStateDirectory the run before), as
// examples/luxembourg/restart.sh chains them. One chain is split at 13:00 of
// the second day and at 02:00 of the third, the other at midnight and at 20:00;
// the land use changes every day of the November and June cuts (the arable
// land is ploughed on 15 November, the roots of the forest and of the crops
// shrink or grow). A fourth cut, run.ctl in January, chains the snow on the
// ground and on the canopy and the observed snow grid that the data
// assimilation puts in. Every file the unbroken run writes is compared byte
// for byte: the tables (statistics, the lake and its abstraction, the
// groundwater control point) row by row, the rows of the chain's runs one
// after the other; dated grids with the run's that wrote them; the grids
// written at the end with the last run's. The sanitizer pass leaves these
// runs to the Release pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_chain.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

constexpr int kSteps = 72;  // three days of hourly steps

// The state grids and stacks of the Varivazu build's set-ups (state_grids.txt).
const std::vector<const char*> kColumnStateGrids = {
    "snow_solid.asc",          "snow_liquid.asc",     "snow_storage.asc",     "snow_days.asc",
    "snow_age.asc",            "interception_storage.asc", "canopy_snow_load.asc", "canopy_snow_age.asc",
    "canopy_snow_albedo.asc",  "theta",               "hhyd",                 "hgeo",
    "tsoi",                    "soil_se",             "gw_distance.asc",      "gw_level.asc",
    "gw_theta.asc",            "baseflow.asc",        "ponding.asc",          "gw_head_1.asc",
    "gw_head_2.asc",           "silting_disposition.asc", "rain_pause.asc",   "kinetic_energy.asc",
    "tsbb.asc"};

const luxtest::ExampleSetUp kSetUps[] = {
    // 14-16 November 2022: the start state of 1 November read by the first run
    {"Winter", "tarnuvzo64", "run.ctl", "meteo", "out", 2022, 11, 14, kColumnStateGrids, {}, {}},
    // 5-7 January 2023: snow on the ground and on the canopy, and the observed
    // snow put in at noon of 6 January, an hour before the first seam
    {"WinterSnow", "tarnuvzo64", "run.ctl", "meteo", "out", 2023, 1, 5, kColumnStateGrids, {}, {}},
    // 4-6 June 2023: the river and the lake irrigate subbasin 11 on 5 June
    {"Summer",
     "tarnuvzo64",
     "run_summer.ctl",
     "meteo_summer",
     "out_summer",
     2023,
     6,
     4,
     kColumnStateGrids,
     {},
     {{"\n0      # storages start empty", "\n1      # storages start empty"},
      {"\n0      # read control parameter for storage grids", "\n1      # read control parameter for storage grids"},
      {"\n0      # heads read", "\n1      # heads read"},
      {" readcode = 0 defaultValue = 0.2 writecode = 3", " writecode = 3"},
      {" writecode = 3 readcode = 0 defaultValue = 0 ", " writecode = 3 "}}},
    // 14-16 November 2022 with the TOPMODEL build, from its own cold start
    luxtest::topmodel_set_up("Topmodel", 2022, 11, 14),
};

// The chains: the last steps of their first and second runs (step 1 ends at
// 1:00 of the first day).
const int kChains[2][2] = {{37, 50}, {24, 44}};

class ExampleChain : public ::testing::TestWithParam<luxtest::ExampleSetUp> {};

TEST_P(ExampleChain, EndsWhereTheUnbrokenRunEnds) {
    // 40 s of processor time a set-up here, three times that under the
    // sanitizers, which the fixtures' chains and the example's own tests cover
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the example's chains";
    const luxtest::ExampleSetUp& s = GetParam();
    const std::string cut = luxtest::model_time(s, 1, kSteps);
    // the unbroken run and each chain in a copy of their own, side by side,
    // each reading its inputs from its own copy
    TempDir whole, chainDirs[2];
    std::string base;
    for (const TempDir* d : {&whole, &chainDirs[0], &chainDirs[1]}) {
        base = luxtest::copy_example_with(*d, s.control, s.meteo, s.out, cut.c_str());
        ASSERT_FALSE(base.empty());
    }
    std::string problem;
    write_file(whole.file(s.control),
               luxtest::chain_control(s, base, whole.path(), whole.path(), "whole", "", 1, kSteps, problem));
    std::filesystem::create_directory(whole.file("whole"));
    ASSERT_TRUE(problem.empty()) << problem;

    RunResult unbroken;
    std::vector<RunResult> links[2];
    std::string chainProblems[2];
    {
        std::thread a([&] { unbroken = luxtest::run_example(s, whole.path()); });
        std::thread chains[2];
        for (int k = 0; k < 2; ++k)
            chains[k] = std::thread([&, k] {
                const TempDir& d = chainDirs[k];
                const int bounds[4] = {0, kChains[k][0], kChains[k][1], kSteps};
                for (int run = 1; run <= 3; ++run) {
                    const std::string folder = "run" + std::to_string(run);
                    const std::string before = run > 1 ? "run" + std::to_string(run - 1) : "";
                    std::filesystem::create_directory(d.file(folder));
                    write_file(d.file(s.control),
                               luxtest::chain_control(s, base, d.path(), d.path(), folder, before,
                                                      bounds[run - 1] + 1, bounds[run], chainProblems[k]));
                    links[k].push_back(luxtest::run_example(s, d.path()));
                    if (links[k].back().exitCode != 0) return;
                }
            });
        a.join();
        for (std::thread& t : chains) t.join();
    }
    ASSERT_EQ(unbroken.exitCode, 0) << unbroken.output;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("the chain split after steps " + std::to_string(kChains[k][0]) + " and " +
                     std::to_string(kChains[k][1]));
        ASSERT_TRUE(chainProblems[k].empty()) << chainProblems[k];
        for (size_t run = 0; run < links[k].size(); ++run)
            ASSERT_EQ(links[k][run].exitCode, 0) << "run " << run + 1 << ":\n" << links[k][run].output;
        ASSERT_EQ(links[k].size(), 3u);
        std::vector<std::string> runs;
        for (int run = 1; run <= 3; ++run) runs.push_back(chainDirs[k].file("run" + std::to_string(run)));
        const std::vector<std::string> differing =
            luxtest::chain_differences(whole.file("whole"), runs, whole.path(), chainDirs[k].path());
        std::string report;
        for (const std::string& d : differing) report += d + "\n";
        EXPECT_TRUE(differing.empty()) << differing.size() << " of " << apptest::files_in(whole.file("whole")).size()
                                       << " files differ:\n"
                                       << report;
    }
}

// A grid's period read back counts no more steps than have passed since the
// step that closed the one before: the example's time stamps end their steps,
// so its days and months end with the step of 24:00. Two steps (24:00 of 14
// November and 1:00), then one from their state, whose month grids count 337
// steps at most (since 31 October 24:00).
TEST(ExampleChainState, AGridPeriodCountsNoMoreStepsThanSinceTheStepOf2400) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the example";
    const luxtest::ExampleSetUp& s = kSetUps[0];
    const std::string cut = luxtest::model_time(s, 1, kSteps);
    TempDir d;
    const std::string base = luxtest::copy_example_with(d, s.control, s.meteo, s.out, cut.c_str());
    ASSERT_FALSE(base.empty());
    std::string problem;
    std::filesystem::create_directory(d.file("run1"));
    write_file(d.file(s.control), luxtest::chain_control(s, base, d.path(), d.path(), "run1", "", 24, 25, problem));
    ASSERT_TRUE(problem.empty()) << problem;
    const RunResult first = luxtest::run_example(s, d.path());
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const std::string state = read_file(d.file("run1/unsatzon_state.txt_0"));
    const std::string label = "(tens, minimum, maximum, steps of the period, extremes started of ";
    struct Case {
        const char* name;
        int period;  // the tens digit's: 2 a month
        const char* steps;
        int code;
    };
    const Case cases[] = {
        {"every step since the month began", 2, "337", 0},
        {"one step more", 2, "338", 71},
        {"a month's steps 99999999", 2, "99999999", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // the first grid of the period: "tens minimum maximum steps started (label)"
        size_t begin = std::string::npos, end = 0;
        for (size_t at = state.find(label); at != std::string::npos; at = state.find(label, at + 1)) {
            const size_t from = state.rfind('\n', at) + 1;
            std::istringstream numbers(state.substr(from, at - from));
            long tens = 0;
            numbers >> tens;
            if (tens == 0 || (tens - 1) % 4 != c.period) continue;
            begin = from;
            end = at;
            break;
        }
        ASSERT_NE(begin, std::string::npos) << state;
        std::istringstream numbers(state.substr(begin, end - begin));
        std::vector<std::string> words{std::istream_iterator<std::string>(numbers), {}};
        ASSERT_EQ(words.size(), 5u);
        words[3] = c.steps;
        std::string edited = state;
        edited.replace(begin, end - begin, words[0] + " " + words[1] + " " + words[2] + " " + words[3] + " " + words[4] + " ");
        write_file(d.file("run1/unsatzon_state.txt_0"), edited);
        const std::string folder = std::string("run2_") + std::to_string(&c - cases);
        std::filesystem::create_directory(d.file(folder));
        write_file(d.file(s.control),
                   luxtest::chain_control(s, base, d.path(), d.path(), folder, "run1", 26, 26, problem));
        ASSERT_TRUE(problem.empty()) << problem;
        const RunResult r = luxtest::run_example(s, d.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        if (c.code != 0) {
            EXPECT_NE(r.output.find("error reading steps of the period of the block [grid_output_periods] in file "),
                      std::string::npos)
                << r.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Luxembourg, ExampleChain, ::testing::ValuesIn(kSetUps),
                         [](const ::testing::TestParamInfo<luxtest::ExampleSetUp>& i) {
                             return std::string(i.param.name);
                         });

}  // namespace
