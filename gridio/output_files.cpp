#include "gridio/output_files.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/file_open.h"
#include "gridio/rename_record.h"
#include "gridio/setup_grids.h"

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
        bool atOpen = false;  // claimed as it was first opened: a claim that names it takes its place
        bool own = false;     // one of the program's own files, its name fixed or the user's (no result)
    };
    struct Input {
        std::string what;
        std::vector<const void*> models;  // what it is read into (a grid read twice: both)
        bool grid;
        bool later = false;  // a file of a pattern read at later steps
    };
    std::map<std::string, Output> outputs;  // by their file's key
    std::map<std::string, Input> inputs;
    struct Pattern {
        std::string key;  // "<folder>/albedo.asc_<date>"
        std::string what;
    };
    std::vector<Pattern> inputPatterns;  // files read at later steps, named by their dates
    bool inputsChecked = false;          // the results were checked against the inputs
    bool stepsBegun = false;             // every file opened now must have been claimed
    std::set<std::string> readSinceCheck;  // keys noted after the check, checked when the steps begin
    std::set<std::string> toldUnclaimed;   // files opened at a step unclaimed, each told once
    struct HeldLog {
        std::string name, text;
        bool required;  // its writer stops the run where the log cannot be opened
    };
    std::vector<HeldLog> heldLogs;  // model-log text before the check
    std::vector<std::string> modelLogs;                          // their names, for the check of links
    bool keepState = true;
    std::string why;
    DiagnosticsLog* diagnostics = nullptr;  // the log whose file is claimed
    std::string diagnosticsKey;
    bool diagnosticsTaken = false;  // another output claimed the diagnostics file
    bool lastRun = true;            // no run of the call comes after this one
    std::map<std::pair<dev_t, ino_t>, std::string> byInode;  // the key each existing file got first
    timespec started{};  // files changed since are the run's own
    // The files the run holds against other runs, by their keys: a result's
    // working file from its claim, a file written under its own name from
    // its claim or first open.
    struct Hold {
        HeldFile file;
        std::string name;   // as held
        bool working;       // a result's working file
    };
    std::map<std::string, Hold> holds;
    std::string heldInput;  // a file the run reads that another run is writing: the refusal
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
        inputPatterns.clear();
        inputsChecked = false;
        stepsBegun = false;
        readSinceCheck.clear();
        toldUnclaimed.clear();
        heldLogs.clear();
        modelLogs.clear();
        keepState = true;
        why.clear();
        diagnostics = nullptr;
        diagnosticsKey.clear();
        diagnosticsTaken = false;
        lastRun = true;
        byInode.clear();
        holds.clear();
        heldInput.clear();
        // The clock the file system stamps its files with.
        clock_gettime(CLOCK_REALTIME_COARSE, &started);
    }

    std::string Key(const std::string& path);
    std::string KeyInResolvedFolder(const std::string& path);
    // The key each existing file got first, by its device and inode.
    std::string KnownBy(const std::string& key, const struct stat& st);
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

// A name whose date or time stands as a word in angle brackets
// ("out/snow_<date>.<time>") stands for every name with a run of digits there.
bool is_pattern(const std::string& name) { return name.find('<') != std::string::npos; }

// Whether name[n..] is one of the files of dated[d..]: at each word in angle
// brackets one or more digits. Words may follow each other or digits
// ("_<year><month>.sum", "_<year>00.sum"): each takes as many digits as
// leave the rest a match.
bool matches_dated_from(const std::string& dated, size_t d, const std::string& name, size_t n) {
    while (d < dated.size()) {
        if (dated[d] == '<') {
            const size_t close = dated.find('>', d);
            if (close == std::string::npos) return false;
            size_t end = n;
            while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
            for (size_t taken = end; taken > n; --taken)
                if (matches_dated_from(dated, close + 1, name, taken)) return true;
            return false;
        }
        if (n >= name.size() || name[n] != dated[d]) return false;
        ++d;
        ++n;
    }
    return n == name.size();
}

// Whether `name` is one of the files of a pattern: there, digits.
bool matches_dated_name(const std::string& dated, const std::string& name) {
    return is_pattern(dated) && matches_dated_from(dated, 0, name, 0);
}

// A pattern as its pieces: a character, or a run of one or more digits (0).
std::vector<char> pattern_pieces(const std::string& pattern) {
    std::vector<char> pieces;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const size_t close = pattern[i] == '<' ? pattern.find('>', i) : std::string::npos;
        if (close == std::string::npos) {
            pieces.push_back(pattern[i] == '\0' ? '?' : pattern[i]);
            continue;
        }
        pieces.push_back('\0');
        i = close;
    }
    return pieces;
}

// Whether two names, either of them a pattern, can name one file: a walk
// through both at once, a digit run kept or left after each digit.
bool names_meet(const std::string& a, const std::string& b) {
    if (!is_pattern(a) && !is_pattern(b)) return a == b;
    if (!is_pattern(a)) return matches_dated_name(b, a);
    if (!is_pattern(b)) return matches_dated_name(a, b);
    const std::vector<char> p = pattern_pieces(a), q = pattern_pieces(b);
    // A state: the next piece of each; `in` where a digit run took a digit already.
    struct State {
        size_t i, j;
        bool inA, inB;
        bool operator<(const State& o) const { return std::tie(i, j, inA, inB) < std::tie(o.i, o.j, o.inA, o.inB); }
    };
    const auto steps = [](const std::vector<char>& pieces, size_t i, bool in, char c, std::vector<std::pair<size_t, bool>>& to) {
        const bool digit = c >= '0' && c <= '9';
        if (in && digit) to.push_back({i, true});  // the run goes on
        const size_t next = in ? i + 1 : i;         // or it ended before c
        if (next < pieces.size()) {
            if (pieces[next] == '\0' && digit) to.push_back({next, true});
            if (pieces[next] != '\0' && pieces[next] == c) to.push_back({next + 1, false});
        }
    };
    std::string alphabet = "0";
    for (char c : p) if (c != '\0') alphabet += c;
    for (char c : q) if (c != '\0') alphabet += c;
    std::set<State> seen;
    std::vector<State> open{{0, 0, false, false}};
    while (!open.empty()) {
        const State s = open.back();
        open.pop_back();
        if (!seen.insert(s).second) continue;
        const bool endA = s.inA ? s.i + 1 == p.size() : s.i == p.size();
        const bool endB = s.inB ? s.j + 1 == q.size() : s.j == q.size();
        if (endA && endB) return true;
        for (char c : alphabet) {
            std::vector<std::pair<size_t, bool>> toA, toB;
            steps(p, s.i, s.inA, c, toA);
            steps(q, s.j, s.inB, c, toB);
            for (const auto& [i, inA] : toA)
                for (const auto& [j, inB] : toB) open.push_back({i, j, inA, inB});
        }
    }
    return false;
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
    if (is_pattern(key) || stat(key.c_str(), &st) != 0) return key;
    return KnownBy(key, st);
}

// A file listed in a folder whose links are resolved: one lstat, where Key
// would look at every folder of its path again.
std::string Session::KeyInResolvedFolder(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return path;
    return S_ISLNK(st.st_mode) ? Key(path) : KnownBy(path, st);
}

std::string Session::KnownBy(const std::string& key, const struct stat& st) {
    const auto [at, added] = byInode.emplace(std::make_pair(st.st_dev, st.st_ino), key);
    if (!added && at->second != key) {
        // The file first known by that inode may be gone and its inode reused.
        struct stat first {};
        if (stat(at->second.c_str(), &first) != 0 || first.st_dev != st.st_dev || first.st_ino != st.st_ino)
            at->second = key;
    }
    return at->second;
}

// What the run reads on a file or files an output's key names.
struct Read {
    std::string what;
    bool grid = false;
    const std::vector<const void*>* models = nullptr;  // by name only
    bool later = false;                                // by a pattern: read at a later step
};

std::optional<Read> read_at(const Session& s, const std::string& key) {
    if (!is_pattern(key)) {
        const auto at = s.inputs.find(key);
        if (at != s.inputs.end()) return Read{at->second.what, at->second.grid, &at->second.models, at->second.later};
    } else {
        for (const auto& [name, input] : s.inputs)
            if (matches_dated_name(key, name)) return Read{input.what, input.grid, nullptr, input.later};
    }
    for (const Session::Pattern& p : s.inputPatterns)
        if (names_meet(p.key, key)) return Read{p.what, true, nullptr, true};
    return std::nullopt;
}

// Whether an output of the run claimed the file: by its name, or by the
// pattern of a result written at many dates.
bool claimed_output(const Session& s, const std::string& key) {
    if (s.outputs.count(key)) return true;
    for (const auto& [claimed, output] : s.outputs)
        if (matches_dated_name(claimed, key)) return true;
    return false;
}

// Whether the diagnostics file is a file the run reads or another output's.
bool diagnostics_file_taken(const Session& s) {
    return s.diagnostics && (s.diagnosticsTaken || read_at(s, s.diagnosticsKey));
}

// What becomes of the diagnostics file that a run's file is on.
std::string diagnostics_fate(const Session& s, const std::string& subject) {
    if (s.diagnostics && !s.diagnostics->FileHeld())
        return subject + " holds the log of the runs of this call before this one, which goes on in it";
    return subject + " is left as it was, and the log goes to the console alone";
}

std::string what_is_read(const Read& read) {
    const std::string kind = read.grid ? "a grid" : "a file";
    return read.later ? kind + " the run reads at a later step" : kind + " the run reads";
}

// The message for an output over a file the run reads; empty when it may
// (the state a chain hands on, the compiled control file) or when the file
// is not read.
std::string replaced_input(const Session& s, const std::string& key, const Session::Output& output) {
    const std::optional<Read> read = read_at(s, key);
    if (!read) return {};
    if (output.model == diagnostics_file_model())
        return output.entry + " (-diagfile:) and " + read->what + " are both the file " + output.path +
               ": the diagnostics would replace " + what_is_read(*read) + "; " + diagnostics_fate(s, "it") +
               ": give the diagnostics file a name of its own";
    const std::vector<const void*>* models = read->models;
    const bool own = output.model && models && std::find(models->begin(), models->end(), output.model) != models->end();
    if (own && output.model == compiled_control_file_model()) return {};
    if (s.keepState && own) return {};
    if (output.own)
        return read->what + " and " + output.entry + " are both the file " + output.path + ": the program would write into " +
               what_is_read(*read) + "; it writes " + output.path + " under that name: move the file that stands there";
    std::string text = "error in control file: " + read->what + " and " + output.entry + " are both the file " +
                       output.path + ": the result would replace " + what_is_read(*read) +
                       "; give the results a folder of their own (DefaultOutputDirectory in [output_interval])";
    if (!s.keepState && own && !s.why.empty()) text += "; " + s.why;
    return text;
}

// The names in each folder, listed once for all the patterns of a check.
using FolderListings = std::map<std::string, std::vector<std::string>>;

// The files that exist now and match a pattern's name in its folder.
std::vector<std::string> files_matching(const std::string& pattern, FolderListings& listed) {
    namespace fs = std::filesystem;
    std::vector<std::string> found;
    const fs::path p(pattern);
    const std::string folder = p.parent_path().string();
    if (is_pattern(folder)) return found;
    const auto [at, added] = listed.emplace(folder, std::vector<std::string>());
    if (added) {
        std::error_code failed;
        for (fs::directory_iterator it(folder.empty() ? "." : folder, failed), end; !failed && it != end;
             it.increment(failed))
            at->second.push_back((p.parent_path() / it->path().filename()).string());
    }
    for (const std::string& name : at->second)
        if (matches_dated_name(pattern, name)) found.push_back(name);
    return found;
}

// A result's working name beside its own.
std::string working_name(const std::string& path) { return path + kUnfinishedSuffix; }

// Claims one key for an output; the problem it meets, if any.
std::string claim_key(Session& s, const std::string& key, const Session::Output& claimed, DiagnosticsLog*& leave) {
    const auto [at, added] = s.outputs.emplace(key, claimed);
    const auto both = [&](const Session::Output& first, const Session::Output& second) {
        const bool diagnostics = first.model == diagnostics_file_model() || second.model == diagnostics_file_model();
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
    if (!added && at->second.atOpen) {
        // Opened before its claim: the claim names it.
        const std::string path = at->second.path;
        at->second = claimed;
        at->second.path = path;
        return {};
    }
    // The same output set up again (a repeated set-up), or opened again, is no second output.
    if (!added) return at->second.entry != claimed.entry && !claimed.atOpen ? both(at->second, claimed) : std::string();
    if (s.diagnostics) {
        // An output written at many dates stands for all of them with one name.
        const bool diagnostics = claimed.model == diagnostics_file_model();
        for (const auto& [other, output] : s.outputs) {
            if (other == key || (output.model != diagnostics_file_model() && !diagnostics)) continue;
            if (!names_meet(other, key)) continue;
            return diagnostics ? both(at->second, output) : both(output, at->second);
        }
    }
    return {};
}

// `entry` names the file ("the model log modell_0.log").
std::string link_refusal(const std::string& entry, const std::string& link) {
    return entry + " is " + link + ": the run writes no file through a link; remove the link or name another file";
}

// What a run can do about a file another run writes at this moment, by what
// the file is to it.
enum class HeldAdvice {
    OwnResultsFolder,  // a result: two runs write the same results (two control files, one $out)
    SameControlFile,   // the compiled control file: its control file runs already
};

// `entry` names the output, `name` its file, which another run holds.
std::string held_refusal(const std::string& entry, const std::string& name, HeldAdvice advice) {
    const std::string subject = entry.find(name) != std::string::npos ? entry : entry + ", the file " + name + ",";
    const std::string held = subject + " is written by another run at this moment";
    if (advice == HeldAdvice::SameControlFile)
        return held + ": the same control file is running already, and a second run of it would write every file "
                      "of the first; wait until the other run of this control file has ended";
    return held + "; two runs would mix their bytes in it: give this run a folder of its own for its results "
                  "(DefaultOutputDirectory in [output_interval], or $out)";
}

// Holds `name` (key `key`) for the run, unless it holds it already; the
// problem where another run holds it.
std::string hold_file(Session& s, const std::string& key, const std::string& name, const std::string& entry,
                      bool create, bool working, OtherNames others) {
    if (s.holds.count(key)) return {};
    HeldFile file;
    switch (file.Hold(name, create, others, false)) {
        case HeldFile::Outcome::Elsewhere: {
            // A run that reads what the other run writes (a chain's next run started early) is told to wait.
            if (!s.heldInput.empty()) return s.heldInput;
            const auto claimed = s.outputs.find(key);
            const bool control = claimed != s.outputs.end() && claimed->second.model == compiled_control_file_model();
            // A result by its own name: the working name is this program's detail.
            return held_refusal(entry, working ? name.substr(0, name.size() - std::strlen(kUnfinishedSuffix)) : name,
                                control ? HeldAdvice::SameControlFile : HeldAdvice::OwnResultsFolder);
        }
        case HeldFile::Outcome::NotHeld: return {};
        case HeldFile::Outcome::Held: break;
    }
    s.holds.emplace(key, Session::Hold{std::move(file), name, working});
    return {};
}

// Writes the model-log text held for `name`; false where the file cannot be opened.
bool write_log_text(const std::string& name, const std::string& text) {
    std::string link;
    return append_to_shared_log(name, text, link);
}

}  // namespace

const void* state_file_model() {
    static const char mark = 0;
    return &mark;
}

const void* compiled_control_file_model() {
    static const char mark = 0;
    return &mark;
}

OutputFileSession::OutputFileSession() {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.active = true;
    s.Clear();
    begin_folder_checks();
}

OutputFileSession::~OutputFileSession() {
    Session& s = session();
    DiagnosticsLog* leave = nullptr;
    std::set<std::string> written;
    std::vector<std::pair<std::string, std::string>> logs;
    std::map<std::string, Session::Hold> holds;
    timespec since{};
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A run stopped before it knew all its files leaves a diagnostics file
        // on one of those it knew; the log decides on the rest when it ends.
        if (diagnostics_file_taken(s)) leave = s.diagnostics;
        if (s.active && !setUpDone_) {
            written.swap(s.working);
            since = s.started;
        }
        // Model-log text of a set-up that stopped: written where no file it knew is the log.
        for (Session::HeldLog& held : s.heldLogs)
            if (!read_at(s, s.Key(held.name))) {
                s.holds.erase(s.Key(held.name));
                logs.emplace_back(held.name, std::move(held.text));
            }
        holds.swap(s.holds);
        s.active = false;
        s.Clear();
    }
    for (const auto& [name, text] : logs) write_log_text(name, text);
    // A working name handed out but never opened may still be an earlier
    // run's file: only what changed since this run began is its own, and
    // only a file it holds (never another run's).
    for (const std::string& path : written) {
        const std::string name = working_name(path);
        const bool own = std::any_of(holds.begin(), holds.end(),
                                     [&name](const auto& held) { return held.second.file.IsAt(name); });
        struct stat st {};
        if (!own || lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (st.st_mtim.tv_sec > since.tv_sec ||
            (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec >= since.tv_nsec))
            std::remove(name.c_str());
    }
    // A working file made at its claim and never written goes again.
    for (auto& [key, held] : holds) held.file.Release(held.working);
    release_setup_grids();
    if (leave) leave->LeaveFile();
    end_folder_checks();
}

void OutputFileSession::SetUpDone(DiagnosticsLog& log) {
    Session& s = session();
    std::string problem;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        problem = s.heldInput;
        for (const auto& [key, output] : s.outputs)
            for (const std::string& read : s.readSinceCheck)
                if (problem.empty() && names_meet(key, read)) problem = replaced_input(s, key, output);
        s.readSinceCheck.clear();
        if (problem.empty()) s.stepsBegun = s.active;
    }
    if (!problem.empty()) fail(log, 17, problem);
    setUpDone_ = true;
}

void OutputFileSession::Publish(DiagnosticsLog& log) {
    Session& s = session();
    std::set<std::string> files;
    std::string run;  // the control file, for a later run's message
    std::vector<std::string> made;  // working files made at their claims
    {
        std::lock_guard<std::mutex> hold(s.lock);
        files.swap(s.working);
        s.active = false;
        for (const auto& [key, output] : s.outputs)
            if (output.model == compiled_control_file_model())
                run = output.path.substr(0, output.path.rfind(".intern"));
        for (const auto& [key, held] : s.holds)
            if (held.working && held.file.created()) made.push_back(held.name);
    }
    std::vector<Rename> renames;
    for (const std::string& path : files) renames.push_back({working_name(path), path});
    give_names_as_one_step(log, renames, made, run);
}

std::string output_file_name(const std::string& path, bool truncates) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.kept.count(path)) return path;
    if (s.working.count(path)) return working_name(path);
    // A device or the console holds no earlier result to keep: its own name.
    if (!truncates || written_as_named(path)) {
        s.kept.insert(path);
        return path;
    }
    s.working.insert(path);
    return working_name(path);
}

namespace {

// A result takes its name by a rename at the end of the run, which a folder
// at that name refuses: found at the claim, before a step's work is done.
std::string folder_at_name(const std::string& entry, const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
    return entry + " is written to " + path + ", where a folder stands: the result takes that name only at the end " +
           "of the run, and a folder cannot be replaced by it; move the folder away or give the output another name";
}

// Claims an output's file, and a result's working file with it (`working`);
// checked against the files read at once after the set-up's check, or
// always (`checkNow`).
void claim_output(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* model,
                  bool working, bool checkNow, bool own = false) {
    // Before a working file is made there, a run cut short in its renames is acted on.
    check_folder_of(log, path);
    Session& s = session();
    std::string problem;
    DiagnosticsLog* leave = nullptr;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // A device holds no bytes two outputs could mix, nor one a read would miss.
        if (!s.active || written_as_named(path)) return;
        std::vector<std::string> keys{s.Key(path)};
        if (working && !is_pattern(path)) problem = folder_at_name(entry, path);
        if (problem.empty()) problem = claim_key(s, keys[0], Session::Output{entry, path, model, false, own}, leave);
        if (problem.empty() && working) {
            keys.push_back(s.Key(working_name(path)));
            problem = claim_key(s, keys[1], Session::Output{entry + " (its working file)", working_name(path), model},
                                leave);
        }
        for (const std::string& key : keys)
            if (problem.empty() && (checkNow || s.inputsChecked)) problem = replaced_input(s, key, s.outputs.at(key));
        // The working file is the run's own from its claim on: made and held
        // now, against a run of the same results at the same time (a result
        // written at many dates is not: claim_write_as).
        if (problem.empty() && working && !is_pattern(path))
            problem = hold_file(s, keys[1], working_name(path), entry, true, true, OtherNames::NewFile);
    }
    if (leave) leave->LeaveFile();
    if (!problem.empty()) fail(log, 17, problem);
}

}  // namespace

void claim_output_file(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* model) {
    claim_output(log, path, entry, model, true, false);
}

void claim_result_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* grid) {
    claim_output_file(log, path, entry, grid);
}

void claim_own_file(DiagnosticsLog& log, const std::string& path, const std::string& entry, const void* model,
                    OtherNames others) {
    // Written from the set-up on: checked against what is known to be read now.
    claim_output(log, path, entry, model, false, true, true);
    const std::string link = link_at_name(path, others);
    if (!link.empty()) fail(log, 17, link_refusal(entry, link));
    if (is_pattern(path)) return;
    Session& s = session();
    std::string problem;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.active && !written_as_named(path)) problem = hold_file(s, s.Key(path), path, entry, false, false, others);
    }
    if (!problem.empty()) fail(log, 17, problem);
}

bool claim_setup_grid(DiagnosticsLog& log, const std::string& path, const std::string& entry) {
    {
        Session& s = session();
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.active) return false;
    }
    claim_output(log, path, entry, nullptr, false, true, true);
    return true;
}

void begin_call_run(std::vector<std::string> controlFiles, std::size_t run) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    s.call.lastRun = run + 1 >= controlFiles.size();
    s.call.controlFiles = std::move(controlFiles);
}

void claim_diagnostics_file(DiagnosticsLog& log, const std::vector<std::string>& modelLogs) {
    Session::Call call;
    Session& s = session();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        // Taken by this run alone.
        std::swap(call, s.call);
        if (!s.active) return;
        s.diagnostics = &log;
        s.diagnosticsKey = s.Key(log.FileName());
        s.lastRun = call.lastRun;
    }
    claim_output(log, log.FileName(), "the diagnostics file " + log.FileName(), diagnostics_file_model(), false, false);
    for (const std::string& name : call.controlFiles) note_input_file(name, "the control file " + name);
    // Held until the check, like the diagnostics: a link at a log's name is refused there, once the
    // files the run reads can name what it links to.
    for (const std::string& name : modelLogs) {
        claim_output(log, name, "the model log " + name, nullptr, false, true, true);
        std::lock_guard<std::mutex> hold(s.lock);
        s.modelLogs.push_back(name);
    }
}

namespace {

// The refusal of a read of `path` whose working file another run holds: that
// run gives the file new bytes (or, where there is none yet, its first) when
// it ends. Empty where no other run holds it.
std::string read_of_held_file(Session& s, const std::string& path, const std::string& what) {
    if (is_pattern(path)) return {};
    const std::string working = working_name(path);
    if (!held_by_another_run(working) || (s.active && s.holds.count(s.Key(working)))) return {};
    struct stat st {};
    const std::string replaced = stat(path.c_str(), &st) == 0
                                     ? "this run would read what that run is about to replace"
                                     : "the file takes its name only when that run has ended";
    const std::string subject = what.find(path) != std::string::npos ? what : what + " (" + path + ")";
    return subject + " is written by another run at this moment (" + working + " is held): " + replaced +
           "; wait until that run has ended";
}

// A file the run reads whose working file another run holds: noted for the set-up's check.
void note_read_of_held_file(Session& s, const std::string& path, const std::string& what) {
    if (s.heldInput.empty()) s.heldInput = read_of_held_file(s, path, what);
}

}  // namespace

void note_input_file(const std::string& path, const std::string& what, const void* model) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.stepsBegun) return;
    const std::string key = s.Key(path);
    const auto [at, added] = s.inputs.emplace(key, Session::Input{what, {}, false});
    at->second.models.push_back(model);
    if (added) note_read_of_held_file(s, path, what);
    if (s.inputsChecked) s.readSinceCheck.insert(key);
}

void note_input_pattern(const std::string& pattern, const std::string& what) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.stepsBegun) return;
    const std::string key = s.Key(pattern);
    for (const Session::Pattern& p : s.inputPatterns)
        if (p.key == key) return;
    s.inputPatterns.push_back({key, what});
}

void note_input_grid(const std::string& path, const std::string& name, const void* grid) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active || s.stepsBegun) return;
    // A file read twice keeps the name of its first read (opened, it was noted as it was).
    const std::string key = s.Key(path);
    const auto [at, added] = s.inputs.emplace(key, Session::Input{"the input grid " + name, {}, true});
    if (added) note_read_of_held_file(s, path, "the input grid " + name);
    at->second.grid = true;
    at->second.models.push_back(grid);
    if (s.inputsChecked) s.readSinceCheck.insert(key);
}

void check_results_against_inputs(DiagnosticsLog& log, bool keepState, const std::string& why) {
    Session& s = session();
    std::string problem;
    DiagnosticsLog* diagnostics = nullptr;
    bool taken = false, lastRun = true;
    std::vector<Session::HeldLog> logs;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.inputsChecked = true;
        s.keepState = keepState;
        s.why = why;
        problem = s.heldInput;
        // The files that exist of those read at later steps, by their keys:
        // a hard link to one of them is that file.
        // Patterns are keys: their folders' links are resolved.
        FolderListings listed;
        for (const Session::Pattern& p : std::vector<Session::Pattern>(s.inputPatterns))
            for (const std::string& name : files_matching(p.key, listed))
                s.inputs.emplace(s.KeyInResolvedFolder(name), Session::Input{p.what, {}, true, true});
        // The diagnostics file first: its refusal is the one the console then shows.
        if (problem.empty() && s.diagnostics && read_at(s, s.diagnosticsKey)) {
            const auto at = s.outputs.find(s.diagnosticsKey);
            if (at != s.outputs.end()) problem = replaced_input(s, at->first, at->second);
        }
        for (const auto& [key, output] : s.outputs) {
            if (!problem.empty()) break;
            problem = replaced_input(s, key, output);
            // A result written at many dates: its files that exist already, by their keys.
            if (problem.empty() && is_pattern(key))
                for (const std::string& name : files_matching(key, listed)) {
                    const std::string existing = s.KeyInResolvedFolder(name);
                    if (!is_pattern(existing) && s.inputs.count(existing)) {
                        Session::Output file = output;
                        // Shown in the folder the output names.
                        file.path = (std::filesystem::path(output.path).parent_path() /
                                     std::filesystem::path(name).filename()).string();
                        problem = replaced_input(s, existing, file);
                        if (!problem.empty()) break;
                    }
                }
        }
        // The files held until now, never written through a link: the diagnostics
        // file (unless an earlier run of the call writes it) and the model logs.
        if (problem.empty() && s.diagnostics && s.diagnostics->FileHeld() && !diagnostics_file_taken(s)) {
            // A hard link gets a new file (DiagnosticsLog): a snapshot's copy keeps its bytes.
            const std::string link = link_at_name(s.diagnostics->FileName(), OtherNames::NewFile);
            if (!link.empty()) {
                s.diagnosticsTaken = true;
                problem = link_refusal("the diagnostics file " + s.diagnostics->FileName(), link) + "; " +
                          diagnostics_fate(s, "the diagnostics file");
            }
        }
        for (const std::string& name : s.modelLogs) {
            const std::string link = problem.empty() ? link_at_name(name, OtherNames::NewFile) : std::string();
            if (!link.empty()) problem = link_refusal("the model log " + name, link);
        }
        diagnostics = s.diagnostics;
        taken = diagnostics_file_taken(s);
        lastRun = s.lastRun;
        if (problem.empty()) logs.swap(s.heldLogs);
        // A log every run appends to is held by none, this run included.
        for (const Session::HeldLog& held : logs) s.holds.erase(s.Key(held.name));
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
    // Held for the check alone: a log that cannot be opened is told as its writer tells it.
    for (const Session::HeldLog& held : logs) {
        if (write_log_text(held.name, held.text)) continue;
        if (held.required) fail(log, 5, "error opening log file ", held.name, ": ", open_failure_reason());
        log_entry(log, "WARNING: the model log ", held.name, " cannot be opened (", open_failure_reason(),
                  "); what the set-up wrote to it is lost");
    }
}

namespace {

// A file opened at a step that no claim before the first step named: told
// once. Reads and writes claimed at their open are checked like any claim.
void tell_unclaimed(Session& s, DiagnosticsLog& log, const std::string& name, const char* how) {
    bool tell = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        tell = s.toldUnclaimed.insert(name).second;
    }
    if (tell)
        log_entry(log, "WARNING: the file ", name, " is ", how,
                  " at a step of the run, but was not claimed before the first step");
}

}  // namespace

void claim_input_read(DiagnosticsLog& log, const std::string& path, const std::string& what, const void* model) {
    check_folder_of(log, path);
    Session& s = session();
    bool unclaimed = false;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (!s.active) return;
        if (s.stepsBegun) {
            const std::string key = s.Key(path);
            unclaimed = !read_at(s, key) && !claimed_output(s, key);
        }
    }
    if (!unclaimed) {
        note_input_file(path, what, model);
        return;
    }
    // No result of the run is on it: every one was claimed before the first step.
    tell_unclaimed(s, log, path, "read");
}

std::FILE* open_input_file(DiagnosticsLog& log, const std::string& path, const std::string& what, const char* mode,
                           const void* model) {
    check_folder_of(log, path);
    std::FILE* file = open_for_reading(path, mode);
    if (file) {
        claim_input_read(log, path, what, model);
        return file;
    }
    // Not there yet, as another run writes it: said now, before a reader waits for it or retries.
    const int error = errno;
    std::string problem;
    {
        Session& s = session();
        std::lock_guard<std::mutex> hold(s.lock);
        problem = read_of_held_file(s, path, what);
    }
    if (!problem.empty()) fail(log, 17, problem);
    errno = error;
    return nullptr;
}

namespace {

// claim_write for a file held against other runs as it is opened (`hold`),
// or one they append to as well (a model log).
void claim_write_as(DiagnosticsLog& log, const std::string& name, OtherNames others, bool hold) {
    Session& s = session();
    std::string problem;
    DiagnosticsLog* leave = nullptr;
    bool late = false;
    if (written_as_named(name)) return;
    check_folder_of(log, name);
    {
        std::lock_guard<std::mutex> lock(s.lock);
        if (s.active) {
            const std::string key = s.Key(name);
            // A file of a result written at many dates (claimed by its pattern) is not held: a
            // run of a year writes thousands, a descriptor each. The run's other files, held
            // throughout, keep a run beside it out of its folder.
            const bool dated = claimed_output(s, key) && !s.outputs.count(key);
            if (!claimed_output(s, key)) {
                Session::Output output{"the file " + name, name, nullptr, true};
                problem = claim_key(s, key, output, leave);
                if (problem.empty()) problem = replaced_input(s, key, s.outputs.at(key));
                late = s.stepsBegun;
            }
            if (problem.empty() && hold && !dated)
                problem = hold_file(s, key, name, "the file " + name, true, false, others);
            if (!hold) s.holds.erase(key);  // a log every run appends to: held by none
        }
    }
    if (leave) leave->LeaveFile();
    if (!problem.empty()) fail(log, 17, problem);
    if (late) tell_unclaimed(s, log, name, "written");
    const std::string link = link_at_name(name, others);
    if (!link.empty()) fail(log, 17, link_refusal("the output " + name, link));
}

}  // namespace

void claim_write(DiagnosticsLog& log, const std::string& name) { claim_write_as(log, name, OtherNames::Refuse, true); }

std::FILE* open_file_to_write(DiagnosticsLog& log, const std::string& name, const char* mode) {
    claim_write(log, name);
    const WriteOpening opened = open_for_writing(name, mode);
    if (!opened.link.empty()) fail(log, 17, link_refusal("the output " + name, opened.link));
    errno = opened.error;
    return opened.file;
}

std::FILE* open_output_file(DiagnosticsLog& log, const std::string& path, const char* mode) {
    return open_file_to_write(log, output_file_name(path, mode[0] == 'w'), mode);
}

bool append_model_log(DiagnosticsLog& log, const std::string& name, const std::string& text, bool required) {
    Session& s = session();
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.active && !s.inputsChecked) {
            for (Session::HeldLog& held : s.heldLogs)
                if (held.name == name) {
                    held.text += text;
                    held.required = held.required || required;
                    return true;
                }
            s.heldLogs.push_back({name, text, required});
            return true;
        }
    }
    // Appended by every run of the folder, one text at a time: held by none.
    claim_write_as(log, name, OtherNames::NewFile, false);
    return write_log_text(name, text);
}

ModelLogFile::ModelLogFile(DiagnosticsLog& log, std::string name, bool required)
    : log_(log), name_(std::move(name)), required_(required), file_(open_memstream(&text_, &size_)) {}

ModelLogFile::~ModelLogFile() {
    try {
        Close();
    } catch (ErrorCode) {
    }
    std::free(text_);
}

bool ModelLogFile::Close() {
    if (!file_) return false;
    std::fclose(file_);
    file_ = nullptr;
    const std::string text(text_ ? text_ : "", size_);
    return text.empty() || append_model_log(log_, name_, text, required_);
}

const char* state_block_mode(const std::string& path, const char* mode) {
    Session& s = session();
    std::lock_guard<std::mutex> hold(s.lock);
    if (!s.active) return mode;
    return s.working.count(path) || s.kept.count(path) ? "a" : "w";
}

std::FILE* open_claimed_file(const std::string& name, const char* mode, std::string& refusal) {
    const WriteOpening opened = open_for_writing(name, mode);
    refusal = opened.link.empty() ? std::string() : link_refusal("the file " + name, opened.link);
    errno = opened.error;
    // Held while it is written: a dump of another run at the same time would mix with it.
    if (opened.file && !lock_for_writing(fileno(opened.file))) {
        std::fclose(opened.file);
        refusal = held_refusal("a dump file", name, HeldAdvice::OwnResultsFolder);
        return nullptr;
    }
    return opened.file;
}

std::string digits_as_pattern(const std::string& name) {
    std::string pattern;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') {
            pattern += name[i];
            continue;
        }
        while (i + 1 < name.size() && name[i + 1] >= '0' && name[i + 1] <= '9') ++i;
        pattern += "<n>";
    }
    return pattern;
}
