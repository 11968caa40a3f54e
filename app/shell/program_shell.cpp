#include "app/shell/program_shell.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <omp.h>

#include "core/error.h"

namespace {

// Control-file names live in buffers of 2401 characters.
constexpr size_t kPathLength = 2400;

}  // namespace

void prefer_passive_threads(char** argv) {
    // The runtime reads its wait policy once, before main: the program starts
    // itself again with the setting in its environment. A failed exec leaves
    // the run as it was.
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return;
    if (omp_get_max_threads() < 2) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
    execv("/proc/self/exe", argv);
    unsetenv("OMP_WAIT_POLICY");
}

void abort_program(std::unique_ptr<DiagnosticsLog>& log, int code, const char* exceptionWord) {
    *log << "FATAL: " << exceptionWord << " " << code << " caught at top level!" << "[end-entry]";
    *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    log.reset();
    std::exit(code);
}

std::string checked_control_file_path(DiagnosticsLog& log, const char* argument) {
    // A longer name would be cut into the name of another file.
    if (std::strlen(argument) > kPathLength)
        fail(log, 28, "error opening ", argument, " (a control-file name may hold at most ", int{kPathLength},
             " characters)");
    return argument;
}
