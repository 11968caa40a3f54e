#include "app/shell/program_shell.h"

#include <cstdlib>
#include <cstring>

#include "core/error.h"

namespace {

// Control-file names live in buffers of 2401 characters.
constexpr size_t kPathLength = 2400;

}  // namespace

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
