// A run's results take their names as one step for every later run: a run cut
// short in its renames leaves the record of them, and the next run that reads
// or writes in one of its folders completes them first, or stops naming the
// folder where it cannot; a record cut short while it was written is removed,
// nothing renamed; a record another run holds (its renames in progress) is
// waited for. The run cut short here is one whose rename failed at a folder
// standing at a result's name: it stops with 11 and leaves its record as a
// killed run does (tests/app/cut_short_renames_run_test.cpp kills real runs).
#include "gridio/rename_record.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/file_open.h"
#include "gridio/output_files.h"
#include "tests/support/test_support.h"

namespace rename_record_test {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::TempDir;
using testsupport::write_file;

using testsupport::code_of;

void write_result(DiagnosticsLog& log, const std::string& path, const std::string& text) {
    std::FILE* f = open_output_file(log, path, "w");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), f), text.size());
    ASSERT_EQ(std::fclose(f), 0);
}

// Two folders of results, x and y, each with an earlier run's files, and a
// new run whose renames (x/a, x/b, then y/c) are cut short at x/b.
struct CutShortRun {
    TempDir top;
    std::string x = fs::canonical(top.path()).string() + "/x", y = fs::canonical(top.path()).string() + "/y";
    std::string a = x + "/a.stat", b = x + "/b.stat", c = y + "/c.stat";
    std::string recordX = x + "/" + kRenameRecordName, recordY = y + "/" + kRenameRecordName;

    CutShortRun() {
        fs::create_directory(x);
        fs::create_directory(y);
        write_file(a, "earlier a\n");
        write_file(c, "earlier c\n");
        fs::create_directories(b + "/in the way");
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession run;
        write_result(log, a, "new a\n");
        write_result(log, b, "new b\n");
        write_result(log, c, "new c\n");
        run.SetUpDone(log);
        EXPECT_EQ(code_of([&] { run.Publish(log); }), 11) << console.str();
        EXPECT_EQ(read_file(a), "new a\n");
        EXPECT_EQ(read_file(c), "earlier c\n") << "a mix of two runs";
        EXPECT_TRUE(file_exists(recordX));
        EXPECT_TRUE(file_exists(recordY));
    }
    void Unblock() const { fs::remove_all(b); }
    // The files with their names, as the whole new run leaves them.
    void ExpectWhole() const {
        EXPECT_EQ(read_file(a), "new a\n");
        EXPECT_EQ(read_file(b), "new b\n");
        EXPECT_EQ(read_file(c), "new c\n");
        for (const std::string& left : {recordX, recordY, b + kUnfinishedSuffix, c + kUnfinishedSuffix})
            EXPECT_FALSE(fs::exists(left)) << left;
    }
};

// Whether the run reads or writes: either completes the renames before its
// first file there, in the folder of the record's first copy or its last.
TEST(RenameRecord, ARunCutShortInItsRenamesIsCompletedByTheNextRunInAnyOfItsFolders) {
    enum class Act { ReadInY, WriteInX, ClaimInY };
    for (const Act act : {Act::ReadInY, Act::WriteInX, Act::ClaimInY}) {
        SCOPED_TRACE(static_cast<int>(act));
        CutShortRun cut;
        cut.Unblock();
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession next;
        if (act == Act::ReadInY) {
            std::FILE* f = open_input_file(log, cut.c, "the input table c.stat");
            ASSERT_NE(f, nullptr);
            char text[16] = {};
            EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text, f)), "new c\n");
            std::fclose(f);
        } else if (act == Act::WriteInX) {
            write_result(log, cut.x + "/d.stat", "next run\n");
        } else {
            claim_output_file(log, cut.y + "/d.stat", "the statistic d");
        }
        cut.ExpectWhole();
        EXPECT_NE(console.str().find("the folder " + (act == Act::WriteInX ? cut.x : cut.y) +
                                     " held the results of a run that was cut short while they took their names"),
                  std::string::npos)
            << console.str();
        EXPECT_NE(console.str().find("(2 of 3 files were still to be renamed)"), std::string::npos) << console.str();
    }
}

// Where a working file cannot take its name, or is gone with its name, the
// run stops with 17 naming the folder, before it reads or writes there, and
// the record stays for a run that can complete it.
TEST(RenameRecord, ARecordThatCannotBeCompletedStopsTheRunNamingTheFolder) {
    struct Case {
        const char* name;
        bool unblock, removeWorkingFile;
        std::string why;  // after the file's folder
    };
    for (const Case& c : {Case{"a folder at a result's name", false, false, "/b.stat.unfinished to "},
                          Case{"a working file gone, its name missing", true, true, "/b.stat nor its working file "}}) {
        SCOPED_TRACE(c.name);
        CutShortRun cut;
        if (c.unblock) cut.Unblock();
        if (c.removeWorkingFile) fs::remove(cut.b + kUnfinishedSuffix);
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession next;
        EXPECT_EQ(code_of([&] { open_input_file(log, cut.c, "the input table c.stat"); }), 17);
        EXPECT_NE(console.str().find("the folder " + cut.y + " holds the results of a run that was cut short "
                                     "while they took their names"),
                  std::string::npos)
            << console.str();
        EXPECT_NE(console.str().find(cut.x + c.why), std::string::npos) << console.str();
        EXPECT_NE(console.str().find("rerun that control file, or give this run a folder it may write"),
                  std::string::npos)
            << console.str();
        EXPECT_EQ(read_file(cut.c), "earlier c\n");
        EXPECT_TRUE(file_exists(cut.recordX));
        EXPECT_TRUE(file_exists(cut.recordY));
    }
}

// A record without its end line was cut short while it was written, before
// any rename: removed, nothing renamed (the earlier run's files stay whole).
TEST(RenameRecord, ARecordCutShortWhileWrittenIsRemovedAndNothingRenamed) {
    // Each a record no run wrote whole: cut short before its end line, or a
    // line of another shape, which a later run must not act on (a name that
    // leads out of the record's folders, a folder it does not list, a removal
    // of a file that is no working file).
    const auto replaced = [](std::string text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        return at == std::string::npos ? text : text.replace(at, from.size(), to);
    };
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> damage;
    } cases[] = {
        {"cut before its end line", [](const std::string& t) { return t.substr(0, t.rfind("end ")); }},
        {"a name that leads out of its folder", [&](const std::string& t) { return replaced(t, "\tb.stat", "\t../b.stat"); }},
        {"a folder it does not list", [&](const std::string& t) { return replaced(t, "0\tb.stat", "7\tb.stat"); }},
        {"a folder number that is no number", [&](const std::string& t) { return replaced(t, "0\tb.stat", "0x\tb.stat"); }},
        {"a removal of a file that is no working file",
         [&](const std::string& t) { return replaced(t, "unwritten 0\n", "unwritten 1\n0\ta.stat\n"); }},
        {"a NUL byte in a name", [&](const std::string& t) { return replaced(t, "\tb.stat", std::string("\tb\0.stat", 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CutShortRun cut;
        cut.Unblock();
        fs::remove(cut.recordY);  // the copy not begun yet
        const std::string text = read_file(cut.recordX);
        const std::string damaged = c.damage(text);
        ASSERT_NE(damaged, text);
        write_file(cut.recordX, damaged);
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        OutputFileSession next;
        write_result(log, cut.x + "/d.stat", "next run\n");
        EXPECT_FALSE(file_exists(cut.recordX));
        EXPECT_FALSE(fs::exists(cut.b));
        EXPECT_EQ(read_file(cut.a), "new a\n");
        EXPECT_EQ(read_file(cut.b + kUnfinishedSuffix), "new b\n");
        EXPECT_EQ(read_file(cut.c), "earlier c\n");
        EXPECT_NE(console.str().find(cut.recordX + " was cut short while it was written, before any of its renames: "
                                     "removed, nothing renamed"),
                  std::string::npos)
            << console.str();
    }
}

// A folder copied with the record a cut-short run left in it (cp -a): the
// copy names the renames of the first folder, which a run that reads the copy
// leaves to a run of the first folder; the copy's record goes.
TEST(RenameRecord, ARecordCopiedWithItsFolderRenamesNothingThere) {
    CutShortRun cut;
    cut.Unblock();
    const std::string z = fs::canonical(cut.top.path()).string() + "/z";
    fs::copy(cut.x, z, fs::copy_options::recursive);
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    {
        OutputFileSession next;
        std::fclose(open_input_file(log, z + "/a.stat", "the copied table a.stat"));
    }
    EXPECT_FALSE(fs::exists(z + "/" + kRenameRecordName));
    EXPECT_FALSE(fs::exists(z + "/b.stat"));
    EXPECT_EQ(read_file(z + "/b.stat" + kUnfinishedSuffix), "new b\n");
    EXPECT_EQ(read_file(cut.c), "earlier c\n") << "the first folder's renames are left to its own run";
    EXPECT_TRUE(file_exists(cut.recordX));
    EXPECT_NE(console.str().find("a copy of the folder brought it here"), std::string::npos) << console.str();
}

// A record another run holds is that run's renames in progress: a run that
// would read there waits until they are done, and past its limit stops with
// 17 naming the folder rather than read half of them.
TEST(RenameRecord, ALiveRunsRenamesAreWaitedFor) {
    set_renames_wait_limit(std::chrono::milliseconds(300));
    for (const bool finishes : {true, false}) {
        SCOPED_TRACE(finishes ? "the other run finishes its renames" : "the other run never finishes");
        CutShortRun cut;
        cut.Unblock();
        HeldFile otherRun;
        ASSERT_EQ(otherRun.Hold(cut.recordY, false, OtherNames::Refuse, true), HeldFile::Outcome::Held);
        std::thread renames([&] {
            if (!finishes) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            fs::rename(cut.b + kUnfinishedSuffix, cut.b);
            fs::rename(cut.c + kUnfinishedSuffix, cut.c);
            fs::remove(cut.recordX);
            fs::remove(cut.recordY);
            otherRun.Release();
        });
        std::ostringstream console;
        DiagnosticsLog log{"/dev/null", 4, console};
        const auto start = std::chrono::steady_clock::now();
        {
            OutputFileSession next;
            const int code = code_of([&] { std::fclose(open_input_file(log, cut.c, "the input table c.stat")); });
            EXPECT_EQ(code, finishes ? 0 : 17) << console.str();
        }
        renames.join();
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(finishes ? 100 : 300));
        if (finishes) {
            cut.ExpectWhole();
            EXPECT_EQ(console.str().find("cut short"), std::string::npos) << console.str();
        } else {
            EXPECT_NE(console.str().find("the results in the folder " + cut.y + " are taking their names in "
                                         "another run at this moment"),
                      std::string::npos)
                << console.str();
            EXPECT_EQ(read_file(cut.c), "earlier c\n");
        }
    }
    set_renames_wait_limit(std::chrono::seconds(60));
}

// A run at its end that finds the record of a run cut short where its own
// goes (written there after its set-up looked) completes that one first.
TEST(RenameRecord, APublishingRunCompletesARecordItMeetsFirst) {
    CutShortRun cut;
    cut.Unblock();
    fs::rename(cut.recordX, cut.x + "/aside");
    fs::rename(cut.recordY, cut.y + "/aside");
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    {
        OutputFileSession next;
        write_result(log, cut.x + "/d.stat", "next run\n");
        next.SetUpDone(log);
        fs::rename(cut.x + "/aside", cut.recordX);
        fs::rename(cut.y + "/aside", cut.recordY);
        EXPECT_EQ(code_of([&] { next.Publish(log); }), 0) << console.str();
    }
    cut.ExpectWhole();
    EXPECT_EQ(read_file(cut.x + "/d.stat"), "next run\n");
    EXPECT_NE(console.str().find("the folder " + cut.x + " held the results of a run that was cut short"),
              std::string::npos)
        << console.str();
}

// The copy of the record in a folder the run read first was never written
// (the run cut short while it wrote its copies, after the one in another
// folder): the names given there later may have changed what was read, so
// the run stops (17) and is started again over whole results.
TEST(RenameRecord, ARunThatReadAFolderBeforeItsNamesWereGivenStops) {
    CutShortRun cut;
    cut.Unblock();
    fs::remove(cut.recordY);
    std::ostringstream console;
    DiagnosticsLog log{"/dev/null", 4, console};
    OutputFileSession next;
    std::fclose(open_input_file(log, cut.c, "the input table c.stat"));
    EXPECT_EQ(code_of([&] { write_result(log, cut.x + "/d.stat", "next run\n"); }), 17);
    EXPECT_NE(console.str().find("the folder " + cut.y + " was read or written by this run before the results "
                                 "there took their names"),
              std::string::npos)
        << console.str();
    EXPECT_NE(console.str().find("start it again"), std::string::npos);
    cut.ExpectWhole();
}

}  // namespace rename_record_test
