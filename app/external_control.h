#pragma once
// The pieces of Ctrl-C and partner control that need no model: the two menu
// readers, the command word of the partner's semaphore file, when to wait and
// when to write, and the atomic writing of the inform file.
#include <cstdio>
#include <string>

#include "core/model_types.h"

class DiagnosticsLog;

// Command states shared by the SIGINT handler, the menus and the partner.
enum CommandState : int {
    kRunOn = 0,
    kCtrlCPressed = 1,  // also: cancel with the next interval requested
    kStopNow = 2,
    kFlushAndGoOn = 3,
    kCancelled = 99,
};

// Exit codes of a run that ends at the user's or the partner's request.
constexpr int kExitCancelled = 99;
constexpr int kExitStoppedWithoutSaving = 98;

// Thrown by the time loop when the user or the partner asks to stop without
// saving; main ends the program with its code, nothing is flushed or freed.
struct StopWithoutSaving {
    int exitCode = kExitStoppedWithoutSaving;
};

// Time-loop menu: the first non-blank character, '0'..'9' as its value,
// anything else and the end of input 0. The rest of the line stays unread.
int read_time_loop_answer(std::FILE* in);
// Waiting-loop menu: the leading decimal integer of the next word; 0..3 is the
// answer, anything else (no number, out of range, end of input) 0.
int read_waiting_answer(std::FILE* in);

// The state a semaphore file's first line asks for; `current` when the line
// carries no known command.
int command_from_semaphore_line(const std::string& firstLine, int current);
// The first line of a file, at most 2399 characters, without its line end.
std::string read_first_line(std::FILE* f);

// Date of the last synchronisation with the partner; -1 before the first.
struct SyncDate {
    long hour = -1;
    long day = -1;
    long month = -1;
    long year = -1;
};

// Wait for the partner at the top of a step: 'I' always, 'H', 'D', 'M', 'Y'
// when that part of the date changed; any other letter never.
bool synchronisation_due(char letter, const StepDate& date, const SyncDate& last);
// Write exchange grids and the inform file after a step: as above, and always
// after the last step.
bool exchange_due(char letter, const StepDate& date, const SyncDate& last, bool atEnd);

// Writes text (nothing for null) into a fresh temporary file in the target's
// directory and renames it onto name, so the partner never sees half a file.
// A failure is an "ERROR: " entry; the run goes on.
bool write_semaphore_file(DiagnosticsLog& log, const std::string& name, const char* text);

// What "-dumpmode", "-closeAfterDump" and "-repairAfterDump" ask for.
struct DumpOptions {
    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0;
};
// A "-dumpmode:" whose text gives no number of dump files stops with 1061.
DumpOptions read_dump_options(DiagnosticsLog& log, int argc, char** argv);
