// Program entry of the Varivazu build: one run per control file.
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/modell_application.h"
#include "framework/core/command_line.h"
#include "framework/core/diagnostics_log.h"
#include "framework/core/signals.h"

namespace {

const char* const kVersion = "Varivazu 11.00.10d, last change: December, 11, 2025 12:00 compiled at " __DATE__
                             ", " __TIME__;

// Read by the handlers; cleared before an application is deleted so a late
// signal never touches a dead object.
ModellApplication* volatile currentApplication = nullptr;
volatile std::sig_atomic_t fpeReported = 0;

void write_raw(const char* text, size_t length) {
    ssize_t w = ::write(STDOUT_FILENO, text, length);
    (void)w;
}

void sigint_handler(int) {
    std::signal(SIGINT, SIG_IGN);
    ModellApplication* app = currentApplication;
    if (!app || app->commandState != 0) return;
    app->commandState = 1;
    static const char msg[] = "\nCntr-C pressed! please wait...\n\n";
    write_raw(msg, sizeof msg - 1);
}

void sigfpe_handler(int) {
    // A fault that cannot be resumed (integer division) would come back here for
    // ever: report once, then let a repeated fault take the default action.
    std::signal(SIGFPE, SIG_DFL);
    ModellApplication* app = currentApplication;
    if (fpeReported || !app) return;
    fpeReported = 1;
    app->floatingPointError = 1;
    static const char msg[] = "floating point error\n";
    write_raw(msg, sizeof msg - 1);
}

[[noreturn]] void abort_program(std::unique_ptr<DiagnosticsLog>& log, int code) {
    *log << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
    *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    log.reset();
    std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
    CommandLine cl = classify_arguments(argc, argv);
    std::unique_ptr<DiagnosticsLog> log;
    try {
        log = std::make_unique<DiagnosticsLog>(cl.diagFile, cl.threshold);
    } catch (int code) {
        return code;
    }
    currentApplication = nullptr;
    set_application_sigint_handler(sigint_handler);
    write_banner(*log, kVersion);

    int exitCode = 0;
    try {
        if (argc < 2) {
            write_usage(*log);
            throw 2;
        }
        for (int position : cl.controlFileArguments) {
            auto app = std::make_unique<ModellApplication>();
            app->init(log.get(), argc, argv, position);
            currentApplication = app.get();
            exitCode = 0;
            fpeReported = 0;
            install_sigint_handler();
            std::signal(SIGFPE, sigfpe_handler);
            exitCode = app->run();
            app->ClearMemory();
            currentApplication = nullptr;
            app.reset();
        }
        *log << "exitcode " << exitCode << "[end-entry]";
        *log << "o.k.\n\nthe end." << "[end-entry]";
    } catch (int code) {
        currentApplication = nullptr;
        abort_program(log, code);
    } catch (...) {
        currentApplication = nullptr;
        abort_program(log, 103);
    }
    log.reset();
    return exitCode;
}
