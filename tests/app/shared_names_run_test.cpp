// Names that are no run's alone: a result or log named as a device, a folder
// snapshotted with hard links and run again, the console named as the
// diagnostics file, and two runs at once in one folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace shared_names {

namespace fs = std::filesystem;
using apptest::finish;
using apptest::start;
using apptest::stop_after_set_up;

// The sanitizers try the holds, the new files and the console's descriptor in
// the unit tests of core/file_open.h and gridio/output_files.h; the runs of
// the programs here are the Release pass's.
const char* const kReleasePass =
    "the Release pass runs the programs here; the unit tests of the holds run under the sanitizers";

// One day of the example, 1 November 2022.
const char* const kOneDay = "1\n1\n11\n2022\n24\n1\n11\n2022\n";

// The chain fixture of `program` over its first six hours, results in out/.
void make_fixture(const TempDir& dir, const std::string& program) {
    apptest::copy_test_case(dir, program == "tarnuvzo64" ? "varivazu_chain" : "topmodel_chain");
    chaintest::write_chain_weather(dir);
    chaintest::write_chain_control(dir, read_file(dir.file("run.ctl")), 0, 6, true);
    apptest::replace_text(dir.file("run.ctl"), "WriteDoubleGrids = 1\n",
                          "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
    fs::create_directory(dir.file("out"));
}

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Whether the file is a character device of major 1, minor 3 (what /dev/null is).
bool is_null_device(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 3;
}

// Why device nodes cannot be made here; empty where they can.
std::string why_no_device(const std::string& folder) {
    const std::string probe = folder + "/probe";
    if (mknod(probe.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        return "device nodes cannot be made here (mknod needs root)";
    const int fd = open(probe.c_str(), O_WRONLY);
    unlink(probe.c_str());
    if (fd < 0) return "device nodes cannot be opened here (the scratch folder's file system is mounted nodev)";
    close(fd);
    return {};
}

// The diagnostics XML of one run: one document, closed once.
bool whole_diagnostics(const std::string& text) {
    return text.rfind("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" ", 0) == 0 &&
           ends_with(text, "</Diag>\n") && count_of(text, "</Diag>") == 1 && count_of(text, "<?xml") == 1;
}

// A log's text with what differs from run to run masked: the time stamps, the
// run's folder and the compile times.
std::string masked(std::string text, const std::string& folder) {
    text = std::regex_replace(text, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"), "<time>");
    text = std::regex_replace(text, std::regex("compiled at [^\"]*\""), "compiled at <time>\"");
    for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at))
        text.replace(at, folder.size(), "<folder>");
    return text;
}

// The lines of a text, sorted: what two runs appended to one log in any order.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A result or the program's own file named as a device (as /dev/null): the
// working name and its rename at the end replaced the device with a regular
// file (as root), or wanted a new file in the device's folder (15 or 62 as an
// ordinary user); two outputs on one device were refused as "both written to
// the file". Each name is now written as named, and each node stays a device.
TEST(DeviceNames, AreWrittenAsNamedAndStayDevices) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    TempDir nodes;
    const std::string noDevice = why_no_device(nodes.path());
    if (!noDevice.empty()) GTEST_SKIP() << noDevice;
    const std::string null = nodes.file("null");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    chmod(null.c_str(), 0666);
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::pair<std::string, std::string>> edits;  // of run.ctl
        std::vector<std::string> arguments;
        std::vector<std::string> discarded;  // results of out/ that went to the device, its layers' with it
        bool logLinked = false;               // the model log a symbolic link to the device
    };
    const std::vector<Case> cases = {
        {"two statistics on one device", "tarnuvzo64",
         {{"precipitation.stat 2001", null + " 2001"}, {"pet.stat 4001", null + " 4001"}},
         {},
         {"precipitation.stat", "pet.stat", "pet_Layer_1.stat"}},
        {"the diagnostics file and the model log", "tarnuvzo64", {}, {"-diagfile:" + null}, {}, true},
        {"a statistic and the diagnostics file (TOPMODEL)", "tarnuvco64",
         {{"pet.stat 4001", null + " 4001"}},
         {"-diagfile:" + null},
         {"pet.stat", "pet_Layer_1.stat"}},
        {"the model log (TOPMODEL)", "tarnuvco64", {}, {}, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir plain, dir;
        make_fixture(plain, c.program);
        const RunResult alone = run_program({program_path(c.program), "run.ctl"}, plain.path(), "", 120);
        ASSERT_EQ(alone.exitCode, 0) << alone.output;
        make_fixture(dir, c.program);
        for (const auto& [from, to] : c.edits) apptest::replace_text(dir.file("run.ctl"), from, to);
        const std::string log = c.program == std::string("tarnuvzo64") ? "modell_0.log" : "modell.log";
        if (c.logLinked) fs::create_symlink(null, dir.file(log));
        std::vector<std::string> argv = {program_path(c.program), "run.ctl"};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const RunResult r = run_program(argv, dir.path(), "", 120);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(is_null_device(null)) << "the node is no device any more";
        EXPECT_EQ(apptest::files_in(nodes.path()), (std::set<std::string>{"null"})) << "a file beside the device";
        if (c.logLinked) {
            EXPECT_TRUE(fs::is_symlink(dir.file(log)));
        }
        // every other result as the run alone wrote it, none left under a working name
        std::map<std::string, std::string> expected = apptest::files_below(plain.file("out"));
        for (const std::string& name : c.discarded) EXPECT_EQ(expected.erase(name), 1u) << name;
        const std::map<std::string, std::string> results = apptest::files_below(dir.file("out"));
        for (const auto& [name, text] : expected) EXPECT_TRUE(results.count(name) && results.at(name) == text) << name;
        for (const auto& [name, text] : results) EXPECT_TRUE(expected.count(name)) << name << " written besides";
    }
}

// As an ordinary user, with the device in a folder the user may not write
// (as /dev is): nothing needs writing there.
TEST(DeviceNames, NeedNoFolderTheUserMayWrite) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    if (getuid() != 0)
        GTEST_SKIP() << "the tests do not run as root: an ordinary user cannot make the device node, and the "
                        "other device test covers the runs";
    if (!have_tool("setpriv")) GTEST_SKIP() << "setpriv (util-linux) missing: no ordinary user's run";
    TempDir nodes, dir;
    const std::string noDevice = why_no_device(nodes.path());
    if (!noDevice.empty()) GTEST_SKIP() << noDevice;
    const std::string null = nodes.file("null");
    ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    chmod(null.c_str(), 0666);
    chmod(nodes.path().c_str(), 0755);
    make_fixture(dir, "tarnuvzo64");
    apptest::replace_text(dir.file("run.ctl"), "pet.stat 4001", null + " 4001");
    // nobody's run folder; the build's folders are readable to all
    ASSERT_EQ(run_program({"/bin/chown", "-R", "65534:65534", dir.path()}, dir.path()).exitCode, 0);
    chmod(dir.path().c_str(), 0755);
    // A checkout in a folder closed to others (as `mktemp -d` makes one)
    // keeps its programs from nobody, and so may a $TMPDIR.
    const std::vector<std::string> asNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    std::vector<std::string> reach = asNobody;
    reach.insert(reach.end(), {"/bin/sh", "-c", "test -x \"$0\" && cd \"$1\"", program_path("tarnuvzo64"), dir.path()});
    if (run_program(reach, "/").exitCode != 0)
        GTEST_SKIP() << "nobody cannot reach " << program_path("tarnuvzo64") << " or " << dir.path()
                     << " (a folder on the way is closed to others): no ordinary user's run";
    std::vector<std::string> run = asNobody;
    run.insert(run.end(), {program_path("tarnuvzo64"), "run.ctl", "-diagfile:" + null});
    const RunResult r = run_program(run, dir.path(), "", 120);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(is_null_device(null));
    EXPECT_EQ(apptest::files_in(nodes.path()), (std::set<std::string>{"null"}));
    EXPECT_TRUE(file_exists(dir.file("out/precipitation.stat")));
}

// A folder snapshotted with hard links (cp -al) and run again: the compiled
// control file, the diagnostics file and the model log were refused as hard
// links one after the other (17, "remove the link"). The run now gives each
// of them a new file under its name: it ends normally, the snapshot keeps
// every byte, and the model log keeps its earlier lines before the run's own.
TEST(HardLinkSnapshot, RunsAgainAndLeavesTheSnapshotItsBytes) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    for (const std::string program : {"tarnuvzo64", "tarnuvco64"}) {
        SCOPED_TRACE(program);
        TempDir top;
        const std::string run = top.file("run"), snapshot = top.file("run.bak");
        fs::create_directory(run);
        TempDir fixture;
        make_fixture(fixture, program);
        fs::copy(fixture.path(), run, fs::copy_options::recursive);
        const RunResult first = run_program({program_path(program), "run.ctl"}, run, "", 120);
        ASSERT_EQ(first.exitCode, 0) << first.output;
        fs::copy(run, snapshot, fs::copy_options::recursive | fs::copy_options::create_hard_links);
        const std::map<std::string, std::string> kept = apptest::files_below(snapshot);
        const std::string log = program == "tarnuvzo64" ? "modell_0.log" : "modell.log";
        const std::string earlier = read_file(run + "/" + log);
        ASSERT_FALSE(earlier.empty());

        const RunResult again = run_program({program_path(program), "run.ctl"}, run, "", 120);
        EXPECT_EQ(again.exitCode, 0) << again.output;
        EXPECT_TRUE(apptest::files_below(snapshot) == kept) << "the snapshot changed";
        for (const std::string& own : {std::string("run.ctl.intern"), std::string("Tarnu_Diag.xml"), log}) {
            struct stat st {};
            ASSERT_EQ(stat((run + "/" + own).c_str(), &st), 0) << own;
            EXPECT_EQ(st.st_nlink, 1u) << own;
        }
        EXPECT_TRUE(whole_diagnostics(read_file(run + "/Tarnu_Diag.xml")));
        const std::string now = read_file(run + "/" + log);
        EXPECT_EQ(now.substr(0, earlier.size()), earlier);
        EXPECT_GT(now.size(), earlier.size()) << "the second run's lines";
        // the same run twice: the same results
        const std::map<std::string, std::string> results = apptest::files_below(run + "/out");
        for (const auto& [name, text] : results)
            EXPECT_TRUE(kept.count("out/" + name) && kept.at("out/" + name) == text) << name;
    }
}

// -diagfile:/dev/stdout (and its kin) with the console sent to a file, as a
// batch job does: refused as "a symbolic link to /proc/self/fd/1". The log
// now goes to the console as named, after its earlier lines.
TEST(ConsoleAsDiagnosticsFile, IsWrittenAfterTheConsolesEarlierLines) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    for (const std::string name : {"/dev/stdout", "/proc/self/fd/1", "/dev/stderr", "/proc/self/fd/2"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        make_fixture(dir, "tarnuvzo64");
        write_file(dir.file("run.log"), "an earlier line\n");
        const RunResult r = run_program({"/bin/sh", "-c", "exec \"$0\" run.ctl \"$1\" >>run.log 2>&1",
                                         program_path("tarnuvzo64"), "-diagfile:" + name},
                                        dir.path(), "", 120);
        EXPECT_EQ(r.exitCode, 0) << read_file(dir.file("run.log"));
        const std::string console = read_file(dir.file("run.log"));
        EXPECT_EQ(console.rfind("an earlier line\n", 0), 0u);
        const size_t xml = console.find("<?xml");
        ASSERT_NE(xml, std::string::npos) << console;
        EXPECT_TRUE(whole_diagnostics(console.substr(xml))) << console.substr(xml, 400);
        EXPECT_NE(console.find("exitcode 0\n"), std::string::npos);
        EXPECT_FALSE(file_exists(dir.file("Tarnu_Diag.xml")));
    }
}

// Two runs at once in one folder of the example, as a user runs two
// scenarios side by side: the diagnostics file held the log of one of them
// only, or two logs in one file that did not parse; the same control file
// started twice gave mixed statistics with exit 0. Now each run holds the
// files it writes: a run beside another writes its log under a name of its
// own, and one that would write the other's files stops at its set-up with
// 17 before it writes a byte of them. The first run is stopped once its
// set-up is done, so that the others run while it holds its files.
class RunsSideBySide : public ::testing::Test {
protected:
    void SetUp() override {
        if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
        const std::string day = std::string("[model_time]\n") + kOneDay;
        const std::string winter = luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", kOneDay);
        ASSERT_FALSE(winter.empty());
        std::string topmodel = read_file(dir.file("run_topmodel.ctl"));
        const size_t at = topmodel.find("[model_time]\n");
        ASSERT_NE(at, std::string::npos);
        size_t end = at;
        for (int i = 0; i < 9; ++i) end = topmodel.find('\n', end) + 1;
        topmodel.replace(at, end - at, day);
        controls = {{"a.ctl", outputs(winter, "out_a/")}, {"b.ctl", outputs(winter, "out_b/")},
                    {"t.ctl", outputs(topmodel, "out_t/")}};
        for (const auto& [name, text] : controls) {
            write_file(dir.file(name), text);
            fs::create_directory(dir.file(folder_of(name)));
        }
    }

    static std::string outputs(std::string text, const std::string& folder) {
        const std::regex out("\\$set \\$out = [^\\n]*");
        EXPECT_TRUE(std::regex_search(text, out));
        return std::regex_replace(text, out, "$$set $$out = " + folder);
    }
    static std::string folder_of(const std::string& control) { return "out_" + control.substr(0, 1); }
    static std::string program_of(const std::string& control) {
        return control == "t.ctl" ? "tarnuvco64" : "tarnuvzo64";
    }

    // Each control file run alone in a copy of its own: its results, its log and its model logs.
    struct Alone {
        std::map<std::string, std::string> results;
        std::string diagnostics, folder;
        std::map<std::string, std::string> logs;
    };
    Alone run_alone(const std::string& control) {
        Alone a;
        a.folder = alone.path() + "/" + control.substr(0, 1);
        fs::copy(dir.path(), a.folder, fs::copy_options::recursive);
        const RunResult r = run_program({program_path(program_of(control)), control}, a.folder, "", 300);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        a.results = apptest::files_below(a.folder + "/" + folder_of(control));
        a.diagnostics = read_file(a.folder + "/Tarnu_Diag.xml");
        for (const char* log : {"modell_0.log", "modell.log"})
            if (file_exists(a.folder + "/" + log)) a.logs[log] = read_file(a.folder + "/" + log);
        return a;
    }

    // The .xml files in the run's folder.
    std::map<std::string, std::string> diagnostics_files() const {
        std::map<std::string, std::string> found;
        for (const std::string& name : apptest::files_in(dir.path()))
            if (ends_with(name, ".xml")) found[name] = read_file(dir.file(name));
        return found;
    }

    TempDir dir, alone;
    std::vector<std::pair<std::string, std::string>> controls;
};

TEST_F(RunsSideBySide, ScenariosOfBothProgramsEachKeepTheirLogAndResults) {
    std::map<std::string, Alone> expected;
    for (const auto& [name, text] : controls) expected[name] = run_alone(name);

    const pid_t a = start({program_path("tarnuvzo64"), "a.ctl"}, dir.path(), dir.file("a.console"));
    ASSERT_TRUE(stop_after_set_up(a, dir.file("Tarnu_Diag.xml")));
    const pid_t b = start({program_path("tarnuvzo64"), "b.ctl"}, dir.path(), dir.file("b.console"));
    const pid_t t = start({program_path("tarnuvco64"), "t.ctl"}, dir.path(), dir.file("t.console"));
    const int bCode = finish(b), tCode = finish(t);
    kill(a, SIGCONT);
    EXPECT_EQ(finish(a), 0) << read_file(dir.file("a.console"));
    EXPECT_EQ(bCode, 0) << read_file(dir.file("b.console"));
    EXPECT_EQ(tCode, 0) << read_file(dir.file("t.console"));

    // every result as the run alone wrote it
    for (const auto& [name, text] : controls)
        EXPECT_TRUE(apptest::files_below(dir.file(folder_of(name))) == expected[name].results) << name;
    // one whole log a run, each the run alone's; the runs beside the first name theirs on the console
    const std::map<std::string, std::string> xml = diagnostics_files();
    EXPECT_EQ(xml.size(), 3u);
    std::set<std::string> found;
    for (const auto& [file, text] : xml) {
        EXPECT_TRUE(whole_diagnostics(text)) << file;
        for (const auto& [name, run] : expected)
            if (masked(text, dir.path()) == masked(run.diagnostics, run.folder)) found.insert(name);
    }
    EXPECT_EQ(found, (std::set<std::string>{"a.ctl", "b.ctl", "t.ctl"})) << "a log that is not its run's alone";
    EXPECT_EQ(masked(xml.at("Tarnu_Diag.xml"), dir.path()),
              masked(expected["a.ctl"].diagnostics, expected["a.ctl"].folder));
    for (const char* later : {"b.console", "t.console"})
        EXPECT_TRUE(std::regex_search(read_file(dir.file(later)),
                                      std::regex("the diagnostics file Tarnu_Diag.xml is written by another run at "
                                                 "this moment; the log of this run goes to Tarnu_Diag_[23].xml")))
            << later;
    // the model logs hold every line of every run, none cut
    std::map<std::string, std::string> logs;
    for (const auto& [name, run] : expected)
        for (const auto& [log, text] : run.logs) logs[log] += text;
    for (const auto& [log, text] : logs)
        EXPECT_EQ(sorted_lines(read_file(dir.file(log))), sorted_lines(text)) << log;
}

TEST_F(RunsSideBySide, TheSameControlFileStartedTwiceRunsOnce) {
    const Alone expected = run_alone("a.ctl");
    const pid_t first = start({program_path("tarnuvzo64"), "a.ctl"}, dir.path(), dir.file("first.console"));
    ASSERT_TRUE(stop_after_set_up(first, dir.file("Tarnu_Diag.xml")));
    const std::map<std::string, std::string> held = apptest::files_below(dir.file("out_a"));
    const RunResult second = run_program({program_path("tarnuvzo64"), "a.ctl"}, dir.path(), "", 120);
    const std::map<std::string, std::string> after = apptest::files_below(dir.file("out_a"));
    kill(first, SIGCONT);
    EXPECT_EQ(finish(first), 0) << read_file(dir.file("first.console"));

    EXPECT_EQ(second.exitCode, 17) << second.output;
    EXPECT_NE(second.output.find("the compiled control file a.ctl.intern is written by another run at this moment"),
              std::string::npos)
        << second.output;
    EXPECT_TRUE(after == held) << "the second run wrote into the first's results";
    EXPECT_TRUE(apptest::files_below(dir.file("out_a")) == expected.results) << "the results differ from a run alone";
    const std::map<std::string, std::string> xml = diagnostics_files();
    ASSERT_EQ(xml.size(), 2u);
    EXPECT_EQ(masked(xml.at("Tarnu_Diag.xml"), dir.path()), masked(expected.diagnostics, expected.folder));
    ASSERT_TRUE(xml.count("Tarnu_Diag_2.xml"));
    EXPECT_TRUE(whole_diagnostics(xml.at("Tarnu_Diag_2.xml")));
    EXPECT_NE(xml.at("Tarnu_Diag_2.xml").find("Program aborted with exit code 17"), std::string::npos);
}

}  // namespace shared_names
