#pragma once
// The files of a run: every file it reads and every file it writes is claimed
// before the first step, and opened here (through core/file_open.h, so never
// written through a link).
//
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

#include "core/file_open.h"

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

    // Gives every working file its own name, replacing a file of that name,
    // as one step for any later run (gridio/rename_record.h); a rename that
    // fails stops with 11 naming both names.
    void Publish(DiagnosticsLog& log);
    // The set-up is done: from now on the working files hold the run's steps,
    // and every file the run opens must have been claimed. A file read since
    // the check of the results against the inputs is checked now (17).
    void SetUpDone(DiagnosticsLog& log);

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
// The outputs let over their inputs: a chain's state, a state grid written
// from the very model grid it was read into (`model`: the grid's memory), and
// the state file written where it was read (`model`: state_file_model());
// and the compiled control file, read after it is written
// (compiled_control_file_model()). Which model grid it is decides, not how
// its file name is spelt.

// The model of the state file, for the claim and the read of it.
const void* state_file_model();
// The model of the compiled control file ("<control file>.intern").
const void* compiled_control_file_model();

// Claims path for one output of the run, named by `entry` ("the statistic
// SDISP of [SiltingUpModel]"), and its working name with it: a second claim
// of a path stops with 17 naming both outputs, and so does a folder at the
// result's name (the name it takes at the end). A claim after the set-up's
// check is checked against the files read at once.
void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry,
                       const void* model = nullptr);

// The same, for a result grid or stack; `grid`: the memory it is written
// from where the output is the grid itself (its sums and extremes give none).
void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry,
                       const void* grid = nullptr);

// A file the run writes under its own name throughout (the compiled control
// file, a model log, a dump or exchange file): claimed as an output (without
// a working name), checked at once against the files the run is known to
// read so far, and refused with 17 where a link stands at its name (it would
// be written through). `entry` names it ("the model log modell_0.log").
// From the claim on the file is held against other runs (core/file_open.h,
// HeldFile): one that another run writes at this moment stops with 17. With
// NewFile (the compiled control file) a file that has other names too gets
// a new file under `path`, the other names keeping their bytes.
void claim_own_file(DiagnosticsLog& log, const std::string& path, const std::string& entry,
                    const void* model = nullptr, OtherNames others = OtherNames::Refuse);

// A grid the set-up writes once beside its inputs (gridio/setup_grids.h):
// claimed as an output of the run under its own name and checked at once
// against the files the run is known to read, but neither held nor given a
// working name, since it takes its name as it is written. False outside a
// session.
bool claim_setup_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry);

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
// call writes it already, goes on with the log of the call. A link at its
// name (or a model log's) stops the run with 17 the same way.
void claim_diagnostics_file(DiagnosticsLog& log, const std::vector<std::string>& modelLogs);

// The control files of the program's call and the position among them of
// the run that is set up next, for its diagnostics file's claim. A run
// without it (one a test drives) is its call's only run.
void begin_call_run(std::vector<std::string> controlFiles, std::size_t run);

// A file the run reads, named by `what` ("the control file run.ctl"). Noted
// during the set-up, also for a file read at a later step (the file named
// for it, or its pattern below): a result over it stops the run with 17 at
// the set-up's check.
void note_input_file(const std::string& path, const std::string& what, const void* model = nullptr);

// Files the run reads at later steps under names that hold their date or
// time, where they are too many to name: the pattern gives each such place
// as a word in angle brackets, standing for a run of digits
// ("albedo.asc_<date>"). Existing files that match are noted by their keys
// at the check, so that a hard link to one of them is that file too.
void note_input_pattern(const std::string& pattern, const std::string& what);

// A grid or stack file the run reads: `path` as opened, `name` as the control
// file gives it (before the initial-state directory), `grid` the memory it is
// read into.
void note_input_grid(const std::string& path, const std::string& name, const void* grid);

// At the end of the set-up: an output whose file the run reads (by name or
// pattern) stops with 17 naming both. With `keepState`, a chain's state
// (above) is let through; else `why` says why not (the folder the results go
// to was not meant for them).
void check_results_against_inputs(DiagnosticsLog& log, bool keepState, const std::string& why = std::string());

// Opens a file the run reads (fopen modes "r", "rb", "rt"), links followed;
// null when it cannot be opened (errno set), the caller reports; but one
// whose working file another run holds, as that run writes it, stops the
// run with 17 at once, before a reader waits or retries. During the set-up
// the file is noted as note_input_file does. Once the steps run, the file must
// have been claimed before the first (noted by name or pattern, or a result
// of the run read back). One that was not is named in a WARNING: no result
// of the run is on it, since every result was claimed before the first step.
std::FILE* open_input_file(DiagnosticsLog& log, const std::string& path, const std::string& what,
                           const char* mode = "rb", const void* model = nullptr);

// The same claim for a file a library opens itself (netCDF), before it does.
void claim_input_read(DiagnosticsLog& log, const std::string& path, const std::string& what,
                      const void* model = nullptr);

// Opens a result of the run for writing under output_file_name(path):
// writing modes ("w", "wb", "wt") start a working file, appending ones ("a",
// "a+") go on in the file already begun. Null when it cannot be opened, the
// caller reports with its own code; a link at the name stops with 17.
std::FILE* open_output_file(DiagnosticsLog& log, const std::string& path, const char* mode);

// Opens `name` for writing as it is named (a working name already given, or
// a file the run writes under its own name). In a session a name not claimed
// yet is claimed now ("the file <name>") and checked against the files the
// run is known to read; once the steps run a WARNING says it was not claimed
// before the first. A link at the name stops with 17 naming both; null when
// the file cannot be opened, the caller reports.
std::FILE* open_file_to_write(DiagnosticsLog& log, const std::string& name, const char* mode);

// For a writer whose library opens the file (netCDF): the same claim and the
// same refusal of a link at `name`, before the library opens it.
void claim_write(DiagnosticsLog& log, const std::string& name);

// Appends `text` to a model log of the run (modell_0.log, modell.log): held
// in memory until the set-up's check found no file of the run on it, then
// written (a run stopped earlier writes what it held when no file it knew is
// the log). False when the file cannot be opened; a link at its name stops
// with 17. Held text whose log cannot be opened at the check stops the run
// with 5 where its writer is `required` to reach the log, else a WARNING
// says so.
bool append_model_log(DiagnosticsLog& log, const std::string& name, const std::string& text, bool required = false);

// A model log's lines as stdio writes them (fprintf), gathered in memory and
// handed to append_model_log in one piece when it closes.
class ModelLogFile {
public:
    ModelLogFile(DiagnosticsLog& log, std::string name, bool required = false);
    // Closes as Close does; a failure then is not thrown (the run is failing already).
    ~ModelLogFile();
    ModelLogFile(const ModelLogFile&) = delete;
    ModelLogFile& operator=(const ModelLogFile&) = delete;
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // False where the log cannot be opened; a link at its name stops with 17.
    bool Close();

private:
    DiagnosticsLog& log_;
    std::string name_;
    bool required_;
    char* text_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_ = nullptr;
};

// The mode to write one block of a run's state file with. In a session the
// first block written to `path` begins the file anew, whatever `mode` its
// module asks for, so that the file holds this run's blocks only (an older
// run's blocks before them would be found first); later blocks append.
// Outside a session, `mode`.
const char* state_block_mode(const std::string& path, const char* mode);

// Opens `name` for writing as it is named, for a writer in a parallel loop
// (a dump file), which may neither log nor throw: the file was claimed at the
// set-up (claim_own_file, by name or by a pattern of its dates and numbers),
// and nothing is claimed or logged here. A link at the name gives null and
// `refusal` the text of the FATAL entry the caller stops with (17); null
// with `refusal` empty when the file cannot be opened.
std::FILE* open_claimed_file(const std::string& name, const char* mode, std::string& refusal);

// The pattern of every name made as `name` is, for a claim: each run of
// digits in it becomes a word in angle brackets ("dump_row_<n>_col_<n>.dmp").
// For names of numbers and dates alone, without digits of their own.
std::string digits_as_pattern(const std::string& name);
