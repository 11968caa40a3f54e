#include "gridio/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/error.h"

namespace {

struct Session {
    std::mutex lock;
    bool active = false;
    std::set<std::string> working;  // own names of the files written under a working name
    std::set<std::string> kept;     // own names of files the run extends in place
};

Session& session() {
    static Session s;
    return s;
}

}  // namespace

OutputFileSession::OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = true;
    s.working.clear();
    s.kept.clear();
}

OutputFileSession::~OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.working.clear();
    s.kept.clear();
}

void OutputFileSession::Publish(DiagnosticsLog& log) {
    Session& s = session();
    std::set<std::string> files;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        files.swap(s.working);
        s.active = false;
    }
    for (const std::string& path : files) {
        const std::string from = path + kUnfinishedSuffix;
        if (std::rename(from.c_str(), path.c_str()) == 0 || errno == ENOENT) continue;
        fail(log, 11, "cannot give ", from, " its name ", path, " at the end of the run: ", std::strerror(errno));
    }
}

std::string output_file_name(const std::string& path, bool truncates) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.kept.count(path)) return path;
    if (s.working.count(path)) return path + kUnfinishedSuffix;
    if (!truncates) {
        s.kept.insert(path);
        return path;
    }
    s.working.insert(path);
    return path + kUnfinishedSuffix;
}

std::FILE* open_output_file(const std::string& path, const char* mode) {
    return std::fopen(output_file_name(path, mode[0] == 'w').c_str(), mode);
}

const char* state_block_mode(const std::string& path, const char* mode) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active) return mode;
    return s.working.count(path) || s.kept.count(path) ? "a" : "w";
}
