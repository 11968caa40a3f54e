#pragma once
// Fixtures of whole runs: the minimal control file in a scratch folder,
// edited per case, and programs that run beside the test (the model under
// Ctrl-C, a partner writing the semaphore file).
#include <sys/types.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

// The sanitizer build, whose programs run about three times as long. A
// constant, not a macro, so that a test file that uses it without this
// header fails to compile instead of running what it means to skip.
#if defined(__SANITIZE_ADDRESS__)
#define TARNU_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNU_TEST_ASAN 1
#endif
#endif

namespace apptest {

#ifdef TARNU_TEST_ASAN
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

bool contains(const std::string& text, const std::string& part);
using testsupport::count_of;

// Copies tests/data/app/minimal into dir; returns the control file's path.
std::string copy_minimal_run(const testsupport::TempDir& dir);

// Copies tests/data/<name> into dir; returns the path of its "run.ctl".
std::string copy_test_case(const testsupport::TempDir& dir, const std::string& name);

// The names of the files in dir.
std::set<std::string> files_in(const std::string& dir);

// The files below a folder (links not followed) by their path in it, with their contents.
std::map<std::string, std::string> files_below(const std::string& folder);

// The text after its first headerLines lines (empty when it has fewer).
std::string rows_after_header(const std::string& text, size_t headerLines);

// The cells of a binary double grid after its 12 header values (none when shorter).
std::vector<double> binary_grid_cells(const std::string& path);

// The control file without the section `name` (its header line up to the next empty line).
void remove_section(const std::string& controlFile, const std::string& name);
void append_text(const std::string& controlFile, const std::string& text);
// Replaces the first occurrence of `from`.
void replace_text(const std::string& controlFile, const std::string& from, const std::string& to);

// [ExternalCoupling] waiting every step for dir's "sem" and informing "inform".
std::string coupling_section(long waitMilliseconds = 20);

// Standard input reads the given text for the lifetime of the object.
class StandardInput {
public:
    explicit StandardInput(const std::string& text);
    ~StandardInput();
    StandardInput(const StandardInput&) = delete;
    StandardInput& operator=(const StandardInput&) = delete;

private:
    int saved_ = -1;
};

// A program started in the background with pipes to its standard input and
// from its standard output and error.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::string& cwd);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    pid_t pid() const { return pid_; }
    // Reads output until it holds text; false after timeoutMs.
    bool WaitForOutput(const std::string& text, int timeoutMs);
    void WriteInput(const std::string& text);
    // Exit code (-1 when killed); kills it after timeoutSeconds.
    int Finish(int timeoutSeconds = 60);
    const std::string& output() const { return output_; }

private:
    void Drain();
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
    bool finished_ = false;
    int exitCode_ = -1;
};

// A shell that writes the partner's semaphore file after delayMs, the way a
// partner must: complete under another name first, then renamed.
pid_t start_partner(const std::string& dir, const std::string& content, int delayMs);
int wait_process(pid_t pid);

// A program's command line run as the user nobody (setpriv), whose runs the
// modes of files and folders bind, where root's writes no mode stops.
std::vector<std::string> as_nobody(std::vector<std::string> argv);
// Why the user nobody cannot run the programs in `folder` (for a test run as
// root), naming the files there by their absolute paths or by names relative
// to it; empty where it can. The folder becomes nobody's, readable to all.
std::string why_nobody_cannot_run_in(const std::string& folder, bool byAbsolutePaths = true);

// A program started in the background in `cwd`, its console written to `console`.
pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& console);
// The exit code as the shell sees it; -1 when a signal ended it.
int finish(pid_t pid);
// Stops a run (SIGSTOP) once its set-up knew its files (its diagnostics file
// holds its log): from then on it holds every file it writes, and the set-up
// grids it settled. False where it ended first, or after 60 s.
bool stop_after_set_up(pid_t pid, const std::string& diagnostics);

}  // namespace apptest
