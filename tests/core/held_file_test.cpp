// Files of a run against other runs: the hold on a file a run writes, a new
// file where a snapshot shares the old one, a log several runs append to, and
// the console named as a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

nlink_t names_of(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_nlink : 0;
}

// One hold a file: a second open of it (another run) finds it held until the
// first lets it go; where there is no regular file of one's own to hold,
// nothing is made or changed.
TEST(HeldFile, IsHeldByOneOpenAtATime) {
    TempDir dir;
    const std::string name = dir.file("a.stat.unfinished");
    HeldFile first, second;
    EXPECT_EQ(first.Hold(name, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    EXPECT_TRUE(first.created());
    EXPECT_TRUE(held_by_another_run(name));
    EXPECT_EQ(second.Hold(name, true, OtherNames::Refuse, false), HeldFile::Outcome::Elsewhere);
    first.Release();
    EXPECT_FALSE(held_by_another_run(name));
    EXPECT_EQ(second.Hold(name, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    EXPECT_FALSE(second.created());

    write_file(dir.file("target"), "kept\n");
    fs::create_symlink("target", dir.file("link"));
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    for (const char* n : {"link", "pipe", "no/folder/x"}) {
        SCOPED_TRACE(n);
        HeldFile h;
        EXPECT_EQ(h.Hold(dir.file(n), true, OtherNames::NewFile, false), HeldFile::Outcome::NotHeld);
    }
    EXPECT_EQ(read_file(dir.file("target")), "kept\n");
    EXPECT_TRUE(fs::is_symlink(dir.file("link")));
    HeldFile absent;
    EXPECT_EQ(absent.Hold(dir.file("missing"), false, OtherNames::Refuse, false), HeldFile::Outcome::NotHeld);
    EXPECT_FALSE(file_exists(dir.file("missing")));
}

// A file made for the hold and never written goes again; a written one, or
// one whose name another file took, stays.
TEST(HeldFile, RemovesOnlyTheEmptyFileItMade) {
    TempDir dir;
    const std::string made = dir.file("made"), written = dir.file("written"), taken = dir.file("taken");
    HeldFile a, b, c;
    ASSERT_EQ(a.Hold(made, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    ASSERT_EQ(b.Hold(written, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    ASSERT_EQ(c.Hold(taken, true, OtherNames::Refuse, false), HeldFile::Outcome::Held);
    write_file(written, "rows\n");
    write_file(dir.file("other"), "");
    fs::rename(dir.file("other"), taken);
    a.Release(true);
    b.Release(true);
    c.Release(true);
    EXPECT_FALSE(file_exists(made));
    EXPECT_EQ(read_file(written), "rows\n");
    EXPECT_TRUE(file_exists(taken));
}

// A file of two names (a snapshot made with cp -al): the program's own file
// gets a new file under its name, which the other name never sees; where the
// mode appends, the new file begins with the old bytes. A result's name
// refuses it and leaves both names as they were.
TEST(NewFileAtName, LeavesTheOtherNameItsBytes) {
    struct Case {
        const char* what;
        const char* mode;
        OtherNames others;
        const char* text;  // the name's afterwards; null: refused
    };
    const std::vector<Case> cases = {
        {"begun anew", "w", OtherNames::NewFile, "new\n"},
        {"appended to", "a", OtherNames::NewFile, "old\nnew\n"},
        {"a result's name", "w", OtherNames::Refuse, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string name = dir.file("modell_0.log"), other = dir.file("snapshot.log");
        write_file(name, "old\n");
        fs::create_hard_link(name, other);
        const WriteOpening opened = open_for_writing(name, c.mode, c.others);
        if (!c.text) {
            EXPECT_EQ(opened.file, nullptr);
            EXPECT_NE(opened.link.find("a hard link to"), std::string::npos) << opened.link;
            EXPECT_EQ(names_of(name), 2u);
            continue;
        }
        ASSERT_NE(opened.file, nullptr);
        std::fputs("new\n", opened.file);
        EXPECT_EQ(std::fclose(opened.file), 0);
        EXPECT_EQ(read_file(name), c.text);
        EXPECT_EQ(read_file(other), "old\n");
        EXPECT_EQ(names_of(name), 1u);
        EXPECT_EQ(names_of(other), 1u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
            << "a file made beside it stayed";
    }
    // held the same way: a new file, held, the bytes kept where asked
    TempDir dir;
    const std::string name = dir.file("run.ctl.intern");
    write_file(name, "old\n");
    fs::create_hard_link(name, dir.file("bak.intern"));
    HeldFile held;
    ASSERT_EQ(held.Hold(name, false, OtherNames::NewFile, true), HeldFile::Outcome::Held);
    EXPECT_TRUE(held_by_another_run(name));
    EXPECT_FALSE(held_by_another_run(dir.file("bak.intern")));
    EXPECT_EQ(names_of(name), 1u);
    EXPECT_EQ(read_file(name), "old\n");
}

// Two processes append to one log at once: every text lands whole, none cut
// into another; a snapshot's name of the log keeps its lines.
TEST(SharedLog, KeepsEveryTextOfEveryRunWhole) {
    TempDir dir;
    const std::string name = dir.file("modell_0.log");
    write_file(name, "earlier\n");
    fs::create_hard_link(name, dir.file("snapshot.log"));
    const int texts = 400;
    std::vector<pid_t> runs;
    for (const char* who : {"a", "b"}) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::string link;
            for (int i = 0; i < texts; ++i) {
                // texts larger than a pipe's atomic write, of several lines
                std::string text;
                for (int line = 0; line < 3; ++line)
                    text += std::string(who) + " " + std::to_string(i) + " " + std::string(3000, who[0]) + "\n";
                if (!append_to_shared_log(name, text, link)) _exit(1);
            }
            _exit(0);
        }
        runs.push_back(pid);
    }
    for (pid_t pid : runs) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(read_file(dir.file("snapshot.log")), "earlier\n");
    std::istringstream lines(read_file(name));
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "earlier");
    std::map<std::string, int> seen;
    std::string previous;
    int inText = 0;
    while (std::getline(lines, line)) {
        const std::string head = line.substr(0, line.find(' ', 2));
        ASSERT_EQ(line.size(), head.size() + 1 + 3000) << "a cut line";
        ASSERT_EQ(line.substr(head.size() + 1), std::string(3000, line[0]));
        // the three lines of one text follow each other
        if (inText > 0) {
            EXPECT_EQ(head, previous);
        }
        inText = (inText + 1) % 3;
        previous = head;
        ++seen[head];
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(2 * texts));
    for (const auto& [head, count] : seen) EXPECT_EQ(count, 3) << head;
}

// The console sent to a file, named as a file to write (/dev/stdout,
// /proc/self/fd/2): written through the console's own descriptor, after its
// earlier lines, never cut. Checked in a child whose console is the file.
TEST(ConsoleName, IsWrittenAfterTheConsolesLines) {
    for (const char* name : {"/dev/stdout", "/proc/self/fd/1", "/dev/stderr", "/proc/self/fd/2"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string console = dir.file("run.log");
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(2);
            if (write(1, "earlier\n", 8) != 8) _exit(3);
            const bool console_named = console_descriptor_of(name) >= 0 && link_at_name(name).empty() &&
                                       written_as_named(name);
            const WriteOpening opened = open_for_writing(name, "w");
            if (!console_named || !opened.file) _exit(4);
            std::fputs("<?xml\n", opened.file);
            std::fclose(opened.file);
            if (write(1, "later\n", 6) != 6) _exit(5);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read_file(console), "earlier\n<?xml\nlater\n");
    }
    TempDir dir;
    write_file(dir.file("plain"), "");
    EXPECT_EQ(console_descriptor_of(dir.file("plain")), -1);
    EXPECT_EQ(console_descriptor_of(dir.file("missing")), -1);
}

}  // namespace
