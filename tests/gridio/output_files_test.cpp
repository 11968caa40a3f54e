#include "gridio/output_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/file_open.h"
#include "gridio/time_series_reader.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// The log of the writes outside a test's own: a link refused at a write shows here.
DiagnosticsLog& quiet_log() {
    static std::ostringstream console;
    static DiagnosticsLog log{"/dev/null", 4, console};
    return log;
}

void write_through(const std::string& path, const char* mode, const std::string& text) {
    std::FILE* f = open_output_file(quiet_log(), path, mode);
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// The state file a run reads at its start is the one it writes at its end:
// written and appended to by module after module, it replaces the one read
// only when the run has ended. A run that fails leaves the one read as it
// was; stopped in its steps it keeps its own under the working name, with the
// rows of the steps it finished, stopped in its set-up (no step in them) it
// removes them, but not an earlier run's working file it never opened.
TEST(OutputFileSession, ReplacesTheStateFileReadOnlyWhenTheRunEnds) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    const std::string state = dir.file("state.txt");
    const std::string working = state + kUnfinishedSuffix;
    const std::string earlier = dir.file("q.stat") + kUnfinishedSuffix;
    struct Case {
        const char* what;
        bool ends;
        bool setUpDone;
    };
    for (const Case& c : {Case{"the run ends", true, true}, Case{"the run fails in its steps", false, true},
                          Case{"the run fails in its set-up", false, false}}) {
        SCOPED_TRACE(c.what);
        write_file(state, "[block_v1]\nthe state read\n");
        write_file(earlier, "the rows of an earlier run\n");
        std::filesystem::last_write_time(earlier,
                                         std::filesystem::last_write_time(earlier) - std::chrono::hours(1));
        {
            OutputFileSession run;
            output_file_name(dir.file("q.stat"));
            write_through(state, "w", "[routing]\n");
            write_through(state, "a", "[soil]\n");
            EXPECT_EQ(read_file(state), "[block_v1]\nthe state read\n");
            if (c.setUpDone) run.SetUpDone(log);
            if (c.ends) run.Publish(log);
        }
        EXPECT_EQ(read_file(state), c.ends ? "[routing]\n[soil]\n" : "[block_v1]\nthe state read\n");
        EXPECT_EQ(file_exists(working), !c.ends && c.setUpDone);
        if (!c.ends && c.setUpDone) {
            EXPECT_EQ(read_file(working), "[routing]\n[soil]\n");
        }
        if (!c.ends) {
            EXPECT_EQ(read_file(earlier), "the rows of an earlier run\n");
        }
        std::remove(working.c_str());
    }
}

// A file the run only appends to (a log carried from run to run) goes on in
// place; outside a run every file is written under its own name.
TEST(OutputFileSession, AppendedFilesAndFilesOutsideARunKeepTheirNames) {
    TempDir dir;
    const std::string log = dir.file("modell.log");
    const std::string grid = dir.file("grid.asc");
    write_file(log, "run 1\n");
    {
        OutputFileSession run;
        write_through(log, "a", "run 2\n");
        write_through(log, "w", "run 2 again\n");
    }
    EXPECT_EQ(read_file(log), "run 2 again\n");
    write_through(grid, "w", "ncols 1\n");
    EXPECT_EQ(read_file(grid), "ncols 1\n");
    EXPECT_FALSE(file_exists(log + kUnfinishedSuffix));
    EXPECT_FALSE(file_exists(grid + kUnfinishedSuffix));
}

// A name that cannot be given (a folder in its place) stops with 11 and
// leaves the working file for the user.
TEST(OutputFileSession, ANameThatCannotBeGivenStopsWith11) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    const std::string stat = dir.file("q.stat");
    OutputFileSession run;
    write_through(stat, "w", "rows\n");
    std::filesystem::create_directory(stat);
    std::filesystem::create_directory(stat + "/inside");
    try {
        run.Publish(log);
        FAIL() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 11);
    }
    EXPECT_NE(console.str().find("q.stat" + std::string(kUnfinishedSuffix)), std::string::npos) << console.str();
    EXPECT_EQ(read_file(stat + kUnfinishedSuffix), "rows\n");
}

}  // namespace

namespace {

// One file under two spellings is one file: a relative and an absolute name,
// "./", doubled slashes, a symbolic link (one whose target is not there yet
// too: writing through it makes that target) and a hard link. No output may replace a file the
// run reads, a grid or any other, but for the state a chain hands on in one
// folder: a state grid written from the very grid it was read into, the state
// file where it was read (unless a key of [output_interval] was not read).
TEST(OutputFileSession, OutputsClaimOneFileUnderAnySpellingAndSpareNoInputButAChainsState) {
    TempDir dir;
    std::filesystem::create_directory_symlink(dir.path(), dir.file("lnk"));
    write_file(dir.file("t.dat"), "read\n");
    std::filesystem::create_hard_link(dir.file("t.dat"), dir.file("hard.xml"));
    std::filesystem::create_symlink("new.dat", dir.file("dangling"));
    const std::string folder = std::filesystem::current_path().string();
    const int stateGrid = 0, otherGrid = 0;
    struct Case {
        const char* what;
        std::string read;  // the input's path
        bool grid;         // read as a grid (else as a file named `read`)
        const void* readInto;
        std::string written;  // the output's path
        const void* writtenFrom;
        bool keepState;
        int code;
        std::string input;  // how the message names the input
    };
    const std::string state = dir.file("state.txt");
    const std::vector<Case> cases = {
        {"a chain's state grid", "grid_a.asc", true, &stateGrid, "grid_a.asc", &stateGrid, true, 0, ""},
        {"the same with a key of [output_interval] not read", "grid_a.asc", true, &stateGrid, "grid_a.asc",
         &stateGrid, false, 17, "the input grid grid_a.asc"},
        {"a chain's state grid under another spelling", "./grid_a.asc", true, &stateGrid, folder + "/grid_a.asc",
         &stateGrid, true, 0, ""},
        {"another grid under the very name of the grid read", "grid_a.asc", true, &stateGrid, "grid_a.asc",
         &otherGrid, true, 17, "the input grid grid_a.asc"},
        {"a period's sum of the state grid over it", "grid_a.asc", true, &stateGrid, "grid_a.asc", nullptr, true,
         17, "the input grid grid_a.asc"},
        {"another file", "grid_a.asc", true, &stateGrid, "out/grid_a.asc", &otherGrid, false, 0, ""},
        {"a table over the control file", "run.ctl", false, nullptr, "./run.ctl", nullptr, true, 17,
         "the control file run.ctl"},
        {"a table over a file read through a link", dir.file("lnk/t.dat"), false, nullptr, dir.file("t.dat"), nullptr,
         true, 17, "the control file " + dir.file("lnk/t.dat")},
        {"the state file where it was read", state, false, state_file_model(), state, state_file_model(), true, 0,
         ""},
        {"the same with a key of [output_interval] not read", state, false, state_file_model(), state,
         state_file_model(), false, 17, "the control file " + state},
        {"a table over the state file", state, false, state_file_model(), state, nullptr, true, 17,
         "the control file " + state},
        {"a table over a hard link to a file read", dir.file("t.dat"), false, nullptr, dir.file("hard.xml"), nullptr,
         true, 17, "the control file " + dir.file("t.dat")},
        {"a table through a dangling link to a file read", dir.file("new.dat"), false, nullptr,
         dir.file("dangling"), nullptr, true, 17, "the control file " + dir.file("new.dat")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        DiagnosticsLog log{dir.file("diag.xml"), 4, console};
        OutputFileSession run;
        if (c.grid)
            note_input_grid(c.read, c.read, c.readInto);
        else
            note_input_file(c.read, "the control file " + c.read, c.readInto);
        claim_output_file(log, c.written, "the output \"a\" of [m]", c.writtenFrom);
        int code = 0;
        try {
            check_results_against_inputs(log, c.keepState, "the key \"DefaultOutputDir\" is not read");
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code);
        if (c.code) {
            EXPECT_NE(console.str().find(c.input + " and the output \"a\" of [m] are both the file " + c.written),
                      std::string::npos)
                << console.str();
            EXPECT_NE(console.str().find(c.grid ? "a grid the run reads" : "a file the run reads"), std::string::npos);
            // Why the state is not let through.
            if (!c.keepState) {
                EXPECT_NE(console.str().find("; the key \"DefaultOutputDir\" is not read"), std::string::npos);
            }
        }
    }
    // An output claimed once the set-up is checked is checked at once.
    {
        std::ostringstream console;
        DiagnosticsLog log{dir.file("diag.xml"), 4, console};
        OutputFileSession run;
        note_input_file("run.ctl", "the control file run.ctl");
        check_results_against_inputs(log, true);
        EXPECT_THROW(claim_output_file(log, folder + "/run.ctl", "the table of reservoir 1"), int);
        EXPECT_NE(console.str().find("the control file run.ctl and the table of reservoir 1"), std::string::npos)
            << console.str();
    }
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    OutputFileSession run;
    claim_output_file(log, "out//q.stat", "the statistic \"q\"");
    EXPECT_THROW(claim_output_file(log, folder + "/out/./q.stat", "the table of reservoir 1"), int);
    EXPECT_NE(console.str().find("the statistic \"q\" and the table of reservoir 1 are both written to the file"),
              std::string::npos)
        << console.str();
}

}  // namespace

namespace {

using testsupport::code_of;

// Files read at later steps under dated names are claimed by a pattern: an
// output of one of those names, or of a pattern that meets it, or one that
// already exists as a hard link to such a file, stops the set-up with 17.
TEST(OutputFileSession, FilesReadAtLaterStepsAreClaimedByTheirPattern) {
    TempDir dir;
    write_file(dir.file("albedo.asc_2000011500"), "grid\n");
    std::filesystem::create_hard_link(dir.file("albedo.asc_2000011500"), dir.file("kept.stat"));
    struct Case {
        const char* what;
        std::string output;
        int code;
    };
    const std::vector<Case> cases = {
        {"one of its names", dir.file("albedo.asc_2000011500"), 17},
        {"a name not yet on the disk", dir.file("albedo.asc_2000021500"), 17},
        {"a result written at many dates whose names meet it", dir.file("albedo.asc_<year><month>"), 17},
        {"a hard link to one of its files", dir.file("kept.stat"), 17},
        {"the working name of one of its names", dir.file("albedo.asc_2000011500.unfinished"), 0},
        {"a name with more than digits at the date", dir.file("albedo.asc_2000011500.sum"), 0},
        {"a result at many dates whose names never meet it", dir.file("albedo.asc_<date>.<time>"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession run;
        note_input_pattern(dir.file("albedo.asc_<date>"), "the standard grid albedo, read again at its dates");
        const std::string output = c.output;
        const int code = code_of([&] {
            claim_output_file(log, output, "the statistic \"a\"");
            check_results_against_inputs(log, true);
        });
        EXPECT_EQ(code, c.code) << console.str();
        if (c.code) {
            EXPECT_NE(console.str().find("the standard grid albedo, read again at its dates and the statistic \"a\""),
                      std::string::npos)
                << console.str();
            EXPECT_NE(console.str().find("a grid the run reads at a later step"), std::string::npos) << console.str();
        }
    }
}

// A folder at a result's name would refuse its rename at the end of the run:
// the claim at the set-up finds it, before a step's work is done, and makes
// no working file.
TEST(OutputFileSession, AFolderAtAResultsNameIsRefusedAtItsClaim) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    const std::string stat = dir.file("q.stat");
    std::filesystem::create_directory(stat);
    OutputFileSession run;
    EXPECT_EQ(code_of([&] { claim_output_file(log, stat, "the statistic Q"); }), 17);
    EXPECT_NE(console.str().find("the statistic Q is written to " + stat + ", where a folder stands"),
              std::string::npos)
        << console.str();
    EXPECT_FALSE(file_exists(stat + kUnfinishedSuffix));
}

// A result's working name is claimed with it.
TEST(OutputFileSession, AResultsWorkingNameIsClaimedWithIt) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    OutputFileSession run;
    claim_output_file(log, dir.file("rain.stat"), "the statistic \"rain\"");
    EXPECT_EQ(code_of([&] { claim_output_file(log, dir.file("rain.stat.unfinished"), "the table of reservoir 1"); }),
              17);
    EXPECT_NE(console.str().find("the statistic \"rain\" (its working file) and the table of reservoir 1 are both "
                                 "written to the file"),
              std::string::npos)
        << console.str();
}

// Once the steps run, a file opened that no claim before the first step
// named is told once; a file the run reads by a claimed pattern, or one of
// its results, is not. A file written then that the run reads stops with 17.
TEST(OutputFileSession, AFileOpenedAtAStepWithoutAClaimIsToldAndNeverWrittenOverAnInput) {
    TempDir dir;
    write_file(dir.file("albedo.asc_2000011500"), "grid\n");
    write_file(dir.file("late.txt"), "table\n");
    write_file(dir.file("read.txt"), "table\n");
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    OutputFileSession run;
    note_input_pattern(dir.file("albedo.asc_<date>"), "the albedo");
    std::fclose(open_input_file(log, dir.file("read.txt"), "the table read.txt"));
    claim_output_file(log, dir.file("out.stat"), "the statistic \"out\"");
    check_results_against_inputs(log, true);
    run.SetUpDone(log);
    for (int twice = 0; twice < 2; ++twice) {
        for (const char* name : {"albedo.asc_2000011500", "late.txt"}) {
            std::FILE* f = open_input_file(log, dir.file(name), std::string("the file ") + name);
            ASSERT_NE(f, nullptr);
            std::fclose(f);
        }
        std::fclose(open_output_file(log, dir.file("out.stat"), "w"));
    }
    const std::string told = console.str();
    EXPECT_EQ(testsupport::count_of(told, "was not claimed before the first step"), 1u) << told;
    EXPECT_NE(told.find("the file " + dir.file("late.txt") + " is read at a step of the run, but was not claimed"),
              std::string::npos)
        << told;
    EXPECT_EQ(code_of([&] { open_file_to_write(log, dir.file("read.txt"), "w"); }), 17);
    EXPECT_EQ(read_file(dir.file("read.txt")), "table\n");
}

// The model log takes what a set-up writes once the set-up's check found no
// file of the run on it; a set-up that stops before writes it only where no
// file it knew is the log.
TEST(OutputFileSession, TheModelLogWaitsForTheSetUpsCheck) {
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "the log is a file the run reads" : "the log is the run's own");
        TempDir dir;
        const std::string name = dir.file("modell_0.log");
        write_file(name, "earlier\n");
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        {
            OutputFileSession run;
            claim_own_file(log, name, "the model log modell_0.log");
            ASSERT_TRUE(append_model_log(log, name, "set-up\n"));
            EXPECT_EQ(read_file(name), "earlier\n");
            if (read) note_input_file(name, "the table modell_0.log");
        }
        EXPECT_EQ(read_file(name), read ? "earlier\n" : "earlier\nset-up\n");
    }
    TempDir dir;
    const std::string name = dir.file("modell_0.log");
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    OutputFileSession run;
    claim_own_file(log, name, "the model log modell_0.log");
    ASSERT_TRUE(append_model_log(log, name, "set-up\n"));
    EXPECT_FALSE(file_exists(name));
    check_results_against_inputs(log, true);
    EXPECT_EQ(read_file(name), "set-up\n");
    ASSERT_TRUE(append_model_log(log, name, "step\n"));
    EXPECT_EQ(read_file(name), "set-up\nstep\n");
}

// A log that cannot be opened at the check stops the run with 5 where its
// writer needs it, and is told in a WARNING where the writer went on before.
TEST(OutputFileSession, AModelLogThatCannotBeOpenedAtTheCheckIsToldAsItsWriterTellsIt) {
    for (const bool required : {false, true}) {
        SCOPED_TRACE(required ? "a writer that stops" : "a writer that goes on");
        TempDir dir;
        const std::string name = dir.file("no/such/folder/modell_0.log");
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession run;
        claim_own_file(log, name, "the model log modell_0.log");
        ASSERT_TRUE(append_model_log(log, name, "set-up\n", required));
        EXPECT_EQ(code_of([&] { check_results_against_inputs(log, true); }), required ? 5 : 0);
        EXPECT_NE(console.str().find(required ? "error opening log file " + name
                                              : "the model log " + name + " cannot be opened"),
                  std::string::npos)
            << console.str();
    }
}

// Files a run opens at its steps were claimed at its set-up, by name or, where
// their names hold dates or numbers, by a pattern: a dated grid output's
// working file (a period's sum too, whose words stand side by side), a dump
// file, a grid re-read at an interval, a partner's semaphore. Only a file no
// claim names is warned about, once.
TEST(OutputFileSession, FilesOpenedAtAStepAreThoseClaimedBeforeTheFirst) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    std::filesystem::create_directory(dir.file("out"));
    for (const char* name : {"albedo.asc_2000011500", "sem", "other.asc"}) write_file(dir.file(name), "x\n");
    OutputFileSession run;
    claim_result_grid(log, dir.file("out/snow_<date>.<time>"), "the grid \"snow\" of [snow_model]");
    claim_result_grid(log, dir.file("out/rain_<year><month>.sum"), "the grid \"rain\" of [snow_model]");
    claim_result_grid(log, dir.file("out/melt_<year>00.sum"), "the grid \"melt\" of [snow_model]");
    claim_own_file(log, dir.file("MPI_0_dump_row_<row>_col_<col>_<date>.dmp"), "the dump files");
    note_input_pattern(dir.file("albedo.asc_<date>"), "the grid \"albedo\" re-read");
    note_input_file(dir.file("sem"), "the semaphore file sem");
    check_results_against_inputs(log, true);
    run.SetUpDone(log);
    struct Case {
        const char* what;
        bool read;
        std::string name;
        bool warned;
    } cases[] = {
        {"a dated grid output", false, output_file_name(dir.file("out/snow_20000115.0100")), false},
        {"a month's sum, its words side by side", false, output_file_name(dir.file("out/rain_200001.sum")), false},
        {"a year's sum, its word before digits", false, output_file_name(dir.file("out/melt_200000.sum")), false},
        {"a dump file", false, dir.file("MPI_0_dump_row_2_col_3_2000011500.dmp"), false},
        {"a grid re-read at its date", true, dir.file("albedo.asc_2000011500"), false},
        {"the partner's semaphore", true, dir.file("sem"), false},
        {"a file written that no claim names", false, dir.file("out/snow.txt"), true},
        {"a file read that no claim names", true, dir.file("other.asc"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::FILE* f = c.read ? open_input_file(log, c.name, "the file " + c.name, "rb")
                              : open_file_to_write(log, c.name, "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        const bool warned = console.str().find("the file " + c.name + " is") != std::string::npos;
        EXPECT_EQ(warned, c.warned) << console.str();
    }
}

}  // namespace

namespace {

// A dump written inside a parallel loop neither logs nor throws: a link at
// its name is refused with the text of the FATAL entry for the caller, and
// the file linked to keeps its bytes.
TEST(OpenClaimedFile, RefusesALinkWithTheTextOfTheFailure) {
    TempDir dir;
    write_file(dir.file("dem.asc"), "ncols 1\n");
    std::filesystem::create_symlink(dir.file("dem.asc"), dir.file("a.dmp"));
    std::filesystem::create_hard_link(dir.file("dem.asc"), dir.file("b.dmp"));
    for (const char* name : {"a.dmp", "b.dmp"}) {
        std::string refusal;
        EXPECT_EQ(open_claimed_file(dir.file(name), "wb", refusal), nullptr);
        EXPECT_NE(refusal.find("the file " + dir.file(name) + " is a "), std::string::npos) << refusal;
        EXPECT_NE(refusal.find("link"), std::string::npos) << refusal;
    }
    EXPECT_EQ(read_file(dir.file("dem.asc")), "ncols 1\n");
    std::string refusal = "left over";
    std::FILE* f = open_claimed_file(dir.file("c.dmp"), "wb", refusal);
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    EXPECT_EQ(refusal, "");
}

// Another run (here another hold of the file) writes a result at this
// moment: a run that would write it too stops at its claim with 17 before a
// byte, and one that would read it (a chain's state, started while the run
// before still writes it) at its set-up's check. Both name the file.
TEST(OutputFileSession, AFileAnotherRunWritesIsNeitherWrittenNorReadAtOnce) {
    TempDir dir;
    const std::string result = dir.file("QB.stat"), state = dir.file("storage.txt_0");
    write_file(state, "[routing_model_v2]\n");
    HeldFile otherRun, otherState;
    ASSERT_EQ(otherRun.Hold(result + kUnfinishedSuffix, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    ASSERT_EQ(otherState.Hold(state + kUnfinishedSuffix, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    {
        OutputFileSession run;
        EXPECT_EQ(code_of([&] { claim_output_file(log, result, "the statistic QB"); }), 17);
        EXPECT_NE(
            console.str().find("the statistic QB, the file " + result + ", is written by another run at this moment"),
            std::string::npos)
            << console.str();
        note_input_file(state, "the state file storage.txt_0", state_file_model());
        EXPECT_EQ(code_of([&] { check_results_against_inputs(log, true); }), 17);
        EXPECT_NE(console.str().find("the state file storage.txt_0 (" + state + ") is written by another run"),
                  std::string::npos)
            << console.str();
    }
    EXPECT_EQ(read_file(state), "[routing_model_v2]\n");
    EXPECT_TRUE(file_exists(result + kUnfinishedSuffix)) << "the other run's working file";
    // Not under its name yet, as the run before still writes it: its open stops the run at
    // once, where a reader would retry or take it for missing.
    const std::string grid = dir.file("snow_solid.asc");
    HeldFile otherGrid;
    ASSERT_EQ(otherGrid.Hold(grid + kUnfinishedSuffix, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    {
        OutputFileSession run;
        EXPECT_EQ(code_of([&] { open_input_file(log, grid, "the input grid snow_solid.asc"); }), 17);
        EXPECT_NE(console.str().find("the input grid snow_solid.asc (" + grid +
                                     ") is written by another run at this moment (" + grid +
                                     ".unfinished is held): the file takes its name only when that run has ended; "
                                     "wait until that run has ended"),
                  std::string::npos)
            << console.str();
        // a table's reader, whose callers take its own failures from its state, leaves it in none
        const std::string table = dir.file("inflow.txt");
        HeldFile otherTable;
        ASSERT_EQ(otherTable.Hold(table + kUnfinishedSuffix, true, OtherNames::Refuse, false),
                  HeldFile::Outcome::Held);
        TimeSeriesReader reader;
        EXPECT_EQ(code_of([&] { reader.ReadHeader(table, 4096, &log); }), 17);
        EXPECT_EQ(reader.state(), TimeSeriesReader::kEmpty);
    }
    otherGrid.Release();
    errno = 0;
    EXPECT_EQ(open_input_file(log, grid, "the input grid snow_solid.asc"), nullptr);
    EXPECT_EQ(errno, ENOENT) << "a file missing alone is the reader's to report, with its reason";
    // A file the run holds itself is its own to read: a chain's state in one folder.
    otherState.Release();
    OutputFileSession run;
    claim_output_file(log, state, "the state file", state_file_model());
    note_input_file(state, "the state file storage.txt_0", state_file_model());
    EXPECT_EQ(code_of([&] { check_results_against_inputs(log, true); }), 0) << console.str();
}

// A name that leads to no regular file (a pipe here, a device as /dev/null)
// is written as named: no working name, no claim, and so never two outputs
// on one file.
TEST(OutputFileSession, ADeviceIsWrittenAsNamedByAnyNumberOfOutputs) {
    TempDir dir;
    const std::string pipe = dir.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    OutputFileSession run;
    claim_output_file(log, pipe, "the statistic pet");
    claim_output_file(log, pipe, "the statistic etr");
    EXPECT_EQ(code_of([&] { check_results_against_inputs(log, true); }), 0) << console.str();
    EXPECT_EQ(output_file_name(pipe), pipe);
    EXPECT_FALSE(file_exists(pipe + kUnfinishedSuffix));
}

}  // namespace
