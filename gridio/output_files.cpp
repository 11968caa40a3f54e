#include "gridio/output_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "core/error.h"
#include "gridio/netcdf_grid.h"

namespace {

struct Session {
    std::mutex lock;
    bool active = false;
    std::set<std::string> working;  // own names of the files written under a working name
    std::set<std::string> kept;     // own names of files the run extends in place
    std::map<std::string, std::string> claims;  // the output each file name belongs to
    struct Named {
        std::string name;   // as the control file gives it
        std::string entry;  // the output (results only)
        std::string path;   // as written (results only)
    };
    std::map<std::string, Named> results;  // result grids by their file
    std::map<std::string, Named> inputs;   // grids read, by their file
    bool inputsChecked = false;            // the set-up is over: later reads are not noted
};

// "out//a.stat", "out/./a.stat" and "<run folder>/out/a.stat" are one file.
std::string same_file_key(const std::string& path) {
    std::error_code ignored;
    const std::filesystem::path full = std::filesystem::absolute(path, ignored);
    return (full.empty() ? std::filesystem::path(path) : full).lexically_normal().string();
}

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
    s.results.clear();
    s.inputs.clear();
    s.inputsChecked = false;
}

OutputFileSession::~OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.working.clear();
    s.kept.clear();
    s.claims.clear();
    s.results.clear();
    s.inputs.clear();
    s.inputsChecked = false;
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
        const auto [at, added] = s.claims.emplace(same_file_key(path), entry);
        // The same output set up again (a repeated set-up) is no second output.
        if (added || at->second == entry) return;
        other = at->second;
    }
    fail(log, 17, "error in control file: ", other, " and ", entry, " are both written to the file ", path,
         "; each output needs a file name of its own");
}

void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& name,
                       const std::string& entry) {
    claim_output_file(log, path, entry);
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.active) s.results.emplace(same_file_key(path), Session::Named{name, entry, path});
}

void note_input_grid(const std::string& path, const std::string& name) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.active && !s.inputsChecked) s.inputs.emplace(same_file_key(path), Session::Named{name, std::string(), std::string()});
}

void check_results_against_inputs(DiagnosticsLog& log, bool keepStateGrids) {
    Session& s = session();
    std::string input, output, file;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.inputsChecked = true;
        for (const auto& [key, result] : s.results) {
            const auto read = s.inputs.find(key);
            // A netCDF state grid is written as its name followed by ".nc" and read under that name.
            if (read == s.inputs.end() || (keepStateGrids && (read->second.name == result.name ||
                                                              read->second.name == netcdf_file_name(result.name))))
                continue;
            input = read->second.name;
            output = result.entry;
            file = result.path;
            break;
        }
    }
    if (file.empty()) return;
    fail(log, 17, "error in control file: the input grid ", input, " and ", output, " are both the file ", file,
         ": the result would replace a grid the run reads; give the results a folder of their own "
         "(DefaultOutputDirectory in [output_interval])");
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
