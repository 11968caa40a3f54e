#include "gridio/output_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

void write_through(const std::string& path, const char* mode, const std::string& text) {
    std::FILE* f = open_output_file(path, mode);
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// The state file a run reads at its start is the one it writes at its end:
// written and appended to by module after module, it replaces the one read
// only when the run has ended; a run that fails leaves the one read as it was.
TEST(OutputFileSession, ReplacesTheStateFileReadOnlyWhenTheRunEnds) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    const std::string state = dir.file("state.txt");
    const std::string working = state + kUnfinishedSuffix;
    for (const bool ends : {false, true}) {
        SCOPED_TRACE(ends ? "the run ends" : "the run fails");
        write_file(state, "[block_v1]\nthe state read\n");
        {
            OutputFileSession run;
            write_through(state, "w", "[routing]\n");
            write_through(state, "a", "[soil]\n");
            EXPECT_EQ(read_file(state), "[block_v1]\nthe state read\n");
            if (ends) run.Publish(log);
        }
        EXPECT_EQ(read_file(state), ends ? "[routing]\n[soil]\n" : "[block_v1]\nthe state read\n");
        EXPECT_EQ(file_exists(working), !ends);
        if (!ends) {
            EXPECT_EQ(read_file(working), "[routing]\n[soil]\n");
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
// "./" and doubled slashes. A result grid over a grid the run read is
// refused, but for the state grid a chain hands on in one folder: the same
// name read at the start and written at the end (unless the run's folder was
// not meant for its results).
TEST(OutputFileSession, ResultsClaimOneFileUnderAnySpellingAndSpareNoInputButAChainsState) {
    TempDir dir;
    const std::string folder = std::filesystem::current_path().string();
    struct Case {
        const char* what;
        std::string read;         // the input grid's name (and path)
        std::string written;      // the result grid's name (and path)
        bool keepStateGrids;
        int code;
    };
    const std::vector<Case> cases = {
        {"a chain's state grid", "grid_a.asc", "grid_a.asc", true, 0},
        {"the same with the output folder's key misspelt", "grid_a.asc", "grid_a.asc", false, 17},
        {"another name for the same file", "./grid_a.asc", folder + "/grid_a.asc", true, 17},
        {"another file", "grid_a.asc", "out/grid_a.asc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ostringstream console;
        DiagnosticsLog log{dir.file("diag.xml"), 4, console};
        OutputFileSession run;
        note_input_grid(c.read, c.read);
        claim_result_grid(log, c.written, c.written, "the grid \"a\" of [m]");
        int code = 0;
        try {
            check_results_against_inputs(log, c.keepStateGrids);
        } catch (int e) {
            code = e;
        }
        EXPECT_EQ(code, c.code);
        if (c.code) {
            EXPECT_NE(console.str().find("the input grid " + c.read + " and the grid \"a\" of [m]"), std::string::npos)
                << console.str();
        }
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
