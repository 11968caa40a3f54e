#pragma once
// Where the tests, the fuzz targets and the benchmarks put their scratch:
// below $TMPDIR (/tmp where it is unset or empty), as mktemp(1) and Python's
// tempfile do, each folder and file under a name of its own. The test
// command points $TMPDIR at a folder of each pass's own (tools/scratch.sh),
// so that two passes at once, of one checkout or of two, share nothing and
// hide nothing. Header-only: the fuzz targets and benchmarks use it without
// the test library.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace testsupport {

// The scratch root for a $TMPDIR of `tmpdir` (null or empty: /tmp), as an
// absolute path without links: tests change their working folder, and
// strace shows the folders of descriptors with their links resolved.
// Throws, naming the folder and the system's reason, when it is no folder.
inline std::string scratch_root_for(const char* tmpdir) {
    const std::string given = tmpdir && *tmpdir ? tmpdir : "/tmp";
    std::error_code ec;
    const std::filesystem::path root = std::filesystem::canonical(given, ec);
    struct stat st;
    if (ec || stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error("the scratch folder $TMPDIR = \"" + given +
                                 "\" is no folder: " + (ec ? ec.message() : std::string("not a directory")));
    return root.string();
}

// The scratch root of this process, fixed at its first use.
inline const std::string& scratch_root() {
    static const std::string root = scratch_root_for(std::getenv("TMPDIR"));
    return root;
}

// A new folder scratch_root()/<stem>_XXXXXX of this caller's own (mode 0700,
// as mkdtemp makes it). Throws, naming the folder and the reason, when it
// cannot be made.
inline std::string new_scratch_folder(const std::string& stem) {
    std::string name = scratch_root() + "/" + stem + "_XXXXXX";
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a scratch folder " + name + ": " + std::strerror(errno));
    return name;
}

// A file of no name below scratch_root(), open for reading and writing and
// gone when closed. std::tmpfile() would do, but glibc's puts its file in /tmp
// whatever $TMPDIR says.
inline std::FILE* scratch_file() {
    std::string name = scratch_root() + "/tarnu_file_XXXXXX";
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot make a scratch file " + name + ": " + std::strerror(errno));
    unlink(name.c_str());
    std::FILE* f = fdopen(fd, "w+");
    if (!f) {
        const int reason = errno;
        close(fd);
        throw std::runtime_error("cannot open the scratch file " + name + ": " + std::strerror(reason));
    }
    return f;
}

}  // namespace testsupport
