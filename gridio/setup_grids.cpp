#include "gridio/setup_grids.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/file_open.h"
#include "core/signals.h"
#include "gridio/grid_buffer.h"
#include "gridio/output_files.h"

namespace {

// As every open of core/file_open.h: no descriptor reaches a program this one
// starts, no name makes a terminal the process's own, and a trace of the
// system calls tells these opens from raw ones.
constexpr int kMarks = O_CLOEXEC | O_NOCTTY;

// Two bytes of the file's lock space, each with its own meaning (locks may
// lie beyond a file's end): a run that uses the file's bytes holds a read
// lock on the first to its end; a run that compares the file with its own
// bytes holds a read lock on the second while it does, and a run that
// replaces the file a write lock on both. A comparison in progress thus
// makes a replacing run wait, where a run using the file stops it.
constexpr off_t kUseByte = 0;
constexpr off_t kGuardByte = 1;

struct flock one_byte(short type, off_t byte) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    return lock;
}

bool set_lock(int fd, short type, off_t byte) {
    struct flock lock = one_byte(type, byte);
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool busy(int error) { return error == EAGAIN || error == EACCES; }

// The lock another open of the file holds that a `type` lock on `byte` would
// meet: F_UNLCK where none.
short lock_elsewhere(int fd, short type, off_t byte) {
    struct flock lock = one_byte(type, byte);
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 ? lock.l_type : F_UNLCK;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool read_fully(int fd, char* to, std::size_t size, off_t at) {
    while (size > 0) {
        const ssize_t got = pread(fd, to, size, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        size -= static_cast<std::size_t>(got);
        at += got;
    }
    return true;
}

// Whether the files open at a and b hold the same bytes.
bool same_bytes(int a, int b) {
    struct stat sa {}, sb {};
    if (fstat(a, &sa) != 0 || fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
    constexpr std::size_t kBlock = 1 << 16;
    std::vector<char> x(kBlock), y(kBlock);
    for (off_t at = 0; at < sa.st_size;) {
        const std::size_t n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(kBlock), sa.st_size - at));
        if (!read_fully(a, x.data(), n, at) || !read_fully(b, y.data(), n, at)) return false;
        if (std::memcmp(x.data(), y.data(), n) != 0) return false;
        at += static_cast<off_t>(n);
    }
    return true;
}

// The mode a new file gets from open(..., 0666): the process's umask applied
// (the runs of other users of a shared input folder read it as any input).
// Asked once: umask can only be read by setting it.
mode_t new_file_mode() {
    static const mode_t mode = [] {
        const mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// "30", "0.3": a wait in seconds as a person writes it.
std::string seconds_text(int milliseconds) {
    const int tenths = (milliseconds + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string());
}

// A descriptor closed with its scope, however the scope ends: a lock left
// behind by a failure would outlive the run in a program of many runs.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            const int error = errno;
            close(fd_);
            errno = error;
        }
        fd_ = fd;
    }

private:
    int fd_;
};

// One settle of a set-up grid: the file at `path` takes the scratch file's
// bytes, tried again where another run changed the name meanwhile.
class Settle {
public:
    Settle(DiagnosticsLog& log, const std::string& path, const std::string& entry, int scratch)
        : log_(log), path_(path), entry_(entry), scratch_(scratch) {}

    enum class Step { Done, Again, Wait };

    Step Try(SettledSetupGrid& out) {
        struct stat st {};
        if (lstat(path_.c_str(), &st) != 0) {
            if (errno != ENOENT) FailCreate(errno);
            return Place(out, false);
        }
        if (S_ISDIR(st.st_mode)) FailCreate(EISDIR);
        // A link at the name is replaced, as a result's own name is, and never written through.
        if (S_ISLNK(st.st_mode)) {
            Place(out, true);
            replacedLink_ = true;
            return Step::Again;
        }
        if (!S_ISREG(st.st_mode)) return Step::Again;
        const Step step = AtFile(out);
        // The file found after a link was replaced: most likely this run's own.
        if (step == Step::Done && replacedLink_ && out.as == SettledAs::Kept) out.as = SettledAs::Replaced;
        return step;
    }

    [[noreturn]] void FailWaited(int milliseconds) {
        fail(log_, 17, entry_, ", the file ", path_, " beside the inputs, is being replaced by another run, which ",
             "did not finish within ", seconds_text(milliseconds),
             " s (a run stopped while it replaced the file holds it): wait until that run has ended, or give this "
             "run an input folder of its own (or a relative $in, which puts the set-up's grids below the output "
             "folder)");
    }

private:
    [[noreturn]] void FailHeld() {
        fail(log_, 17, entry_, ", the file ", path_,
             " beside the inputs, is used at this moment by another run that reads the same inputs but has other "
             "bytes for it (other inputs or settings, another first day): the two runs would replace each other's "
             "grid. An input folder of its own for this run (a folder of links to the inputs will do), or a relative "
             "$in, which puts the set-up's grids below the output folder, keeps the two apart");
    }

    [[noreturn]] void FailCreate(int error) {
        fail(log_, 26, "error creating ", path_, " (", entry_, "): ", open_failure_reason(error),
             ". A set-up grid goes beside an input named by an absolute path, into the input's folder, where this "
             "run cannot make it while it is missing there or holds other bytes (a relative $in puts it below the "
             "output folder)");
    }

    // A name that changed under the look is looked at again; any other failure stops the run.
    Step LookAgain(int error) {
        if (error == ENOENT || error == ELOOP || error == ENXIO) return Step::Again;
        FailCreate(error);
    }

    // The file at the name, held for this run's use where it holds these
    // bytes; else replaced where no other run uses it.
    Step AtFile(SettledSetupGrid& out) {
        Descriptor file(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | kMarks));
        if (!file) return LookAgain(errno);
        struct stat compared {};
        if (fstat(file.get(), &compared) != 0 || !S_ISREG(compared.st_mode)) return Step::Again;
        if (!set_lock(file.get(), F_RDLCK, kGuardByte)) {
            if (busy(errno)) return Step::Wait;  // being replaced
            FailCreate(errno);
        }
        // The lock must be on the file that has the name.
        if (!names_open_file(path_, file.get())) return Step::Again;
        if (same_bytes(file.get(), scratch_)) {
            // No run replaces it while the comparison's lock is held: the use lock meets none.
            if (!set_lock(file.get(), F_RDLCK, kUseByte)) return Step::Wait;
            set_lock(file.get(), F_UNLCK, kGuardByte);
            out = {HeldSetupGrid(file.release()), SettledAs::Kept};
            return Step::Done;
        }
        // Other bytes, which this run does not use: the comparison's lock goes
        // with the file, or two runs of the same new bytes would stop each other.
        file.reset();
        // Write locks want a file open for writing (nothing is written to it).
        Descriptor old(open(path_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | kMarks));
        const bool writable = static_cast<bool>(old);
        if (!old && (errno == EACCES || errno == EPERM || errno == EROFS || errno == ETXTBSY))
            old.reset(open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | kMarks));
        if (!old) return LookAgain(errno);
        if (writable) {
            if (!set_lock(old.get(), F_WRLCK, kGuardByte)) return Step::Wait;  // another run compares or replaces it
        } else if (lock_elsewhere(old.get(), F_WRLCK, kGuardByte) != F_UNLCK) {
            // No write lock on a file this run may not write: the locks of the others are asked instead.
            return Step::Wait;
        }
        // Still the file compared (another run may have given the name a file of its own meanwhile).
        struct stat now {};
        if (!names_open_file(path_, old.get()) || fstat(old.get(), &now) != 0 || !same_file(now, compared)) return Step::Again;
        if (writable) {
            if (!set_lock(old.get(), F_WRLCK, kUseByte)) {
                if (busy(errno)) FailHeld();
                FailCreate(errno);
            }
        } else {
            const short use = lock_elsewhere(old.get(), F_WRLCK, kUseByte);
            if (use == F_RDLCK) FailHeld();
            if (use != F_UNLCK) return Step::Wait;
        }
        // Held against every other run until the new file has the name: nobody starts to use the old one.
        std::string made;
        Descriptor fresh(MakeNew(made));
        if (std::rename(made.c_str(), path_.c_str()) != 0) {
            const int error = errno;
            unlink(made.c_str());
            FailCreate(error);
        }
        out = {HeldSetupGrid(fresh.release()), SettledAs::Replaced};
        return Step::Done;
    }

    // A new file of these bytes beside the name, held for this run's use
    // before it has the name.
    int MakeNew(std::string& made) {
        made = path_ + ".XXXXXX";
        Descriptor fd(create_new_file(made));
        if (!fd) FailCreate(errno);
        if (!(fchmod(fd.get(), new_file_mode()) == 0 && set_lock(fd.get(), F_RDLCK, kUseByte) &&
              copy_file_bytes(scratch_, fd.get()))) {
            const int error = errno;
            unlink(made.c_str());
            fail(log_, 18, "write error ", made, " ! (", 18, "): ", system_reason(error), "; ", entry_, ", the file ",
                 path_, ", is left as it was");
        }
        return fd.release();
    }

    // Where no file is at the name (`overLink` false) the new file takes it by
    // a rename that replaces nothing: a run that lost the race goes round
    // again and finds the winner's file. Over a link it replaces the link.
    Step Place(SettledSetupGrid& out, bool overLink) {
        std::string made;
        Descriptor fresh(MakeNew(made));
        int placed = 0;
        if (overLink) {
            placed = std::rename(made.c_str(), path_.c_str());
        } else {
            placed = renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE);
            // A file system without it: a second name, refused where the name is taken.
            if (placed != 0 && (errno == EINVAL || errno == ENOSYS)) {
                placed = link(made.c_str(), path_.c_str());
                if (placed == 0) unlink(made.c_str());
            }
        }
        if (placed != 0) {
            const int error = errno;
            unlink(made.c_str());
            if (error == EEXIST) return Step::Again;
            FailCreate(error);
        }
        // Over a link another run may have placed its file at the same moment: the file at the name is held anew.
        if (overLink) return Step::Again;
        out = {HeldSetupGrid(fresh.release()), SettledAs::Written};
        return Step::Done;
    }

    DiagnosticsLog& log_;
    const std::string& path_;
    const std::string& entry_;
    int scratch_;
    bool replacedLink_ = false;
};

// The set-up grids the run holds, by their names.
struct Holds {
    std::mutex lock;
    std::vector<std::pair<std::string, HeldSetupGrid>> grids;
};

Holds& holds() {
    static Holds h;
    return h;
}

// The grid's entry among the run's outputs, by its file: grids of the set-up
// read from one file (two with write code 8) write one grid, of the bytes the
// last of them gives, as they do below the output folder.
std::string claim_entry(const std::string& path) { return "the set-up grid " + path; }

// The scratch file's entry among the run's outputs.
std::string scratch_entry(const std::string& path) {
    return "the bytes of the set-up grid " + path + " before they go there";
}

thread_local bool writtenOnce = false;

}  // namespace

HeldSetupGrid::~HeldSetupGrid() {
    if (fd_ >= 0) close(fd_);
}

HeldSetupGrid& HeldSetupGrid::operator=(HeldSetupGrid&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

bool lies_beside_inputs(const std::string& outputDirectory, const std::string& name, const std::string& path) {
    // The output folder put in front: below it, a result of the run.
    if (path_with_directory(outputDirectory, name) != name) return false;
    if (written_as_named(path)) return false;
    namespace fs = std::filesystem;
    std::error_code failed;
    const fs::path file = fs::weakly_canonical(fs::absolute(path, failed), failed);
    if (failed) return false;
    const std::string output = outputDirectory.empty() ? "." : outputDirectory;
    const fs::path folder = fs::weakly_canonical(fs::absolute(output, failed), failed);
    if (failed) return false;
    auto part = file.begin();
    for (const fs::path& step : folder) {
        if (step.empty()) continue;  // a separator at the end
        if (part == file.end() || *part != step) return true;
        ++part;
    }
    return false;
}

std::string setup_grid_scratch_name(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return (slash == std::string::npos ? path : path.substr(slash + 1)) + kUnfinishedSuffix;
}

SettledSetupGrid settle_setup_grid(DiagnosticsLog& log, const std::string& path, const std::string& scratch,
                                   const std::string& entry, int waitMilliseconds) {
    // Ctrl-C would leave the new file beside the name.
    SigintPause pause(SigintPause::After::Rearm);
    const Descriptor bytes(open(scratch.c_str(), O_RDONLY | kMarks));
    if (!bytes) fail(log, 26, "error reading back ", scratch, ", the bytes of ", entry, ": ", system_reason());
    Settle settle(log, path, entry, bytes.get());
    SettledSetupGrid out;
    constexpr int kPauseMilliseconds = 10;
    // Rounds without waiting are bounded too: names that change under every look would otherwise turn for ever.
    for (int waited = 0, rounds = 0;; ++rounds) {
        const Settle::Step step = settle.Try(out);
        if (step == Settle::Step::Done) return out;
        if (step == Settle::Step::Again && rounds < 1000) continue;
        if (waited >= waitMilliseconds) settle.FailWaited(waited);
        const timespec pauseTime{0, kPauseMilliseconds * 1000000L};
        nanosleep(&pauseTime, nullptr);
        waited += kPauseMilliseconds;
    }
}

void release_setup_grids() {
    std::vector<std::pair<std::string, HeldSetupGrid>> grids;
    {
        Holds& h = holds();
        std::lock_guard<std::mutex> hold(h.lock);
        grids.swap(h.grids);
    }
}

SetupGridWrite::SetupGridWrite(DiagnosticsLog& log, const std::string& outputDirectory, const std::string& name,
                               const std::string& path, const std::string& entry)
    : log_(log), path_(path), entry_(entry) {
    if (!claim_setup_grid_beside_inputs(log, outputDirectory, name, path)) return;
    shared_ = true;
    writerName_ = setup_grid_scratch_name(path);
    scratchPath_ = path_with_directory(outputDirectory, writerName_);
    // Made and held now: from here on the scratch file is this run's to remove.
    if (std::FILE* begun = open_file_to_write(log, scratchPath_, "w")) {
        std::fclose(begun);
        ownScratch_ = true;
    }
}

SetupGridWrite::~SetupGridWrite() {
    if (ownScratch_ && !settled_) unlink(scratchPath_.c_str());
}

void SetupGridWrite::Settle() {
    if (!shared_) return;
    Holds& h = holds();
    {
        // Written again in the run (a set-up made again): its own hold is no other run's use.
        std::lock_guard<std::mutex> hold(h.lock);
        for (auto it = h.grids.begin(); it != h.grids.end();)
            it = it->first == path_ ? h.grids.erase(it) : it + 1;
    }
    SettledSetupGrid settled = settle_setup_grid(log_, path_, scratchPath_, entry_);
    unlink(scratchPath_.c_str());
    settled_ = true;
    const char* how = settled.as == SettledAs::Kept    ? "holds this run's bytes already and is left as it was"
                      : settled.as == SettledAs::Written ? "is written"
                                                       : "held other bytes, which no running run used, and is replaced";
    log_entry(log_, "INFO: ", entry_, " beside the inputs, ", path_, ", ", how);
    std::lock_guard<std::mutex> hold(h.lock);
    h.grids.emplace_back(path_, std::move(settled.hold));
}

bool claim_setup_grid_beside_inputs(DiagnosticsLog& log, const std::string& outputDirectory, const std::string& name,
                                    const std::string& path) {
    if (!lies_beside_inputs(outputDirectory, name, path)) return false;
    if (!claim_setup_grid(log, path, claim_entry(path))) return false;
    const std::string scratch = path_with_directory(outputDirectory, setup_grid_scratch_name(path));
    claim_own_file(log, scratch, scratch_entry(path));
    return true;
}

WrittenOnceScope::WrittenOnceScope() : before_(writtenOnce) { writtenOnce = true; }

WrittenOnceScope::~WrittenOnceScope() { writtenOnce = before_; }

bool written_once_now() { return writtenOnce; }
