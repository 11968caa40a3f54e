// Program entry of the Varivazu build: one run per control file.
#include <csignal>
#include <memory>

#include "app/modell_application.h"
#include "app/shell/program_shell.h"
#include "app/signal_handlers.h"
#include "core/command_line.h"
#include "core/diagnostics_log.h"
#include "core/signals.h"

namespace {

const char* const kVersion = "Varivazu 11.00.10d, last change: December, 11, 2025 12:00 compiled at " __DATE__
                             ", " __TIME__;

void arm_signals() {
    install_sigint_handler();
    std::signal(SIGFPE, sigfpe_handler);
}

}  // namespace

int main(int argc, char** argv) {
    prefer_passive_threads(argv);
    allow_a_descriptor_per_result();
    // Before the first output: a console without reader must not end the program unheard.
    install_stop_handlers();
    CommandLine cl = classify_arguments(argc, argv);
    std::unique_ptr<DiagnosticsLog> log;
    try {
        log = std::make_unique<DiagnosticsLog>(cl.diagFile, cl.threshold, DiagnosticsLog::Opening::WhenClaimed);
    } catch (int code) {
        return code;
    }
    currentApplication = nullptr;
    set_application_sigint_handler(sigint_handler);
    write_banner(*log, kVersion);
    warn_overridden_switches(*log, cl.overridden, false);

    return run_guarded(log, "Exception", [&] {
        try {
            return run_control_files(log.get(), argc, argv, cl.controlFileArguments, currentApplication,
                                     ProgramHooks{write_usage, arm_signals});
        } catch (const StopWithoutSaving& stop) {
            // The user or the partner asked to stop at once: no clean-up, no further entry.
            log.reset();
            return stop.exitCode;
        }
    });
}
