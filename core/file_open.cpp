#include "core/file_open.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kMarks = O_CLOEXEC | O_NOCTTY;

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

std::string link_at_name(const std::string& name) {
    struct stat st {};
    if (lstat(name.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A link to a device or a pipe changes no file; one to nothing would create one.
        if (stat(name.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return {};
        return "a symbolic link to " + link_target(name);
    }
    if (S_ISREG(st.st_mode) && st.st_nlink > 1) return hard_link_text(name, st);
    return {};
}

WriteOpening open_for_writing(const std::string& name, const char* mode) {
    WriteOpening opened;
    const bool append = mode[0] == 'a';
    const bool update = std::strchr(mode, '+') != nullptr;
    const int access = update ? O_RDWR : O_WRONLY;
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
        opened.link = hard_link_text(name, st);
        close(fd);
        return opened;
    }
    if (!append && S_ISREG(st.st_mode) && ftruncate(fd, 0) != 0) {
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
    const int fd = mkostemp(made.data(), kMarks);
    if (fd >= 0) name.assign(made.data());
    return fd;
}
