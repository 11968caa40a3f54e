#pragma once
// The one way the programs open a file. A file is written only under the name
// it is opened by: never through a symbolic link standing at that name, and
// never when it has another name on the disk (a hard link), since either
// would change a file that the name does not denote. A name that leads to no
// regular file (a device such as /dev/null, a pipe) is written as named.
//
// Every open here carries O_CLOEXEC and O_NOCTTY: no descriptor reaches a
// program this one starts, and no name that leads to a terminal makes it the
// process's own. A trace of the system calls thereby tells these opens from
// any other (the test of the files a run opens relies on it).
#include <cerrno>
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

// What a write does where the file at the name has other names on the disk
// too (a hard link): refuse it (a result, a file the user named), or give
// the name a new file and leave the other names their bytes (the program's
// own files, which a hard-link snapshot of the folder shares with its copy).
enum class OtherNames { Refuse, NewFile };

// What stands at `name` that a write must not go through: "a symbolic link
// to <target>", "a hard link to <other name in its folder> (one file of two
// names)" or "a file with <n> names on the disk (a hard link)"; empty where
// there is no such link (no file, a regular file of one name, a link to
// something that is no regular file or to the console's file, which is
// written through its descriptor). With NewFile a hard link is no such link.
std::string link_at_name(const std::string& name, OtherNames others = OtherNames::Refuse);

// Whether `name` leads (links followed) to a file that is neither a regular
// file nor a folder: a device such as /dev/null, a pipe. Such a file holds no
// bytes to lose or to mix: it is written as named, without a working name.
bool leads_to_no_regular_file(const std::string& name);

// The descriptor, 1 or 2, whose file `name` leads to (/dev/stdout,
// /proc/self/fd/1, or the file the console was sent to); -1 where none. The
// console is written through that descriptor, after its earlier lines.
int console_descriptor_of(const std::string& name);

// A name written as named: no working name, no claim of its file, no lock.
inline bool written_as_named(const std::string& name) {
    return console_descriptor_of(name) >= 0 || leads_to_no_regular_file(name);
}

struct WriteOpening {
    std::FILE* file = nullptr;
    std::string link;  // the refusal: what link_at_name says stood at the name
    int error = 0;     // errno of an open that failed
};

// Opens `name` for writing with an fopen mode: "w", "wb", "wt" begin the file
// anew, "a", "a+" go on at its end. A link at the name is refused (file null,
// link set) and the file is left as it was: it is neither created nor cut.
// The console (console_descriptor_of) is written after its earlier lines,
// never cut. With NewFile, a file of other names gets a new file under
// `name` (holding its bytes where the mode appends).
WriteOpening open_for_writing(const std::string& name, const char* mode, OtherNames others = OtherNames::Refuse);

// A file a run writes, held by an advisory lock from its claim to the run's
// end, so that no other run writes it at the same time. The lock is an
// open-file-description lock: it goes with a killed run's process, and the
// flock HDF5 takes on the netCDF files it writes does not meet it.
class HeldFile {
public:
    HeldFile() = default;
    ~HeldFile();
    HeldFile(HeldFile&& other) noexcept;
    HeldFile& operator=(HeldFile&& other) noexcept;
    HeldFile(const HeldFile&) = delete;
    HeldFile& operator=(const HeldFile&) = delete;

    enum class Outcome {
        Held,       // this run holds it
        Elsewhere,  // another run (another open of it) holds it: nothing was changed
        NotHeld,    // no regular file of one's own to hold (none and not created, a link, a
                    // device, a folder, one that may not be written): the write reports what is wrong
    };
    // Holds the file at `name`: created where `create` and none is there
    // (created() then says so), opened where it is; never through a link. A
    // file of other names gets a new file under `name` first where `others`
    // is NewFile, holding its bytes where `keepBytes`.
    Outcome Hold(const std::string& name, bool create, OtherNames others, bool keepBytes);
    bool held() const { return fd_ >= 0; }
    bool created() const { return created_; }
    // Whether `name` still leads to the file held (no other file took the name).
    bool IsAt(const std::string& name) const;
    // Lets the file go; where it was created here and `removeIfCreated`, it is
    // removed, provided the name still leads to it and it is still empty.
    void Release(bool removeIfCreated = false);

private:
    int fd_ = -1;
    bool created_ = false;
    std::string name_;
};

// A file of the program's own that other runs look at while this one keeps
// it open (the record of a run's renames): opened never through a link, for
// reading and writing, or for reading alone where the user may not write it.
// With `create` it is made new, and the open fails (EEXIST) where the name
// is taken. The descriptor, or -1 with errno set.
int open_own_file(const std::string& name, bool create);

// The lock HeldFile takes, on a descriptor of one's own, without waiting (a
// shared one where the file is open for reading alone): false where another
// open of the file holds it (errno EAGAIN or EACCES) or it cannot be taken.
bool try_lock_whole_file(int fd);

// Whether `name` (not followed) still leads to the file open at `fd`.
bool names_open_file(const std::string& name, int fd);

// Appends every byte of the file open at `from` (read from its start) to the
// one open at `to`; false with errno set where a read or write fails.
bool copy_file_bytes(int from, int to);

// Puts the folder's names (files made, renamed or removed) on the disk;
// false with errno set where it cannot.
bool sync_folder(const std::string& folder);

// Why an open or a create failed, in the system's words ("Permission
// denied", "Is a directory", "No such file or directory"), for the end of
// the message that names the file. Too many open files (EMFILE) also gives
// this process's limit and how many of them the run holds: it holds each of
// its results' files from the set-up on, so a low `ulimit -n` stops it there.
std::string open_failure_reason(int error = errno);

// Whether a run holds the file at `name` at this moment. This process's own
// holds count too: a run asks only of files it does not hold itself.
bool held_by_another_run(const std::string& name);

// Takes the lock of `fd`'s file for a writer that keeps the file open while
// it writes (a dump file): false where another run holds it.
bool lock_for_writing(int fd);

// Appends `text` to a log that several runs may append to at once: whole,
// one text at a time, never through a link; a file with other names gets a
// new file under `name` holding its lines. False where it cannot be opened
// or written (errno set); `link` says what link stood at the name, if any.
bool append_to_shared_log(const std::string& name, const std::string& text, std::string& link);

// Opens `name` for reading ("r", "rb", "rt"), symbolic links followed.
std::FILE* open_for_reading(const std::string& name, const char* mode = "rb");

// A file read as a stream: a reader written for std::istream keeps its code.
class InputFileStream : public std::istream {
public:
    // Takes the file and closes it with the stream; null gives a stream that failed.
    explicit InputFileStream(std::FILE* file);
    ~InputFileStream() override;
    InputFileStream(const InputFileStream&) = delete;
    InputFileStream& operator=(const InputFileStream&) = delete;
    bool is_open() const { return file_ != nullptr; }

private:
    std::FILE* file_;
    std::unique_ptr<std::streambuf> buffer_;
};

// A stream that writes to a file opened by open_for_writing.
class OutputFileStream : public std::ostream {
public:
    OutputFileStream();
    ~OutputFileStream() override;
    OutputFileStream(const OutputFileStream&) = delete;
    OutputFileStream& operator=(const OutputFileStream&) = delete;
    // Takes the file (null: the stream stays closed and failed).
    void Attach(std::FILE* file);
    bool is_open() const { return file_ != nullptr; }
    // Flushes and closes; false when a write or the close failed.
    bool Close();

private:
    std::FILE* file_ = nullptr;
    std::unique_ptr<std::streambuf> buffer_;
};

// Creates a file of a name no file has, for writing, as mkstemp does: the
// "XXXXXX" that `name` ends in become the characters that make it new, and
// `name` is the name made. It never opens an existing file nor goes through a
// link. The descriptor, or -1 with errno set.
int create_new_file(std::string& name);

// The first folder on the way to `name` that does not exist ("out/inputs" for
// out/inputs/grid.asc when out/ holds no inputs), empty when each one exists
// or cannot be looked at: a file that cannot be created for a missing folder
// is reported by the folder, which its own name does not show. errno is kept.
std::string missing_folder(const std::string& name);
