// Whole runs of tarnuvzo64: start-up, the time loop and the clean-up, what
// stops a run, and the partner program and Ctrl-C from outside.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;
using namespace apptest;

namespace {

// The argument list is appended after the path of the built tarnuvzo64. The run takes place in
// cwd, so relative control file and output names resolve there.
RunResult run_vzo_in(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{program_path("tarnuvzo64")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd, "", 60);
}

TEST(Run, MinimalRunGoesThroughItsWholeLife) {
    TempDir dir;
    copy_minimal_run(dir);
    RunResult r = run_vzo_in({"run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // These lines must appear in this order. "reached end of simulation sucessfully" is spelt as
    // the program prints it.
    const std::vector<std::string> inOrder = {
        "file modapuzr, compiled at ",
        "compiling symbols in control file run.ctl to run.ctl.intern",
        "end of initialization reached...",
        "reached end of simulation sucessfully",
        "o.k.\n",
        "deleting modules...",
        "exitcode 0",
    };
    // Each search starts where the previous line was found, so a line found only earlier in the
    // output fails as out of order. Because the search starts at the match and not after it, two
    // equal entries in a row would match the same place; the list has no repeated entries.
    size_t at = 0;
    for (const std::string& line : inOrder) {
        size_t found = r.output.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << r.output;
        at = found;
    }
    // The compiled control file is left next to the given one after the run, and the diagnostics
    // file holds the clean-up line as the console does.
    EXPECT_TRUE(file_exists(dir.file("run.ctl.intern")));
    EXPECT_TRUE(contains(read_file(dir.file("Tarnu_Diag.xml")), "deleting modules..."));
}

// examples/minimal runs, and writes the files the README names and no others:
// each name or pattern ("*" any text) of its paragraph that is a file's
// matches one written, every file written matches one, and their number is the
// README's.
TEST(Run, ExampleControlFileRunsAndWritesWhatTheReadmeNames) {
    TempDir dir;
    // The example folder is found relative to the test data folder. Its file names are recorded
    // before the run so that written holds only the files the run creates. An input that the run
    // overwrites is not counted.
    const std::string example = data_dir() + "/../../examples/minimal";
    std::set<std::string> inputs;
    for (const auto& e : std::filesystem::directory_iterator(example)) {
        std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
        inputs.insert(e.path().filename().string());
    }
    RunResult r = run_vzo_in({"run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "deleting modules..."));
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        if (!inputs.count(e.path().filename().string())) written.push_back(e.path().filename().string());

    std::string readme = read_file(data_dir() + "/../../README.md");
    // The paragraph is cut at the first blank line after its opening words. Its line breaks become
    // spaces, so the count phrase still matches when the README wraps it, e.g. "writes its outputs
    // there, 12 files:" gives 12, which must equal written.size().
    const size_t at = readme.find("The small set-up fixture, `examples/minimal`");
    ASSERT_NE(at, std::string::npos) << "README.md no longer describes examples/minimal";
    std::string paragraph = readme.substr(at, readme.find("\n\n", at) - at);
    std::replace(paragraph.begin(), paragraph.end(), '\n', ' ');
    std::smatch count;
    ASSERT_TRUE(std::regex_search(paragraph, count, std::regex("writes its outputs there, ([0-9]+) files:")));
    EXPECT_EQ(std::stoul(count[1]), written.size());
    std::vector<std::regex> named;
    // Only backquoted names made of letters, digits, "_", "." and "*" are taken. Those with
    // neither "." nor "*" are skipped below as keys.
    const std::regex quoted("`([A-Za-z0-9_.*]+)`");
    for (auto it = std::sregex_iterator(paragraph.begin(), paragraph.end(), quoted); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1].str();
        if (name.find_first_of(".*") == std::string::npos) continue;  // a key, not a file
        std::string pattern;
        // Each name is turned into an anchored regex: "*" becomes ".*" and "." becomes "\.", so
        // "modell_*.log" becomes "modell_.*\.log" and regex_match must cover the whole file name.
        for (char c : name) pattern += c == '*' ? std::string(".*") : c == '.' ? std::string("\\.") : std::string(1, c);
        named.emplace_back(pattern);
        // named.back() is the pattern just added, so every name must match at least one written
        // file.
        EXPECT_TRUE(std::any_of(written.begin(), written.end(),
                                [&](const std::string& f) { return std::regex_match(f, named.back()); }))
            << "the README names " << name << ", which the run does not write";
    }
    // This is the reverse direction: every written file must match some name, so an unnamed output
    // fails even when the count agrees.
    for (const std::string& f : written)
        EXPECT_TRUE(std::any_of(named.begin(), named.end(), [&](const std::regex& n) { return std::regex_match(f, n); }))
            << f << " is written, and the README does not name it";
}

TEST(Run, TwoControlFilesRunOneAfterTheOther) {
    TempDir dir;
    copy_minimal_run(dir);
    // Both control files are identical and run in the same folder, so the second run writes over
    // the first run's outputs. The checks count the start-up and clean-up lines instead of
    // comparing files.
    std::filesystem::copy_file(dir.file("run.ctl"), dir.file("second.ctl"));
    RunResult r = run_vzo_in({"run.ctl", "second.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(count_of(r.output, "end of initialization reached..."), 2u);
    EXPECT_EQ(count_of(r.output, "deleting modules..."), 2u);
}

// What stops a run at start-up, by the section that is missing or wrong.
TEST(Run, StartUpFailuresEndTheRunWithTheirCode) {
    // removeSection is cut from the minimal control file, append is added to its end, and
    // extraArgs come after run.ctl. code is the full code the program prints.
    struct Case {
        std::string name;
        std::string removeSection;
        std::string append;
        std::vector<std::string> extraArgs;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"routing section", "routing_model", "", {}, 17, "error in control file, [routing_model]; (EOF)not found!"},
        {"routing without runoff",
         "routing_model",
         "[routing_model]\n1\n60\n1.0 1000.0 10 4\nQ.stat 0\nobserved.txt\n0\n0\nTG 2 (AE=0.08, AF=1)\n"
         "OL 1 (kh=2 kv=5 bh=5 bv=20 th=1 mh=30 mv=15 I=0.001 L=800 AE=0.04)\nend\n",
         {},
         43,
         "No valid discharges for discharge routing!"},
        {"precipitation correction",
         "precipitation_correction",
         "",
         {},
         17,
         "error in control file, [precipitation_correction]; (EOF)not found!"},
        {"tracer set-up",
         "substance_transport",
         "",
         {},
         17,
         "error in control file, [substance_transport]; (EOF)not found!"},
        {"tracer line missing",
         "substance_transport",
         "[substance_transport]\n1\n",
         {},
         56,
         "need a key word \"radioactive\" or \"non_radioactive\""},
        {"spin-up without its response-unit grid",
         "",
         "[SpinUp]\n1\n0\n1\n0\n",
         {},
         1030,
         "standard grid with identifier HydrologicResponseUnits not found"},
        {"sub-step count unreadable",
         "",
         "[soil_surface_groundwater_substeps]\nmany\n",
         {},
         17,
         "sub step counter from [soil_surface_groundwater_substeps] not found"},
        {"dump count", "", "", {"-dumpmode:x"}, 1061, "invalid number of max dumpfiles given in argument -dumpmode:x"},
        {"coupling letter",
         "",
         "[ExternalCoupling]\n1\nsem\n20\n I\n",
         {},
         10,
         "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults"},
        {"exchange lists cut short",
         "",
         "[ExternalCoupling]\n1\nsem\n20\nI\n1440\n1\ng.asc GWTableExtern 0 0\n",
         {},
         17,
         "error in control file, number external grids (to write); defaults"},
    };
    // Every case starts from a fresh copy of the minimal run, so only that case's change differs
    // from a run that goes through.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string ctl = copy_minimal_run(dir);
        if (!c.removeSection.empty()) remove_section(ctl, c.removeSection);
        if (!c.append.empty()) append_text(ctl, c.append);
        std::vector<std::string> args{"run.ctl"};
        args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
        RunResult r = run_vzo_in(args, dir.path());
        // A process exit status carries only the low 8 bits, so the exit code is compared masked
        // while the console line carries the full code: 1030 exits as 6 and 1061 as 37.
        EXPECT_EQ(r.exitCode, c.code & 255) << r.output;
        EXPECT_TRUE(contains(r.output, c.message)) << r.output;
        EXPECT_TRUE(contains(r.output, "exceptions in ModellApplication::init() caught!"));
        EXPECT_TRUE(contains(r.output, "Program aborted with exit code " + std::to_string(c.code)));
        EXPECT_FALSE(contains(r.output, "end of initialization reached..."));
        // A failure in the program's own kind of file must not be blamed on the file belonging to
        // the other program.
        EXPECT_FALSE(contains(r.output, "is a control file of the other program"));
    }
}

// Each program given the other's control file fails where its set-up meets
// what it lacks, with that failure's code, and then says whose file it is:
// the example's two control files and the fixtures of each program.
TEST(Run, ControlFileOfTheOtherProgramIsNamed) {
    struct Case {
        const char* program;
        const char* source;  // an example's control file, a fixture, or "minimal"
        int code;
        std::string failure;  // where the set-up stops
    };
    const std::string topmodelFile =
        "the control file run.ctl is a control file of the other program, tarnuvco64 (the TOPMODEL build): it "
        "holds the section [infiltration_model] and not [unsatzon_model]";
    const std::string varivazuFile =
        "the control file run.ctl is a control file of the other program, tarnuvzo64 (the Varivazu build): it "
        "holds the section [unsatzon_model] and not [infiltration_model]";
    // Each case names the program, its input, the exit code and the message where the set-up
    // stops. All codes here are below 256, so they are compared unmasked.
    const std::vector<Case> cases = {
        {"tarnuvzo64", "run_topmodel.ctl", 17, "error in control file, [SiltingUpModel]; (EOF)not found!"},
        {"tarnuvco64", "run.ctl", 33, "soil_storage not found in memory"},
        {"tarnuvzo64", "topmodel_chain", 29, "error soil type 5: method (value 7 of the row) missing or no number"},
        {"tarnuvco64", "minimal", 17, "error in control file, [soil_model]; (EOF)not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.source);
        TempDir dir;
        const std::string source = c.source;
        // "minimal" copies the minimal run. A source without ".ctl" is a test fixture folder.
        // Otherwise an example control file is copied with its substitutions, the out folder it
        // writes to is created, and the result is saved as run.ctl.
        if (source == "minimal") {
            copy_minimal_run(dir);
        } else if (source.find(".ctl") == std::string::npos) {
            copy_test_case(dir, source);
        } else {
            const std::string text = luxtest::copy_example_with(dir, source, "meteo", "out_topmodel",
                                                                "1\n1\n11\n2022\n24\n1\n11\n2022\n");
            std::filesystem::create_directory(dir.file("out"));
            write_file(dir.file("run.ctl"), text);
        }
        RunResult r = run_program({program_path(c.program), "run.ctl"}, dir.path(), "", 60);
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_TRUE(contains(r.output, c.failure)) << r.output;
        // The expected notice depends on the program: tarnuvzo64 must name tarnuvco64 as the owner
        // of the file, and tarnuvco64 must name tarnuvzo64.
        EXPECT_TRUE(contains(r.output, std::string(c.program) == "tarnuvzo64" ? topmodelFile : varivazuFile))
            << r.output;
        EXPECT_TRUE(contains(r.output, "Program aborted with exit code " + std::to_string(c.code)));
    }
}

TEST(Run, RoutingOnlyModeWithRoutingOffEnds) {
    TempDir dir;
    copy_minimal_run(dir);
    // The mode option comes before the control file it applies to. This run must end with exit
    // code 0 and reach the clean-up.
    RunResult r = run_vzo_in({"-mode:routing", "run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "deleting modules..."));
    // routing-only runs take no spin-up settings
    EXPECT_FALSE(contains(r.output, "Creating HRUs"));
}

// The partner's command decides how the run goes on; a run without
// meteorological input has one step, so the partner is waited for once.
TEST(Partner, CommandOfTheSemaphoreFileSteersTheRun) {
    struct Case {
        std::string content;
        int code;
        bool cleanedUp;
    };
    // Finish ends with 99 after the clean-up. StopWithoutSaving ends with 98 without it. Content
    // with no command lets the run go on as Continue does.
    const std::vector<Case> cases = {
        {"Command=Continue;", 0, true},  {"Command=SaveAndContinue;", 0, true},     {"Command=Finish;", 99, true},
        {"no command in here", 0, true}, {"Command=StopWithoutSaving;", 98, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        append_text(copy_minimal_run(dir), coupling_section());
        // The partner is started before the run, so it can provide the semaphore file sem with the
        // case's content while the run waits for it.
        pid_t partner = start_partner(dir.path(), c.content, 300);
        RunResult r = run_vzo_in({"run.ctl"}, dir.path());
        EXPECT_EQ(wait_process(partner), 0);
        EXPECT_EQ(r.exitCode, c.code) << r.output;
        EXPECT_EQ(count_of(r.output, "waiting for external synchronisation file sem...found it! "), 1u) << r.output;
        // Every case, including the one that stops without saving, removes sem after reading it.
        EXPECT_FALSE(file_exists(dir.file("sem"))) << "the semaphore file is consumed";
        EXPECT_EQ(contains(r.output, "reached end of simulation sucessfully"), c.cleanedUp);
        if (c.cleanedUp) {
            // after the last step the partner is told to finish
            EXPECT_EQ(read_file(dir.file("inform")), "Command=Finish;");
            EXPECT_EQ(read_file(dir.file("inform_Done")), "Command=Finish;");
            EXPECT_TRUE(contains(r.output, "exitcode " + std::to_string(c.code)));
        } else {
            EXPECT_TRUE(contains(r.output, "program manually killed by pressing Ctrl-C and selecting 2!"));
            EXPECT_FALSE(file_exists(dir.file("inform")));
            EXPECT_FALSE(contains(r.output, "Program aborted"));
        }
    }
}

// Ctrl-C while the partner is awaited opens the waiting menu; it offers 0 and
// 2, and asks again while the answer leaves a command pending.
TEST(CtrlC, WhileWaitingTheAnswerDecides) {
    struct Case {
        std::string answer;
        std::string partnerContent;  // empty: no partner
        int code;
        size_t menus;
    };
    // menus counts the waiting menus shown. "1\n0\n" and "3 2\n" each get a second menu before the
    // final answer, and an empty partnerContent means no partner is started.
    const std::vector<Case> cases = {
        {"2\n", "", 98, 1},           {"0\n", "Command=Continue;", 0, 1},
        {"12\n", "plain text", 0, 1}, {"1\n0\n", "Command=Finish;", 99, 2},
        {"3 2\n", "", 98, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer + c.partnerContent);
        TempDir dir;
        append_text(copy_minimal_run(dir), coupling_section());
        Background model({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
        ASSERT_TRUE(model.WaitForOutput("end of initialization reached...", 30000)) << model.output();
        // the handler is installed right after the start-up
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        kill(model.pid(), SIGINT);
        ASSERT_TRUE(model.WaitForOutput("choose one of the above options: ", 30000)) << model.output();
        EXPECT_TRUE(contains(model.output(), "Cntr-C pressed! please wait..."));
        EXPECT_TRUE(contains(model.output(), "Ctrl-C pressed while waiting for sem"));
        model.WriteInput(c.answer);
        // The partner starts only after the answer has been written, so the semaphore file appears
        // once the run has left the menu.
        pid_t partner = c.partnerContent.empty() ? -1 : start_partner(dir.path(), c.partnerContent, 200);
        EXPECT_EQ(model.Finish(), c.code) << model.output();
        if (partner > 0) wait_process(partner);
        EXPECT_EQ(count_of(model.output(), "Ctrl-C pressed while waiting for sem"), c.menus);
        // The answer 2 aborts through the exception path with 98, and the program prints which
        // functions caught it. Every other outcome reaches the clean-up.
        if (c.code == 98) {
            EXPECT_TRUE(contains(model.output(), "Exception in Modellapplication::WaitForFile() caught!"));
            EXPECT_TRUE(contains(model.output(), "Exception in Modellapplication::run() caught!"));
            EXPECT_TRUE(contains(model.output(), "Program aborted with exit code 98"));
        } else {
            EXPECT_TRUE(contains(model.output(), "deleting modules..."));
        }
    }
}

}  // namespace

namespace {

// A set-up grid named after a relative input is written below the output
// folder under that name: with that folder missing the set-up stops with the
// writer's 26 naming it and why it is there; once it exists the run goes through.
TEST(Run, SetUpGridBelowAMissingFolderOfTheOutputFolderNamesIt) {
    TempDir dir;
    // The fixture's relative inputs are copied with their folders. out is created but out/inputs
    // is not, so the first run fails when it writes the set-up grid.
    std::filesystem::copy(data_dir() + "/relative_inputs", dir.path(), std::filesystem::copy_options::recursive);
    std::filesystem::create_directory(dir.file("out"));
    RunResult r = run_vzo_in({"run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 26) << r.output;
    EXPECT_TRUE(contains(r.output,
                         "error creating out/inputs/flow_times.asc.filled.unfinished for writing in text mode: No "
                         "such file or directory. The "
                         "folder out/inputs does not exist (the name inputs/flow_times.asc.filled.unfinished is "
                         "relative, so it is written below the output folder out/; the set-up's grids take their "
                         "input's relative name).\n"))
        << r.output;
    EXPECT_TRUE(contains(r.output, "Program aborted with exit code 26"));
    EXPECT_FALSE(contains(r.output, "end of initialization reached..."));

    // Once the folder exists the same run goes through. The grid is first written under its
    // ".unfinished" name and ends up as flow_times.asc.filled.
    std::filesystem::create_directory(dir.file("out/inputs"));
    r = run_vzo_in({"run.ctl"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(file_exists(dir.file("out/inputs/flow_times.asc.filled")));
}

}  // namespace
