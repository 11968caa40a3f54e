// Program entry of the Varivazu build: one run per control file.
#include <csignal>
#include <cstdlib>
#include <memory>

#include "app/modell_application.h"
#include "app/signal_handlers.h"
#include "core/command_line.h"
#include "core/diagnostics_log.h"
#include "core/signals.h"

namespace {

const char* const kVersion = "Varivazu 11.00.10d, last change: December, 11, 2025 12:00 compiled at " __DATE__
                             ", " __TIME__;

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
            // Destroyed before app, also when a failure unwinds: a late signal
            // must not find a deleted application.
            struct Forget {
                ~Forget() { currentApplication = nullptr; }
            } forget;
            app->init(log.get(), argc, argv, position);
            currentApplication = app.get();
            exitCode = 0;
            install_sigint_handler();
            std::signal(SIGFPE, sigfpe_handler);
            exitCode = app->run();
            app->ClearMemory();
        }
        *log << "exitcode " << exitCode << "[end-entry]";
        *log << "o.k.\n\nthe end." << "[end-entry]";
    } catch (const StopWithoutSaving& stop) {
        // The user or the partner asked to stop at once: no clean-up, no further entry.
        log.reset();
        return stop.exitCode;
    } catch (int code) {
        abort_program(log, code);
    } catch (...) {
        abort_program(log, 103);
    }
    log.reset();
    return exitCode;
}
