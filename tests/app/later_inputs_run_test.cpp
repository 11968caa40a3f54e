// Files a run reads at a later step, by names the set-up learns from a list
// or the control file: the ready-made grids of a grid list (method 9), the
// observed grids of data assimilation at their entries, the scenario grid of
// a later month. They were opened unclaimed when their step came: a
// diagnostics file or a statistic of their name was written over them at
// the set-up, and the step then read the run's own log or rows as its grid.
// Now the set-up claims them before the first step: such an output stops the
// run with 17 at the set-up, every file left as it was, and the run without
// it reads them at their steps with no word of a file read unclaimed.
// On tests/data/varivazu_chain, a few hours without routing.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace later_inputs {

namespace fs = std::filesystem;

// The fixture's geometry: 3 x 3 cells of 100 m, the south-west corner empty.
std::string grid_of(double value) {
    char cells[160];
    std::snprintf(cells, sizeof cells, "%g %g %g\n%g %g %g\n-9999 %g %g\n", value, value, value, value, value, value,
                  value, value);
    return std::string("ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n") + cells;
}

// The temperature from a list of ready-made grids, temperature_HH.asc for
// every hour of the first day.
void ready_made_temperature(const TempDir& d) {
    std::string list = "ready-made temperature grids\nYY MM DD HH 100\nYY MM DD HH 0\nYY MM DD HH 0\nYY MM DD HH grid\n";
    for (int h = 0; h < 24; ++h) {
        char name[32];
        std::snprintf(name, sizeof name, "temperature_%02d.asc", h);
        write_file(d.file(name), grid_of(-2.0 + 0.5 * h));
        list += "2000 1 1 " + std::to_string(h) + " " + name + "\n";
    }
    write_file(d.file("temperature_grids.txt"), list);
    apptest::replace_text(d.file("run.ctl"),
                          "11     # interpolation method: regression on elevation from the stations, plus idw\n"
                          "$inputs//stations_temperature.txt\n",
                          "9      # ready-made grids\ntemperature_grids.txt\n");
}

// The snow cover set to observed grids at hours 1 and 3.
void observed_snow(const TempDir& d) {
    write_file(d.file("observed_01.asc"), grid_of(12.0));
    write_file(d.file("observed_03.asc"), grid_of(15.0));
    write_file(d.file("observed_snow.txt"), "observed snow water equivalent\nnumber of grids is 2\n"
                                            "first value in list 1\nlast value in list 1\nvalues are given as mm\n"
                                            "2000 1 1 1 observed_01.asc\n2000 1 1 3 observed_03.asc\n");
    apptest::replace_text(d.file("run.ctl"), "[data_assimilation]\n0\n1440\n",
                          "[data_assimilation]\n1\n60\n1\ngrid {\n  grid-ID = snow_storage_total;\n"
                          "  listfilename = observed_snow.txt;\n}\n");
}

// A scenario grid a month added to the temperature (method 5); the run
// crosses from January into February.
void monthly_scenarios(const TempDir& d) {
    std::string names;
    for (int m = 1; m <= 12; ++m) {
        char name[32];
        std::snprintf(name, sizeof name, "scen_%02d.asc\n", m);
        names += name;
    }
    write_file(d.file("scen_01.asc"), grid_of(0.5));
    write_file(d.file("scen_02.asc"), grid_of(1.0));
    // the first "no scenarios" is the temperature's
    apptest::replace_text(d.file("run.ctl"), "0      # no scenarios\n", "1\n5\n" + names);
}

struct LaterInput {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string file;    // read at a later step than the first
    std::string readAt;  // the console's word of that read (empty: the reader says none)
    int firstDay = 0;  // of the stations' weather, from 1 January 2000
    int first = 0, last = 6;  // the run's hours from that day
};

void set_up(const TempDir& dir, const LaterInput& c) {
    apptest::copy_test_case(dir, "varivazu_chain");
    chaintest::write_chain_weather(dir, c.firstDay);
    chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), c.first, c.last, false, c.firstDay);
    c.prepare(dir);
}

RunResult run(const TempDir& dir, const std::vector<std::string>& arguments = {}) {
    std::vector<std::string> argv = {"/usr/bin/env", "OMP_NUM_THREADS=1", program_path("tarnuvzo64"), "run.ctl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run_program(argv, dir.path(), "", 60);
}

std::string tail(const std::string& output) { return output.substr(output.size() > 4000 ? output.size() - 4000 : 0); }

const char* const kUnclaimed = " is read at a step of the run, but was not claimed before the first step";

TEST(LaterInputs, AreClaimedBeforeTheFirstStep) {
    const std::vector<LaterInput> cases = {
        {"a ready-made grid of the list", ready_made_temperature, "temperature_03.asc", ""},
        {"an observed grid of data assimilation", observed_snow, "observed_03.asc",
         "/observed_03.asc for data_assimilation..."},
        {"the scenario grid of the next month", monthly_scenarios, "scen_02.asc", "reading scen_02.asc for temperature",
         30, 0, 28},
    };
    for (const LaterInput& c : cases) {
        SCOPED_TRACE(c.name);
        {
            TempDir dir;
            set_up(dir, c);
            const RunResult r = run(dir);
            EXPECT_EQ(r.exitCode, 0) << tail(r.output);
            EXPECT_FALSE(apptest::contains(r.output, kUnclaimed)) << tail(r.output);
            EXPECT_TRUE(apptest::contains(r.output, c.readAt)) << c.readAt << "\n" << tail(r.output);
        }
        // Named like it, the diagnostics file and a statistic stop the run
        // at the set-up, before a byte is written.
        const std::vector<std::pair<std::string, std::vector<std::string>>> outputs = {
            {"the diagnostics file",
             {"the diagnostics file " + c.file + " (-diagfile:) and the input grid " + c.file + " are both the file " +
                  c.file + ": the diagnostics would replace a grid the run reads",
              "it is left as it was, and the log goes to the console alone"}},
            {"a statistic",
             {"the input grid " + c.file + " and the statistic", "the result would replace a grid the run reads"}},
        };
        for (const auto& [output, words] : outputs) {
            SCOPED_TRACE(output);
            TempDir dir;
            set_up(dir, c);
            const bool statistic = output == "a statistic";
            if (statistic)
                apptest::replace_text(dir.file("run.ctl"), "precipitation.stat 2001", c.file + " 2001");
            const std::map<std::string, std::string> before = apptest::files_below(dir.path());
            const RunResult r = statistic ? run(dir) : run(dir, {"-diagfile:" + c.file});
            EXPECT_EQ(r.exitCode, 17) << tail(r.output);
            for (const std::string& w : words) EXPECT_TRUE(apptest::contains(r.output, w)) << w << "\n" << tail(r.output);
            const std::map<std::string, std::string> after = apptest::files_below(dir.path());
            for (const auto& [name, text] : before) {
                if (name == "modell_0.log") continue;
                ASSERT_EQ(after.count(name), 1u) << name << " is gone";
                EXPECT_TRUE(after.at(name) == text) << name << " changed";
            }
        }
    }
}

}  // namespace later_inputs
