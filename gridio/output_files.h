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
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

inline constexpr const char* kUnfinishedSuffix = ".unfinished";

class OutputFileSession {
public:
    OutputFileSession();
    // A run that did not end normally leaves its working files, with the
    // rows of the steps it finished, once its set-up is done; stopped in its
    // set-up, whose files hold no step, it removes those it wrote.
    ~OutputFileSession();
    OutputFileSession(const OutputFileSession&) = delete;
    OutputFileSession& operator=(const OutputFileSession&) = delete;

    // Gives every working file its own name, replacing a file of that name;
    // a rename that fails stops with 11 naming both names.
    void Publish(DiagnosticsLog& log);
    // The set-up is done: from now on the working files hold the run's steps.
    void SetUpDone() { setUpDone_ = true; }

private:
    bool setUpDone_ = false;
};

// The name to open `path` under, the same for every open of one path during a
// session. A file whose first open appends (truncates false) extends a file
// from before the run and keeps its name.
std::string output_file_name(const std::string& path, bool truncates = true);

// Every file a run reads and every file it writes is claimed at set-up, under
// a key that is the same for every name of one file: the path made absolute,
// its symbolic links resolved, a dangling one too ("lnk/a.stat" with lnk -> .
// is "a.stat"), and a file that exists known by its device and inode, so
// that a hard link is the file it links to. Two outputs with one file would write one mixed
// file; an output over a file the run reads would replace what the run (or
// the next one) reads. Outside a session nothing is claimed or noted.
//
// The one output let over its input is a chain's state: a state grid written
// from the very model grid it was read into (`model`: the grid's memory), and
// the state file written where it was read (`model`: state_file_model()).
// Which model grid it is decides, not how its file name is spelt.

// The model of the state file, for the claim and the read of it.
const void* state_file_model();

// Claims path for one output of the run, named by `entry` ("the statistic
// SDISP of [SiltingUpModel]"): a second claim of a path stops with 17 naming
// both outputs. A claim after the set-up's check is checked against the
// files read at once.
void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry,
                       const void* model = nullptr);

// The same, for a result grid or stack; `grid`: the memory it is written
// from where the output is the grid itself (its sums and extremes give none).
void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry,
                       const void* grid = nullptr);

// The program's diagnostics file is an output of every run of the call:
// claimed at the start of each run's set-up, before any file is read, with
// the run's own model logs (`modelLogs`, in the working folder), and the
// control files of the whole call among the files the run reads. A log that
// holds its XML back (DiagnosticsLog::Opening::WhenClaimed) writes its file
// once a set-up's check found no file of its run on it; where the file holds
// something to lose (neither none, an empty one nor earlier diagnostics),
// only once the last run of the call got that far: a later run may read it
// or write a result there. A diagnostics file that names a file a run reads
// or one of its results stops that run with 17 naming both, and is left as
// it was (the log goes to the console alone), or, when an earlier run of the
// call writes it already, goes on with the log of the call.
void claim_diagnostics_file(DiagnosticsLog& log, const std::vector<std::string>& modelLogs);

// The control files of the program's call and the position among them of
// the run that is set up next, for its diagnostics file's claim. A run
// without it (one a test drives) is its call's only run.
void begin_call_run(std::vector<std::string> controlFiles, std::size_t run);

// A file the run reads, named by `what` ("the control file run.ctl"); noted
// during the set-up only (later reads are the run's own results read back).
void note_input_file(const std::string& path, const std::string& what, const void* model = nullptr);

// A grid or stack file the run reads: `path` as opened, `name` as the control
// file gives it (before the initial-state directory), `grid` the memory it is
// read into.
void note_input_grid(const std::string& path, const std::string& name, const void* grid);

// At the end of the set-up: an output whose file the run reads stops with 17
// naming both. With `keepState`, a chain's state (above) is let through; else
// `why` says why not (the folder the results go to was not meant for them).
void check_results_against_inputs(DiagnosticsLog& log, bool keepState, const std::string& why = std::string());

// fopen of output_file_name(path): writing modes ("w", "wb", "wt") start a
// working file, appending ones ("a", "a+") go on in the file already begun.
std::FILE* open_output_file(const std::string& path, const char* mode);

// The mode to write one block of a run's state file with. In a session the
// first block written to `path` begins the file anew, whatever `mode` its
// module asks for, so that the file holds this run's blocks only (an older
// run's blocks before them would be found first); later blocks append.
// Outside a session, `mode`.
const char* state_block_mode(const std::string& path, const char* mode);
