#include "gridio/rename_record.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/file_open.h"
#include "gridio/output_files.h"

// Named: the files of a unity batch share one anonymous namespace.
namespace rename_records {

using Clock = std::chrono::steady_clock;

std::atomic<long long> waitLimitMs{60000};
// Another run's renames take milliseconds: looked at again this often.
constexpr std::chrono::milliseconds kPoll{20};

constexpr const char* kFirstLine = "tarnu renames 1";
// A working file's name is its own name followed by this (gridio/output_files.h).
constexpr const char* kWorkingSuffix = kUnfinishedSuffix;

struct Record {
    std::string id;    // the same in every copy, and in no other run's record
    std::string run;   // the control file of the run that wrote it
    std::vector<std::string> folders;  // every folder with a copy, sorted
    std::vector<Rename> renames;       // in their order
    // Working files made at their claim and never written: removed at the
    // run's end where they are still empty, as the run would have.
    std::vector<std::string> unwritten;
};

// A name on a line of its own: '%' and control bytes (line ends, tabs) as %XX.
std::string escaped(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '%' || u < 0x20 || u == 0x7f) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescaped(const std::string& text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size() || hex_value(text[i + 1]) < 0 || hex_value(text[i + 2]) < 0) return false;
        out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
        i += 2;
    }
    return true;
}

std::string folder_of(const std::string& file);
std::string base_name(const std::string& file);
std::string joined(const std::string& folder, const std::string& name);

// A file of the record as a line: the number of its folder among the
// record's folders, then its name in that folder. The folders stand once at
// the head, so that a record of thousands of renames stays small: it is
// written under the same limits of size as the results (ulimit -f).
std::string file_line(const Record& r, const std::string& file) {
    const auto at = std::lower_bound(r.folders.begin(), r.folders.end(), folder_of(file));
    return std::to_string(at - r.folders.begin()) + "\t" + escaped(base_name(file)) + "\n";
}

// Every rename of a record gives a working file its own name in its folder:
// only a name and its working name are written down.
std::string record_text(const Record& r) {
    std::string text = std::string(kFirstLine) + "\nid " + r.id + "\nrun " + escaped(r.run) + "\nfolders " +
                       std::to_string(r.folders.size()) + "\n";
    for (const std::string& folder : r.folders) text += escaped(folder) + "\n";
    text += "renames " + std::to_string(r.renames.size()) + "\n";
    for (const Rename& rename : r.renames) text += file_line(r, rename.to);
    text += "unwritten " + std::to_string(r.unwritten.size()) + "\n";
    for (const std::string& file : r.unwritten) text += file_line(r, file);
    // Written last: a record without it was cut short before any rename began.
    return text + "end " + std::to_string(r.renames.size()) + " " + std::to_string(r.unwritten.size()) + "\n";
}

// The lines of a record, one after the other.
class RecordLines {
public:
    explicit RecordLines(const std::string& text) : text_(text) {}
    bool Next(std::string& line) {
        const std::size_t end = text_.find('\n', at_);
        if (end == std::string::npos) return false;
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        return true;
    }
    // "<word> <value>" with that word.
    bool Field(const char* word, std::string& value) {
        std::string line;
        const std::string head = std::string(word) + " ";
        if (!Next(line) || line.compare(0, head.size(), head) != 0) return false;
        value = line.substr(head.size());
        return true;
    }
    // "<folder number>\t<name>": a file in one of the record's folders, never
    // a name that leads out of it.
    bool File(const std::vector<std::string>& folders, std::string& file) {
        std::string line, name;
        if (!Next(line)) return false;
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos || tab == 0 || tab > 9 ||
            line.find_first_not_of("0123456789") != tab || !unescaped(line.substr(tab + 1), name) ||
            name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
            name.find('\0') != std::string::npos)
            return false;
        const std::size_t folder = std::stoul(line.substr(0, tab));
        if (folder >= folders.size()) return false;
        file = joined(folders[folder], name);
        return true;
    }
    // "<word> <count>"
    bool Count(const char* word, std::size_t& count) {
        std::string value;
        if (!Field(word, value) || value.empty() || value.size() > 9 ||
            value.find_first_not_of("0123456789") != std::string::npos)
            return false;
        count = std::stoul(value);
        return true;
    }
    bool AtEnd() const { return at_ == text_.size(); }

private:
    const std::string& text_;
    std::size_t at_ = 0;
};

// The record a text holds; none where it was cut short (no end line with its
// count) or is no record at all.
std::optional<Record> parsed_record(const std::string& text) {
    RecordLines lines(text);
    Record r;
    std::string line, run;
    std::size_t folders = 0, renames = 0, unwritten = 0;
    if (!lines.Next(line) || line != kFirstLine || !lines.Field("id", r.id) || !lines.Field("run", run) ||
        !unescaped(run, r.run) || !lines.Count("folders", folders))
        return std::nullopt;
    for (std::size_t i = 0; i < folders; ++i) {
        std::string folder;
        if (!lines.Next(line) || !unescaped(line, folder) || folder.empty() || folder[0] != '/') return std::nullopt;
        r.folders.push_back(folder);
    }
    if (!lines.Count("renames", renames)) return std::nullopt;
    if (!std::is_sorted(r.folders.begin(), r.folders.end()) ||
        std::adjacent_find(r.folders.begin(), r.folders.end()) != r.folders.end())
        return std::nullopt;
    for (std::size_t i = 0; i < renames; ++i) {
        Rename rename;
        if (!lines.File(r.folders, rename.to)) return std::nullopt;
        rename.from = rename.to + kWorkingSuffix;
        r.renames.push_back(std::move(rename));
    }
    if (!lines.Count("unwritten", unwritten)) return std::nullopt;
    for (std::size_t i = 0; i < unwritten; ++i) {
        std::string file;
        // Only a working file is ever removed for its run.
        if (!lines.File(r.folders, file) || file.size() <= std::strlen(kWorkingSuffix) ||
            file.compare(file.size() - std::strlen(kWorkingSuffix), std::string::npos, kWorkingSuffix) != 0)
            return std::nullopt;
        r.unwritten.push_back(std::move(file));
    }
    const std::string end = "end " + std::to_string(renames) + " " + std::to_string(unwritten);
    if (!lines.Next(line) || line != end || !lines.AtEnd()) return std::nullopt;
    return r;
}

// "" for a name without a folder: the working folder.
std::string folder_of(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

std::string base_name(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    return slash == std::string::npos ? file : file.substr(slash + 1);
}

std::string joined(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The folder by the one name it has (absolute, links resolved); empty where
// it does not exist.
std::string canonical_folder(const std::string& folder) {
    char* real = realpath(folder.empty() ? "." : folder.c_str(), nullptr);
    if (!real) return std::string();
    std::string name(real);
    std::free(real);
    return name;
}

std::string record_in(const std::string& folder) { return joined(folder, kRenameRecordName); }

// The same in no two runs: the process, the clock and a random number.
std::string new_record_id() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::random_device random;
    return std::to_string(getpid()) + "-" + std::to_string(now.tv_sec) + "." + std::to_string(now.tv_nsec) + "-" +
           std::to_string(random());
}

// One copy of a record, open in this run; closing it lets its lock go.
class Copy {
public:
    Copy(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~Copy() {
        if (fd_ >= 0) close(fd_);
    }
    Copy(Copy&& other) noexcept : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}
    Copy& operator=(Copy&&) = delete;
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    bool open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    bool Lock() const { return try_lock_whole_file(fd_); }
    // Whether the name still leads to this file (no other run removed it meanwhile).
    bool Named() const { return names_open_file(name_, fd_); }
    bool Read(std::string& text) const {
        text.clear();
        char block[8192];
        for (off_t at = 0;;) {
            const ssize_t got = pread(fd_, block, sizeof block, at);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) return false;
            if (got == 0) return true;
            text.append(block, static_cast<std::size_t>(got));
            at += got;
        }
    }
    // The whole text, on the disk.
    bool Write(const std::string& text) const {
        for (std::size_t put = 0; put < text.size();) {
            const ssize_t n = pwrite(fd_, text.data() + put, text.size() - put, static_cast<off_t>(put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            put += static_cast<std::size_t>(n);
        }
        return fsync(fd_) == 0;
    }

private:
    int fd_;
    std::string name_;
};

std::chrono::milliseconds wait_limit() { return std::chrono::milliseconds(waitLimitMs.load()); }

std::string run_named(const Record& r) { return r.run.empty() ? std::string() : " (the run of " + r.run + ")"; }

// A record held by another run: its renames are in progress (or another run
// completes them). Waited for up to the limit.
void wait_for(DiagnosticsLog& log, const std::string& folder, Clock::time_point deadline) {
    if (Clock::now() >= deadline)
        fail(log, 17, "the results in the folder ", folder, " are taking their names in another run at this moment (",
             record_in(folder), " is held), and they had not taken them after ",
             wait_limit().count() % 1000 == 0 ? std::to_string(wait_limit().count() / 1000) + " s"
                                              : std::to_string(wait_limit().count()) + " ms",
             ": this run would meet files of two runs there; wait until that run has ended");
    std::this_thread::sleep_for(kPoll);
}

[[noreturn]] void cannot_complete(DiagnosticsLog& log, const std::string& folder, const Record& r,
                                  const std::string& why) {
    fail(log, 17, "the folder ", folder, " holds the results of a run that was cut short while they took their names",
         run_named(r), ": some files there may be that run's and others an earlier run's, and this run cannot give "
         "the rest their names (", why, "); rerun that control file, or give this run a folder it may write (the "
         "renames are listed in ", record_in(folder), ")");
}

// A working file the run made at its claim and never wrote, still empty: gone
// at the run's end (one that was renamed is not there under this name).
void remove_unwritten(const std::string& file) {
    struct stat st {};
    if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) unlink(file.c_str());
}

struct Settled {
    std::vector<std::string> renamedIn;  // folders where a working file took its name now
};

// Renames each working file of the record that is still there onto its name,
// in the record's order, then removes every copy (`copies`, all held).
Settled complete(DiagnosticsLog& log, const std::string& folder, const Record& r, const std::vector<Copy>& copies) {
    Settled done;
    std::size_t renamed = 0;
    for (const Rename& rename : r.renames) {
        struct stat st {};
        if (lstat(rename.from.c_str(), &st) != 0) {
            if (errno != ENOENT)
                cannot_complete(log, folder, r, "cannot look at " + rename.from + ": " + system_reason());
            // Renamed before the run was cut short; both gone, the folder holds no whole run.
            if (lstat(rename.to.c_str(), &st) == 0) continue;
            cannot_complete(log, folder, r,
                            "neither " + rename.to + " nor its working file " + rename.from + " is there");
        }
        if (std::rename(rename.from.c_str(), rename.to.c_str()) != 0)
            cannot_complete(log, folder, r,
                            "cannot rename " + rename.from + " to " + rename.to + ": " + system_reason());
        ++renamed;
        const std::string in = folder_of(rename.to);
        if (std::find(done.renamedIn.begin(), done.renamedIn.end(), in) == done.renamedIn.end())
            done.renamedIn.push_back(in);
    }
    for (const std::string& file : r.unwritten) remove_unwritten(file);
    // The names on the disk before the record that lists them goes.
    for (const std::string& each : r.folders) sync_folder(each);
    for (const Copy& copy : copies)
        if (unlink(copy.name().c_str()) != 0)
            cannot_complete(log, folder, r, "cannot remove " + copy.name() + ": " + system_reason());
    log_entry(log, "INFO: the folder ", folder, " held the results of a run that was cut short while they took their "
              "names", run_named(r), ": this run gave them their names on behalf of that run (", renamed, " of ",
              r.renames.size(), " files were still to be renamed), as that run would have at its end");
    return done;
}

// A record in a folder it does not list, copied with the folder: it goes, and
// nothing is renamed.
Settled discard(DiagnosticsLog& log, const std::string& folder, const std::vector<Copy>& copies) {
    for (const Copy& copy : copies)
        if (unlink(copy.name().c_str()) != 0 && errno != ENOENT)
            fail(log, 17, "the record of a run's renames ", copy.name(), " cannot be removed: ", system_reason(),
                 "; remove it, or give this run a folder it may write");
    sync_folder(folder);
    log_entry(log, "INFO: ", record_in(folder), " lists the renames of a run in other folders (a copy of the folder "
              "brought it here): removed, nothing renamed");
    return {};
}

// Acts on a record in `folder` (canonical), if there is one: waits while it is
// held, removes it where it was cut short, else completes its renames.
Settled settle_record(DiagnosticsLog& log, const std::string& folder) {
    const std::string name = record_in(folder);
    const Clock::time_point deadline = Clock::now() + wait_limit();
    for (;;) {
        // A folder the run may not look into holds no file it could read or write either.
        struct stat st {};
        if (lstat(name.c_str(), &st) != 0) return {};
        Copy here(open_own_file(name, false), name);
        if (!here.open()) {
            if (errno == ENOENT) continue;  // removed meanwhile
            fail(log, 17, "the record of a run's renames ", name, " cannot be opened: ", open_failure_reason(),
                 "; a run that was cut short while its results took their names may have left the folder ", folder,
                 " with files of two runs: rerun that control file");
        }
        if (!here.Lock()) {
            if (errno != EAGAIN && errno != EACCES)
                fail(log, 17, "the record of a run's renames ", name, " cannot be locked: ", system_reason());
            wait_for(log, folder, deadline);
            continue;
        }
        std::string text;
        if (!here.Named()) continue;  // another run completed it meanwhile
        if (!here.Read(text))
            fail(log, 17, "error reading the record of a run's renames ", name, ": ", system_reason());
        const std::optional<Record> record = parsed_record(text);
        if (!record) {
            if (unlink(name.c_str()) != 0)
                fail(log, 17, "the record of a run's renames ", name, " was cut short while it was written (no "
                     "rename began) and cannot be removed: ", system_reason(), "; remove it, or give this run a "
                     "folder it may write");
            sync_folder(folder);
            log_entry(log, "INFO: ", name, " was cut short while it was written, before any of its renames: removed, "
                      "nothing renamed");
            return {};
        }
        // Every copy held before the first rename: a run that meets another copy meanwhile waits.
        std::vector<Copy> copies;
        copies.push_back(std::move(here));
        // A copy in a folder it does not list came with a copy of the folder
        // (cp -a): its renames are in the folders it lists, not here.
        if (!std::binary_search(record->folders.begin(), record->folders.end(), folder))
            return discard(log, folder, copies);
        bool busy = false;
        for (const std::string& other : record->folders) {
            if (other == folder) continue;
            Copy copy(open_own_file(record_in(other), false), record_in(other));
            if (!copy.open()) continue;  // removed, or never written
            if (!copy.Lock()) {
                busy = true;
                break;
            }
            std::string otherText;
            // A copy cut short is a beginning of the text; another run's record stays for its own check.
            if (copy.Named() && copy.Read(otherText) && text.compare(0, otherText.size(), otherText) == 0)
                copies.push_back(std::move(copy));
        }
        if (!busy) return complete(log, folder, *record, copies);
        copies.clear();
        wait_for(log, folder, deadline);
    }
}

// Writes a copy of the record into each of its folders, held, and puts them on
// the disk. A folder whose record name another record holds: that one is acted
// on first, as a reader would, and the copies made so far are begun again.
std::vector<Copy> write_copies(DiagnosticsLog& log, const Record& record, const std::string& text) {
    for (int attempt = 0;; ++attempt) {
        std::vector<Copy> made;
        // Before any rename the results stay as they are: no copy may outlive a failure.
        const auto remove_made = [&made] {
            for (const Copy& copy : made)
                if (copy.Named()) unlink(copy.name().c_str());
            made.clear();
        };
        const auto give_up = [&](const std::string& name) {
            const std::string reason = system_reason();
            remove_made();
            fail(log, 11, "cannot write the record of the renames to come ", name,
                 " before the results of the run take their names: ", reason,
                 "; the results stay under their working names");
        };
        std::string taken;
        for (const std::string& folder : record.folders) {
            const std::string name = record_in(folder);
            made.emplace_back(open_own_file(name, true), name);
            const Copy& copy = made.back();
            if (!copy.open()) {
                const int error = errno;
                made.pop_back();
                errno = error;
                if (error != EEXIST) give_up(name);
                taken = folder;
                break;
            }
            // Held before its first byte. A reader that opened it empty in between may
            // hold it a moment (and take it for one cut short: see below).
            const Clock::time_point deadline = Clock::now() + wait_limit();
            while (!copy.Lock()) {
                if ((errno != EAGAIN && errno != EACCES) || Clock::now() >= deadline) give_up(name);
                std::this_thread::sleep_for(kPoll);
            }
            if (!copy.Write(text)) give_up(name);
        }
        bool lost = false;
        for (const Copy& copy : made) lost = lost || !copy.Named();
        if (taken.empty() && !lost) {
            for (const std::string& folder : record.folders)
                if (!sync_folder(folder)) give_up(record_in(folder));
            return made;
        }
        remove_made();
        if (attempt >= 100)
            fail(log, 17, "the results of the run could not take their names: other runs kept writing records of "
                 "their renames into ", taken.empty() ? record.folders.front() : taken, "; the results stay under "
                 "their working names");
        if (!taken.empty()) settle_record(log, taken);
    }
}

struct FolderChecks {
    std::mutex lock;
    bool active = false;
    std::set<std::string> asNamed;  // each folder as the run names it, looked at once
    std::set<std::string> checked;  // by their canonical names
};

FolderChecks& folder_checks() {
    static FolderChecks checks;
    return checks;
}


void give_names(DiagnosticsLog& log, const std::vector<Rename>& renames, const std::vector<std::string>& unwritten,
                const std::string& run) {
    Record record;
    std::error_code failed;
    record.run = run.empty() ? run : std::filesystem::absolute(run, failed).lexically_normal().string();
    std::vector<Rename> unlisted;  // in a folder that is gone: the rename says so
    for (const Rename& rename : renames) {
        struct stat st {};
        if (lstat(rename.from.c_str(), &st) != 0) continue;  // never written
        const std::string folder = canonical_folder(folder_of(rename.to));
        if (folder.empty()) {
            unlisted.push_back(rename);
            continue;
        }
        const Rename listed{joined(folder, base_name(rename.from)), joined(folder, base_name(rename.to))};
        // A record lists working files that take their own names alone.
        if (listed.from != listed.to + kWorkingSuffix) {
            unlisted.push_back(rename);
            continue;
        }
        record.renames.push_back(listed);
        record.folders.push_back(folder);
    }
    for (const std::string& file : unwritten) {
        struct stat st {};
        const std::string folder = canonical_folder(folder_of(file));
        if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !folder.empty())
            record.unwritten.push_back(joined(folder, base_name(file)));
    }
    std::sort(record.folders.begin(), record.folders.end());
    record.folders.erase(std::unique(record.folders.begin(), record.folders.end()), record.folders.end());
    for (const Rename& rename : unlisted)
        if (std::rename(rename.from.c_str(), rename.to.c_str()) != 0 && errno != ENOENT)
            fail(log, 11, "cannot give ", rename.from, " its name ", rename.to, " at the end of the run: ",
                 system_reason());
    if (record.renames.empty()) return;
    record.id = new_record_id();
    const std::vector<Copy> copies = write_copies(log, record, record_text(record));
    for (const Rename& rename : record.renames)
        if (std::rename(rename.from.c_str(), rename.to.c_str()) != 0)
            fail(log, 11, "cannot give ", rename.from, " its name ", rename.to, " at the end of the run: ",
                 system_reason(), "; the results before it in ", record_in(folder_of(rename.to)),
                 " have their names and the rest not: the next run that reads or writes in that folder gives them "
                 "theirs, once this name can be given");
    for (const std::string& file : record.unwritten) remove_unwritten(file);
    for (const std::string& folder : record.folders) sync_folder(folder);
    for (const Copy& copy : copies) unlink(copy.name().c_str());
}

void start_checks(bool active) {
    FolderChecks& c = folder_checks();
    std::lock_guard<std::mutex> hold(c.lock);
    c.active = active;
    c.asNamed.clear();
    c.checked.clear();
}

void check(DiagnosticsLog& log, const std::string& folder) {
    FolderChecks& c = folder_checks();
    std::lock_guard<std::mutex> hold(c.lock);
    if (!c.active || !c.asNamed.insert(folder).second) return;
    const std::string real = canonical_folder(folder);
    if (real.empty() || !c.checked.insert(real).second) return;
    const Settled done = settle_record(log, real);
    // A record cut short in another folder, this one's whole: the names given now
    // changed a folder this run may have read already.
    for (const std::string& renamed : done.renamedIn)
        if (renamed != real && c.checked.count(renamed))
            fail(log, 17, "the folder ", renamed, " was read or written by this run before the results there took "
                 "their names, given now on behalf of a run cut short while they took them (its record was in ",
                 real, "): this run may have met files of both runs; start it again");
}

}  // namespace rename_records

void give_names_as_one_step(DiagnosticsLog& log, const std::vector<Rename>& renames,
                            const std::vector<std::string>& unwritten, const std::string& run) {
    rename_records::give_names(log, renames, unwritten, run);
}

void begin_folder_checks() { rename_records::start_checks(true); }

void end_folder_checks() { rename_records::start_checks(false); }

void check_folder_of(DiagnosticsLog& log, const std::string& file) {
    rename_records::check(log, rename_records::folder_of(file));
}

void check_folder(DiagnosticsLog& log, const std::string& folder) { rename_records::check(log, folder); }

void set_renames_wait_limit(std::chrono::milliseconds limit) { rename_records::waitLimitMs = limit.count(); }
