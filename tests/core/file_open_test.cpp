#include "core/file_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

// What a write open does at a name: it writes what the name denotes and
// nothing else. A link at the name is refused before a byte moves, and the
// file behind it keeps its bytes (a hard link is not even cut); a device is
// written as named.
TEST(OpenForWriting, WritesTheNamedFileAloneAndRefusesEveryLinkWithoutCuttingIt) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> prepare;
        const char* mode;
        std::string refusal;  // the start of what stood at the name; empty: written
        std::string written;  // the name's text afterwards (refused: the file behind it)
    };
    const std::vector<Case> cases = {
        {"a new file", [](const TempDir&) {}, "w", "", "new\n"},
        {"a file begun anew", [](const TempDir& d) { write_file(d.file("f"), "old text\n"); }, "w", "", "new\n"},
        {"a file appended to", [](const TempDir& d) { write_file(d.file("f"), "old\n"); }, "a", "", "old\nnew\n"},
        {"a symbolic link to a file",
         [](const TempDir& d) {
             write_file(d.file("target"), "kept\n");
             fs::create_symlink("target", d.file("f"));
         },
         "w", "a symbolic link to target", "kept\n"},
        {"a symbolic link appended through",
         [](const TempDir& d) {
             write_file(d.file("target"), "kept\n");
             fs::create_symlink("target", d.file("f"));
         },
         "a", "a symbolic link to target", "kept\n"},
        {"a dangling symbolic link", [](const TempDir& d) { fs::create_symlink("target", d.file("f")); }, "w",
         "a symbolic link to target", ""},
        {"a hard link",
         [](const TempDir& d) {
             write_file(d.file("target"), "kept\n");
             fs::create_hard_link(d.file("target"), d.file("f"));
         },
         "w", "a hard link to " , "kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        c.prepare(dir);
        const WriteOpening opened = open_for_writing(dir.file("f"), c.mode);
        if (c.refusal.empty()) {
            ASSERT_NE(opened.file, nullptr) << opened.error;
            EXPECT_EQ(opened.link, "");
            std::fputs("new\n", opened.file);
            EXPECT_EQ(std::fclose(opened.file), 0);
            EXPECT_EQ(read_file(dir.file("f")), c.written);
            continue;
        }
        EXPECT_EQ(opened.file, nullptr);
        EXPECT_EQ(opened.link.rfind(c.refusal, 0), 0u) << opened.link;
        EXPECT_EQ(opened.link, link_at_name(dir.file("f")));
        if (c.written.empty()) {
            EXPECT_FALSE(file_exists(dir.file("target"))) << "created through the link";
        } else {
            EXPECT_EQ(read_file(dir.file("target")), c.written);
        }
    }
    // A hard link names its other name where it stands beside it.
    TempDir dir;
    write_file(dir.file("dem.asc"), "grid\n");
    fs::create_hard_link(dir.file("dem.asc"), dir.file("log"));
    EXPECT_EQ(link_at_name(dir.file("log")), "a hard link to " + dir.file("dem.asc") + " (one file of two names)");
}

TEST(OpenForWriting, DevicesAreWrittenAsNamedAndFailuresCarryTheirReason) {
    TempDir dir;
    fs::create_symlink("/dev/null", dir.file("null"));
    for (const std::string& name : {std::string("/dev/null"), dir.file("null")}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(link_at_name(name), "");
        const WriteOpening opened = open_for_writing(name, "w");
        ASSERT_NE(opened.file, nullptr);
        EXPECT_EQ(std::fclose(opened.file), 0);
    }
    const WriteOpening missing = open_for_writing(dir.file("no/such/folder/f"), "w");
    EXPECT_EQ(missing.file, nullptr);
    EXPECT_EQ(missing.link, "");
    EXPECT_NE(missing.error, 0);
}

TEST(FileStreams, ReadAndWriteThroughTheOpensAndReportTheirFailures) {
    TempDir dir;
    write_file(dir.file("in.txt"), "first line\nsecond\n");
    {
        InputFileStream in(open_for_reading(dir.file("in.txt")));
        ASSERT_TRUE(in.is_open());
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "first line");
        in.seekg(0);
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "first line");
    }
    InputFileStream missing(open_for_reading(dir.file("none.txt")));
    EXPECT_FALSE(missing.is_open());
    EXPECT_TRUE(missing.fail());

    OutputFileStream out;
    EXPECT_FALSE(out.good()) << "no file attached";
    out.Attach(open_for_writing(dir.file("out.txt"), "w").file);
    out << "a value " << 3.5 << '\n';
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(read_file(dir.file("out.txt")), "a value 3.5\n");
    OutputFileStream full;
    full.Attach(open_for_writing("/dev/full", "w").file);
    full << std::string(200000, 'x');
    EXPECT_FALSE(full.Close());
}

// Each call makes a file of another name, empty, its descriptor the
// program's own (none reaches a program it starts).
TEST(CreateNewFile, MakesAnotherEmptyFileEachTimeClosedOnExec) {
    testsupport::TempDir dir;
    std::string first = dir.file("semaphore.XXXXXX"), second = first;
    const int a = create_new_file(first);
    const int b = create_new_file(second);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(first.rfind(dir.file("semaphore."), 0), 0u) << first;
    for (int fd : {a, b}) {
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
        struct stat st {};
        ASSERT_EQ(fstat(fd, &st), 0);
        EXPECT_EQ(st.st_size, 0);
        close(fd);
    }
    std::string noPlace = dir.file("semaphore");
    EXPECT_EQ(create_new_file(noPlace), -1);
}

}  // namespace

#include <cerrno>

namespace {

// A write refused with ENOENT is named by the folder that is missing: the
// first one on the way to the file, not every one below it; a file standing
// where a folder should be, or no folder in the name, gives none.
TEST(MissingFolder, NamesTheFirstFolderOnTheWayThatDoesNotExist) {
    testsupport::TempDir dir;
    std::filesystem::create_directory(dir.file("out"));
    testsupport::write_file(dir.file("file"), "x\n");
    struct Case {
        std::string name;
        std::string missing;
    };
    const std::vector<Case> cases = {
        {dir.file("out/grid.asc"), ""},
        {dir.file("out/inputs/grid.asc"), dir.file("out/inputs")},
        {dir.file("out/inputs/deeper/grid.asc"), dir.file("out/inputs")},
        {dir.file("none/inputs/grid.asc"), dir.file("none")},
        {dir.file("out//inputs/grid.asc"), dir.file("out//inputs")},
        {dir.file("out/inputs/"), dir.file("out/inputs")},
        {dir.file("file/grid.asc"), ""},
        {"grid.asc", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = EACCES;
        EXPECT_EQ(missing_folder(c.name), c.missing);
        EXPECT_EQ(errno, EACCES);
        if (!c.missing.empty()) {
            EXPECT_EQ(open_for_writing(c.name + "x", "w").error, ENOENT);
        }
    }
}

}  // namespace

namespace {

// A failed open is reported with the system's words for it; too many open
// files also with the limit this process runs under and how many of them the
// run's holds take (one a result, from the set-up on): the limit of 64 that
// stopped a run said "check user rights or disk space", naming neither.
TEST(OpenFailureReason, GivesTheSystemsWordsAndTheLimitOfOpenFiles) {
    const std::pair<int, const char*> reasons[] = {{EACCES, "Permission denied"},
                                                   {EISDIR, "Is a directory"},
                                                   {ENOENT, "No such file or directory"},
                                                   {0, "no reason given by the system"}};
    for (const auto& [error, words] : reasons) EXPECT_EQ(open_failure_reason(error), words);

    testsupport::TempDir dir;
    HeldFile held;
    ASSERT_EQ(held.Hold(dir.file("result"), true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = 3;  // the console's three: the next open finds no descriptor free
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::FILE* file = open_for_reading(dir.file("result"));
    const int error = errno;
    const std::string reason = open_failure_reason(error);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    if (file) std::fclose(file);
    EXPECT_EQ(file, nullptr);
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(reason.rfind("Too many open files (this process may hold 3 at once: ulimit -n; ", 0), 0u) << reason;
    EXPECT_NE(reason.find(" of them hold the files the run writes, from the set-up to its end, against other runs)"),
              std::string::npos)
        << reason;
}

}  // namespace
