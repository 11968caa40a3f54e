#include "gridio/output_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/error.h"

namespace {

struct Session {
    std::mutex lock;
    bool active = false;
    std::set<std::string> working;  // own names of the files written under a working name
    std::set<std::string> kept;     // own names of files the run extends in place
    struct Output {
        std::string entry;
        std::string path;  // as written
        const void* model;
    };
    struct Input {
        std::string what;
        std::vector<const void*> models;  // what it is read into (a grid read twice: both)
        bool grid;
    };
    std::map<std::string, Output> outputs;  // by their file's key
    std::map<std::string, Input> inputs;
    bool inputsChecked = false;  // the set-up is over: later reads are not noted
    bool keepState = true;
    std::string why;

    void Clear() {
        working.clear();
        kept.clear();
        outputs.clear();
        inputs.clear();
        inputsChecked = false;
        keepState = true;
        why.clear();
    }
};

// "out//a.stat", "out/./a.stat", "<run folder>/out/a.stat" and "lnk/out/a.stat"
// with lnk -> . are one file.
std::string same_file_key(const std::string& path) {
    std::error_code failed;
    std::filesystem::path full = std::filesystem::absolute(path, failed);
    if (failed || full.empty()) full = path;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(full, failed);
    return (failed || resolved.empty() ? full : resolved).lexically_normal().string();
}

Session& session() {
    static Session s;
    return s;
}

// The message for an output over a file the run reads; empty when it may
// (the state a chain hands on) or when the file is not read.
std::string replaced_input(const Session& s, const std::string& key, const Session::Output& output) {
    const auto read = s.inputs.find(key);
    if (read == s.inputs.end()) return {};
    const std::vector<const void*>& models = read->second.models;
    const bool state = output.model && std::find(models.begin(), models.end(), output.model) != models.end();
    if (s.keepState && state) return {};
    std::string text = "error in control file: " + read->second.what + " and " + output.entry + " are both the file " +
                       output.path + ": the result would replace " + (read->second.grid ? "a grid" : "a file") +
                       " the run reads; give the results a folder of their own (DefaultOutputDirectory in "
                       "[output_interval])";
    if (!s.keepState && state && !s.why.empty()) text += "; " + s.why;
    return text;
}

}  // namespace

const void* state_file_model() {
    static const char mark = 0;
    return &mark;
}

OutputFileSession::OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = true;
    s.Clear();
}

OutputFileSession::~OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = false;
    s.Clear();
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

void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* model) {
    Session& s = session();
    std::string problem;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.active) return;
        const std::string key = same_file_key(path);
        const auto [at, added] = s.outputs.emplace(key, Session::Output{entry, path, model});
        // The same output set up again (a repeated set-up) is no second output.
        if (!added && at->second.entry != entry)
            problem = "error in control file: " + at->second.entry + " and " + entry +
                      " are both written to the file " + path + "; each output needs a file name of its own";
        else if (added && s.inputsChecked)
            problem = replaced_input(s, key, at->second);
    }
    if (!problem.empty()) fail(log, 17, problem);
}

void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* grid) {
    claim_output_file(log, path, entry, grid);
}

void note_input_file(const std::string& path, const std::string& what, const void* model) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.inputsChecked) return;
    s.inputs.emplace(same_file_key(path), Session::Input{what, {}, false}).first->second.models.push_back(model);
}

void note_input_grid(const std::string& path, const std::string& name, const void* grid) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.inputsChecked) return;
    // A file read twice keeps the name of its first read.
    const auto at = s.inputs.emplace(same_file_key(path), Session::Input{"the input grid " + name, {}, true}).first;
    at->second.models.push_back(grid);
}

void check_results_against_inputs(DiagnosticsLog& log, bool keepState, const std::string& why) {
    Session& s = session();
    std::string problem;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.inputsChecked = true;
        s.keepState = keepState;
        s.why = why;
        for (const auto& [key, output] : s.outputs) {
            problem = replaced_input(s, key, output);
            if (!problem.empty()) break;
        }
    }
    if (!problem.empty()) fail(log, 17, problem);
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
