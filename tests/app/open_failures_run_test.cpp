// Files a run cannot open or create, and files another run writes at this
// moment: each stops the run with a FATAL entry that names the file, the
// system's reason and, for a file another run holds, what to do about it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace open_failures {

namespace fs = std::filesystem;

const char* const kReleasePass = "the Release pass runs the programs here";

const char* fixture_of(const std::string& program) {
    return program == "tarnuvzo64" ? "varivazu_chain" : "topmodel_chain";
}

// The chain fixture of `program` over its first six hours, results in out/.
void make_fixture(const TempDir& dir, const std::string& program) {
    apptest::copy_test_case(dir, fixture_of(program));
    chaintest::write_chain_weather(dir);
    chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, 6, true);
    apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                          "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
    fs::create_directory(dir.file("out"));
}

// Why the runs here cannot be an ordinary user's; empty where they can.
std::string why_no_ordinary_user(const TempDir& dir) {
    if (getuid() != 0) return "the tests do not run as root: no run as another user, whose files root leaves";
    return apptest::why_nobody_cannot_run_in(dir.path(), false);
}

// A file as a run of root left it: root's, which others may read and not write.
void leave_as_root(const std::string& path, const std::string& text) {
    unlink(path.c_str());
    write_file(path, text);
    EXPECT_EQ(chown(path.c_str(), 0, 0), 0) << path;
    chmod(path.c_str(), 0644);
}

// A file held as a run holds the files it writes: an open-file-description
// lock on the whole file, kept while the object lives.
class Held {
public:
    explicit Held(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        locked_ = fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
    }
    ~Held() {
        if (fd_ >= 0) close(fd_);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    bool locked() const { return locked_; }

private:
    int fd_;
    bool locked_ = false;
};

// The chain's run before, in first/ of the run folder, as it is while it
// writes its results: each under its working name, held. `ended`: a run
// before it ended (its results under their names, about to be replaced);
// else the folder holds no result of the chain yet, the start grids aside.
std::vector<std::unique_ptr<Held>> run_before_writing(const TempDir& dir, const std::string& program, bool ended) {
    const std::string first = dir.file("first");
    fs::create_directory(first);
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.is_regular_file()) fs::copy_file(e.path(), first + "/" + e.path().filename().string());
    const std::string control = first + "/run.ctl";
    write_file(control, std::regex_replace(read_file(control), std::regex("DefaultOutputDirectory = out/\n"), ""));
    const std::map<std::string, std::string> inputs = apptest::files_below(first);
    const RunResult r = run_program({program_path(program), "run.ctl"}, first, "", 120);
    EXPECT_EQ(r.exitCode & 255, 0) << r.output;
    std::vector<std::unique_ptr<Held>> held;
    for (const auto& [name, text] : apptest::files_below(first)) {
        // the program's own files are no results
        if (name == "Tarnu_Diag.xml" || name == "run.ctl.intern" || name.rfind("modell", 0) == 0) continue;
        const auto input = inputs.find(name);
        if (input != inputs.end() && input->second == text) continue;
        const std::string path = first + "/" + name;
        if (!ended && input == inputs.end()) fs::remove(path);
        if (!ended && input != inputs.end()) write_file(path, input->second);
        held.push_back(std::make_unique<Held>(path + ".unfinished"));
        EXPECT_TRUE(held.back()->locked()) << path;
    }
    // the chain's next run: hours 6 to 12 from the state of the run before
    const std::string base = read_file(data_dir() + "/" + fixture_of(program) + "/run.ctl");
    chaintest::write_chain_control(dir, base, 6, 12, true);
    apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                          "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\nInitialStateDirectory = first/\n");
    return held;
}

// Opens and creates that fail as a user meets them: a folder of results the
// run may not write, a low open-files limit, files another user's earlier
// run left. Their messages gave no reason ("error creating ... for writing in
// binary mode.", "error opening run.ctl.intern"), and the open-files limit
// stopped the run with "check user rights or disk space" beside it. Each
// keeps its code and its start and now ends with the system's reason, too
// many open files with the limit the run was under.
TEST(OpenFailures, NameTheSystemsReason) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    struct Case {
        const char* name;
        const char* program;
        bool asNobody;  // the run is an ordinary user's, its folder nobody's
        std::function<void(const TempDir&)> prepare;
        std::function<std::vector<std::string>(const std::vector<std::string>&)> command;
        int code;
        std::vector<std::string> words;
    };
    const auto plain = [](const std::vector<std::string>& argv) { return argv; };
    // Below what the run holds open at once: one descriptor a result, from its claim on. The
    // program starts with the console's three alone, so the same open fails every time.
    const auto limited = [](const std::vector<std::string>& argv) {
        return std::vector<std::string>{"/bin/sh", "-c",
                                        "ulimit -n 20 && exec \"$@\" 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&-", "sh",
                                        argv[0], argv[1]};
    };
    const char* const limitText = "Too many open files (this process may hold 20 at once: ulimit -n";
    const std::vector<Case> cases = {
        {"a folder of results the run may not write (the dated grids of a step)", "tarnuvzo64", true,
         [](const TempDir& dir) {
             // root's folder: the set-up claims its dated grids, the first step creates one
             apptest::replace_text(dir.file("run.ctl"), "temperature.grd    # result grid",
                                   "dated/temperature.grd    # result grid");
             fs::create_directory(dir.file("out/dated"));
             EXPECT_EQ(chown(dir.file("out/dated").c_str(), 0, 0), 0);
             chmod(dir.file("out/dated").c_str(), 0755);
         },
         plain, 26, {"error creating out/dated/temperature_", "mode: Permission denied."}},
        {"an open-files limit of 20", "tarnuvzo64", false, nullptr, limited, 15, {"error opening \nout/", limitText}},
        {"an open-files limit of 20 (TOPMODEL)", "tarnuvco64", false, nullptr, limited, 15,
         {"error opening \nout/", limitText}},
        {"another user's diagnostics file", "tarnuvzo64", true,
         [](const TempDir& dir) {
             leave_as_root(dir.file("Tarnu_Diag.xml"), "<?xml version='1.0' encoding='UTF-8'?>\n");
         },
         plain, 320 & 255, {"Error opening diagnostics output file Tarnu_Diag.xml: Permission denied"}},
        {"another user's compiled control file", "tarnuvzo64", true,
         [](const TempDir& dir) { leave_as_root(dir.file("run.ctl.intern"), "[output_interval]\n"); }, plain, 28,
         {"error opening run.ctl.intern: Permission denied"}},
        {"another user's compiled control file (TOPMODEL)", "tarnuvco64", true,
         [](const TempDir& dir) { leave_as_root(dir.file("run.ctl.intern"), "[output_interval]\n"); }, plain, 28,
         {"error opening run.ctl.intern: Permission denied"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        make_fixture(dir, c.program);
        if (c.asNobody) {
            const std::string why = why_no_ordinary_user(dir);
            if (!why.empty()) {
                // not gtest's skip mark: ctest would take the whole test, its
                // other cases' failures too, for skipped
                std::cout << "case not run: " << c.name << ": " << why << "\n";
                continue;
            }
        }
        if (c.prepare) c.prepare(dir);
        std::vector<std::string> argv = c.command({program_path(c.program), "run.ctl"});
        if (c.asNobody) argv = apptest::as_nobody(argv);
        const RunResult r = run_program(argv, dir.path(), "", 120);
        EXPECT_EQ(r.exitCode & 255, c.code) << r.output;
        for (const std::string& words : c.words)
            EXPECT_TRUE(apptest::contains(r.output, words)) << words << "\n" << r.output;
    }
}

// A folder at the name of a result was found only when the run gave its
// results their names (11, "cannot give ... its name ... Is a directory"),
// the work of every step lost. It is refused at the result's claim now,
// before the first step: nothing of a step is written.
TEST(FolderAtResultName, IsRefusedAtTheSetUp) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    for (const std::string program : {"tarnuvzo64", "tarnuvco64"}) {
        SCOPED_TRACE(program);
        TempDir dir;
        make_fixture(dir, program);
        fs::create_directories(dir.file("out/precipitation.stat/kept"));
        const RunResult r = run_program({program_path(program), "run.ctl"}, dir.path(), "", 120);
        EXPECT_EQ(r.exitCode & 255, 17) << r.output;
        EXPECT_TRUE(apptest::contains(r.output, "is written to out/precipitation.stat, where a folder stands"))
            << r.output;
        EXPECT_TRUE(apptest::contains(r.output, "the statistic \"precipitation interpolated with Thiessen"))
            << "the output is named\n"
            << r.output;
        EXPECT_FALSE(apptest::contains(r.output, "cannot give")) << r.output;
        EXPECT_TRUE(apptest::files_below(dir.file("out")).empty()) << "a file of a step was written";
        EXPECT_TRUE(fs::is_directory(dir.file("out/precipitation.stat/kept")));
    }
}

// A run that meets a file another run writes at this moment stops with 17
// before it writes or reads a byte of it, and says what helps in its case.
// The other run's files are held here as a run holds them. The chain's next
// run started before the run before it ended retried its first state grid
// for a second ("error opening ... Will try again") and ended with 21,
// saying nothing of the other run; the advice for every held file was one
// text for all cases.
TEST(HeldFiles, EachRefusalGivesTheAdviceOfItsCase) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    struct Case {
        const char* name;
        // Makes the folder as the other run has it; what it holds, for as long as the case runs.
        std::function<std::vector<std::unique_ptr<Held>>(const TempDir&, const std::string& program)> other;
        std::vector<std::string> words;
    };
    const auto chain = [](bool ended) {
        return [ended](const TempDir& dir, const std::string& program) {
            return run_before_writing(dir, program, ended);
        };
    };
    const std::vector<Case> cases = {
        {"the same control file started twice",
         [](const TempDir& dir, const std::string&) {
             std::vector<std::unique_ptr<Held>> held;
             held.push_back(std::make_unique<Held>(dir.file("run.ctl.intern")));
             return held;
         },
         {"the compiled control file run.ctl.intern is written by another run at this moment",
          "wait until the other run of this control file has ended"}},
        {"two control files with one output folder",
         [](const TempDir& dir, const std::string&) {
             std::vector<std::unique_ptr<Held>> held;
             held.push_back(std::make_unique<Held>(dir.file("out/precipitation.stat.unfinished")));
             return held;
         },
         {"the file out/precipitation.stat, is written by another run at this moment",
          "give this run a folder of its own for its results (DefaultOutputDirectory in [output_interval], or $out)"}},
        {"the chain's next run before the run before gave its state its names", chain(false),
         {"is written by another run at this moment (first/",
          ".unfinished is held): the file takes its name only when that run has ended; wait until that run has "
          "ended"}},
        {"the chain's next run while the run before replaces its state", chain(true),
         {"is written by another run at this moment (first/",
          ".unfinished is held): this run would read what that run is about to replace; wait until that run has "
          "ended"}},
    };
    for (const std::string program : {"tarnuvzo64", "tarnuvco64"})
        for (const Case& c : cases) {
            SCOPED_TRACE(program + ": " + c.name);
            TempDir dir;
            make_fixture(dir, program);
            const std::vector<std::unique_ptr<Held>> held = c.other(dir, program);
            const std::map<std::string, std::string> before = apptest::files_below(dir.path());
            const RunResult r = run_program({program_path(program), "run.ctl"}, dir.path(), "", 120);
            EXPECT_EQ(r.exitCode & 255, 17) << r.output;
            for (const std::string& words : c.words)
                EXPECT_TRUE(apptest::contains(r.output, words)) << words << "\n" << r.output;
            EXPECT_FALSE(apptest::contains(r.output, "Will try again")) << "a retry\n" << r.output;
            // no file of the other run touched
            const std::map<std::string, std::string> after = apptest::files_below(dir.path());
            for (const auto& [name, text] : before) {
                if (name.find("first/") != 0 && name.find(".unfinished") == std::string::npos) continue;
                EXPECT_TRUE(after.count(name) && after.at(name) == text) << name;
            }
        }
}

}  // namespace open_failures
