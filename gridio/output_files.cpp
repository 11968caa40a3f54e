#include "gridio/output_files.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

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
#include <utility>
#include <vector>

#include "core/diagnostics_log.h"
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
    DiagnosticsLog* diagnostics = nullptr;  // the log whose file is claimed
    std::string diagnosticsKey;
    bool diagnosticsTaken = false;  // another output claimed the diagnostics file
    bool lastRun = true;            // no run of the call comes after this one
    std::map<std::pair<dev_t, ino_t>, std::string> byInode;  // the key each existing file got first
    timespec started{};  // files changed since are the run's own
    // The program's call, kept from one run's session to the next.
    struct Call {
        std::vector<std::string> controlFiles;
        bool lastRun = true;
    } call;

    void Clear() {
        working.clear();
        kept.clear();
        outputs.clear();
        inputs.clear();
        inputsChecked = false;
        keepState = true;
        why.clear();
        diagnostics = nullptr;
        diagnosticsKey.clear();
        diagnosticsTaken = false;
        lastRun = true;
        byInode.clear();
        // The clock the file system stamps its files with.
        clock_gettime(CLOCK_REALTIME_COARSE, &started);
    }

    std::string Key(const std::string& path);

    // Whether the diagnostics file is a file the run reads or another output's.
    bool DiagnosticsFileTaken() const {
        return diagnostics && (diagnosticsTaken || inputs.count(diagnosticsKey) > 0);
    }
};

// What the diagnostics file is claimed for.
const void* diagnostics_file_model() {
    static const char mark = 0;
    return &mark;
}

// The path made absolute with every symbolic link in it resolved, the last
// one too where its target does not exist (writing through it creates the
// target); the part that does not exist is taken as written.
std::filesystem::path resolved_path(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code failed;
    fs::path full = fs::absolute(path, failed);
    if (failed || full.empty()) full = path;
    std::vector<fs::path> rest(full.begin(), full.end());
    std::reverse(rest.begin(), rest.end());
    fs::path done = full.root_path();
    if (!rest.empty() && full.has_root_path()) rest.pop_back();
    int links = 0;
    while (!rest.empty()) {
        const fs::path part = rest.back();
        rest.pop_back();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            done = done.parent_path();
            continue;
        }
        const fs::path next = done / part;
        struct stat st {};
        // A loop of links ends as the system ends one: after 40.
        if (lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode) || ++links > 40) {
            done = next;
            continue;
        }
        const fs::path target = fs::read_symlink(next, failed);
        if (failed) {
            done = next;
            continue;
        }
        std::vector<fs::path> parts(target.begin(), target.end());
        if (target.has_root_path()) {
            done = target.root_path();
            parts.erase(parts.begin());
        }
        rest.insert(rest.end(), parts.rbegin(), parts.rend());
    }
    return done.lexically_normal();
}

// Whether `name` is one of the files of an output written at many dates,
// whose name shows each date's place as a word in angle brackets
// ("out/snow_<date>.<time>"): there, digits.
bool matches_dated_name(const std::string& dated, const std::string& name) {
    if (dated.find('<') == std::string::npos) return false;
    size_t d = 0, n = 0;
    while (d < dated.size()) {
        if (dated[d] == '<') {
            const size_t close = dated.find('>', d);
            if (close == std::string::npos) return false;
            const size_t digits = n;
            while (n < name.size() && name[n] >= '0' && name[n] <= '9') ++n;
            if (n == digits) return false;
            d = close + 1;
            continue;
        }
        if (n >= name.size() || name[n] != dated[d]) return false;
        ++d;
        ++n;
    }
    return n == name.size();
}

Session& session() {
    static Session s;
    return s;
}

// "out//a.stat", "out/./a.stat", "<run folder>/out/a.stat", "lnk/out/a.stat"
// with lnk -> . and a hard link to out/a.stat are one file.
std::string Session::Key(const std::string& path) {
    std::string key = resolved_path(path).string();
    struct stat st {};
    if (stat(key.c_str(), &st) != 0) return key;
    const auto [at, added] = byInode.emplace(std::make_pair(st.st_dev, st.st_ino), key);
    if (!added && at->second != key) {
        // The file first known by that inode may be gone and its inode reused.
        struct stat first {};
        if (stat(at->second.c_str(), &first) != 0 || first.st_dev != st.st_dev || first.st_ino != st.st_ino)
            at->second = key;
    }
    return at->second;
}

// What becomes of the diagnostics file that a run's file is on.
std::string diagnostics_fate(const Session& s, const std::string& subject) {
    if (s.diagnostics && !s.diagnostics->FileHeld())
        return subject + " holds the log of the runs of this call before this one, which goes on in it";
    return subject + " is left as it was, and the log goes to the console alone";
}

// The message for an output over a file the run reads; empty when it may
// (the state a chain hands on) or when the file is not read.
std::string replaced_input(const Session& s, const std::string& key, const Session::Output& output) {
    const auto read = s.inputs.find(key);
    if (read == s.inputs.end()) return {};
    if (output.model == diagnostics_file_model())
        return output.entry + " (-diagfile:) and " + read->second.what + " are both the file " + output.path +
               ": the diagnostics would replace " + (read->second.grid ? "a grid" : "a file") +
               " the run reads; " + diagnostics_fate(s, "it") + ": give the diagnostics file a name of its own";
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
    DiagnosticsLog* leave = nullptr;
    std::set<std::string> written;
    timespec since{};
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A run stopped before it knew all its files leaves a diagnostics file
        // on one of those it knew; the log decides on the rest when it ends.
        if (s.DiagnosticsFileTaken()) leave = s.diagnostics;
        if (s.active && !setUpDone_) {
            written.swap(s.working);
            since = s.started;
        }
        s.active = false;
        s.Clear();
    }
    // A working name handed out but never opened may still be an earlier
    // run's file: only what changed since this run began is its own.
    for (const std::string& path : written) {
        const std::string name = path + kUnfinishedSuffix;
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtim.tv_sec > since.tv_sec ||
            (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec))
            std::remove(name.c_str());
    }
    if (leave) leave->LeaveFile();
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
    DiagnosticsLog* leave = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.active) return;
        const std::string key = s.Key(path);
        const auto [at, added] = s.outputs.emplace(key, Session::Output{entry, path, model});
        const auto both = [&](const Session::Output& first, const Session::Output& second) {
            const bool diagnostics =
                first.model == diagnostics_file_model() || second.model == diagnostics_file_model();
            if (diagnostics) {
                s.diagnosticsTaken = true;
                leave = s.diagnostics;
            }
            // The file as the output names it that is not the diagnostics file.
            const std::string& shown = second.model == diagnostics_file_model() ? first.path : second.path;
            return "error in control file: " + first.entry + " and " + second.entry + " are both written to the file " +
                   shown +
                   (diagnostics ? "; " + diagnostics_fate(s, "the diagnostics file") + ": give it a name of its own (-diagfile:)"
                                : "; each output needs a file name of its own");
        };
        // The same output set up again (a repeated set-up) is no second output.
        if (!added && at->second.entry != entry) {
            problem = both(at->second, Session::Output{entry, path, model});
        } else if (added && s.diagnostics) {
            // An output written at many dates stands for all of them with one name.
            for (const auto& [other, output] : s.outputs) {
                if (other == key || (output.model != diagnostics_file_model() && model != diagnostics_file_model()))
                    continue;
                const std::string& name = model == diagnostics_file_model() ? key : other;
                const std::string& dated = model == diagnostics_file_model() ? other : key;
                if (!matches_dated_name(dated, name)) continue;
                problem = model == diagnostics_file_model() ? both(at->second, output) : both(output, at->second);
                break;
            }
        }
        if (problem.empty() && added && s.inputsChecked) problem = replaced_input(s, key, at->second);
    }
    if (leave) leave->LeaveFile();
    if (!problem.empty()) fail(log, 17, problem);
}

void begin_call_run(std::vector<std::string> controlFiles, std::size_t run) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.call.lastRun = run + 1 >= controlFiles.size();
    s.call.controlFiles = std::move(controlFiles);
}

void claim_diagnostics_file(DiagnosticsLog& log, const std::vector<std::string>& modelLogs) {
    Session::Call call;
    {
        Session& s = session();
        std::lock_guard<std::mutex> hold(s.lock);
        // Taken by this run alone.
        std::swap(call, s.call);
        if (!s.active) return;
        s.diagnostics = &log;
        s.diagnosticsKey = s.Key(log.FileName());
        s.lastRun = call.lastRun;
    }
    claim_output_file(log, log.FileName(), "the diagnostics file " + log.FileName(), diagnostics_file_model());
    for (const std::string& name : modelLogs) claim_output_file(log, name, "the model log " + name);
    for (const std::string& name : call.controlFiles) note_input_file(name, "the control file " + name);
}

void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* grid) {
    claim_output_file(log, path, entry, grid);
}

void note_input_file(const std::string& path, const std::string& what, const void* model) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.inputsChecked) return;
    s.inputs.emplace(s.Key(path), Session::Input{what, {}, false}).first->second.models.push_back(model);
}

void note_input_grid(const std::string& path, const std::string& name, const void* grid) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.inputsChecked) return;
    // A file read twice keeps the name of its first read.
    const auto at = s.inputs.emplace(s.Key(path), Session::Input{"the input grid " + name, {}, true}).first;
    at->second.models.push_back(grid);
}

void check_results_against_inputs(DiagnosticsLog& log, bool keepState, const std::string& why) {
    Session& s = session();
    std::string problem;
    DiagnosticsLog* diagnostics = nullptr;
    bool taken = false, lastRun = true;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.inputsChecked = true;
        s.keepState = keepState;
        s.why = why;
        // The diagnostics file first: its refusal is the one the console then shows.
        if (s.diagnostics && s.inputs.count(s.diagnosticsKey)) {
            const auto at = s.outputs.find(s.diagnosticsKey);
            if (at != s.outputs.end()) problem = replaced_input(s, at->first, at->second);
        }
        for (const auto& [key, output] : s.outputs) {
            if (!problem.empty()) break;
            problem = replaced_input(s, key, output);
        }
        diagnostics = s.diagnostics;
        taken = s.DiagnosticsFileTaken();
        lastRun = s.lastRun;
    }
    // Every file the run reads is known now, and every result so far: the
    // diagnostics file is on none of them, or it stays as it was. A file
    // that holds something to lose waits for the last run of the call.
    if (diagnostics) {
        if (taken)
            diagnostics->LeaveFile();
        else if (lastRun || diagnostics->FileHoldsNothingToLose())
            diagnostics->WriteHeldFile();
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
