/*
 * Implements the shared test helpers: scratch folders that remove themselves, whole-file reads and
 * writes, parsing of ASCII grid text, listings of statistics files and control files, running a
 * real program as a child with its console captured, and probes for outside tools and heap use.
 * run_program forks, wires two pipes to the child's standard input, output and error, then polls
 * the child while draining its output until it exits or its deadline passes. Fixture and program
 * folders come from environment variables, else from build-time defaults.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "gridio/output_files.h"

namespace testsupport {

// Only an int thrown by the call is caught and returned; an exception of any other type passes on
// to the caller.
int code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

// The folder is made by mkdtemp through new_scratch_folder, which throws when it cannot be made.
TempDir::TempDir() : path_(new_scratch_folder("tarnu_test")) {}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps a failing removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::vector<double> ascii_grid_values(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    // Skips the twelve words of the six header lines (a key and a value each), so the first number
    // read is the first cell.
    for (int i = 0; i < 12; ++i) in >> word;
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

AsciiGrid read_ascii_grid(const std::string& path) {
    std::istringstream in(read_file(path));
    AsciiGrid g;
    std::string key;
    double value = 0.0;
    // Reads up to six key and value pairs; keys other than these three are passed over. A pair
    // that fails to read leaves the stream failed, so no cells are read after it.
    for (int i = 0; i < 6 && in >> key >> value; ++i) {
        if (key == "ncols") g.ncols = static_cast<long>(value);
        if (key == "nrows") g.nrows = static_cast<long>(value);
        if (key == "NODATA_value") g.nodata = value;
    }
    while (in >> value) g.cells.push_back(value);
    return g;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

bool file_exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> statistics_files(const std::string& folder, bool runEnded) {
    const std::string ending = runEnded ? std::string(".stat") : std::string(".stat") + kUnfinishedSuffix;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        // The name must be longer than the ending, so a file named just ".stat" is not listed.
        if (name.size() > ending.size() && name.compare(name.size() - ending.size(), ending.size(), ending) == 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

RunResult run_program(const std::vector<std::string>& argv, const std::string& cwd, const std::string& stdinText,
                      int timeoutSeconds) {
    RunResult result;
    int inPipe[2], outPipe[2];
    // When a pipe cannot be made, the result keeps its exit code of -1 and an empty output.
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        // Standard output and standard error share one pipe, so the captured text keeps the order
        // the child wrote it in.
        dup2(outPipe[1], 2);
        // The child closes the write end of its input pipe, so that it sees the end of its input
        // once the parent closes its own copy.
        close(inPipe[1]);
        close(outPipe[0]);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execvp searches PATH for argv[0]; 127 is the exit code both when the folder cannot be
        // entered and when the program cannot be started.
        execvp(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    // Ignored, so that a child that exits without reading its input makes the write fail instead
    // of killing the test process.
    signal(SIGPIPE, SIG_IGN);
    if (!stdinText.empty()) {
        ssize_t w = write(inPipe[1], stdinText.data(), stdinText.size());
        (void)w;
    }
    close(inPipe[1]);
    // Non-blocking, so that each drain loop returns as soon as the pipe is empty instead of
    // waiting for more output.
    fcntl(outPipe[0], F_SETFL, O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    char buf[65536];
    int status = 0;
    bool done = false;
    while (!done) {
        ssize_t n;
        while ((n = read(outPipe[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
        pid_t w = waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            done = true;
            while ((n = read(outPipe[0], buf, sizeof buf)) > 0) result.output.append(buf, static_cast<size_t>(n));
        } else if (std::chrono::steady_clock::now() > deadline) {
            // After the deadline the child is killed and then reaped with a blocking wait;
            // WIFEXITED is then false, so exitCode stays -1.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.output += "\n[killed after timeout]\n";
            done = true;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    close(outPipe[0]);
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    return result;
}

std::string data_dir() {
    const char* d = std::getenv("TARNU_TEST_DATA");
    // The environment variable overrides the folder fixed at build time.
    return d ? d : TARNU_DATA_DIR;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

std::vector<ControlText> example_and_fixture_controls() {
    std::vector<ControlText> controls;
    // The fixtures folder, and the examples folder two levels above it.
    for (const std::string& root : {data_dir(), data_dir() + "/../../examples"})
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
            if (entry.is_regular_file() && entry.path().extension() == ".ctl") {
                std::istringstream in(read_file(entry.path().string()));
                std::string text, line;
                while (std::getline(in, line)) {
                    const std::string kept = line.substr(0, line.find('#'));
                    // A line counts as a comment when only blanks precede its '#'. A line without
                    // '#' is kept whole, even when it is blank, and "a = 1 # x" is kept as "a = 1
                    // ".
                    const bool commentLine = kept.size() < line.size() &&
                                             kept.find_first_not_of(" \t\r") == std::string::npos;
                    if (!commentLine && line.find("$set") == std::string::npos) text += kept + "\n";
                }
                controls.push_back({entry.path().string(), text});
            }
    // Sorted by path, so the order does not depend on how the folders are iterated.
    std::sort(controls.begin(), controls.end(),
              [](const ControlText& a, const ControlText& b) { return a.path < b.path; });
    return controls;
}

std::string bin_dir() {
    const char* d = std::getenv("TARNU_BIN");
    return d ? d : TARNU_BINARY_DIR;
}

std::string program_path(const std::string& name) {
    // tarnuvco64 is looked for under topmodel/, and every other name under app/.
    if (name == "tarnuvco64") return bin_dir() + "/topmodel/tarnuvco64";
    return bin_dir() + "/app/" + name;
}

bool have_tool(const std::string& name) {
    std::string cmd = "command -v " + name + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string system_python() { return file_exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

bool python_has(const std::string& modules) {
    return std::system((system_python() + " -c 'import " + modules + "' 2>/dev/null").c_str()) == 0;
}

std::size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    // Bytes in use in the allocator's arenas plus the bytes of the blocks it mapped on their own.
    return m.uordblks + m.hblkhd;
}

}  // namespace testsupport
