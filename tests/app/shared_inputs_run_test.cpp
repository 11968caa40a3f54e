// Runs that read one input folder named by an absolute path, each with its
// own control file and output folder, as calibration runs and sweeps do:
// the grids the set-up writes once from the inputs ("*.intern.*", the
// ".filled" copy) lie beside the inputs and are shared by those runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace shared_inputs {

namespace fs = std::filesystem;
using apptest::finish;
using apptest::start;
using apptest::stop_after_set_up;

// The sanitizers try the settle of the set-up grids in the unit tests of
// gridio/setup_grids.h; the runs of the programs here are the Release pass's.
const char* const kReleasePass =
    "the Release pass runs the programs here; the unit tests of the set-up grids run under the sanitizers";

bool ends_with(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The chain fixture of `program` over its four days in `inputs`, its inputs
// named by that folder's absolute path ($inputs); the control file's text,
// its results in out/, its state grid among them (a run of a calibration
// keeps its state with its results, not beside the inputs).
std::string shared_fixture(const TempDir& inputs, const std::string& program) {
    apptest::copy_test_case(inputs, program == "tarnuvzo64" ? "varivazu_chain" : "topmodel_chain");
    chaintest::write_chain_weather(inputs);
    chaintest::write_chain_control(inputs, read_file(inputs.file("run.ctl")), 0, chaintest::kHours, true);
    std::string text = read_file(inputs.file("run.ctl"));
    std::remove(inputs.file("run.ctl").c_str());
    chaintest::replace_every(text, "$set $inputs = ./", "$set $inputs = " + inputs.path() + "/");
    chaintest::replace_every(text, "$inputs//soil_storage.asc", "soil_storage.asc");
    chaintest::replace_every(text, "WriteDoubleGrids = 1\n", "WriteDoubleGrids = 1\nDefaultOutputDirectory = out/\n");
    return text;
}

// Writes `folder`/`name`.ctl of `text` with its results in out_<name>/ there.
void write_run(const std::string& folder, const std::string& name, std::string text) {
    chaintest::replace_every(text, "DefaultOutputDirectory = out/", "DefaultOutputDirectory = out_" + name + "/");
    write_file(folder + "/" + name + ".ctl", text);
    fs::create_directories(folder + "/out_" + name);
}

// The grids the set-up wrote beside the inputs, by name.
std::map<std::string, std::string> setup_grids(const std::string& inputs) {
    std::map<std::string, std::string> grids;
    for (const std::string& name : apptest::files_in(inputs))
        if ((name.find(".intern.") != std::string::npos && !ends_with(name, ".ctl.intern")) ||
            ends_with(name, ".filled"))
            grids[name] = read_file(inputs + "/" + name);
    return grids;
}

// Files beside the inputs that no run may leave: a working name, or a new
// file of a set-up grid that never took the grid's name ("<grid>.XXXXXX").
std::vector<std::string> left_beside(const std::string& inputs) {
    std::vector<std::string> left;
    for (const std::string& name : apptest::files_in(inputs)) {
        const size_t dot = name.rfind('.');
        const std::string before = dot == std::string::npos ? name : name.substr(0, dot);
        const bool madeForAGrid = dot != std::string::npos && name.size() - dot == 7 &&
                                  (before.find(".intern.") != std::string::npos || ends_with(before, ".filled"));
        if (ends_with(name, ".unfinished") || madeForAGrid) left.push_back(name);
    }
    return left;
}

std::vector<std::string> run_of(const std::string& program, const std::string& name) {
    return {program_path(program), name + ".ctl", "-diagfile:" + name + ".xml"};
}

// Calibration runs of both programs, each with its control file and output
// folder, read one input folder by its absolute path. The set-up grids
// there were the runs' results, written under working names beside the
// inputs and held: every run but the first stopped with 17 ("... is written
// by another run at this moment ... give this run a folder of its own for its
// results"), which its own output folder could not mend. Now they run at
// once, two of them racing to write the grids and one held after its set-up
// while the others run: each ends with 0 and the results of the same control
// file run alone, the grids beside the inputs are whole and those of a run
// alone, and nothing is left beside them.
TEST(SharedInputs, RunsAtOnceAsEachRunsAlone) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    struct Case {
        const char* program;
        std::string grid;  // one of the set-up grids beside the inputs
    };
    for (const Case& c : {Case{"tarnuvzo64", "flow_times.asc.filled"}, Case{"tarnuvco64", "soil_types.intern.fk"}}) {
        SCOPED_TRACE(c.program);
        TempDir inputs;
        const std::string text = shared_fixture(inputs, c.program);
        const std::vector<std::string> runs = {"a", "b", "c", "d"};
        for (const std::string& name : runs) write_run(inputs.path(), name, text);

        std::map<std::string, std::map<std::string, std::string>> alone;
        for (const std::string& name : runs) {
            const RunResult r = run_program(run_of(c.program, name), inputs.path(), "", 120);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            alone[name] = apptest::files_below(inputs.file("out_" + name));
            fs::remove_all(inputs.file("out_" + name));
            fs::create_directory(inputs.file("out_" + name));
        }
        const std::map<std::string, std::string> grids = setup_grids(inputs.path());
        ASSERT_TRUE(grids.count(c.grid)) << "the fixture writes no " << c.grid << " beside its inputs";
        for (const auto& [name, bytes] : grids) std::remove(inputs.file(name).c_str());

        const pid_t a = start(run_of(c.program, "a"), inputs.path(), inputs.file("a.console"));
        const pid_t b = start(run_of(c.program, "b"), inputs.path(), inputs.file("b.console"));
        const bool held = stop_after_set_up(a, inputs.file("a.xml"));
        const pid_t later[] = {start(run_of(c.program, "c"), inputs.path(), inputs.file("c.console")),
                               start(run_of(c.program, "d"), inputs.path(), inputs.file("d.console"))};
        std::map<std::string, int> codes;
        codes["b"] = finish(b);
        codes["c"] = finish(later[0]);
        codes["d"] = finish(later[1]);
        kill(a, SIGCONT);
        codes["a"] = finish(a);
        EXPECT_TRUE(held) << "the first run was not held after its set-up";

        for (const std::string& name : runs) {
            EXPECT_EQ(codes[name], 0) << read_file(inputs.file(name + ".console"));
            EXPECT_TRUE(apptest::files_below(inputs.file("out_" + name)) == alone[name])
                << name << ": the results differ from the run alone";
        }
        EXPECT_TRUE(setup_grids(inputs.path()) == grids) << "the set-up grids differ from a run alone's";
        EXPECT_EQ(left_beside(inputs.path()), std::vector<std::string>());
    }
}

// Two runs that write other bytes to one set-up grid beside the inputs (the
// ".filled" copy of a grid with a hole in its zones, filled from the
// neighbours and with a value): while the first runs, the second stops with 17
// before a byte reaches the grid, naming it and saying what keeps the two
// apart; the grid keeps the first run's bytes. Run after the first has
// ended, it replaces the grid, as a run after a change of the inputs does.
TEST(SharedInputs, ARunWithOtherBytesStopsWhileTheGridIsUsed) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    TempDir inputs;
    const std::string text = shared_fixture(inputs, "tarnuvzo64");
    write_run(inputs.path(), "a", text);
    std::string byValue = text;
    chaintest::replace_every(byValue, "flow_times.asc flow_times 1 writecode = 8",
                             "flow_times.asc flow_times 2 defaultValue = 450 writecode = 8");
    write_run(inputs.path(), "x", byValue);
    const std::string filled = inputs.file("flow_times.asc.filled");

    ASSERT_EQ(run_program(run_of("tarnuvzo64", "x"), inputs.path(), "", 120).exitCode, 0);
    const std::string byValueBytes = read_file(filled);
    ASSERT_EQ(run_program(run_of("tarnuvzo64", "a"), inputs.path(), "", 120).exitCode, 0);
    const std::string neighbours = read_file(filled);
    ASSERT_NE(byValueBytes, neighbours) << "the two fill codes give one grid";

    std::remove(inputs.file("a.xml").c_str());
    const pid_t a = start(run_of("tarnuvzo64", "a"), inputs.path(), inputs.file("a.console"));
    const bool held = stop_after_set_up(a, inputs.file("a.xml"));
    const RunResult x = run_program(run_of("tarnuvzo64", "x"), inputs.path(), "", 120);
    const std::string during = read_file(filled);
    const std::vector<std::string> left = left_beside(inputs.path());
    kill(a, SIGCONT);
    EXPECT_EQ(finish(a), 0) << read_file(inputs.file("a.console"));
    ASSERT_TRUE(held) << "the first run was not held after its set-up";

    EXPECT_EQ(x.exitCode, 17) << x.output;
    for (const std::string& part :
         {"the grid \"flow_times\" of the set-up, the file " + filled +
              " beside the inputs, is used at this moment by another run that reads the same inputs but has other "
              "bytes for it",
          std::string("An input folder of its own for this run (a folder of links to the inputs will do), or a "
                      "relative $in, which puts the set-up's grids below the output folder, keeps the two apart")})
        EXPECT_NE(x.output.find(part), std::string::npos) << x.output;
    EXPECT_EQ(during, neighbours) << "the refused run wrote to the grid";
    EXPECT_EQ(left, std::vector<std::string>());

    const RunResult after = run_program(run_of("tarnuvzo64", "x"), inputs.path(), "", 120);
    EXPECT_EQ(after.exitCode, 0) << after.output;
    EXPECT_EQ(read_file(filled), byValueBytes);
}

// A shared input folder the user may not write (the inputs root's, the
// folder of mode 0755, the run folder the user's own). The run wanted a
// working file beside the inputs: exit 26, "error creating
// <in>/flow_times.asc.filled.unfinished for writing in text mode.", no
// reason given. Now, with the set-up grids there, the run ends normally and
// changes nothing in the folder; without them it stops at its set-up with 26,
// naming the grid, the system's reason and where a set-up grid goes. As
// root the program runs as the user nobody (setpriv), whom the modes bind.
TEST(SharedInputs, AFolderTheUserMayNotWriteServesOnceItsGridsAreThere) {
    if (apptest::kSanitized) GTEST_SKIP() << kReleasePass;
    const bool root = getuid() == 0;
    TempDir inputs, top;
    const std::string text = shared_fixture(inputs, "tarnuvzo64");
    // the run folder apart: its control file's compiled copy, logs and results go there
    const std::string run = top.file("run");
    fs::create_directory(run);
    write_run(run, "a", text);
    ASSERT_EQ(run_program(run_of("tarnuvzo64", "a"), run, "", 120).exitCode, 0);
    const std::map<std::string, std::string> grids = setup_grids(inputs.path());
    ASSERT_FALSE(grids.empty());

    std::vector<std::string> program = run_of("tarnuvzo64", "a");
    if (root) {
        chmod(top.path().c_str(), 0755);
        chmod(inputs.path().c_str(), 0755);
        const std::string why = apptest::why_nobody_cannot_run_in(run);
        if (!why.empty()) GTEST_SKIP() << why;
        program = apptest::as_nobody(program);
    } else {
        chmod(inputs.path().c_str(), 0555);
        if (access(inputs.path().c_str(), W_OK) == 0) {
            chmod(inputs.path().c_str(), 0700);
            GTEST_SKIP() << "this user may write a folder of mode 0555 without being root: no user here whom the "
                            "folder's mode binds";
        }
    }
    struct Restore {
        const std::string& folder;
        ~Restore() { chmod(folder.c_str(), 0700); }
    } restore{inputs.path()};
    const auto listing = [&inputs] {
        std::map<std::string, std::string> files;
        for (const std::string& name : apptest::files_in(inputs.path())) {
            struct stat st {};
            lstat(inputs.file(name).c_str(), &st);
            files[name] = read_file(inputs.file(name)) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
                          std::to_string(st.st_mtim.tv_nsec);
        }
        return files;
    };

    const std::map<std::string, std::string> before = listing();
    const RunResult served = run_program(program, run, "", 120);
    EXPECT_EQ(served.exitCode, 0) << served.output;
    EXPECT_TRUE(listing() == before) << "the run changed the input folder";

    const std::string filled = inputs.file("flow_times.asc.filled");
    chmod(inputs.path().c_str(), 0700);
    for (const auto& [name, bytes] : grids) std::remove(inputs.file(name).c_str());
    chmod(inputs.path().c_str(), root ? 0755 : 0555);
    const std::map<std::string, std::string> without = listing();
    const RunResult refused = run_program(program, run, "", 120);
    EXPECT_EQ(refused.exitCode, 26) << refused.output;
    EXPECT_NE(refused.output.find("error creating " + filled +
                                  " (the grid \"flow_times\" of the set-up): Permission denied. A set-up grid goes "
                                  "beside an input named by an absolute path"),
              std::string::npos)
        << refused.output;
    EXPECT_TRUE(listing() == without) << "the refused run changed the input folder";
}

}  // namespace shared_inputs
