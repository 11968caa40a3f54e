#include "app/shell/program_shell.h"

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include <omp.h>

#include "core/error.h"
#include "core/file_open.h"
#include "gridio/output_files.h"

namespace {

// Control-file names live in buffers of 2401 characters.
constexpr size_t kPathLength = 2400;

// The kernel names a process after the file it runs: started again through
// /proc/self/exe it would show as "exe" in ps, top and pgrep. It takes the
// name it was started under back.
void keep_program_name(const char* argv0) {
    if (!argv0 || !*argv0) return;
    char shown[32] = {};
    if (prctl(PR_GET_NAME, shown) != 0 || std::strcmp(shown, "exe") != 0) return;
    const char* slash = std::strrchr(argv0, '/');
    prctl(PR_SET_NAME, slash ? slash + 1 : argv0);
}

// Whether a line of the file begins (after blanks) with the section header.
// Only a regular file is read again: a pipe would wait for a writer.
bool holds_section(DiagnosticsLog& log, const std::string& path, const char* header) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return false;
    InputFileStream in(open_input_file(log, path, "the control file " + path, "rt"));
    const size_t length = std::strlen(header);
    std::string line;
    while (std::getline(in, line)) {
        const size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, length, header) != 0) continue;
        const size_t after = at + length;
        if (after == line.size() || std::strchr(" \t\r#", line[after])) return true;
    }
    return false;
}

}  // namespace

void refuse_other_programs_control_file(DiagnosticsLog& log, const std::string& controlFile, int code,
                                        const ProgramSign& own, const ProgramSign& other) {
    if (holds_section(log, controlFile, own.section) || !holds_section(log, controlFile, other.section)) return;
    fail(log, code, "the control file ", controlFile, " is a control file of the other program, ", other.program,
         ": it holds the section ", other.section, " and not ", own.section, ", which this program reads; run it with ",
         other.program);
}

void prefer_passive_threads(char** argv) {
    keep_program_name(argv[0]);
    // The runtime reads its wait policy once, when it starts: the program
    // starts itself again with the setting in its environment. A failed exec
    // leaves the run as it was. Starting the runtime here, in both runs, keeps
    // its own report of the settings (OMP_DISPLAY_ENV) last for the run.
    if (omp_get_max_threads() < 2) return;
    for (const char* choice : {"OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "KMP_BLOCKTIME"})
        if (std::getenv(choice) != nullptr) return;
    if (setenv("OMP_WAIT_POLICY", "passive", 0) != 0) return;
    execv("/proc/self/exe", argv);
    unsetenv("OMP_WAIT_POLICY");
}

void allow_a_descriptor_per_result() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    // A cap keeps tools that scan every descriptor (a started shell closing them) quick.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 65536);
    setrlimit(RLIMIT_NOFILE, &limit);
}

void abort_program(std::unique_ptr<DiagnosticsLog>& log, int code, const char* exceptionWord) {
    *log << "FATAL: " << exceptionWord << " " << code << " caught at top level!" << "[end-entry]";
    *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
    log.reset();
    std::exit(code);
}

std::string checked_control_file_path(DiagnosticsLog& log, const char* argument, const char* modelLog) {
    // A longer name would be cut into the name of another file.
    if (std::strlen(argument) > kPathLength)
        fail(log, 28, "error opening ", argument, " (a control-file name may hold at most ", int{kPathLength},
             " characters)");
    claim_diagnostics_file(log, {modelLog});
    note_input_file(argument, std::string("the control file ") + argument);
    return argument;
}
