// End-to-end runs of the programs: exit codes, console and diagnostics file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

RunResult run_vzo(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv{program_path("tarnuvzo64")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv, cwd);
}

TEST(Program, NoArgumentGivesUsageAndCode2) {
    TempDir dir;
    RunResult r = run_vzo({}, dir.path());
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("usage: tarnuvz[o]<32|64>"), std::string::npos);
    EXPECT_NE(r.output.find("Program aborted with exit code 2"), std::string::npos);
    std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
    EXPECT_NE(xml.find("<line level=\"0\" description= \"Exception 2 caught at top level!\"/>"), std::string::npos);
    EXPECT_NE(xml.find("</Diag>\n"), std::string::npos);
}

TEST(Program, OptionsAloneRunNothing) {
    TempDir dir;
    RunResult r = run_vzo({"-diaglevel:INFO"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("exitcode 0\no.k.\n\nthe end.\n"), std::string::npos);
    // INFO threshold: the unprefixed banner stays out of the file
    std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
    EXPECT_EQ(xml.find("Tarnu-Obl (OpenMP)"), std::string::npos);
}

TEST(Program, FirstFailureEndsTheProgram) {
    TempDir dir;
    write_file(dir.file("b.ctl"), "\n");
    RunResult r = run_vzo({"missing.ctl", "-dumpmode:5", "b.ctl", "-diagfile:d.xml"}, dir.path());
    EXPECT_EQ(r.exitCode, 28);
    EXPECT_NE(r.output.find("error opening missing.ctl"), std::string::npos);
    EXPECT_NE(r.output.find("exceptions in ModellApplication::init() caught!"), std::string::npos);
    EXPECT_EQ(r.output.find("b.ctl"), std::string::npos);
    EXPECT_TRUE(file_exists(dir.file("d.xml")));
}

TEST(Program, LongControlFileNameIsRefusedNotTruncated) {
    TempDir dir;
    std::string name(5000, 'x');
    RunResult r = run_vzo({name}, dir.path());
    EXPECT_EQ(r.exitCode, 28);
}

TEST(Program, DiagnosticsFileFallsBackToDefaultName) {
    TempDir dir;
    RunResult r = run_vzo({"-diagfile:no/such/dir/d.xml"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("error opening diagnostics output file no/such/dir/d.xml"), std::string::npos);
    EXPECT_TRUE(file_exists(dir.file("Tarnu_Diag.xml")));
}

TEST(Program, DiagnosticsFileThatCannotBeCreatedGives320) {
    TempDir dir;
    // the default name is taken by a folder, so the second attempt fails too
    ASSERT_EQ(system(("mkdir " + dir.file("Tarnu_Diag.xml")).c_str()), 0);
    RunResult r = run_vzo({"-diagfile:no/such/dir/d.xml"}, dir.path());
    EXPECT_EQ(r.exitCode, 320 & 255);
    EXPECT_NE(r.output.find("Error opening diagnostics output file Tarnu_Diag.xml"), std::string::npos);
}

}  // namespace

// Idle threads sleep unless the user chose how they wait; the runtime's own
// report of its settings (OMP_DISPLAY_ENV, the last one printed) shows what
// the run used: GNU's spin count or LLVM's block time 0 when threads sleep.
TEST(Program, ThreadsWaitPassivelyUnlessTheUserChose) {
    struct Case {
        const char* program;
        std::vector<std::string> environment;
        bool passive;
    };
    const std::vector<Case> cases{
        {"tarnuvzo64", {"-u", "OMP_WAIT_POLICY", "OMP_NUM_THREADS=2"}, true},
        {"tarnuvco64", {"-u", "OMP_WAIT_POLICY", "OMP_NUM_THREADS=2"}, true},
        {"tarnuvzo64", {"OMP_WAIT_POLICY=active", "OMP_NUM_THREADS=2"}, false},
        {"tarnuvzo64", {"-u", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT=1234", "KMP_BLOCKTIME=7", "OMP_NUM_THREADS=2"},
         false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> argv{"/usr/bin/env"};
        argv.insert(argv.end(), c.environment.begin(), c.environment.end());
        argv.push_back("OMP_DISPLAY_ENV=verbose");
        argv.push_back(program_path(c.program));
        argv.push_back("-diaglevel:INFO");
        RunResult r = run_program(argv, dir.path());
        EXPECT_EQ(r.exitCode, 0) << c.program;
        const size_t last = r.output.rfind("OPENMP DISPLAY ENVIRONMENT BEGIN");
        ASSERT_NE(last, std::string::npos) << r.output;
        const std::string report = r.output.substr(last);
        const bool passive =
            apptest::contains(report, "GOMP_SPINCOUNT = '0'") || apptest::contains(report, "KMP_BLOCKTIME='0'");
        EXPECT_EQ(passive, c.passive) << c.program << ": " << report;
    }
}

// Started again for the passive wait policy through /proc/self/exe, the
// program showed as "exe" to ps, top and pgrep. A control file that is a FIFO
// holds the run in its set-up until the test opens it: the name is read then.
TEST(Program, KeepsItsNameWhenItStartsItselfAgain) {
    for (const char* program : {"tarnuvzo64", "tarnuvco64"}) {
        TempDir dir;
        const std::string fifo = dir.file("run.ctl");
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        const std::string path = program_path(program);
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            if (chdir(dir.path().c_str()) != 0) _exit(127);
            unsetenv("OMP_WAIT_POLICY");
            setenv("OMP_NUM_THREADS", "2", 1);
            execl(path.c_str(), program, "run.ctl", static_cast<char*>(nullptr));
            _exit(127);
        }
        ASSERT_GT(pid, 0);
        // Returns once the program has opened the control file.
        const int writer = open(fifo.c_str(), O_WRONLY);
        const std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        close(writer);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_EQ(comm, std::string(program) + "\n");
    }
}
