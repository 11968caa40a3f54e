// Program entry of the TOPMODEL build. Its soil model is not built yet: a run
// stops with a FATAL entry instead of running without it.
#include <cstdlib>
#include <memory>

#include "core/command_line.h"
#include "core/diagnostics_log.h"

namespace {
const char* const kVersion = "TOPMODEL 11.00.10d, last change: December, 11, 2025 12:00 compiled at " __DATE__
                             ", " __TIME__;
}

int main(int argc, char** argv) {
    CommandLine cl = classify_arguments(argc, argv);
    std::unique_ptr<DiagnosticsLog> log;
    try {
        log = std::make_unique<DiagnosticsLog>(cl.diagFile, cl.threshold);
    } catch (int code) {
        return code;
    }
    write_banner(*log, kVersion);
    int code = 0;
    if (argc < 2) {
        write_usage(*log);
        code = 2;
    } else if (!cl.controlFileArguments.empty()) {
        *log << "FATAL: the TOPMODEL build (tarnuvco64) is not built yet; cannot run "
             << std::string(argv[cl.controlFileArguments.front()]) << "[end-entry]";
        code = 17;
    }
    if (code != 0) {
        *log << "FATAL: Exception " << code << " caught at top level!" << "[end-entry]";
        *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
        return code;
    }
    *log << "exitcode " << 0 << "[end-entry]";
    *log << "o.k.\n\nthe end." << "[end-entry]";
    return 0;
}
