#pragma once
// What the entries of the two programs share: one run per control file with
// a fresh application each, the closing entries and the exit on a failure
// nothing below has caught. Each program keeps its own texts.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/signals.h"
#include "gridio/output_files.h"

// Idle OpenMP threads sleep between loops unless the user chose a wait policy
// (OMP_WAIT_POLICY, GOMP_SPINCOUNT or KMP_BLOCKTIME): spinning threads cost a shared machine
// more than they save. Call first in main, before any output.
void prefer_passive_threads(char** argv);

// A run holds a descriptor for every file it writes under a name (core/file_open.h,
// HeldFile) to the end: the soft limit of open files goes up to the hard one.
void allow_a_descriptor_per_result();

// The two FATAL entries, then the exit with code; exceptionWord keeps each
// program's own spelling of the first entry.
[[noreturn]] void abort_program(std::unique_ptr<DiagnosticsLog>& log, int code, const char* exceptionWord);

// A control-file name longer than the buffers that hold it stops with 28.
// The diagnostics file is claimed here, before the run reads a file, against
// the program's own model log too (`modelLog`, in the working folder).
std::string checked_control_file_path(DiagnosticsLog& log, const char* argument, const char* modelLog);

// Each program reads a section the other never does ([unsatzon_model] the
// Varivazu build, [infiltration_model] the TOPMODEL build).
struct ProgramSign {
    const char* section;
    const char* program;  // as the user calls it
};

// For a set-up that failed with `code`: a control file that holds the other
// program's section and not this one's was written for the other program,
// and the failure only follows from that. The FATAL entry says so, naming
// the file and the other program, and `code` goes on; otherwise nothing.
void refuse_other_programs_control_file(DiagnosticsLog& log, const std::string& controlFile, int code,
                                        const ProgramSign& own, const ProgramSign& other);

struct ProgramHooks {
    void (*writeUsage)(DiagnosticsLog& log);
    void (*armSignals)();  // after init, once the handlers may see the run
};

// Without a control file the usage and 2; else each control file in turn.
// Returns the last run's command state after the closing entries.
template <typename Application>
int run_control_files(DiagnosticsLog* log, int argc, char** argv, const std::vector<int>& positions,
                      Application* volatile& current, const ProgramHooks& hooks) {
    if (argc < 2) {
        hooks.writeUsage(*log);
        throw 2;
    }
    int exitCode = 0;
    std::vector<std::string> controlFiles;
    for (int position : positions) controlFiles.emplace_back(argv[position]);
    for (std::size_t run = 0; run < positions.size(); ++run) {
        const int position = positions[run];
        begin_call_run(controlFiles, run);
        auto app = std::make_unique<Application>();
        // Destroyed before app, also when a failure unwinds: a late signal
        // must not find a deleted application.
        struct Forget {
            Application* volatile& current;
            ~Forget() { current = nullptr; }
        } forget{current};
        app->init(log, argc, argv, position);
        current = app.get();
        exitCode = 0;
        hooks.armSignals();
        exitCode = app->run();
        app->ClearMemory();
    }
    *log << "exitcode " << exitCode << "[end-entry]";
    *log << "o.k.\n\nthe end." << "[end-entry]";
    return exitCode;
}

// body's result, or the exit through abort_program for a failure it throws;
// the log is closed before the return, and output lost at its close fails the run.
template <typename Body>
int run_guarded(std::unique_ptr<DiagnosticsLog>& log, const char* exceptionWord, Body body) {
    int exitCode = 0;
    try {
        exitCode = body();
    } catch (int code) {
        abort_program(log, code, exceptionWord);
    } catch (...) {
        abort_program(log, 103, exceptionWord);
    }
    log.reset();
    return exit_code_after_last_write(exitCode);
}
