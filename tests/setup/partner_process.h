#pragma once
// The partner program of a coupled run, played by tests/data/coupling/partner.sh
// in a process of its own, and the waits and writes the application's side of
// the handshake makes.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "tests/support/test_support.h"

extern char** environ;

namespace partner {

// partner.sh <folder> <steps>, stopped (by its id) if it outlives the test.
class PartnerProcess {
public:
    PartnerProcess(const std::string& folder, int steps) {
        const std::string script = testsupport::data_dir() + "/coupling/partner.sh";
        const std::string count = std::to_string(steps);
        char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str()),
                        const_cast<char*>(folder.c_str()), const_cast<char*>(count.c_str()), nullptr};
        started_ = posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) == 0;
    }
    ~PartnerProcess() {
        if (started_ && !finished_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    PartnerProcess(const PartnerProcess&) = delete;
    PartnerProcess& operator=(const PartnerProcess&) = delete;

    bool Started() const { return started_; }
    // The exit code, -1 when the partner did not end within the time.
    int Wait(std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                finished_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = 0;
    bool started_ = false;
    bool finished_ = false;
};

// As the application waits for the semaphore file; false after the limit.
inline bool wait_for(const std::string& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!testsupport::file_exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// As the application informs the partner: the whole text under a temporary
// name first, then moved. False when the move failed.
inline bool inform(const std::string& folder, const std::string& name, const std::string& text) {
    testsupport::write_file(folder + "/inform.tmp", text);
    return std::rename((folder + "/inform.tmp").c_str(), name.c_str()) == 0;
}

}  // namespace partner
