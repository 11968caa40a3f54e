// examples/luxembourg/scale.sh on 2 km cells for a day: the copy of the
// example it makes is one the model can run (every grid on the same cells,
// the country the same in all of them, rivers only on linked cells), and its
// closing table accounts for every run and, where perf can sample, splits the
// processor time between the modules without losing any of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

const char* const kGrids[] = {"dem",        "zones",      "regions",     "landuse",           "soil_types",
                              "flow_times", "river_links", "river_depth", "river_width",       "gw_k",
                              "gw_fixed_head", "topographic_index", "irrigation_codes", "observed_snow_20230106"};

// perf's samples per second. The sanitizer build runs three times as long, and
// at the Release rate perf took 50 s to unwind its 4000 samples: a third of the
// rate gives it about as many samples (1300) as the Release run.
const char* const kPerfHz = apptest::kSanitized ? "PERF_HZ=650" : "PERF_HZ=2000";

std::string script() { return data_dir() + "/../../examples/luxembourg/scale.sh"; }

RunResult run_scale(const TempDir& dir, const std::vector<std::string>& args, const std::string& threads,
                    bool profile, const std::string& cpus) {
    std::vector<std::string> argv = {"env",
                                     "CPUS=" + cpus,
                                     "THREADS=" + threads,
                                     std::string("PROFILE=") + (profile ? "1" : "0"),
                                     "PROGRAM=" + program_path("tarnuvzo64"),
                                     "FOLDER=" + dir.file("scaled"),
                                     kPerfHz,
                                     "bash",
                                     script()};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, dir.path(), "", 300);
}

std::string header(const std::string& text) {
    std::istringstream in(text);
    std::string line, head;
    for (int i = 0; i < 5 && std::getline(in, line); ++i) head += line + "\n";
    return head;
}

// The last two processors: the first ones are where the examples are pinned.
std::string last_two_cpus() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    return std::to_string(n - 2) + "," + std::to_string(n - 1);
}

bool perf_samples() {
    if (!have_tool("perf")) return false;
    TempDir dir;
    return run_program({"perf", "record", "-q", "-o", dir.file("p.data"), "--", "true"}, dir.path()).exitCode == 0;
}

TEST(ScaleScript, CopyRunsAndItsTableAccountsForEveryRunAndModule) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!have_tool("gdalwarp") || !have_tool("taskset") || !file_exists("/usr/bin/time"))
        GTEST_SKIP() << "needs GDAL, taskset and /usr/bin/time";
    TempDir dir;
    const bool profile = perf_samples();
    const RunResult r = run_scale(dir, {"2000", "1"}, "1 2", profile, last_two_cpus());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::string folder = dir.file("scaled");

    // The grids: one header, one country, rivers only on linked cells.
    const std::string demText = read_file(folder + "/dem.asc");
    EXPECT_NE(demText.find("cellsize     2000"), std::string::npos) << header(demText);
    const std::vector<double> dem = ascii_grid_values(demText);
    size_t cells = 0;
    for (double v : dem) cells += v != -9999.0;
    ASSERT_GT(cells, 500u);
    ASSERT_LT(cells, 800u);
    const std::vector<double> links = ascii_grid_values(read_file(folder + "/river_links.asc"));
    for (const char* name : kGrids) {
        SCOPED_TRACE(name);
        const std::string text = read_file(folder + "/" + name + ".asc");
        EXPECT_EQ(header(text), header(demText));
        const std::vector<double> v = ascii_grid_values(text);
        ASSERT_EQ(v.size(), dem.size());
        const bool sparse = std::string(name).rfind("river_", 0) == 0 || std::string(name) == "gw_fixed_head";
        size_t mismatches = 0, stray = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (sparse && std::string(name) != "river_links") {
                stray += v[i] != -9999.0 && !(links[i] > 0);
            } else {
                mismatches += (v[i] == -9999.0) != (dem[i] == -9999.0);
            }
        }
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(stray, 0u);
    }
    const std::string control = read_file(folder + "/run.ctl");
    EXPECT_NE(control.find("[model_time]\n1      # start hour\n1      # start day\n11     # start month\n2022"
                           "   # start year\n24     # end hour\n1     # end day\n11     # end month\n2022"),
              std::string::npos);

    // The table: the cells, a line per run, and the modules' shares adding up.
    const std::string summary = read_file(folder + "/summary.txt");
    EXPECT_NE(summary.find(std::to_string(cells) + " cells, 1 day(s) of 24 hourly steps"), std::string::npos)
        << summary;
    EXPECT_TRUE(std::regex_search(summary, std::regex("Peak resident memory: [0-9]+ MiB, [0-9]+ bytes per cell")));
    for (const char* threads : {"1", "2"})
        EXPECT_TRUE(std::regex_search(summary, std::regex(std::string("\\n +") + threads +
                                                          " +[0-9,]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+ +[0-9.]+\\n")))
            << threads << " threads\n"
            << summary;
    if (!profile) return;
    double share = 0.0;
    const std::regex row("\\n  ([A-Za-z ,()-]+?) +[0-9.]+ +(?:[0-9.]+ +)?([0-9.]+)%");
    for (auto it = std::sregex_iterator(summary.begin(), summary.end(), row); it != std::sregex_iterator(); ++it)
        share += std::stod((*it)[2]);
    EXPECT_NEAR(share, 100.0, 0.5) << summary;
    for (const char* module : {"soil columns", "heat"})
        EXPECT_NE(summary.find("\n  " + std::string(module) + " "), std::string::npos) << module << "\n" << summary;
}

TEST(ScaleScript, RefusesWhatItCannotRun) {
    struct Case {
        std::vector<std::string> args;
        std::string threads;
        std::string cpus;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {{"2000"}, "1", "0", 2, "usage: bash scale.sh CELLSIZE DAYS"},
        {{"2km", "1"}, "1", "0", 2, "CELLSIZE and DAYS are numbers"},
        {{"2000", "1"}, "1 2", "0", 2, "2 threads but only 1 processors"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const RunResult r = run_scale(dir, c.args, c.threads, false, c.cpus);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

}  // namespace
