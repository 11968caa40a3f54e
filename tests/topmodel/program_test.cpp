// End-to-end runs of tarnuvco64: exit codes, console, control files in turn,
// and the failures of bad input with their texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/topmodel/topmodel_test_support.h"

using namespace testsupport;
using apptest::contains;
using apptest::count_of;

namespace {

// Builds the argument vector with the built program's path in front of `args`, then runs it with
// `cwd` as its working folder, so every file it writes lands in that test's own temporary folder.
RunResult run_vco(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{program_path("tarnuvco64")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd);
}

// With no control file the program prints its version and usage, exits with 2, and still closes
// the diagnostics file it opened.
TEST(TopmodelProgram, NoArgumentGivesUsageAndCode2) {
    TempDir dir;
    RunResult r = run_vco({}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.output, "Version: Topmodel 11.00.10d, last change: December, 11, 2025 12:00 compiled at "));
    EXPECT_TRUE(contains(r.output,
                         "\nusage: tarnuvc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
                         "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n"));
    EXPECT_TRUE(contains(r.output, "Execption 2 caught at top level!\nProgram aborted with exit code 2\n"));
    // No -diagfile was given, so diagnostics go to Tarnu_Diag.xml in the working folder.
    const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
    EXPECT_TRUE(contains(xml, "description= \"Execption 2 caught at top level!\"/>"));
    EXPECT_TRUE(contains(xml, "</Diag>\n"));
}

// Options alone leave no control file to run, so the exit code is 0; the -diagfile name replaces
// the default file, which is never created.
TEST(TopmodelProgram, OptionsAloneRunNothing) {
    TempDir dir;
    RunResult r = run_vco({"-diaglevel:WARNING", "-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(contains(r.output, "exitcode 0\no.k.\n\nthe end.\n"));
    EXPECT_TRUE(file_exists(dir.file("d.xml")));
    EXPECT_FALSE(file_exists(dir.file("Tarnu_Diag.xml")));
}

// Control files run in turn; the first failure ends the program.
TEST(TopmodelProgram, ControlFilesInTurn) {
    TempDir dir;
    apptest::copy_test_case(dir, "topmodel_basin");
    // The same control file runs twice, and the option between the two copies is not taken as a
    // control file. The expected text shows the first run's closing lines directly followed by the
    // program's final "exitcode 0".
    RunResult both = run_vco({"run.ctl", "-diaglevel:INFO", "run.ctl"}, dir.path());
    EXPECT_EQ(both.exitCode, 0) << both.output;
    EXPECT_EQ(count_of(both.output, "end of simulation reached successfully!"), 2u);
    EXPECT_TRUE(contains(both.output, "now removing modules...o.k.\n\nthe end.\nexitcode 0\no.k.\n\nthe end.\n"));

    // An unknown option such as -mode:routing is taken as a control file name; opening it fails
    // with 28, and run.ctl after it is never compiled.
    RunResult first = run_vco({"-mode:routing", "run.ctl"}, dir.path());
    EXPECT_EQ(first.exitCode, 28);
    EXPECT_TRUE(contains(first.output, "error opening -mode:routing"));
    EXPECT_TRUE(contains(first.output, "exceptions in ModellApplication::init() caught!"));
    EXPECT_TRUE(contains(first.output, "Execption 28 caught at top level!"));
    EXPECT_FALSE(contains(first.output, "compiling symbols in control file run.ctl"));
}

// Ctrl-C, answer 1: the first run ends with 99 after its step, the second
// runs, and the program ends with the second run's code.
TEST(TopmodelProgram, CancelledRunIsFollowedByTheNext) {
    TempDir dir;
    apptest::copy_test_case(dir, "topmodel_basin");
    // long enough to be interrupted: a year and a half of hours
    topmodeltest::write_weather(dir, 13000);
    write_file(dir.file("long.ctl"), read_file(dir.file("run.ctl")));
    // Moves the end of the run to hour 23 of the 30th of December 2001, far enough beyond the
    // weather's start that the run is still stepping when the signal arrives.
    apptest::replace_text(dir.file("long.ctl"), "5      # end hour\n1      # end day\n1      # end month\n2000",
                          "23\n30\n12\n2001");
    // no grid files every step
    for (int i = 0; i < 4; ++i)
        apptest::replace_text(dir.file("long.ctl"), "2      # write code: a dated grid every step", "0");
    apptest::replace_text(dir.file("long.ctl"), "sd.asc\n2", "sd.asc\n0");
    for (int i = 0; i < 2; ++i) apptest::replace_text(dir.file("long.ctl"), "writecode = 2;", "writecode = 0;");
    // bad.ctl differs from run.ctl only by a negative recession parameter m for subbasin 2, so the
    // second run stops during its checks with code 1.
    write_file(dir.file("bad.ctl"), read_file(dir.file("run.ctl")));
    apptest::replace_text(dir.file("bad.ctl"), "0.02 0.03   m (m)", "0.02 -0.03   m (m)");
    apptest::Background model({program_path("tarnuvco64"), "long.ctl", "bad.ctl"}, dir.path());
    // Waits until initialisation has reached data_assimilation, then pauses briefly, so the
    // signals arrive after set-up rather than during it.
    ASSERT_TRUE(model.WaitForOutput("initialisieren infiltration_model", 60000)) << model.output();
    ASSERT_TRUE(model.WaitForOutput("initializing module data_assimilation", 60000)) << model.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Two SIGINTs are sent, but the checks below expect exactly one "please wait" line and one
    // prompt: a second signal must not open a second prompt.
    kill(model.pid(), SIGINT);
    kill(model.pid(), SIGINT);
    ASSERT_TRUE(model.WaitForOutput("choose one of the above options: ", 60000)) << model.output();
    model.WriteInput("1\n");
    // The program's exit code is that of the last run, bad.ctl's 1, not the cancelled run's 99.
    EXPECT_EQ(model.Finish(120), 1) << model.output();
    EXPECT_EQ(count_of(model.output(), "Cntr-C pressed! please wait..."), 1u);
    EXPECT_EQ(count_of(model.output(), "Ctrl-C: cancel the model?"), 1u);
    // Exactly one run reports reaching its end: the cancelled one, since bad.ctl stops before
    // simulating.
    EXPECT_EQ(count_of(model.output(), "end of simulation reached successfully!"), 1u);
    EXPECT_TRUE(contains(model.output(), "recession parameter m for subbasin 2 is negative! (-0.03)"));
    EXPECT_TRUE(contains(model.output(), "Program aborted with exit code 1"));
}

// Bad input: the entry and the code, never a crash.
TEST(TopmodelProgram, BadInputIsRefusedWithItsCode) {
    // One case per bad input: `from` is the text edited, `to` its replacement, then the expected
    // exit code and a part of the expected message.
    struct Case {
        std::string from, to;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"0.02 0.03   m (m)", "0.02 0   m (m)", 1, "recession parameter m for subbasin 2 is negative! (0)"},
        {"1e-5 2e-5   Tkorr", "1e-5 -2e-5   Tkorr", 1, "transmissivity Tkorr for subbasin 2 is negative! (-2e-05)"},
        {"1 2     codes", "1 1 2     codes", 10, "error reading code[1] for soil_model: codes must ascend (1 after 1)"},
        {"1 2     codes", "1 7     codes", 10, "error! there is no code 7 (from run.ctl.intern) for a subbasin in soil_model"},
        {"1 2     codes", "1 x     codes", 10, "error reading code[2] for soil_model: \"x\" is no whole number"},
        {"0.5 0.5     Rrueck", "0.5 oops     Rrueck", 10, "error reading Rrueck[2] for soil_model"},
        {"7200 3600 3600", "7200 -3600 3600", 61, "row 1, column 2 holds the flow time -3600 s"},
        {"60     # Intervall in minutes", "30     # Intervall in minutes", 17,
         "the time interval of [infiltration_model] (30 minutes) differs from that of [soil_model] (60 minutes)"},
        {"1      # flow control parameter for the soil model", "0      # flow control parameter for the soil model",
         47, "Das Infiltrationsmodell kann nur ausgefuehrt werden, wenn"},
        {"Methode fuer: with delayed base flow\nsd.asc", "Methode fuer: with delayed base flow\n", 17,
         "Writegrid Saettigungsdefizit in "},
        {"[infiltration_model]", "[no_infiltration_model]", 17, "infiltration_model"},
        {"0      # read control parameter for storage grids", "1      # read control parameter for storage grids",
         64, "error opening storage content file storage.txt"},
        {"$inputs//topographic_index.asc topographic_faktor 0\n", "", 33, "topographic_faktor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        TempDir dir;
        apptest::copy_test_case(dir, "topmodel_basin");
        // Removing the topographic-index line leaves five standard grids, so the count before them
        // drops from 6 to 5; the run then fails with 33 because topographic_faktor is missing.
        if (c.to.empty() && c.from.find("topographic") != std::string::npos) {
            apptest::replace_text(dir.file("run.ctl"), "[standard_grids]\n6", "[standard_grids]\n5");
        } else if (c.from == "7200 3600 3600") {
            apptest::replace_text(dir.file("flow_times.asc"), c.from, c.to);
        }
        // Every other case edits run.ctl. The flow-time text is not searched for there.
        if (c.from != "7200 3600 3600") apptest::replace_text(dir.file("run.ctl"), c.from, c.to);
        // Code 64 turns on reading the storage grids; the grid files are made from copies of
        // zones.asc, so the only thing missing is the state file storage.txt itself.
        if (c.code == 64) {
            // the grids are there; the block is not
            for (const char* g : {"sd.asc", "suz.asc", "sif.asc", "sbia.asc", "nfkia.asc", "ssp.asc"})
                write_file(dir.file(g), read_file(dir.file("zones.asc")));
        }
        RunResult r = run_vco({"run.ctl"}, dir.path());
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        // Each refusal also ends with the abort line carrying the same code, which shows the error
        // reached the top level instead of crashing.
        EXPECT_TRUE(contains(r.output, "Program aborted with exit code " + std::to_string(c.code)));
    }
}

}  // namespace
