#include "core/file_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"

namespace {

constexpr int kMarks = O_CLOEXEC | O_NOCTTY;

// The descriptors HeldFile keeps open: what a run needs beside its reads and writes.
std::atomic<long> heldDescriptors{0};

std::string link_target(const std::string& name) {
    std::vector<char> target(4096);
    const ssize_t got = readlink(name.c_str(), target.data(), target.size() - 1);
    return got < 0 ? std::string("?") : std::string(target.data(), static_cast<std::size_t>(got));
}

// Another name of the file in its own folder, where hard links mostly stand.
std::string other_name(const std::string& name, const struct stat& st) {
    const std::size_t slash = name.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
    const std::string own = slash == std::string::npos ? name : name.substr(slash + 1);
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
    if (!dir) return {};
    while (const dirent* e = readdir(dir.get())) {
        if (e->d_ino != st.st_ino || own == e->d_name) continue;
        const std::string other = slash == std::string::npos ? e->d_name : folder + e->d_name;
        struct stat o {};
        if (lstat(other.c_str(), &o) == 0 && o.st_dev == st.st_dev && o.st_ino == st.st_ino) return other;
    }
    return {};
}

std::string hard_link_text(const std::string& name, const struct stat& st) {
    const std::string other = other_name(name, st);
    if (!other.empty()) return "a hard link to " + other + " (one file of two names)";
    return "a file with " + std::to_string(static_cast<unsigned long>(st.st_nlink)) +
           " names on the disk (a hard link)";
}

}  // namespace

std::string link_at_name(const std::string& name, OtherNames others) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link to a device or a pipe changes no file; one to nothing would create one. The
        // console (/dev/stdout) is written through its own descriptor, not through the link.
        if (stat(name.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return {};
        if (console_descriptor_of(name) >= 0) return {};
        return "a symbolic link to " + link_target(name);
    }
    if (others == OtherNames::Refuse && S_ISREG(st.st_mode) && st.st_nlink > 1) return hard_link_text(name, st);
    return {};
}

bool leads_to_no_regular_file(const std::string& name) {
    struct stat st {};
    return stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

int console_descriptor_of(const std::string& name) {
    struct stat st {};
    if (name.empty() || stat(name.c_str(), &st) != 0) return -1;
    for (int fd : {1, 2}) {
        struct stat console {};
        if (fstat(fd, &console) == 0 && console.st_dev == st.st_dev && console.st_ino == st.st_ino) return fd;
    }
    return -1;
}

namespace {

// The mode a new file gets from open(..., 0666): the process's umask applied.
mode_t new_file_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

bool lock_whole_file(int fd, bool wait) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `name` (not followed) is the file open at fd.
bool named(const std::string& name, int fd) {
    struct stat at {}, open {};
    return lstat(name.c_str(), &at) == 0 && fstat(fd, &open) == 0 && same_file(at, open);
}


// A new file under `name`, in place of the file `old` holds open, whose other
// names keep their bytes: made beside it, held, given `old`'s bytes where
// `keepBytes`, then renamed onto the name. The new file's descriptor
// (written at its end), or -1 with errno set and the name as it was.
int new_file_at_name(const std::string& name, int old, bool keepBytes) {
    std::string made = name + ".XXXXXX";
    const int fd = create_new_file(made);
    if (fd < 0) return -1;
    // Held before it has the name: no other run may take it in between.
    bool ok = fchmod(fd, new_file_mode()) == 0 && lock_whole_file(fd, false) &&
              (!keepBytes || copy_file_bytes(old, fd)) && std::rename(made.c_str(), name.c_str()) == 0;
    if (!ok) {
        const int error = errno;
        unlink(made.c_str());
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

WriteOpening open_for_writing(const std::string& name, const char* mode, OtherNames others) {
    WriteOpening opened;
    const bool append = mode[0] == 'a';
    const bool update = std::strchr(mode, '+') != nullptr;
    const int console = console_descriptor_of(name);
    if (console >= 0) {
        // The console's own open file: after its earlier lines, sharing its place.
        const int fd = fcntl(console, F_DUPFD_CLOEXEC, 3);
        opened.file = fd < 0 ? nullptr : fdopen(fd, update ? "r+" : "w");
        if (!opened.file) {
            opened.error = errno;
            if (fd >= 0) close(fd);
        }
        return opened;
    }
    // A new file for an appended one takes its bytes: read from the old one.
    const int access = update || (append && others == OtherNames::NewFile) ? O_RDWR : O_WRONLY;
    // Not cut at the open: a file refused for its names must keep its bytes.
    const int flags = access | O_CREAT | (append ? O_APPEND : 0) | kMarks;
    int fd = open(name.c_str(), flags | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == ELOOP) {
        opened.link = link_at_name(name);
        if (!opened.link.empty()) return opened;
        fd = open(name.c_str(), flags, 0666);  // a link to a device or a pipe
    }
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        opened.error = errno;
        close(fd);
        return opened;
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        if (others == OtherNames::Refuse) {
            opened.link = hard_link_text(name, st);
            close(fd);
            return opened;
        }
        const int anew = new_file_at_name(name, fd, append);
        const int error = errno;
        close(fd);
        if (anew < 0) {
            opened.error = error;
            return opened;
        }
        fd = anew;
        if (append) lseek(fd, 0, SEEK_END);
        if (append) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_APPEND);
    } else if (!append && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
        opened.error = errno;
        close(fd);
        return opened;
    }
    // fdopen takes the mode's access alone: "w" here neither creates nor cuts.
    opened.file = fdopen(fd, mode);
    if (!opened.file) {
        opened.error = errno;
        close(fd);
    }
    return opened;
}

HeldFile::~HeldFile() { Release(); }

HeldFile::HeldFile(HeldFile&& other) noexcept
    : fd_(other.fd_), created_(other.created_), name_(std::move(other.name_)) {
    other.fd_ = -1;
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        Release();
        fd_ = other.fd_;
        created_ = other.created_;
        name_ = std::move(other.name_);
        other.fd_ = -1;
    }
    return *this;
}

HeldFile::Outcome HeldFile::Hold(const std::string& name, bool create, OtherNames others, bool keepBytes) {
    Release();
    if (written_as_named(name)) return Outcome::NotHeld;
    // Non-blocking: a pipe that took the name since would wait for a reader.
    const int flags = (keepBytes ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_NONBLOCK | kMarks;
    bool made = false;
    int fd = create ? open(name.c_str(), flags | O_CREAT | O_EXCL, 0666) : -1;
    if (fd >= 0)
        made = true;
    else if (!create || errno == EEXIST)
        fd = open(name.c_str(), flags);
    if (fd < 0) return Outcome::NotHeld;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return Outcome::NotHeld;
    }
    if (st.st_nlink > 1 && others == OtherNames::NewFile) {
        // The other names' file is not this run's: a run of the snapshot may hold it.
        const int anew = new_file_at_name(name, fd, keepBytes);
        close(fd);
        if (anew < 0) return Outcome::NotHeld;
        fd = anew;
        made = false;
    } else if (!lock_whole_file(fd, false)) {
        const bool elsewhere = errno == EAGAIN || errno == EACCES;
        close(fd);
        return elsewhere ? Outcome::Elsewhere : Outcome::NotHeld;
    }
    // Another run gave the name a file of its own meanwhile.
    if (!named(name, fd)) {
        close(fd);
        return Outcome::Elsewhere;
    }
    fd_ = fd;
    created_ = made;
    name_ = name;
    ++heldDescriptors;
    return Outcome::Held;
}

bool HeldFile::IsAt(const std::string& name) const { return fd_ >= 0 && named(name, fd_); }

void HeldFile::Release(bool removeIfCreated) {
    if (fd_ < 0) return;
    struct stat st {};
    // Removed while still held: no other run can have begun writing it.
    if (removeIfCreated && created_ && IsAt(name_) && fstat(fd_, &st) == 0 && st.st_size == 0)
        unlink(name_.c_str());
    close(fd_);
    --heldDescriptors;
    fd_ = -1;
    created_ = false;
}

int open_own_file(const std::string& name, bool create) {
    const int made = create ? O_CREAT | O_EXCL : 0;
    int fd = open(name.c_str(), O_RDWR | O_NOFOLLOW | made | kMarks, 0666);
    if (fd < 0 && errno == EACCES && !create) fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | kMarks);
    return fd;
}

bool try_lock_whole_file(int fd) {
    const int access = fcntl(fd, F_GETFL);
    if (access < 0) return false;
    struct flock lock {};
    lock.l_type = (access & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
    lock.l_whence = SEEK_SET;
    while (fcntl(fd, F_OFD_SETLK, &lock) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool names_open_file(const std::string& name, int fd) { return named(name, fd); }

bool copy_file_bytes(int from, int to) {
    std::vector<char> block(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t got = pread(from, block.data(), block.size(), at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t put = 0; put < got;) {
            const ssize_t n = write(to, block.data() + put, static_cast<size_t>(got - put));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            put += n;
        }
        at += got;
    }
}

bool sync_folder(const std::string& folder) {
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | kMarks);
    if (fd < 0) return false;
    const bool synced = fsync(fd) == 0;
    const int error = errno;
    close(fd);
    errno = error;
    return synced;
}

std::string open_failure_reason(int error) {
    std::string reason = system_reason(error);
    struct rlimit limit {};
    if (error != EMFILE || getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return reason;
    reason += " (this process may hold " + std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) +
              " at once: ulimit -n";
    const long held = heldDescriptors.load();
    if (held > 0)
        reason += "; " + std::to_string(held) +
                  " of them hold the files the run writes, from the set-up to its end, against other runs";
    return reason + ")";
}

bool held_by_another_run(const std::string& name) {
    const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | kMarks);
    if (fd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    const bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

bool lock_for_writing(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
    return lock_whole_file(fd, false) || (errno != EAGAIN && errno != EACCES);
}

bool append_to_shared_log(const std::string& name, const std::string& text, std::string& link) {
    link.clear();
    // Another run may give the name a new file between the open and the lock: then again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int console = console_descriptor_of(name);
        int fd = console >= 0 ? fcntl(console, F_DUPFD_CLOEXEC, 3)
                              : open(name.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | kMarks, 0666);
        if (fd < 0 && errno == ELOOP) {
            link = link_at_name(name);
            if (!link.empty()) return false;
            fd = open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | kMarks, 0666);  // to a device
        }
        if (fd < 0) return false;
        struct stat st {};
        const bool regular = console < 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (regular) {
            // Whole texts, one run's at a time: another run holds the lock for one text only.
            // A run that stopped while it held it (SIGSTOP) is waited for a while, not forever:
            // a text appended at once still lands whole at the end.
            for (int wait = 0; wait < 2000 && !lock_whole_file(fd, false); ++wait) {
                const timespec pause{0, 5000000};
                nanosleep(&pause, nullptr);
            }
            if (!named(name, fd)) {
                close(fd);
                continue;
            }
            fstat(fd, &st);
            if (st.st_nlink > 1) {
                const int anew = new_file_at_name(name, fd, true);
                const int error = errno;
                close(fd);
                if (anew < 0) {
                    errno = error;
                    return false;
                }
                fd = anew;
                lseek(fd, 0, SEEK_END);
            }
        }
        bool ok = true;
        for (size_t put = 0; ok && put < text.size();) {
            const ssize_t n = write(fd, text.data() + put, text.size() - put);
            if (n < 0 && errno == EINTR) continue;
            ok = n > 0;
            if (ok) put += static_cast<size_t>(n);
        }
        const int error = errno;
        ok = close(fd) == 0 && ok;
        if (!ok) errno = error;
        return ok;
    }
    errno = EAGAIN;
    return false;
}

std::FILE* open_for_reading(const std::string& name, const char* mode) {
    const int fd = open(name.c_str(), O_RDONLY | kMarks);
    if (fd < 0) return nullptr;
    std::FILE* file = fdopen(fd, mode);
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

InputFileStream::InputFileStream(std::FILE* file) : std::istream(nullptr), file_(file) {
    if (!file_) {
        setstate(std::ios::failbit);
        return;
    }
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file_, std::ios::in);
    rdbuf(buffer_.get());
}

InputFileStream::~InputFileStream() {
    rdbuf(nullptr);
    buffer_.reset();
    if (file_) std::fclose(file_);
}

OutputFileStream::OutputFileStream() : std::ostream(nullptr) { setstate(std::ios::badbit); }

OutputFileStream::~OutputFileStream() { Close(); }

void OutputFileStream::Attach(std::FILE* file) {
    Close();
    file_ = file;
    if (!file_) return;
    buffer_ = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(file_, std::ios::out);
    rdbuf(buffer_.get());
    clear();
}

bool OutputFileStream::Close() {
    if (!file_) return false;
    flush();
    bool ok = good();
    rdbuf(nullptr);
    buffer_.reset();
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    setstate(std::ios::badbit);
    return ok;
}

int create_new_file(std::string& name) {
    std::vector<char> made(name.begin(), name.end());
    made.push_back('\0');
    const int fd = mkostemp(made.data(), kMarks | O_NOFOLLOW);
    if (fd >= 0) name.assign(made.data());
    return fd;
}

std::string missing_folder(const std::string& name) {
    const int error = errno;
    std::string missing;
    // From 1 on: the root of an absolute name is no folder to be missing.
    for (std::size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (name[slash - 1] == '/') continue;  // "a//b": no folder between the two
        const std::string folder = name.substr(0, slash);
        struct stat st {};
        if (stat(folder.c_str(), &st) != 0) {
            if (errno == ENOENT) missing = folder;
            break;
        }
        if (!S_ISDIR(st.st_mode)) break;  // a file standing there is no missing folder
    }
    errno = error;
    return missing;
}
