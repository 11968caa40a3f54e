#pragma once
// A run's results take their names as one step, for every later run.
//
// At its normal end a run renames its working files one by one; killed in
// between (the OOM killer, a scheduler's hard stop) it would leave a folder
// with some files of its own and the rest of an earlier run's, which the next
// run of a chain would read as one state. So before the first rename the run
// writes the record of every rename to come into each folder that holds one
// (kRenameRecordName, the whole list in each, absolute paths), puts it on the
// disk and holds it (the lock HeldFile takes) until the last rename is done,
// and then removes it.
//
// A record that a later run meets was left by a run cut short in its renames:
// every working file in it was whole before the first rename, so the later
// run completes them (renames each working file still there onto its name,
// in the record's order) and removes every copy of the record. One without
// its end line was cut short while it was written, before any rename: it is
// removed and nothing renamed. One that is held is a live run's renames in
// progress, waited for (a limit, then 17). Where the renames cannot be
// completed (a folder the run may not write, a file gone) the run stops with
// 17 naming the folder: it never goes on over a mix of two runs.
#include <chrono>
#include <string>
#include <vector>

class DiagnosticsLog;

// The record's name in each folder: hidden like the files of other tools, and
// not a name any result of the programs is given (no extension to match).
inline constexpr const char* kRenameRecordName = ".tarnu_renames";

struct Rename {
    std::string from;  // a working file
    std::string to;    // its own name, in the same folder
};

// Gives every working file its own name, as one step for any later run: the
// record first, then the renames in their order, then the record goes. A
// working file that is not there is passed over. `unwritten`: the working
// files the run made at their claims, removed after the renames where they
// are still empty (never written), by a run that completes the renames too.
// `run` names the control file of the run, for a later run's message. A
// rename that fails stops with 11 naming both names; the record stays for the
// next run to complete. A record that cannot be written stops with 11 before
// any rename.
void give_names_as_one_step(DiagnosticsLog& log, const std::vector<Rename>& renames,
                            const std::vector<std::string>& unwritten, const std::string& run);

// From the start of a run's set-up to its end each folder the run reads or
// writes is checked once, before its first file is read or its first working
// file made: a record there is acted on as above. Outside a run, nothing.
void begin_folder_checks();
void end_folder_checks();

// Checks the folder `file` lies in (`file` itself need not exist).
void check_folder_of(DiagnosticsLog& log, const std::string& file);
// Checks `folder` ("" is the working folder).
void check_folder(DiagnosticsLog& log, const std::string& folder);

// How long a run waits for another run's renames in progress before it stops
// with 17 (60 s; tests set less).
void set_renames_wait_limit(std::chrono::milliseconds limit);
