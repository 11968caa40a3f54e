#pragma once
// The pieces of partner control that need no model (the menus are in
// core/menu_answers.h): the command word of the partner's semaphore file, when to wait and
// when to write, and the atomic writing of the inform file.
#include <cstdio>
#include <string>

#include "core/menu_answers.h"
#include "core/model_types.h"

class DiagnosticsLog;

// Thrown by the time loop when the user or the partner asks to stop without
// saving; main ends the program with its code, nothing is flushed or freed.
struct StopWithoutSaving {
    int exitCode = kExitStoppedWithoutSaving;
};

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
