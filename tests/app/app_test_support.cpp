/*
 * Helps tests that run the model program. The helpers copy test data into a TempDir, edit control
 * files as plain text, read output files and binary grids, and start, feed, watch and stop child
 * processes. StandardInput swaps fd 0 for a pipe holding a given text while the object lives.
 * Background runs a program with piped stdin and one non-blocking pipe for stdout and stderr,
 * collected by Drain. start, finish and stop_after_set_up instead send a program's console output
 * to a file. as_nobody and why_nobody_cannot_run_in prepare runs under uid and gid 65534 through
 * setpriv.
 */
#include "tests/app/app_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace testsupport;

namespace apptest {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

StandardInput::StandardInput(const std::string& text) {
    int p[2];
    // When pipe fails, nothing is redirected.
    if (pipe(p) != 0) return;
    // The write end is closed after the whole text is written, so stdin yields the text and then
    // end of file.
    ssize_t w = write(p[1], text.data(), text.size());
    (void)w;
    close(p[1]);
    saved_ = dup(0);
    dup2(p[0], 0);
    close(p[0]);
    // Drops data stdin had buffered from the old fd 0, so the next read comes from the pipe.
    __fpurge(stdin);
    clearerr(stdin);
}

// Puts the saved fd 0 back and drops any unread text left in stdin's buffer.
StandardInput::~StandardInput() {
    __fpurge(stdin);
    dup2(saved_, 0);
    close(saved_);
    clearerr(stdin);
}

std::set<std::string> files_in(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::map<std::string, std::string> files_below(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink())
            files[std::filesystem::relative(e.path(), folder).string()] = testsupport::read_file(e.path().string());
    return files;
}

std::string rows_after_header(const std::string& text, size_t headerLines) {
    size_t at = 0;
    // at moves just past each '\n' in turn. With headerLines 2, "a\nb\nc" gives "c".
    for (size_t i = 0; i < headerLines && at != std::string::npos; ++i) at = text.find('\n', at) + 1;
    return at == std::string::npos ? std::string() : text.substr(at);
}

std::string copy_minimal_run(const TempDir& dir) {
    for (const auto& e : std::filesystem::directory_iterator(data_dir() + "/app/minimal"))
        std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    // The grids are read from the copy wherever the run starts.
    replace_text(dir.file("run.ctl"), "$set $inputs = ./", "$set $inputs = " + dir.path() + "/");
    return dir.file("run.ctl");
}

std::string copy_test_case(const TempDir& dir, const std::string& name) {
    for (const auto& e : std::filesystem::directory_iterator(data_dir() + "/" + name))
        std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    return dir.file("run.ctl");
}

std::vector<double> binary_grid_cells(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> all;
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) all.push_back(v);
    // The first 12 doubles are dropped. A file holding fewer than 12 doubles gives an empty
    // vector, as does a partial trailing double.
    if (all.size() < 12) return {};
    return std::vector<double>(all.begin() + 12, all.end());
}

void remove_section(const std::string& controlFile, const std::string& name) {
    std::string text = read_file(controlFile);
    // The search includes the newline before the '[', so a section at the very start of the file
    // is not found.
    size_t begin = text.find("\n[" + name + "]");
    if (begin == std::string::npos) return;
    size_t end = text.find("\n\n", begin + 1);
    // The erase stops before the blank line that follows, so that blank line remains between the
    // neighbouring texts.
    text.erase(begin, end == std::string::npos ? std::string::npos : end - begin);
    write_file(controlFile, text);
}

void append_text(const std::string& controlFile, const std::string& text) {
    write_file(controlFile, read_file(controlFile) + "\n" + text);
}

void replace_text(const std::string& controlFile, const std::string& from, const std::string& to) {
    std::string text = read_file(controlFile);
    size_t at = text.find(from);
    // Only the first occurrence changes; the file is written back even when from is absent.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    write_file(controlFile, text);
}

std::string coupling_section(long waitMilliseconds) {
    return "[ExternalCoupling]\n"
           "1        # Coupling mode\n"
           "sem      # name of the semaphore file\n" +
           std::to_string(waitMilliseconds) +
           "       # wait interval in milliseconds\n"
           "I        # every step\n"
           "1440     # the partner's time step\n"
           "0        # grids to read\n"
           "0        # grids to write\n"
           "0        # statistics to write\n"
           "inform   # semaphore file for the partner\n"
           "Command=Continue;\n";
}

Background::Background(const std::vector<std::string>& argv, const std::string& cwd) {
    int inPipe[2], outPipe[2];
    if (pipe(inPipe) != 0 || pipe(outPipe) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // In the child, stdin reads the in-pipe, and stdout and stderr share one out-pipe, so
        // output_ interleaves both.
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(outPipe[1], 2);
        close(inPipe[1]);
        close(outPipe[0]);
        signal(SIGINT, SIG_DFL);
        // A failed chdir or execv exits with 127. execv does not search PATH, so argv[0] must be a
        // path.
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(inPipe[0]);
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    // With SIGPIPE ignored, WriteInput to a child that has exited fails instead of ending the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    // Non-blocking, so Drain returns once the pipe is empty instead of waiting for more output.
    fcntl(out_, F_SETFL, O_NONBLOCK);
}

Background::~Background() {
    // A child not reaped by Finish is killed and reaped here, so none outlives the object.
    if (!finished_ && pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
}

void Background::Drain() {
    char buf[4096];
    ssize_t n;
    while ((n = read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<size_t>(n));
}

bool Background::WaitForOutput(const std::string& text, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        Drain();
        // output_ holds everything read so far, so text seen before this call matches at once.
        if (output_.find(text) != std::string::npos) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Background::WriteInput(const std::string& text) {
    ssize_t w = write(in_, text.data(), text.size());
    (void)w;
}

int Background::Finish(int timeoutSeconds) {
    if (finished_) return exitCode_;
    // Closing stdin lets a child reading its input see end of file before the wait begins.
    close(in_);
    in_ = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int status = 0;
    for (;;) {
        Drain();
        if (waitpid(pid_, &status, WNOHANG) == pid_) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            // The marker becomes part of output_, so tests that print the output show the timeout.
            output_ += "\n[killed after timeout]\n";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Drain();
    finished_ = true;
    // A child ended by a signal, including the kill on timeout, gives -1.
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exitCode_;
}

pid_t start_partner(const std::string& dir, const std::string& content, int delayMs) {
    // Writes sem.part and then renames it to sem, so sem appears with its whole content. With
    // delayMs 1500, the sleep argument is "1.500000".
    const std::string script =
        "sleep " + std::to_string(delayMs / 1000.0) + "; printf '%s' '" + content + "' > sem.part && mv sem.part sem";
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_process(pid_t pid) { return finish(pid); }

std::vector<std::string> as_nobody(std::vector<std::string> argv) {
    // Runs the program as uid and gid 65534 with no supplementary groups.
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    return argv;
}

// An empty result means runs as that user can go ahead; otherwise the text gives the reason.
std::string why_nobody_cannot_run_in(const std::string& folder, bool byAbsolutePaths) {
    if (!testsupport::have_tool("setpriv")) return "setpriv (util-linux) missing: no run as an ordinary user";
    if (testsupport::run_program({"/bin/chown", "-R", "65534:65534", folder}, folder).exitCode != 0)
        return "the scratch folder cannot be given to the user nobody";
    chmod(folder.c_str(), 0755);
    // from a working folder inside it a closed folder above does not show:
    // a run that names its files by their absolute paths is tried by the folder's
    const std::vector<std::string> reach = {"/bin/sh", "-c", "test -w \"$1\" && test -x \"$0\"",
                                            testsupport::program_path("tarnuvzo64"), byAbsolutePaths ? folder : "."};
    if (testsupport::run_program(as_nobody(reach), folder).exitCode != 0)
        return "the user nobody cannot reach the scratch folder or the programs (a folder above them is closed to "
               "others: $TMPDIR of mode 0700?)";
    return {};
}

pid_t start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& console) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // The console file is opened before chdir, so a relative console path is taken from the
    // parent's working folder.
    const int out = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

int finish(pid_t pid) {
    int status = 0;
    // A wait interrupted by a signal is retried. Any other failure, or a child that did not exit
    // normally, gives -1.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool stop_after_set_up(pid_t pid, const std::string& diagnostics) {
    // Up to 6000 rounds of 2 ms pauses, about 12 s, until the diagnostics file is non-empty.
    for (int i = 0; i < 6000; ++i) {
        struct stat st {};
        if (stat(diagnostics.c_str(), &st) == 0 && st.st_size > 0) return kill(pid, SIGSTOP) == 0;
        int status = 0;
        // A process that has already ended cannot be stopped, so the result is false.
        if (waitpid(pid, &status, WNOHANG) == pid) return false;
        const timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    return false;
}

}  // namespace apptest
