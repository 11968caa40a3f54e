// Program entry of the TOPMODEL build: one run per control file.
#include <cstdio>
#include <memory>

#include "app/shell/program_shell.h"
#include "core/command_line.h"
#include "core/diagnostics_log.h"
#include "core/signals.h"
#include "topmodel/modell_application.h"
#include "topmodel/sigint_handler.h"
#include "topmodel/topmodel_options.h"

namespace {

// Adjacent literals join the build date and time from the preprocessor to the banner text.
const char* const kVersion = "Topmodel 11.00.10d, last change: December, 11, 2025 12:00 compiled at " __DATE__
                             ", " __TIME__;

// Printed through the usage hook that run_control_files receives.
const char kUsage[] =
    "FATAL: \nusage: tarnuvc[o]<32|64> <1st cntrl-file> [<2nd cntrl-file> ... [n-th cntrl-file]] "
    "[-diagfile:<diagnostics_file> [-diaglevel:<FATAL|ERROR|WARNING|INFO|DEBUG>]]\n";

// The notice closes with a 75-dash rule and the log's entry end marker.
void write_notice(DiagnosticsLog& log) {
    log << "Tarnu-Obl: spatially distributed hydrological model, TOPMODEL build\n"
           "This program comes without any warranty; it may be used and passed on\n"
           "under the conditions that come with it.\n"
           "Contact: the Tarnu-Obl developers\n"
        << std::string(75, '-').c_str() << "[end-entry]";
}

void write_topmodel_usage(DiagnosticsLog& log) { log << kUsage << "[end-entry]"; }

}  // namespace

int main(int argc, char** argv) {
    prefer_passive_threads(argv);
    allow_a_descriptor_per_result();
    // Before the first output: a console without reader must not end the program unheard.
    install_stop_handlers();
    // Options are read first because they name the log file and its level.
    const TopmodelOptions options = scan_topmodel_options(argc, argv);
    std::unique_ptr<DiagnosticsLog> log;
    try {
        // The log opens its file only when it is claimed, not here.
        log = std::make_unique<DiagnosticsLog>(options.diagFile, options.level,
                                               DiagnosticsLog::Opening::WhenClaimed);
    } catch (int code) {
        // Without a log the two lines go to the console only.
        std::fprintf(stderr, "FATAL: Execption %d caught at top level!\nFATAL: Program aborted with exit code %d\n",
                     code, code);
        // An int thrown by the log constructor becomes the exit code, printed to stderr only.
        return code;
    }
    // No application is current before the SIGINT handler is installed.
    currentApplication = nullptr;
    set_application_sigint_handler(sigint_handler);
    write_banner(*log, kVersion);
    write_notice(*log);
    warn_overridden_switches(*log, options.overridden, true);

    // run_guarded's result becomes the program's exit code.
    return run_guarded(log, "Execption", [&] {
        return run_control_files(log.get(), argc, argv, options.controlFileArguments, currentApplication,
                                 ProgramHooks{write_topmodel_usage, install_sigint_handler});
    });
}
