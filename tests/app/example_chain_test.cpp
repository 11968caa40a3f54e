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

#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/calendar.h"
#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

constexpr int kSteps = 72;  // three days of hourly steps

struct ExampleSetUp {
    const char* name;
    const char* program;
    const char* control;
    const char* meteo;
    const char* out;  // the example's output folder, whose name the lake's file carries
    int year, month, day;                  // the cut's first day
    std::vector<const char*> stateGrids;   // written at the end of every run (write code units 3)
    // Edits that make every run write the state grids of the standard and
    // variable grids, and those that make the runs after the first read it.
    std::vector<std::pair<std::string, std::string>> writeState, readState;
};

// The state grids and stacks of the Varivazu build's set-ups (state_grids.txt).
const std::vector<const char*> kColumnStateGrids = {
    "snow_solid.asc",          "snow_liquid.asc",     "snow_storage.asc",     "snow_days.asc",
    "snow_age.asc",            "interception_storage.asc", "canopy_snow_load.asc", "canopy_snow_age.asc",
    "canopy_snow_albedo.asc",  "theta",               "hhyd",                 "hgeo",
    "tsoi",                    "soil_se",             "gw_distance.asc",      "gw_level.asc",
    "gw_theta.asc",            "baseflow.asc",        "ponding.asc",          "gw_head_1.asc",
    "gw_head_2.asc",           "silting_disposition.asc", "rain_pause.asc",   "kinetic_energy.asc",
    "tsbb.asc"};

const ExampleSetUp kSetUps[] = {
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
    {"Topmodel",
     "tarnuvco64",
     "run_topmodel.ctl",
     "meteo",
     "out_topmodel",
     2022,
     11,
     14,
     {"snow_solid.asc", "snow_liquid.asc", "snow_storage.asc", "snow_days.asc", "snow_age.asc",
      "interception_storage.asc", "canopy_snow_load.asc", "canopy_snow_age.asc", "canopy_snow_albedo.asc", "sd.asc",
      "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"},
     {{"albedo.asc albedo 0 readcode = 0", "albedo.asc albedo 0 writecode = 3 readcode = 0"},
      {"soil_storage.asc soil_storage 0 0.6   # relative content of the root zone\n3      # at the end of the run (balance.py)\n0",
       "soil_storage.asc soil_storage 0 0.6\n3\n0"}},
     {{"\n0      # storages start empty", "\n1      # storages start empty"},
      {"\n0      # read control parameter for storage grids", "\n1      # read control parameter for storage grids"},
      {" writecode = 3 readcode = 0 defaultValue = 0.2", " writecode = 3"},
      {"soil_storage.asc soil_storage 0 0.6\n3\n0", "soil_storage.asc soil_storage 0 0.6\n3\n1"}}},
};

// The chains: the last steps of their first and second runs (step 1 ends at
// 1:00 of the first day).
const int kChains[2][2] = {{37, 50}, {24, 44}};

// The [model_time] lines of steps first..last of the cut.
std::string model_time(const ExampleSetUp& s, int first, int last) {
    const long long day0 = days_from_civil(s.year, s.month, s.day);
    std::string lines;
    for (int step : {first, last}) {
        const CivilDate d = civil_from_days(day0 + (step - 1) / 24);
        lines += std::to_string((step - 1) % 24 + 1) + "\n" + std::to_string(d.day) + "\n" + std::to_string(d.month) +
                 "\n" + std::to_string(d.year) + "\n";
    }
    return lines;
}

// Replaces every occurrence of `from`; false when there is none.
bool replace_all(std::string& text, const std::string& from, const std::string& to) {
    size_t n = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()), ++n)
        text.replace(at, from.size(), to);
    return n > 0;
}

// The write code's units digit, on the line after the file name's.
bool write_at_end(std::string& text, const std::string& fileName) {
    const std::regex line("(^|\\n)" + std::regex_replace(fileName, std::regex("\\."), "\\.") +
                          "[ \\t]*(#[^\\n]*)?\\n[0-9]*[0-9]");
    std::smatch m;
    if (!std::regex_search(text, m, line)) return false;
    text[static_cast<size_t>(m.position(0) + m.length(0) - 1)] = '3';
    return true;
}

// The control text of the run over steps first..last, writing into `folder`
// and reading the state from `stateFolder` unless that is empty. `base` is
// the example's control file with the cut's model time.
std::string chain_control(const ExampleSetUp& s, const std::string& base, const std::string& inputs,
                          const std::string& dir, const std::string& folder, const std::string& stateFolder, int first,
                          int last, std::string& problem) {
    std::string text = base;
    const size_t at = text.find("[model_time]\n");
    text.replace(at, 13 + model_time(s, 1, kSteps).size(), "[model_time]\n" + model_time(s, first, last));
    const std::pair<std::string, std::string> edits[] = {
        {"\n$set $out = " + std::string(s.out) + "/\n", "\n$set $out = " + folder + "/\n"},
        // inputs by path (the initial-state directory goes in front of relative
        // names only), one copy for all runs: the statistics' titles name them
        {"\n$set $in = ./\n", "\n$set $in = " + inputs + "/\n"},
        {"\nWriteAsciiGrids = 1\n", "\nWriteAsciiGrids = 0\nWriteDoubleGrids = 1\n" +
                                        (stateFolder.empty() ? "" : "InitialStateDirectory = " + stateFolder + "/\n")},
        {"file = " + std::string(s.out) + "/upper_sure_lake.txt", "file = " + dir + "/" + folder + "/upper_sure_lake.txt"},
    };
    for (const auto& [from, to] : edits)
        if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    for (const auto& [from, to] : s.writeState)
        if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    for (const char* grid : s.stateGrids)
        if (!write_at_end(text, grid)) problem += "no write code of " + std::string(grid) + "\n";
    if (!stateFolder.empty())
        for (const auto& [from, to] : s.readState)
            if (!replace_all(text, from, to)) problem += "not found: " + from + "\n";
    return text;
}

// Tables each run writes anew with the rows of its own steps: the header lines
// before the rows (0: not such a table).
size_t table_header_lines(const std::string& name) {
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".stat") == 0) return 3;
    if (name == "gw_point.txt") return 1;
    // the lake's balance and its abstraction
    return name == "upper_sure_lake.txt" || name == "upper_sure_drinking_water.txt" ? 3 : 0;
}

// Where two files part first: the line of a text, the value of a binary grid.
std::string first_difference(const std::string& name, const std::string& chain, const std::string& whole) {
    const bool binary = chain.find('\0') != std::string::npos || whole.find('\0') != std::string::npos;
    if (binary) {
        if (chain.size() != whole.size())
            return name + ": " + std::to_string(chain.size()) + " bytes, the unbroken run's " +
                   std::to_string(whole.size());
        size_t at = 0;
        while (at < chain.size() && chain[at] == whole[at]) ++at;
        const size_t value = at / 8;
        double a = 0.0, b = 0.0;
        std::memcpy(&a, chain.data() + value * 8, 8);
        std::memcpy(&b, whole.data() + value * 8, 8);
        std::ostringstream out;
        out.precision(17);
        out << name << ": value " << value << " (after the header of 12) is " << a << ", the unbroken run's " << b;
        return out.str();
    }
    std::istringstream u(chain), v(whole);
    std::string p, q;
    for (int line = 1;; ++line) {
        const bool more = static_cast<bool>(std::getline(u, p)), other = static_cast<bool>(std::getline(v, q));
        if (!more && !other) return name + ": equal";
        if (p != q || more != other)
            return name + ": line " + std::to_string(line) + " is\n  " + (more ? p : "(none)") +
                   "\nthe unbroken run's\n  " + (other ? q : "(none)");
    }
}

RunResult run_example(const ExampleSetUp& s, const std::string& dir) {
    return run_program({"/usr/bin/env", "OMP_NUM_THREADS=2", program_path(s.program), s.control}, dir, "", 900);
}

void PrintTo(const ExampleSetUp& s, std::ostream* os) { *os << s.name; }

class ExampleChain : public ::testing::TestWithParam<ExampleSetUp> {};

TEST_P(ExampleChain, EndsWhereTheUnbrokenRunEnds) {
    // 40 s of processor time a set-up here, three times that under the
    // sanitizers, which the fixtures' chains and the example's own tests cover
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the example's chains";
    const ExampleSetUp& s = GetParam();
    const std::string cut = model_time(s, 1, kSteps);
    // the unbroken run and each chain in a copy of their own, side by side
    TempDir whole, chainDirs[2];
    std::string base;
    for (const TempDir* d : {&whole, &chainDirs[0], &chainDirs[1]}) {
        base = luxtest::copy_example_with(*d, s.control, s.meteo, s.out, cut.c_str());
        ASSERT_FALSE(base.empty());
    }
    std::string problem;
    write_file(whole.file(s.control), chain_control(s, base, whole.path(), whole.path(), "whole", "", 1, kSteps, problem));
    std::filesystem::create_directory(whole.file("whole"));
    ASSERT_TRUE(problem.empty()) << problem;

    RunResult unbroken;
    std::vector<RunResult> links[2];
    std::string chainProblems[2];
    {
        std::thread a([&] { unbroken = run_example(s, whole.path()); });
        std::thread chains[2];
        for (int k = 0; k < 2; ++k)
            chains[k] = std::thread([&, k] {
                const TempDir& d = chainDirs[k];
                const int bounds[4] = {0, kChains[k][0], kChains[k][1], kSteps};
                for (int run = 1; run <= 3; ++run) {
                    const std::string folder = "run" + std::to_string(run);
                    const std::string before = run > 1 ? "run" + std::to_string(run - 1) : "";
                    std::filesystem::create_directory(d.file(folder));
                    write_file(d.file(s.control), chain_control(s, base, whole.path(), d.path(), folder, before,
                                                                bounds[run - 1] + 1, bounds[run], chainProblems[k]));
                    links[k].push_back(run_example(s, d.path()));
                    if (links[k].back().exitCode != 0) return;
                }
            });
        a.join();
        for (std::thread& t : chains) t.join();
    }
    ASSERT_EQ(unbroken.exitCode, 0) << unbroken.output;
    const std::set<std::string> expected = apptest::files_in(whole.file("whole"));
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("the chain split after steps " + std::to_string(kChains[k][0]) + " and " +
                     std::to_string(kChains[k][1]));
        ASSERT_TRUE(chainProblems[k].empty()) << chainProblems[k];
        for (size_t run = 0; run < links[k].size(); ++run)
            ASSERT_EQ(links[k][run].exitCode, 0) << "run " << run + 1 << ":\n" << links[k][run].output;
        ASSERT_EQ(links[k].size(), 3u);
        // each file as the chain left it: its tables' rows run after run, other
        // files from the last run that wrote them
        std::map<std::string, std::string> chained;
        std::map<std::string, int> writer;
        for (int run = 1; run <= 3; ++run) {
            const std::string folder = chainDirs[k].file("run" + std::to_string(run));
            for (const std::string& name : apptest::files_in(folder)) {
                const std::string text = read_file(folder + "/" + name);
                const size_t header = table_header_lines(name);
                if (header > 0 && chained.count(name))
                    chained[name] += apptest::rows_after_header(text, header);
                else
                    chained[name] = text;
                writer[name] = run;
            }
        }
        std::vector<std::string> differing;
        for (const std::string& name : expected) {
            if (!chained.count(name)) {
                differing.push_back(name + ": not written by the chain");
                continue;
            }
            const std::string unbrokenText = read_file(whole.file("whole/" + name));
            if (chained[name] != unbrokenText)
                differing.push_back(first_difference(name, chained[name], unbrokenText) + " (run " +
                                    std::to_string(writer[name]) + ")");
        }
        for (const auto& [name, text] : chained)
            if (!expected.count(name)) differing.push_back(name + ": not written by the unbroken run");
        std::string report;
        for (const std::string& d : differing) report += d + "\n";
        EXPECT_TRUE(differing.empty()) << differing.size() << " of " << expected.size() << " files differ:\n"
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
    const ExampleSetUp& s = kSetUps[0];
    const std::string cut = model_time(s, 1, kSteps);
    TempDir d;
    const std::string base = luxtest::copy_example_with(d, s.control, s.meteo, s.out, cut.c_str());
    ASSERT_FALSE(base.empty());
    std::string problem;
    std::filesystem::create_directory(d.file("run1"));
    write_file(d.file(s.control), chain_control(s, base, d.path(), d.path(), "run1", "", 24, 25, problem));
    ASSERT_TRUE(problem.empty()) << problem;
    const RunResult first = run_example(s, d.path());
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
        write_file(d.file(s.control), chain_control(s, base, d.path(), d.path(), folder, "run1", 26, 26, problem));
        ASSERT_TRUE(problem.empty()) << problem;
        const RunResult r = run_example(s, d.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        if (c.code != 0) {
            EXPECT_NE(r.output.find("error reading steps of the period of the block [grid_output_periods] in file "),
                      std::string::npos)
                << r.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Luxembourg, ExampleChain, ::testing::ValuesIn(kSetUps),
                         [](const ::testing::TestParamInfo<ExampleSetUp>& i) { return std::string(i.param.name); });

}  // namespace
