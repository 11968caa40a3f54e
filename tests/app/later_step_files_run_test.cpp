// Files a run opens at later steps are claimed at its set-up, before the
// first step, as every other file of the run is: the dated files a standard
// grid is re-read from at its periodicity, the semaphore, partner and
// exchange files of the external coupling, and the dump files of
// "-dumpmode". A diagnostics file or a result on one of them stops the run at
// its set-up with 17 naming both, every file left as it was; and a run opens
// no file at a step that its set-up did not claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

namespace fs = std::filesystem;
using namespace testsupport;

namespace {

const char* const kNotClaimed = "was not claimed before the first step";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The small fixture over six hours (or `hours`). Its albedo is re-read on the 15th day of
// the month ("periodicity = 1 M 15"): on 2000-01-15 at 0:00, from
// albedo.asc_2000011500, where a copy of albedo.asc lies.
void make_fixture(const TempDir& dir, int hours = 6) {
    apptest::copy_test_case(dir, "varivazu_chain");
    chaintest::write_chain_weather(dir);
    chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, hours, true);
    fs::copy_file(dir.file("albedo.asc"), dir.file("albedo.asc_2000011500"));
}

// [ExternalCoupling] once a day: the partner's semaphore "sem", its grid
// partner_albedo.asc read into "albedo" (left in place), the air temperature
// written to `grid`, the precipitation statistic to `statistic`, and `inform`
// telling the partner to go on.
std::string coupling(const std::string& grid = "exchange_temperature.asc",
                     const std::string& statistic = "exchange_precipitation.txt",
                     const std::string& inform = "inform") {
    return "\n[ExternalCoupling]\n1\nsem\n10\nD\n1440\n"
           "1\npartner_albedo.asc albedo 0 2\n"
           "1\n" + grid + " temperature current\n"
           "1\n" + statistic + " precipitation current\n" +
           inform + "\nCommand=Continue;\n";
}

struct Refusal {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::vector<std::string> arguments;  // after the program
    std::vector<std::string> words;      // on the console
    const char* firstRunFolder;          // a call of two runs: where the first, which ends, writes
};

TEST(FilesOfLaterSteps, AreClaimedAtTheSetUpAndNoneIsReplaced) {
    const auto none = [](const TempDir&) {};
    const std::string regrid = "the grid \"albedo\" re-read from ./albedo.asc_<date>";
    const std::string left = "left as it was, and the log goes to the console alone";
    const std::vector<Refusal> cases = {
        {"the diagnostics file on the dated grid", none, {"run.ctl", "-diagfile:albedo.asc_2000011500"},
         {"the diagnostics file albedo.asc_2000011500 (-diagfile:) and " + regrid +
              " are both the file albedo.asc_2000011500",
          left},
         nullptr},
        // The first run reads no dated grid and ends; the log of the call
        // waits for the second, which re-reads the albedo.
        {"the diagnostics file on the dated grid of a call's second run",
         [](const TempDir& d) {
             std::string b = read_file(d.file("run.ctl"));
             apptest::replace_text(d.file("run.ctl"), "periodicity = 1 M 15 ", "");
             apptest::replace_text(d.file("run.ctl"), "WriteDoubleGrids = 1\n",
                                   "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
             chaintest::replace_every(b, "WriteDoubleGrids = 1\n",
                                      "WriteDoubleGrids = 1\nDefaultOutputDirectory = out_b/\n");
             write_file(d.file("b.ctl"), b);
             fs::create_directory(d.file("out"));
             fs::create_directory(d.file("out_b"));
         },
         {"run.ctl", "b.ctl", "-diagfile:albedo.asc_2000011500"},
         {"the diagnostics file albedo.asc_2000011500 (-diagfile:) and " + regrid +
              " are both the file albedo.asc_2000011500",
          left},
         "out"},
        {"a statistic on the dated grid",
         [](const TempDir& d) {
             apptest::replace_text(d.file("run.ctl"), "precipitation.stat 2001", "albedo.asc_2000011500 2001");
         },
         {"run.ctl"},
         {"error in control file: " + regrid + " and the statistic \"precipitation",
          "are both the file albedo.asc_2000011500: the result would replace a grid the run reads"},
         nullptr},
        {"a statistic on a dated grid of a later month, not there yet",
         [](const TempDir& d) {
             apptest::replace_text(d.file("run.ctl"), "precipitation.stat 2001", "albedo.asc_2000021500 2001");
         },
         {"run.ctl"},
         {regrid + " and the statistic \"precipitation", "are both the file albedo.asc_2000021500",
          "a grid the run reads at a later step"},
         nullptr},
        {"a hard link to the dated grid under a statistic's name",
         [](const TempDir& d) {
             fs::create_hard_link(d.file("albedo.asc_2000011500"), d.file("precipitation.stat"));
         },
         {"run.ctl"},
         {regrid + " and the statistic \"precipitation", "are both the file precipitation.stat"},
         nullptr},
        {"an exchange grid on an input grid",
         [](const TempDir& d) { apptest::append_text(d.file("run.ctl"), coupling("dem.asc")); },
         {"run.ctl"},
         {"the input grid ./dem.asc and the exchange grid dem.asc of [ExternalCoupling] are both the file dem.asc"},
         nullptr},
        {"an exchange statistics file on an input grid",
         [](const TempDir& d) {
             apptest::append_text(d.file("run.ctl"), coupling("exchange_temperature.asc", "soil_types.asc"));
         },
         {"run.ctl"},
         {"the input grid ./soil_types.asc and the exchange statistics file soil_types.asc of [ExternalCoupling] "
          "are both the file soil_types.asc"},
         nullptr},
        {"the semaphore file for the partner on the partner's",
         [](const TempDir& d) {
             apptest::append_text(d.file("run.ctl"),
                                  coupling("exchange_temperature.asc", "exchange_precipitation.txt", "sem"));
         },
         {"run.ctl"},
         {"the semaphore file sem of [ExternalCoupling] and the semaphore file sem for the external model of "
          "[ExternalCoupling] are both the file sem"},
         nullptr},
        {"the diagnostics file on the partner's grid",
         [](const TempDir& d) {
             apptest::append_text(d.file("run.ctl"), coupling());
             fs::copy_file(d.file("albedo.asc"), d.file("partner_albedo.asc"));
         },
         {"run.ctl", "-diagfile:partner_albedo.asc"},
         {"the diagnostics file partner_albedo.asc (-diagfile:) and the external grid partner_albedo.asc of "
          "[ExternalCoupling] are both the file partner_albedo.asc",
          left},
         nullptr},
        {"the diagnostics file on a dump of the soil columns", none,
         {"run.ctl", "-dumpmode", "-diagfile:MPI_0_dgw_dump_row_1_col_2_substep_1_2000010103.dmp"},
         {"the diagnostics file MPI_0_dgw_dump_row_1_col_2_substep_1_2000010103.dmp and the dump files of "
          "unsatzon_model (-dumpmode) are both written to the file"},
         nullptr},
        {"the diagnostics file on a dump of the snow", none,
         {"run.ctl", "-dumpmode", "-diagfile:MPI_0_swes(2)_swel(1)_dump_row_3_col_1_2000010105.dmp"},
         {"the dump files of snow_model (-dumpmode) are both written to the file"},
         nullptr},
        {"the diagnostics file on a dump of the surface routing",
         [](const TempDir& d) { chaintest::switch_on_surface_routing_and_groundwater(d); },
         {"run.ctl", "-dumpmode", "-diagfile:surfrout_dump_row_2_col_2_iteration_7_2000010101.dmp"},
         {"the dump files of SurfaceRoutingModel (-dumpmode) are both written to the file"},
         nullptr},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_fixture(dir);
        c.prepare(dir);
        // Files a diagnostics file is named for stand there already.
        for (const std::string& a : c.arguments)
            if (a.rfind("-diagfile:", 0) == 0 && !file_exists(dir.file(a.substr(10))))
                write_file(dir.file(a.substr(10)), "the user's\n");
        const std::map<std::string, std::string> before = apptest::files_below(dir.path());
        std::vector<std::string> argv = {program_path("tarnuvzo64")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult r = run_program(argv, dir.path(), "", 60);
        const std::string tail = r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(r.exitCode, 17) << tail;
        for (const std::string& w : c.words) EXPECT_NE(r.output.find(w), std::string::npos) << w << "\n" << tail;
        const std::map<std::string, std::string> after = apptest::files_below(dir.path());
        for (const auto& [name, text] : before) {
            if (name == "modell_0.log") continue;  // every run appends to it
            ASSERT_EQ(after.count(name), 1u) << name << " is gone";
            EXPECT_TRUE(after.at(name) == text) << name << " changed";
        }
        // Refused at its set-up, the run leaves nothing of its own but its
        // compiled control file and its diagnostics.
        for (const auto& [name, text] : after) {
            if (before.count(name) || name == "modell_0.log" || name == "Tarnu_Diag.xml" ||
                ends_with(name, ".ctl.intern"))
                continue;
            if (c.firstRunFolder && name.rfind(std::string(c.firstRunFolder) + "/", 0) == 0) continue;
            ADD_FAILURE() << name << " was written";
        }
    }
}

// Runs that open files at their steps: every one was claimed at the set-up.
TEST(FilesOfLaterSteps, NoneIsOpenedAtAStepUnclaimed) {
    struct Run {
        const char* name;
        int hours;
        std::function<void(const TempDir&)> prepare;
        std::vector<std::string> arguments;  // after the program and the control file
        std::vector<std::string> written;    // files the steps or the end write
        std::vector<std::string> logged;     // reads the console shows
    };
    const std::vector<Run> runs = {
        {"the albedo re-read at the first step, a partner coupled, dated grids, dump mode", 6,
         [](const TempDir& d) {
             apptest::replace_text(d.file("run.ctl"), "periodicity = 1 M 15", "periodicity = 1 D 1");
             fs::copy_file(d.file("albedo.asc"), d.file("albedo.asc_2000010100"));
             apptest::append_text(d.file("run.ctl"), coupling());
             fs::copy_file(d.file("albedo.asc"), d.file("partner_albedo.asc"));
             write_file(d.file("sem"), "Command=Continue;");
         },
         {"-dumpmode"},
         {"temperature_20000101.0500", "exchange_temperature.asc", "exchange_precipitation.txt", "inform",
          "inform_Done"},
         {"reading ./albedo.asc_2000010100", "reading partner_albedo.asc"}},
        // The state file of a run without routing is the soil side's alone.
        {"the routing off", 6,
         [](const TempDir& d) { apptest::replace_text(d.file("run.ctl"), "[routing_model]\n1 ", "[routing_model]\n0 "); },
         {},
         {"storage.txt_0"},
         {}},
        // A stack written at every sub-step of surface routing counts its
        // writes of one date.
        {"surface routing's sub-steps", 6,
         [](const TempDir& d) {
             chaintest::switch_on_surface_routing_and_groundwater(d);
             apptest::replace_text(d.file("run.ctl"), "sr_velocity\n0\n", "sr_velocity\n2\n");
         },
         {},
         {"sr_v_20000101.000_001"},
         {}},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.name);
        TempDir dir;
        make_fixture(dir, run.hours);
        run.prepare(dir);
        std::vector<std::string> argv = {program_path("tarnuvzo64"), "run.ctl"};
        argv.insert(argv.end(), run.arguments.begin(), run.arguments.end());
        const RunResult r = run_program(argv, dir.path(), "", 60);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find(kNotClaimed), std::string::npos) << r.output;
        for (const std::string& read : run.logged) EXPECT_NE(r.output.find(read), std::string::npos) << read;
        for (const std::string& written : run.written) EXPECT_TRUE(file_exists(dir.file(written))) << written;
    }
}

}  // namespace
