// A run killed while its results take their names (the OOM killer or a
// scheduler's hard stop in the milliseconds of its renames at the end) left
// its folder with some files of its own and the rest of the earlier run's,
// and a chain's next run read that mix as one state with exit 0. Here a run
// is killed at a chosen rename (strace's fault injection) over a complete
// earlier run of other results (a warmer weather), and then (a) another
// control file that writes into the folder, (b) the chain's next run, which
// reads its state there, or (c) the killed control file again runs: each ends
// with the files of the complete new run (the chain with those of the
// unbroken chain of the new first half), and no record of renames is left.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "gridio/rename_record.h"
#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/open_trace.h"
#include "tests/support/test_support.h"

namespace cut_short_renames {

using namespace testsupport;
namespace fs = std::filesystem;

const char* const kReleasePass =
    "the Release pass runs these (LeakSanitizer cannot run under strace); the unit tests of the record run under "
    "the sanitizers";

constexpr int kSeam = 14;  // the first half's hours; the second goes on to kEnd
constexpr int kEnd = 20;

struct Program {
    const char* name;
    const char* fixture;
    const char* stateFile;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.name; }

// The chain's fixture with its weather, and the control file of the first half.
std::string prepare(const TempDir& dir, const Program& p) {
    apptest::copy_test_case(dir, p.fixture);
    chaintest::write_chain_weather(dir);
    const std::string base = read_file(dir.file("run.ctl"));
    chaintest::write_chain_control(dir, base, 0, kSeam, true);
    return base;
}

RunResult run_in(const Program& p, const TempDir& dir, const std::string& control = "run.ctl") {
    return run_program({"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(p.name), control}, dir.path());
}

// The earlier run's results: the first half in a weather 4 K warmer (less
// snow, other flows), then the weather of the new run back in place.
void run_earlier(const Program& p, const TempDir& dir) {
    chaintest::warm_stations(dir, 4.0);
    const RunResult r = run_in(p, dir);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    chaintest::write_chain_weather(dir);
}

// The first half again, killed by SIGKILL at its `at`-th rename (0: not
// killed, the names it gives, in their order, into `given`).
RunResult run_new(const Program& p, const TempDir& dir, int at, std::vector<std::string>* given = nullptr) {
    const TempDir traces;
    const std::string trace = traces.file("renames");
    // (strace 6.1 injects nothing under --seccomp-bpf)
    std::vector<std::string> command = {"strace", "-f", "-qq", "-e", "trace=rename", "-o", trace};
    if (at > 0) {
        command.push_back("-e");
        command.push_back("inject=rename:signal=SIGKILL:when=" + std::to_string(at));
    }
    for (const std::string& word : {std::string("/usr/bin/env"), std::string("OMP_NUM_THREADS=1"),
                                    program_path(p.name), std::string("run.ctl")})
        command.push_back(word);
    const RunResult r = run_program(command, dir.path());
    if (given)
        for (const TracedCall& call : traced_calls(read_file(trace), dir.path())) given->push_back(call.target);
    return r;
}

// The files of the folder that a run of it reads, by strace's trace of its opens.
std::set<std::string> files_read(const Program& p, const TempDir& dir) {
    const TempDir traces;
    const std::string trace = traces.file("opens");
    const RunResult r = run_program(
        traced_command(trace, {"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(p.name), "run.ctl"},
                       TracedCalls::kOpens),
        dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::set<std::string> read;
    for (const TracedCall& call : traced_calls(read_file(trace), dir.path()))
        if (call.flags.find("O_RDONLY") != std::string::npos && call.flags.find("O_DIRECTORY") == std::string::npos)
            read.insert(call.path);
    return read;
}

// Every file of the folder but the runs' own (their logs, diagnostics and
// compiled control files), and the other control file's results folder.
std::map<std::string, std::string> results(const TempDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& [name, text] : apptest::files_below(dir.path())) {
        if (name.rfind("modell", 0) == 0 || name == "Tarnu_Diag.xml" || name.find(".ctl") != std::string::npos ||
            name.rfind("other/", 0) == 0)
            continue;
        files[name] = text;
    }
    return files;
}

// The names of the files that differ between two folders' results, or are
// in one of them alone.
std::vector<std::string> differing(const std::map<std::string, std::string>& got,
                                   const std::map<std::string, std::string>& expected) {
    std::vector<std::string> names;
    for (const auto& [name, text] : expected) {
        const auto at = got.find(name);
        if (at == got.end())
            names.push_back(name + " (missing)");
        else if (at->second != text)
            names.push_back(name);
    }
    for (const auto& [name, text] : got)
        if (!expected.count(name)) names.push_back(name + " (not expected)");
    return names;
}

// The control file of the second half, reading the first half's state.
void write_second_half(const TempDir& dir, const std::string& base) {
    chaintest::write_chain_control(dir, base, kSeam, kEnd, true);
}

// Another control file in the folder: the first six hours, its results in
// other/; its compiled control file, log and diagnostics go into the folder.
void write_other_control(const TempDir& dir, const std::string& base) {
    chaintest::write_chain_control(dir, base, 0, 6, true);
    apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                          "WriteDoubleGrids = 1\nDefaultOutputDirectory = other/\n");
    fs::rename(dir.file("run.ctl"), dir.file("other.ctl"));
    fs::create_directory(dir.file("other"));
    chaintest::write_chain_control(dir, base, 0, kSeam, true);
}

enum class Then { OtherControlFile, ChainsNextRun, SameControlFileAgain };

// A kill at rename `at` of the new run, then each of the later runs `then`,
// each over the folder as the kill left it.
struct Kill {
    int at;
    std::vector<Then> then;
};

// Puts back the folder as `snapshot` holds it, at its own path: the record of
// renames names its folder by that path.
void restore(const TempDir& dir, const TempDir& snapshot) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) fs::remove_all(entry.path());
    fs::copy(snapshot.path(), dir.path(), fs::copy_options::recursive);
}

class CutShortRenames : public ::testing::TestWithParam<Program> {
protected:
    // The earlier run; the complete new run over it (the names it gives, in
    // their order, and its results), and the chain's next run after that (the
    // files of the folder it reads, and the chain's results).
    void SetUp() override {
        if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
        if (!why_strace_cannot_trace().empty()) GTEST_SKIP() << why_strace_cannot_trace();
        const Program& p = GetParam();
        base_ = prepare(earlier_, p);
        run_earlier(p, earlier_);
        TempDir reference;
        fs::copy(earlier_.path(), reference.path(), fs::copy_options::recursive);
        const RunResult complete = run_new(p, reference, 0, &given_);
        ASSERT_EQ(complete.exitCode, 0) << complete.output;
        ASSERT_GT(given_.size(), 10u) << "the new run renames its results at its end";
        newRun_ = results(reference);
        write_second_half(reference, base_);
        read_ = files_read(p, reference);
        chain_ = results(reference);
    }

    int Renames() const { return static_cast<int>(given_.size()); }
    const std::string& Given(int at) const { return given_[static_cast<std::size_t>(at - 1)]; }

    // Each kill over a copy of the earlier run's folder, and the runs after it.
    void Try(const std::vector<Kill>& kills) const {
        const Program& p = GetParam();
        const char* const laterRun[] = {"another control file writing into the folder",
                                        "the chain's next run, reading the state there",
                                        "the killed control file again"};
        for (const Kill& kill : kills) {
            const std::string killedAt = "killed at rename " + std::to_string(kill.at) + " of " +
                                          std::to_string(Renames()) + " (" +
                                          fs::path(Given(kill.at)).filename().string() + ")";
            TempDir dir, left;
            fs::copy(earlier_.path(), dir.path(), fs::copy_options::recursive);
            const RunResult killed = run_new(p, dir, kill.at);
            ASSERT_NE(killed.exitCode, 0) << killedAt << "\n" << killed.output;
            EXPECT_TRUE(fs::exists(dir.file(kRenameRecordName))) << killedAt << ": its record of renames is left";
            fs::copy(dir.path(), left.path(), fs::copy_options::recursive);
            for (std::size_t i = 0; i < kill.then.size(); ++i) {
                const Then then = kill.then[i];
                SCOPED_TRACE(killedAt + ", then " + laterRun[static_cast<int>(then)]);
                if (i > 0) restore(dir, left);
                if (then == Then::OtherControlFile) write_other_control(dir, base_);
                if (then == Then::ChainsNextRun) write_second_half(dir, base_);
                const RunResult r = run_in(p, dir, then == Then::OtherControlFile ? "other.ctl" : "run.ctl");
                EXPECT_EQ(r.exitCode, 0) << r.output;
                EXPECT_FALSE(fs::exists(dir.file(kRenameRecordName)));
                EXPECT_EQ(differing(results(dir), then == Then::ChainsNextRun ? chain_ : newRun_),
                          std::vector<std::string>{});
                EXPECT_TRUE(apptest::contains(r.output, "held the results of a run that was cut short while they "
                                                        "took their names (the run of " +
                                                            dir.file("run.ctl") + ")"))
                    << r.output;
            }
        }
    }

    TempDir earlier_;
    std::string base_;
    std::vector<std::string> given_;
    std::set<std::string> read_;
    std::map<std::string, std::string> newRun_, chain_;
};

// Killed at its first rename, one in the middle and its last, each later run
// after it.
TEST_P(CutShortRenames, NoLaterRunMeetsAMix) {
    std::vector<Kill> kills;
    for (const int at : {1, Renames() / 2, Renames()})
        kills.push_back({at, {Then::OtherControlFile, Then::ChainsNextRun, Then::SameControlFileAgain}});
    Try(kills);
}

// Killed at each rename of a file the chain's next run reads (the state file,
// the state grids), where a mix would show: that run goes on from the whole
// state of the new run, and a rerun of the killed control file ends as the
// complete new run.
TEST_P(CutShortRenames, TheChainsNextRunGoesOnFromOneRunAfterAKillAtAnyRenameOfItsState) {
    std::vector<Kill> kills;
    std::string stateFiles;
    for (int at = 1; at <= Renames(); ++at)
        if (read_.count(Given(at))) {
            kills.push_back({at, {Then::ChainsNextRun, Then::SameControlFileAgain}});
            stateFiles += " " + fs::path(Given(at)).filename().string();
        }
    ASSERT_TRUE(apptest::contains(stateFiles, GetParam().stateFile)) << stateFiles;
    Try(kills);
}

// The chain's next run reads its state from the folder of the run before
// (InitialStateDirectory), which it may not write (as an ordinary user, the
// folder root's): it cannot give the results there their names, and stops
// with 17 naming that folder before it reads a file of it, every file there
// left as it was.
TEST_P(CutShortRenames, AFolderTheNextRunMayNotWriteStopsItNamingTheFolder) {
    if (getuid() != 0) GTEST_SKIP() << "the tests do not run as root: no folder of another user to read from";
    const Program& p = GetParam();
    TempDir first, next;
    fs::copy(earlier_.path(), first.path(), fs::copy_options::recursive);
    ASSERT_NE(run_new(p, first, Renames() / 2).exitCode, 0);
    EXPECT_TRUE(fs::exists(first.file(kRenameRecordName))) << "killed in its renames, its record left";
    const std::map<std::string, std::string> left = apptest::files_below(first.path());

    apptest::copy_test_case(next, p.fixture);
    chaintest::write_chain_weather(next);
    std::string control = base_;
    chaintest::replace_every(control, "WriteDoubleGrids = 1\n",
                             "WriteDoubleGrids = 1\nInitialStateDirectory = " + first.path() + "/\n");
    chaintest::write_chain_control(next, control, kSeam, kEnd, true);
    // nobody's run folder; the first run's folder and the build's are readable to all
    const std::string why = apptest::why_nobody_cannot_run_in(next.path());
    if (!why.empty()) GTEST_SKIP() << why;
    fs::permissions(first.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    const RunResult r = run_program(
        apptest::as_nobody({"/usr/bin/env", "OMP_NUM_THREADS=1", program_path(p.name), "run.ctl"}), next.path());
    EXPECT_EQ(r.exitCode, 17) << r.output;
    const std::string folder = fs::canonical(first.path()).string();
    EXPECT_TRUE(apptest::contains(r.output, "the folder " + folder + " holds the results of a run that was cut short "
                                            "while they took their names (the run of " + first.file("run.ctl") + ")"))
        << r.output;
    EXPECT_TRUE(apptest::contains(r.output, ": Permission denied); rerun that control file, or give this run a "
                                            "folder it may write"))
        << r.output;
    EXPECT_TRUE(apptest::files_below(first.path()) == left) << "the cut-short run's folder changed";
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, CutShortRenames,
                         ::testing::Values(Program{"tarnuvzo64", "varivazu_chain", "storage.txt_0"},
                                           Program{"tarnuvco64", "topmodel_chain", "storage.txt"}),
                         [](const ::testing::TestParamInfo<Program>& info) {
                             return std::string(info.param.fixture);
                         });

}  // namespace cut_short_renames
