#pragma once
// The files of a run's results (grids by write code, statistics, tables, the
// state file) are written under a working name, their own name followed by
// kUnfinishedSuffix, and take their own name only when the run has ended
// normally. A run that fails or is stopped leaves the files of the run before
// it as they were, and its own, the rows of the steps it finished among them,
// under names that say the run did not end; a state file that the run read
// is replaced only once the run's own is complete.
//
// One OutputFileSession lives for the length of a run. Outside a session (a
// module driven by a test) every file is written under its own name.
#include <cstdio>
#include <string>

class DiagnosticsLog;

inline constexpr const char* kUnfinishedSuffix = ".unfinished";

class OutputFileSession {
public:
    OutputFileSession();
    // Leaves the working files of a run that did not end normally.
    ~OutputFileSession();
    OutputFileSession(const OutputFileSession&) = delete;
    OutputFileSession& operator=(const OutputFileSession&) = delete;

    // Gives every working file its own name, replacing a file of that name;
    // a rename that fails stops with 11 naming both names.
    void Publish(DiagnosticsLog& log);
};

// The name to open `path` under, the same for every open of one path during a
// session. A file whose first open appends (truncates false) extends a file
// from before the run and keeps its name.
std::string output_file_name(const std::string& path, bool truncates = true);

// Claims path for one output of the run, named by `entry` ("the statistic
// SDISP of [SiltingUpModel]"), at set-up: two outputs given one file name
// would write one mixed file, so a second claim of a path stops with 17
// naming both outputs. Outside a session nothing is claimed.
void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry);

// The same, for a result grid or stack (`name`: its file name before the
// output directory was put in front). A grid the run read from the same path
// (note_input_grid) is refused by check_results_against_inputs.
void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& name,
                       const std::string& entry);

// A grid or stack file the run reads: `path` as opened, `name` as the control
// file gives it (before the initial-state directory). Outside a session nothing
// is noted.
void note_input_grid(const std::string& path, const std::string& name);

// At the end of the set-up: a result grid that would replace a grid the run
// read stops with 17 naming both. With `keepStateGrids`, a grid written under
// the very name it was read by (a netCDF one: its name followed by ".nc") is
// let through: the state grid a chain hands on (read at the start, replaced
// when the run has ended, as the state file is).
void check_results_against_inputs(DiagnosticsLog& log, bool keepStateGrids);

// fopen of output_file_name(path): writing modes ("w", "wb", "wt") start a
// working file, appending ones ("a", "a+") go on in the file already begun.
std::FILE* open_output_file(const std::string& path, const char* mode);

// The mode to write one block of a run's state file with. In a session the
// first block written to `path` begins the file anew, whatever `mode` its
// module asks for, so that the file holds this run's blocks only (an older
// run's blocks before them would be found first); later blocks append.
// Outside a session, `mode`.
const char* state_block_mode(const std::string& path, const char* mode);
