#include "gridio/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/error.h"

namespace {

struct Session {
    std::mutex lock;
    bool active = false;
    std::set<std::string> working;  // own names of the files written under a working name
    std::set<std::string> kept;     // own names of files the run extends in place
    std::map<std::string, std::string> claims;  // the output each file name belongs to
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
    s.claims.clear();
}

OutputFileSession::~OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.working.clear();
    s.kept.clear();
    s.claims.clear();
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

void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry) {
    Session& s = session();
    std::string other;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.active) return;
        // "out//a.stat" and "out/./a.stat" are one file
        const std::string name = std::filesystem::path(path).lexically_normal().string();
        const auto [at, added] = s.claims.emplace(name, entry);
        // The same output set up again (a repeated set-up) is no second output.
        if (added || at->second == entry) return;
        other = at->second;
    }
    fail(log, 17, "error in control file: ", other, " and ", entry, " are both written to the file ", path,
         "; each output needs a file name of its own");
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
