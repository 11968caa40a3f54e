// A closed terminal (SIGHUP), a console without reader (SIGPIPE), the file
// size limit (SIGXFSZ) and a full disk, through both programs. Each signal
// ended the process at once, with the diagnostics file left open and no
// FATAL entry; the limit and the full disk were reported by the working
// file's name alone. Now the signals stop the run where a step begins, as
// SIGTERM does, and a failed write names the system's reason: a result at the
// limit fails its write, the diagnostics file at it ends the run by SIGXFSZ.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/support/test_support.h"

namespace stop_signal_run {

using namespace testsupport;

enum class Cause {
    Hangup,             // SIGHUP while the console is held full during the set-up
    SentSizeSignal,     // SIGXFSZ sent so (kill -XFSZ)
    ClosedConsole,      // standard output a pipe whose reader is gone
    SizeLimit,          // RLIMIT_FSIZE below the compiled control file's size
    DiagnosticsLimit,   // RLIMIT_FSIZE above every result's size, below the diagnostics file's
    FullDisk,           // a statistic's working file is /dev/full
};

bool sent(Cause c) { return c == Cause::Hangup || c == Cause::SentSizeSignal; }

struct Case {
    const char* name;
    const char* program;
    const char* fixture;
    const char* statistic;  // the statistic a full disk takes
    Cause cause;
    int exitCode;
    const char* fatal;  // the FATAL entry starts so
};

// The program in dir with standard output and error on a pipe of one page:
// held full, the program cannot get further than one page of output.
struct Child {
    pid_t pid = -1;
    int out = -1;
};

// `limit` replaces the size limit of the two limit causes when given.
Child start(const Case& c, const std::string& dir, rlim_t limit = 0) {
    int p[2];
    if (pipe(p) != 0) return {};
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    if (c.cause == Cause::ClosedConsole) close(p[0]);
    const std::string program = program_path(c.program);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
        dup2(p[1], 1);
        dup2(p[1], 2);
        if (c.cause != Cause::ClosedConsole) close(p[0]);
        close(p[1]);
        for (int s : {SIGHUP, SIGPIPE, SIGXFSZ}) signal(s, SIG_DFL);
        if (c.cause == Cause::SizeLimit || c.cause == Cause::DiagnosticsLimit) {
            const rlim_t size = limit > 0 ? limit : c.cause == Cause::SizeLimit ? 2048 : 8192;
            const rlimit r{size, size};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (chdir(dir.c_str()) != 0) _exit(127);
        // The diagnostics file keeps only the FATAL entries, below the size limit,
        // unless it is the file that is to reach it.
        if (c.cause == Cause::DiagnosticsLimit) execl(program.c_str(), c.program, "run.ctl", static_cast<char*>(nullptr));
        execl(program.c_str(), c.program, "run.ctl", "-diaglevel:FATAL", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    if (c.cause != Cause::ClosedConsole) child.out = p[0];
    return child;
}

// Waits for the first byte of output (the handlers are armed before it),
// then sends the signal while the pipe stays unread.
void signal_during_setup(const Child& child, int signalNumber) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int waiting = 0;
    while ((ioctl(child.out, FIONREAD, &waiting) != 0 || waiting == 0) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(child.pid, signalNumber);
}

int finish(Child& child, std::string& console) {
    if (child.out >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = read(child.out, buffer, sizeof buffer)) > 0) console.append(buffer, static_cast<size_t>(n));
        close(child.out);
    }
    int status = 0;
    waitpid(child.pid, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status) + 1000;  // killed: never a code of the program
    return WEXITSTATUS(status);
}

TEST(StopSignals, EachEndsWithItsFatalEntryAClosedDiagnosticsFileAndTheFinishedRows) {
    const std::vector<Case> cases{
        {"hang-up", "tarnuvzo64", "unsat_balance", "", Cause::Hangup, 129,
         "the run was ended by SIGHUP before the step of 1.1.2000 "},
        {"hang-up", "tarnuvco64", "topmodel_basin", "", Cause::Hangup, 129,
         "the run was ended by SIGHUP before the step of 1.1.2000 "},
        {"size signal sent", "tarnuvzo64", "unsat_balance", "", Cause::SentSizeSignal, 153,
         "the run was ended by SIGXFSZ before the step of 1.1.2000 "},
        {"closed console", "tarnuvzo64", "unsat_balance", "", Cause::ClosedConsole, 141,
         "the run was ended by SIGPIPE before the step of 1.1.2000 00:00"},
        {"closed console", "tarnuvco64", "topmodel_basin", "", Cause::ClosedConsole, 141,
         "the run was ended by SIGPIPE before the step of 1.1.2000 00:00"},
        {"size limit", "tarnuvco64", "topmodel_basin", "", Cause::SizeLimit, 11,
         "error closing run.ctl.intern: File too large"},
        {"diagnostics at the size limit", "tarnuvzo64", "unsat_balance", "", Cause::DiagnosticsLimit, 153,
         "the run was ended by SIGXFSZ before the step of 1.1.2000 00:00"},
        {"full disk", "tarnuvzo64", "unsat_balance", "precipitation.stat", Cause::FullDisk, 16,
         "cannot close precipitation.stat: No space left on device"},
    };
    // One case's failure leaves the others to run.
    auto check = [](const Case& c) {
        TempDir dir;
        apptest::copy_test_case(dir, c.fixture);
        if (c.cause == Cause::FullDisk)
            std::filesystem::create_symlink("/dev/full", dir.file(std::string(c.statistic) + ".unfinished"));
        Child child = start(c, dir.path());
        ASSERT_GT(child.pid, 0);
        if (c.cause == Cause::Hangup) signal_during_setup(child, SIGHUP);
        if (c.cause == Cause::SentSizeSignal) signal_during_setup(child, SIGXFSZ);
        std::string console;
        EXPECT_EQ(finish(child, console), c.exitCode) << console;
        if (c.cause == Cause::DiagnosticsLimit) {
            // the file keeps what fitted below the limit; the console has the entry
            EXPECT_EQ(std::filesystem::file_size(dir.file("Tarnu_Diag.xml")), 8192u);
            EXPECT_NE(console.find(c.fatal), std::string::npos) << console;
            return;
        }

        const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
        ASSERT_GE(xml.size(), 8u);
        EXPECT_EQ(xml.substr(xml.size() - 8), "</Diag>\n");
        const std::string entry = "<line level=\"0\" description= \"" + std::string(c.fatal);
        const size_t at = xml.find(entry);
        ASSERT_NE(at, std::string::npos) << xml;
        if (!sent(c.cause) && c.cause != Cause::ClosedConsole) return;
        // The steps before the one named hold their rows (the fixtures start at 0:00, hourly).
        std::smatch hour;
        const std::string line = xml.substr(at, xml.find('\n', at) - at);
        ASSERT_TRUE(std::regex_search(line, hour, std::regex("1\\.1\\.2000 ([0-9]+):00"))) << line;
        const long finished = std::stol(hour[1].str());
        const std::vector<std::string> files = statistics_files(dir.path(), false);
        EXPECT_FALSE(files.empty());
        for (const std::string& f : files) {
            const std::string text = read_file(f);
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + finished) << f;
        }
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ", " + c.name);
        check(c);
    }
}

// The diagnostics file reaches the size limit with its very last bytes, after
// the last step, where no step begins to stop the run: the run ended with 0
// and the lost lines went unnoticed. Now it fails with SIGXFSZ's code and
// says so on standard error; every result is whole.
TEST(StopSignals, ASizeLimitReachedAfterTheLastStepFailsTheRun) {
    for (const auto& [program, fixture] : {std::pair<const char*, const char*>{"tarnuvzo64", "unsat_balance"},
                                           {"tarnuvco64", "topmodel_basin"}}) {
        SCOPED_TRACE(program);
        const Case c{"diagnostics at the limit at the end", program, fixture, "", Cause::DiagnosticsLimit, 153, ""};
        TempDir whole, cut;
        apptest::copy_test_case(whole, fixture);
        apptest::copy_test_case(cut, fixture);
        Child first = start(c, whole.path(), RLIM_INFINITY);
        ASSERT_GT(first.pid, 0);
        std::string console;
        ASSERT_EQ(finish(first, console), 0) << console;
        const auto size = std::filesystem::file_size(whole.file("Tarnu_Diag.xml"));
        Child second = start(c, cut.path(), static_cast<rlim_t>(size - 1));
        ASSERT_GT(second.pid, 0);
        console.clear();
        EXPECT_EQ(finish(second, console), 153) << console;
        EXPECT_NE(console.find("FATAL: SIGXFSZ came after the last step began"), std::string::npos) << console;
        EXPECT_EQ(std::filesystem::file_size(cut.file("Tarnu_Diag.xml")), size - 1);
        std::vector<std::string> differ;
        for (const std::string& f : statistics_files(whole.path(), false)) {
            const std::string name = std::filesystem::path(f).filename().string();
            if (read_file(f) != read_file(cut.file(name))) differ.push_back(name);
        }
        EXPECT_EQ(differ, std::vector<std::string>{});
    }
}

}  // namespace stop_signal_run
