// The grids the set-up writes once beside inputs named by an absolute path:
// which files count as such, how the runs reading those inputs settle one at
// its name (the file there kept, written, replaced or refused), and its write
// inside a run's session.
#include "gridio/setup_grids.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics_log.h"
#include "gridio/output_files.h"
#include "tests/support/test_support.h"

// A named namespace: the test folder is a unity build.
namespace setup_grids_test {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

const char* const kEntry = "the grid \"slope_angle\" of the set-up";

// One settle, as one run does it: its code (0 where it settled), its log, and its hold.
struct Outcome {
    int code = 0;
    std::string log;
    SettledSetupGrid settled;
};

Outcome settle(const std::string& path, const std::string& scratch, int waitMilliseconds = kSetupGridWaitMilliseconds) {
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    Outcome o;
    try {
        o.settled = settle_setup_grid(log, path, scratch, kEntry, waitMilliseconds);
    } catch (int code) {
        o.code = code;
    }
    o.log = console.str();
    return o;
}

std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

struct stat status_of(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t process_umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// What stands at the name decides: the same bytes are left as they are (not
// even their time stamp changes), anything else gets a new file under the
// name, whose other names and link targets keep their bytes, and a folder
// there stops the run with the writers' code for a failed create and the
// system's reason. Nothing is left beside the name.
TEST(SetupGridSettle, TakesTheNameAsTheFileThereAllows) {
    enum class Before { None, Same, Other, OtherOfTwoNames, LinkToSame, Folder };
    struct Case {
        const char* what;
        Before before;
        int code;
        SettledAs as;
    };
    const Case cases[] = {
        {"no file", Before::None, 0, SettledAs::Written},
        {"a file of the same bytes", Before::Same, 0, SettledAs::Kept},
        {"a file of other bytes", Before::Other, 0, SettledAs::Replaced},
        {"a file of other bytes that has another name", Before::OtherOfTwoNames, 0, SettledAs::Replaced},
        {"a symbolic link to a file of the same bytes", Before::LinkToSame, 0, SettledAs::Replaced},
        {"a folder", Before::Folder, 26, SettledAs::Kept},
    };
    const std::string bytes = "ncols 3\nnrows 1\n1 2 3\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir inputs, out, elsewhere;
        const std::string grid = inputs.file("dem.intern.sl"), scratch = out.file("dem.intern.sl.unfinished");
        const std::string other = inputs.file("kept.asc"), target = elsewhere.file("target.asc");
        write_file(scratch, bytes);
        switch (c.before) {
        case Before::None: break;
        case Before::Same: write_file(grid, bytes); break;
        case Before::Other: write_file(grid, "an older grid\n"); break;
        case Before::OtherOfTwoNames:
            write_file(other, "an older grid\n");
            ASSERT_EQ(link(other.c_str(), grid.c_str()), 0);
            break;
        case Before::LinkToSame:
            write_file(target, bytes);
            fs::create_symlink(target, grid);
            break;
        case Before::Folder: fs::create_directory(grid); break;
        }
        const std::set<std::string> before = names_in(inputs.path());
        const struct stat was = status_of(grid);

        const Outcome o = settle(grid, scratch);
        EXPECT_EQ(o.code, c.code) << o.log;
        EXPECT_EQ(names_in(inputs.path()), c.before == Before::None ? std::set<std::string>{"dem.intern.sl"} : before)
            << "a file left beside the grid";
        if (c.code != 0) {
            EXPECT_TRUE(contains(o.log, "error creating " + grid + " (" + kEntry + "): Is a directory")) << o.log;
            EXPECT_TRUE(fs::is_directory(grid));
            continue;
        }
        EXPECT_EQ(o.settled.as, c.as);
        EXPECT_TRUE(o.settled.hold.held());
        EXPECT_EQ(read_file(grid), bytes);
        const struct stat now = status_of(grid);
        EXPECT_TRUE(S_ISREG(now.st_mode));
        EXPECT_EQ(now.st_mode & 0777, 0666 & ~process_umask()) << "other users' runs read it as any input";
        if (c.as == SettledAs::Kept) {
            EXPECT_EQ(now.st_ino, was.st_ino);
            EXPECT_EQ(now.st_mtim.tv_sec, was.st_mtim.tv_sec);
            EXPECT_EQ(now.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        }
        if (c.before == Before::OtherOfTwoNames) {
            EXPECT_EQ(read_file(other), "an older grid\n");
        }
        if (c.before == Before::LinkToSame) {
            EXPECT_EQ(read_file(target), bytes);
        }
        EXPECT_EQ(read_file(scratch), bytes) << "the scratch file is the caller's";
    }
}

// A run holds the grid it settled to its end. Another run whose bytes differ
// stops with 17 before a byte reaches the grid, naming it and what keeps the
// two apart; one of the same bytes uses it beside the first; once no run
// holds it, a run of other bytes replaces it.
TEST(SetupGridSettle, StopsWhereAnotherRunUsesOtherBytes) {
    TempDir inputs, out;
    const std::string grid = inputs.file("flow_times.asc.filled");
    const std::string mine = out.file("mine.unfinished"), theirs = out.file("theirs.unfinished");
    write_file(mine, "the grid with holes filled from the neighbours\n");
    write_file(theirs, "the grid with its holes left\n");

    Outcome first = settle(grid, mine);
    ASSERT_EQ(first.code, 0) << first.log;
    EXPECT_EQ(first.settled.as, SettledAs::Written);
    const Outcome refused = settle(grid, theirs);
    EXPECT_EQ(refused.code, 17);
    for (const std::string& part :
         {grid + " beside the inputs, is used at this moment by another run that reads the same inputs but has other "
                 "bytes for it",
          std::string("An input folder of its own for this run"),
          std::string("or a relative $in, which puts the set-up's grids below the output folder, keeps the two apart")})
        EXPECT_TRUE(contains(refused.log, part)) << refused.log;
    EXPECT_EQ(read_file(grid), read_file(mine));
    EXPECT_EQ(names_in(inputs.path()), std::set<std::string>{"flow_times.asc.filled"});

    Outcome beside = settle(grid, mine);
    EXPECT_EQ(beside.code, 0) << beside.log;
    EXPECT_EQ(beside.settled.as, SettledAs::Kept);
    EXPECT_EQ(settle(grid, theirs).code, 17) << "the second run to use it holds it as well";

    // Both runs ended: their holds went with them.
    first.settled.hold = HeldSetupGrid();
    beside.settled.hold = HeldSetupGrid();
    const Outcome later = settle(grid, theirs);
    EXPECT_EQ(later.code, 0) << later.log;
    EXPECT_EQ(later.settled.as, SettledAs::Replaced);
    EXPECT_EQ(read_file(grid), read_file(theirs));
}

// A run that replaces the grid holds the file's lock for that moment alone:
// a run that meets it waits until the new file has the name, and gives up
// with 17 naming the file where the lock stays (a run stopped in the middle).
TEST(SetupGridSettle, WaitsForAReplacementInProgress) {
    TempDir inputs, out;
    const std::string grid = inputs.file("zones.intern.rca"), scratch = out.file("zones.intern.rca.unfinished");
    write_file(grid, "the grid of earlier inputs\n");
    write_file(scratch, "the grid of today's inputs\n");
    // As the replacing run holds the old file: a write lock on all of it.
    const auto hold_whole_file = [&grid] {
        const int fd = open(grid.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
        return fd;
    };
    using Clock = std::chrono::steady_clock;

    int replacing = hold_whole_file();
    auto start = Clock::now();
    const Outcome gaveUp = settle(grid, scratch, 300);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(gaveUp.code, 17);
    EXPECT_TRUE(contains(gaveUp.log, grid + " beside the inputs, is being replaced by another run, which did not "
                                           "finish within 0.3 s"))
        << gaveUp.log;
    EXPECT_EQ(read_file(grid), "the grid of earlier inputs\n");
    close(replacing);

    replacing = hold_whole_file();
    std::thread done([&replacing] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        close(replacing);
    });
    start = Clock::now();
    const Outcome waited = settle(grid, scratch, 10000);
    done.join();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_EQ(waited.code, 0) << waited.log;
    EXPECT_EQ(read_file(grid), "the grid of today's inputs\n");
}

// Runs started at once, each settling the grid as a run does (an open file
// description of its own, as another process has): those of one set of
// bytes all go on, with one file under the name that one of them wrote and
// the others found; beside runs of other bytes, the runs of one of the two
// go on and the others stop with 17. No half-written file ever has the name
// (every run compared whole bytes), and none is left beside it.
TEST(SetupGridSettle, RunsAtOnceEndWithOneWholeFile) {
    struct Case {
        const char* what;
        bool earlierFile;  // a grid of earlier inputs at the name
        int otherRuns;     // of the runs, these write other bytes
    };
    const Case cases[] = {{"no file, one set of bytes", false, 0},
                          {"an earlier grid, one set of bytes", true, 0},
                          {"no file, two sets of bytes", false, 4},
                          {"an earlier grid, two sets of bytes", true, 4}};
    constexpr int kRuns = 8;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir inputs, out;
        const std::string grid = inputs.file("soil_types.intern.fk");
        const std::string mine = out.file("mine"), theirs = out.file("theirs");
        // Large enough that a comparison takes a while.
        std::string bytes(1 << 20, 'a'), others(1 << 20, 'a');
        bytes.back() = 'm';
        others.back() = 't';
        write_file(mine, bytes);
        write_file(theirs, others);
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(round);
            if (c.earlierFile)
                write_file(grid, "earlier\n");
            else
                std::remove(grid.c_str());
            std::vector<Outcome> outcomes(kRuns);
            std::atomic<int> ready{0};
            std::vector<std::thread> runs;
            for (int r = 0; r < kRuns; ++r)
                runs.emplace_back([&, r] {
                    ++ready;
                    while (ready < kRuns) std::this_thread::yield();
                    outcomes[static_cast<size_t>(r)] = settle(grid, r < c.otherRuns ? theirs : mine);
                });
            for (std::thread& t : runs) t.join();

            int kept = 0, made = 0, stopped[2] = {0, 0}, settled[2] = {0, 0};
            for (int r = 0; r < kRuns; ++r) {
                const Outcome& o = outcomes[static_cast<size_t>(r)];
                const int group = r < c.otherRuns ? 1 : 0;
                if (o.code == 17) {
                    ++stopped[group];
                    EXPECT_TRUE(contains(o.log, "has other bytes for it")) << o.log;
                    continue;
                }
                EXPECT_EQ(o.code, 0) << o.log;
                ++settled[group];
                (o.settled.as == SettledAs::Kept ? kept : made) += 1;
            }
            EXPECT_EQ(made, 1) << "the name was given more than once";
            const int winner = settled[1] > 0 ? 1 : 0;
            EXPECT_EQ(settled[winner], winner == 1 ? c.otherRuns : kRuns - c.otherRuns);
            EXPECT_EQ(stopped[1 - winner], winner == 1 ? kRuns - c.otherRuns : c.otherRuns);
            EXPECT_EQ(stopped[winner], 0);
            EXPECT_EQ(read_file(grid), winner == 1 ? others : bytes);
            EXPECT_EQ(names_in(inputs.path()), std::set<std::string>{"soil_types.intern.fk"});
        }
    }
}

// The settle of a user whom the folders' modes bind: this process where it
// is not root; as root, a child process of the user nobody (root's writes
// no folder's mode stops). Its code, its log and how it settled.
struct BoundOutcome {
    int code = 0;
    std::string log;
    bool ran = false;
    bool reached = true;  // false: the user nobody cannot reach the scratch folder
};

BoundOutcome settle_bound(const std::string& grid, const std::string& scratch) {
    BoundOutcome b;
    if (getuid() != 0) {
        const Outcome o = settle(grid, scratch);
        return {o.code, o.log, true};
    }
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return b;
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        if (access(scratch.c_str(), R_OK) != 0) _exit(4);
        const Outcome o = settle(grid, scratch);
        const std::string report = std::to_string(o.code) + "\n" + o.log;
        const bool whole = write(pipe_ends[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        _exit(whole ? 0 : 3);
    }
    close(pipe_ends[1]);
    std::string report;
    char block[4096];
    for (ssize_t got; (got = read(pipe_ends[0], block, sizeof block)) > 0;)
        report.append(block, static_cast<size_t>(got));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    b.reached = !WIFEXITED(status) || WEXITSTATUS(status) != 4;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return b;
    const size_t line = report.find('\n');
    b.code = std::stoi(report.substr(0, line));
    b.log = report.substr(line + 1);
    b.ran = true;
    return b;
}

// A shared input folder that the run may not write: with its grids there
// (of the run's bytes) it serves the run and changes nothing; without them,
// or with other bytes there, the run stops with 26 naming the file, the
// system's reason and where a set-up grid goes.
TEST(SetupGridSettle, AFolderThatMayNotBeWrittenServesOnceTheGridIsThere) {
    TempDir inputs, out;
    const std::string grid = inputs.file("zones.intern.cx"), scratch = out.file("zones.intern.cx.unfinished");
    write_file(scratch, "the coordinates\n");
    // Readable to all (a child of the user nobody reads them), written by none but root.
    chmod(out.path().c_str(), 0755);
    chmod(scratch.c_str(), 0644);
    chmod(inputs.path().c_str(), 0555);
    struct Restore {
        const std::string& folder;
        ~Restore() { chmod(folder.c_str(), 0700); }
    } restore{inputs.path()};
    if (getuid() != 0 && access(inputs.path().c_str(), W_OK) == 0)
        GTEST_SKIP() << "this user may write a folder of mode 0555 without being root: no user here whom the "
                        "folder's mode binds";

    struct Case {
        const char* what;
        const char* there;  // null: no file
        int code;
    };
    const Case cases[] = {{"the grid there", "the coordinates\n", 0},
                          {"no grid there", nullptr, 26},
                          {"a grid of other bytes there", "older coordinates\n", 26}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        chmod(inputs.path().c_str(), 0755);
        std::remove(grid.c_str());
        if (c.there) write_file(grid, c.there);
        chmod(inputs.path().c_str(), getuid() == 0 ? 0755 : 0555);
        const std::set<std::string> before = names_in(inputs.path());
        const struct stat was = status_of(grid);
        const BoundOutcome o = settle_bound(grid, scratch);
        if (!o.reached)
            GTEST_SKIP() << "the user nobody cannot reach the scratch folder (a folder above it is closed to others: "
                            "$TMPDIR of mode 0700?)";
        ASSERT_TRUE(o.ran) << "the settle of the user nobody did not report";
        EXPECT_EQ(o.code, c.code) << o.log;
        EXPECT_EQ(names_in(inputs.path()), before);
        if (c.there) {
            EXPECT_EQ(read_file(grid), c.there);
            EXPECT_EQ(status_of(grid).st_mtim.tv_nsec, was.st_mtim.tv_nsec);
        }
        if (c.code != 0) {
            EXPECT_TRUE(contains(o.log, "error creating " + grid + " (" + kEntry +
                                            "): Permission denied. A set-up grid goes beside an input named by an "
                                            "absolute path"))
                << o.log;
        }
    }
}

// Which set-up grids lie beside the inputs: those whose names the output
// folder was not put in front of, that lie outside it and are no device.
TEST(SetupGridWrite, LiesBesideTheInputsWhereTheOutputFolderIsNotInFront) {
    TempDir inputs, out;
    struct Case {
        const char* what;
        std::string outputDirectory, name, path;
        bool beside;
    };
    const std::string abs = inputs.file("zones.intern.csx");
    const Case cases[] = {
        {"an absolute name, a relative output folder", "out/", abs, abs, true},
        {"an absolute name, no output folder", "", abs, abs, true},
        {"an absolute name, an absolute output folder", out.path() + "/", abs, abs, true},
        {"a relative name", "out/", "./zones.intern.csx", "out/./zones.intern.csx", false},
        {"a relative name, no output folder", "", "zones.intern.csx", "zones.intern.csx", false},
        {"an absolute name below the output folder", inputs.path() + "/", abs, abs, false},
        {"an absolute name below the output folder, spelt otherwise", inputs.path() + "//./", abs, abs, false},
        {"a device", "out/", "/dev/null", "/dev/null", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lies_beside_inputs(c.outputDirectory, c.name, c.path), c.beside) << c.what;
    EXPECT_EQ(setup_grid_scratch_name("/data/in/flow_times.asc.filled"), "flow_times.asc.filled.unfinished");
}

// In a run's session the grid is claimed as an output of the run, its
// bytes go to a scratch file in the output folder and take the grid's name
// at once; the scratch file goes, the end of the run renames nothing, and
// the grid is held until the run ends. A write that fails leaves no scratch
// file and the grid as it was; outside a session the grid is written as
// named.
TEST(SetupGridWrite, TakesItsNameAtTheWriteAndIsHeldToTheRunsEnd) {
    TempDir inputs, out;
    std::ostringstream console;
    DiagnosticsLog log{out.file("diag.xml"), 4, console};
    const std::string grid = inputs.file("dem.intern.ex");
    const std::string folder = out.path() + "/";
    const auto write = [&log](const std::string& path, const std::string& text) {
        std::FILE* f = open_file_to_write(log, path, "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
        ASSERT_EQ(std::fclose(f), 0);
    };
    EXPECT_FALSE(SetupGridWrite(log, folder, grid, grid, kEntry).Shared()) << "outside a session";

    TempDir other;
    write_file(other.file("theirs"), "another run's aspect\n");
    {
        OutputFileSession run;
        try {
            SetupGridWrite failing(log, folder, grid, grid, kEntry);
            ASSERT_TRUE(failing.Shared());
            write(failing.ScratchPath(), "half an asp");
            throw 18;
        } catch (int) {
        }
        EXPECT_FALSE(file_exists(out.file("dem.intern.ex.unfinished")));
        EXPECT_FALSE(file_exists(grid));

        SetupGridWrite w(log, folder, grid, grid, kEntry);
        ASSERT_TRUE(w.Shared());
        EXPECT_EQ(w.WriterName(), "dem.intern.ex.unfinished");
        EXPECT_EQ(w.ScratchPath(), folder + "dem.intern.ex.unfinished");
        write(w.ScratchPath(), "the aspect\n");
        w.Settle();
        EXPECT_EQ(read_file(grid), "the aspect\n");
        EXPECT_FALSE(file_exists(w.ScratchPath()));
        EXPECT_TRUE(contains(console.str(), std::string(kEntry) + " beside the inputs, " + grid + ", is written"));
        EXPECT_EQ(settle(grid, other.file("theirs")).code, 17) << "held by the run";
        run.Publish(log);
    }
    EXPECT_EQ(names_in(inputs.path()), std::set<std::string>{"dem.intern.ex"});
    for (const std::string& name : names_in(out.path())) EXPECT_EQ(name.find(".unfinished"), std::string::npos) << name;
    EXPECT_EQ(settle(grid, other.file("theirs")).code, 0) << "let go at the run's end";
}

// The grid stays an output of the run: an output of another kind on its
// file, a file the run reads there or the diagnostics file there is refused
// with 17, as for any output (the last two before a byte is written). Two grids of the set-up read from one file
// write its one set-up grid in turn, the last one's bytes staying, as below
// the output folder.
TEST(SetupGridWrite, IsClaimedAsAnOutputOfTheRun) {
    enum class Then { AnotherOutput, ReadFirst, Diagnostics, AnotherSetUpGrid };
    struct Case {
        const char* what;
        Then then;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"a statistic on the file", Then::AnotherOutput, 17, "are both written to the file"},
        {"a file the run reads", Then::ReadFirst, 17, "the program would write into a grid the run reads"},
        {"the diagnostics file", Then::Diagnostics, 17, "; the diagnostics file is left as it was"},
        {"another grid of the set-up from the same file", Then::AnotherSetUpGrid, 0, "is replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir inputs, out;
        std::ostringstream console;
        const std::string grid = inputs.file("gw_k.asc.filled"), folder = out.path() + "/";
        write_file(grid, "the grid of an earlier run\n");
        DiagnosticsLog log{c.then == Then::Diagnostics ? grid : out.file("diag.xml"), 4, console,
                           DiagnosticsLog::Opening::WhenClaimed};
        const auto write = [&](const char* entry, const std::string& text) {
            SetupGridWrite w(log, folder, grid, grid, entry);
            std::FILE* f = open_file_to_write(log, w.ScratchPath(), "w");
            ASSERT_NE(f, nullptr);
            std::fputs(text.c_str(), f);
            std::fclose(f);
            w.Settle();
        };
        OutputFileSession run;
        int code = 0;
        try {
            if (c.then == Then::ReadFirst) note_input_grid(grid, grid, nullptr);
            if (c.then == Then::Diagnostics) claim_diagnostics_file(log, {});
            write("the grid \"gw_k_x_1\" of the set-up", "filled by neighbours\n");
            if (c.then == Then::AnotherOutput) claim_output_file(log, grid, "the statistic W of [m]");
            if (c.then == Then::AnotherSetUpGrid) write("the grid \"gw_k_y_1\" of the set-up", "filled by a value\n");
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(contains(console.str(), c.message)) << console.str();
        const bool before = c.then == Then::ReadFirst || c.then == Then::Diagnostics;
        EXPECT_EQ(read_file(grid), before                             ? "the grid of an earlier run\n"
                                   : c.then == Then::AnotherSetUpGrid ? "filled by a value\n"
                                                                      : "filled by neighbours\n");
    }
}

}  // namespace setup_grids_test
