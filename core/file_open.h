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
#include <cstdio>
#include <istream>
#include <memory>
#include <string>

// What stands at `name` that a write must not go through: "a symbolic link
// to <target>", "a hard link to <other name in its folder> (one file of two
// names)" or "a file with <n> names on the disk (a hard link)"; empty where
// there is no such link (no file, a regular file of one name, or a link to
// something that is no regular file).
std::string link_at_name(const std::string& name);

struct WriteOpening {
    std::FILE* file = nullptr;
    std::string link;  // the refusal: what link_at_name says stood at the name
    int error = 0;     // errno of an open that failed
};

// Opens `name` for writing with an fopen mode: "w", "wb", "wt" begin the file
// anew, "a", "a+" go on at its end. A link at the name is refused (file null,
// link set) and the file is left as it was: it is neither created nor cut.
WriteOpening open_for_writing(const std::string& name, const char* mode);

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
