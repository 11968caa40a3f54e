// The files a run opens, traced by strace: every open of a file in the run's
// folder goes through core/file_open.h (both O_CLOEXEC and O_NOCTTY, and
// O_NOFOLLOW where it may write), so that every file the run reads or writes
// was claimed by its session, and no file opened at a step is warned about as
// unclaimed. First the check itself on hand-written trace lines and on a real
// trace, then the example's set-ups on short cuts. The method table
// (method_runs_test.cpp) checks its unbroken runs the same way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/open_trace.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// "@" in a line stands for the run's folder.
std::string trace_of(const std::vector<std::string>& lines, const std::string& folder) {
    std::string trace;
    for (std::string line : lines) {
        for (std::size_t at = line.find('@'); at != std::string::npos; at = line.find('@', at + folder.size()))
            line.replace(at, 1, folder);
        trace += line + "\n";
    }
    return trace;
}

TEST(OpenTrace, TellsTheProgramsOwnOpensFromRawOnes) {
    TempDir dir;
    // netCDF-4 (HDF5) and classic netCDF files, and a text file, as the runs leave them
    const std::string hdf5 = std::string("\x89HDF\r\n\x1a\n", 8) + std::string(64, '\0');
    write_file(dir.file("grid.nc"), hdf5);
    write_file(dir.file("result.nc"), hdf5);
    write_file(dir.file("classic.nc"), std::string("CDF\x01", 4) + std::string(32, '\0'));
    write_file(dir.file("run.ctl.intern"), "[model_time]\n");
    const std::string raw = ": without O_CLOEXEC and O_NOCTTY";
    const std::string rawWrite = ": a write without O_CLOEXEC, O_NOCTTY and O_NOFOLLOW";
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> faults;
    };
    const Case cases[] = {
        {"opens of file_open.h, to read and to write",
         {"101 openat(AT_FDCWD<@>, \"./dem.asc\", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 3<@/dem.asc>",
          "101 openat(AT_FDCWD<@>, \"out/a.stat.unfinished\", "
          "O_WRONLY|O_CREAT|O_NOCTTY|O_APPEND|O_NOFOLLOW|O_CLOEXEC, 0666) = 4<@/out/a.stat.unfinished>"},
         {}},
        {"a raw fopen to read, twice",
         {"101 openat(AT_FDCWD<@>, \"./meteo/temperature.dat\", O_RDONLY) = 3<@/meteo/temperature.dat>",
          "101 openat(AT_FDCWD<@>, \"meteo//temperature.dat\", O_RDONLY) = 3<@/meteo/temperature.dat>"},
         {"meteo/temperature.dat (O_RDONLY)" + raw + ", 2 times"}},
        {"a raw fopen to write",
         {"101 openat(AT_FDCWD<@>, \"out/q.stat\", O_WRONLY|O_CREAT|O_TRUNC, 0666) = 3<@/out/q.stat>"},
         {"out/q.stat (O_WRONLY|O_CREAT|O_TRUNC)" + rawWrite}},
        {"a file the program wrote, read back raw",
         {"101 openat(AT_FDCWD<@>, \"run.ctl.intern\", O_WRONLY|O_CREAT|O_NOCTTY|O_NOFOLLOW|O_CLOEXEC, 0666) = 3",
          "101 openat(AT_FDCWD<@>, \"run.ctl.intern\", O_RDONLY) = 3<@/run.ctl.intern>"},
         {"run.ctl.intern (O_RDONLY)" + raw}},
        {"a write through a link at the name",
         {"101 openat(AT_FDCWD<@>, \"modell_0.log\", O_WRONLY|O_CREAT|O_NOCTTY|O_APPEND|O_CLOEXEC, 0666) = 3"},
         {"modell_0.log (O_WRONLY|O_CREAT|O_NOCTTY|O_APPEND|O_CLOEXEC): a write without O_NOFOLLOW"}},
        {"netCDF opens the files the program opened first",
         {"101 openat(AT_FDCWD<@>, \"grid.nc\", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 3<@/grid.nc>",
          "101 openat(AT_FDCWD<@>, \"grid.nc\", O_RDONLY) = 3<@/grid.nc>",
          "101 openat(AT_FDCWD<@>, \"classic.nc\", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 3<@/classic.nc>",
          "101 openat(AT_FDCWD<@>, \"classic.nc\", O_RDONLY) = 3<@/classic.nc>"},
         {}},
        {"netCDF's open of a file the program did not open",
         {"101 openat(AT_FDCWD<@>, \"classic.nc\", O_RDONLY) = 3<@/classic.nc>"},
         {"classic.nc (O_RDONLY)" + raw}},
        {"netCDF writes a file the program began, its working name given up at the end",
         {"101 openat(AT_FDCWD<@>, \"result.nc.unfinished\", O_WRONLY|O_CREAT|O_NOCTTY|O_NOFOLLOW|O_CLOEXEC, 0666) = 3",
          "101 openat(AT_FDCWD<@>, \"result.nc.unfinished\", O_RDWR|O_CREAT|O_TRUNC, 0666) = 3",
          "101 rename(\"result.nc.unfinished\", \"result.nc\") = 0"},
         {}},
        {"netCDF writes a file the program only read",
         {"101 openat(AT_FDCWD<@>, \"grid.nc\", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 3<@/grid.nc>",
          "101 openat(AT_FDCWD<@>, \"grid.nc\", O_RDWR) = 3<@/grid.nc>"},
         {"grid.nc (O_RDWR)" + rawWrite}},
        {"folders and files outside the run's folder",
         {"101 openat(AT_FDCWD<@>, \"out\", O_RDONLY|O_NONBLOCK|O_CLOEXEC|O_DIRECTORY) = 3<@/out>",
          "101 openat(AT_FDCWD<@>, \"/etc/localtime\", O_RDONLY|O_CLOEXEC) = 3</usr/share/zoneinfo/UTC>",
          "101 openat(AT_FDCWD<@>, \"../elsewhere/x.txt\", O_RDONLY) = -1 ENOENT (No such file or directory)",
          "101 openat(AT_FDCWD<@>, \"@\", O_RDONLY) = 3<@>"},
         {}},
        {"an open split by another thread's line",
         {"102 openat(AT_FDCWD<@>, \"tsoi\", O_RDONLY <unfinished ...>",
          "101 openat(AT_FDCWD<@>, \"theta\", O_RDONLY|O_NOCTTY|O_CLOEXEC) = 4<@/theta>",
          "102 <... openat resumed>) = 5<@/tsoi>"},
         {"tsoi (O_RDONLY)" + raw}},
        {"names relative to a folder's descriptor, and to the working folder without one",
         {"101 openat(3<@/out>, \"a.stat\", O_RDONLY) = 4<@/out/a.stat>",
          "101 open(\"b\\\"c d.txt\", O_RDONLY) = 3<@/b\"c d.txt>"},
         {"out/a.stat (O_RDONLY)" + raw, "b\"c d.txt (O_RDONLY)" + raw}},
        {"creat, and truncate by name",
         {"101 creat(\"out/x.asc\", 0644) = 3<@/out/x.asc>", "101 truncate(\"out/y.asc\", 0) = 0"},
         {"out/x.asc (O_WRONLY|O_CREAT|O_TRUNC)" + rawWrite,
          "out/y.asc (truncate): cut by its name, through a link that stands there"}},
        {"signals and stack frames",
         {"101 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=102, si_status=0} ---",
          " > /usr/lib/x86_64-linux-gnu/libc.so.6(__open64+0x51) [0xf8011]"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_opens(trace_of(c.lines, dir.path()), dir.path()), c.faults);
    }
}

// The format of today's strace: a raw read and a raw write of a shell, found
// in a trace of every call that names a file and in one of the opens alone.
TEST(OpenTrace, FindsTheRawOpensOfARealTrace) {
    if (!why_strace_cannot_trace().empty()) GTEST_SKIP() << why_strace_cannot_trace();
    for (const TracedCalls calls : {TracedCalls::kNames, TracedCalls::kOpens}) {
        SCOPED_TRACE(calls == TracedCalls::kNames ? "every call that names a file" : "the opens alone");
        TempDir dir, traced;
        write_file(dir.file("a.txt"), "a\n");
        const RunResult r = run_program(traced_command(traced.file("trace"),
                                                       {"/bin/sh", "-c", "cat a.txt > /dev/null && echo b > b.txt"},
                                                       calls),
                                        dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(raw_opens(read_file(traced.file("trace")), dir.path()),
                  (std::vector<std::string>{"a.txt (O_RDONLY): without O_CLOEXEC and O_NOCTTY",
                                            "b.txt (O_WRONLY|O_CREAT|O_TRUNC): a write without O_CLOEXEC, O_NOCTTY "
                                            "and O_NOFOLLOW"}));
    }
}

// The example's set-ups, each on a cut of three hourly steps: the winter one
// at noon of 6 January, when the data assimilation reads the observed snow
// (a file read at a step), and its method-6 variant; the summer one on the
// day the river and the lake irrigate; the TOPMODEL build's; and the channel
// routing alone on a runoff table. The trace of each run shows no open of a
// file in its folder but the program's own, and its console no file opened
// at a step that was not claimed before the first.
TEST(ExampleFileOpens, EveryFileOfTheRunIsOpenedAsTheRunsOwn) {
    if (apptest::kSanitized)
        GTEST_SKIP() << "the Release pass runs the example (LeakSanitizer cannot run under strace)";
    if (!why_strace_cannot_trace().empty()) GTEST_SKIP() << why_strace_cannot_trace();
    const char* const january = "11\n6\n1\n2023\n13\n6\n1\n2023\n";
    const char* const november = "1\n1\n11\n2022\n3\n1\n11\n2022\n";
    const std::string python = system_python();
    struct SetUp {
        const char* name;
        const char* program;
        const char* control;  // the example's control file that is cut
        const char* meteo;
        const char* out;
        const char* modelTime;  // the lines of [model_time]
        std::vector<std::vector<std::string>> before;  // commands run in the folder first
        std::vector<std::string> arguments;
    };
    const SetUp setUps[] = {
        {"run.ctl", "tarnuvzo64", "run.ctl", "meteo", "out", january, {}, {"run.ctl"}},
        {"make_method6.sh",
         "tarnuvzo64",
         "run.ctl",
         "meteo",
         "out",
         january,
         {{"bash", "make_method6.sh"}, {"mkdir", "out_method6"}},
         {"run_method6.ctl"}},
        {"run_summer.ctl",
         "tarnuvzo64",
         "run_summer.ctl",
         "meteo_summer",
         "out_summer",
         "10\n5\n6\n2023\n12\n5\n6\n2023\n",
         {},
         {"run_summer.ctl"}},
        {"run_topmodel.ctl",
         "tarnuvco64",
         "run_topmodel.ctl",
         "meteo",
         "out_topmodel",
         november,
         {},
         {"run_topmodel.ctl"}},
        {"run_routing.ctl",
         "tarnuvzo64",
         "run_routing.ctl",
         "meteo",
         "out",
         november,
         {{python, "make_runoff.py", "subbasins.txt", "out/Qg_routing_only.stat"}},
         {"-mode:routing", "run_routing.ctl"}},
    };
    for (const SetUp& s : setUps) {
        SCOPED_TRACE(s.name);
        TempDir dir, traced;
        const std::string text = luxtest::copy_example_with(dir, s.control, s.meteo, s.out, s.modelTime);
        ASSERT_FALSE(text.empty());
        write_file(dir.file(s.control), text);
        for (const std::vector<std::string>& command : s.before) {
            const RunResult made = run_program(command, dir.path());
            ASSERT_EQ(made.exitCode, 0) << made.output;
        }
        std::vector<std::string> command = {program_path(s.program)};
        command.insert(command.end(), s.arguments.begin(), s.arguments.end());
        const RunResult r = run_program(traced_command(traced.file("trace"), command), dir.path(), "", 300);
        EXPECT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        EXPECT_EQ(unclaimed_file_warnings(r.output), std::vector<std::string>{});
        EXPECT_EQ(raw_opens(read_file(traced.file("trace")), dir.path()), std::vector<std::string>{});
    }
}

}  // namespace
