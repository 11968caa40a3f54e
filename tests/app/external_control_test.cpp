// Menu answers, partner commands, when to synchronise, the inform file and the
// dump options.
#include "app/external_control.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "tests/support/scratch.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// A stdio stream over the given text, as the menus read standard input.
struct InputText {
    explicit InputText(const std::string& text) {
        file = testsupport::scratch_file();
        std::fputs(text.c_str(), file);
        std::rewind(file);
    }
    ~InputText() { std::fclose(file); }
    std::FILE* file;
};

// The cases show a single character read after any blank lines: "12" gives 1, a non-digit or a
// sign gives 0, and empty or all-blank input gives 0.
TEST(Menus, TimeLoopTakesOneNonBlankCharacter) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"1\n", 1}, {"  \n 3\n", 3}, {"12\n", 1}, {"9", 9}, {"x\n", 0}, {"", 0}, {"   \n", 0}, {"-1\n", 0},
    };
    for (const auto& [text, answer] : cases) {
        SCOPED_TRACE(text);
        InputText in(text);
        EXPECT_EQ(read_time_loop_answer(in.file), answer);
    }
    // the rest of the line waits for the next menu
    InputText in("12\n");
    EXPECT_EQ(read_time_loop_answer(in.file), 1);
    EXPECT_EQ(read_time_loop_answer(in.file), 2);
}

// Leading zeros and a plus sign are accepted, and letters after the digits are ignored; a
// negative, overflowing or too large number such as 12 gives 0.
TEST(Menus, WaitingLoopTakesTheLeadingIntegerOfAWord) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"2\n", 2},  {" 3x\n", 3}, {"12\n", 0}, {"x\n", 0},
        {"", 0},     {"-1", 0},    {"+1", 1},   {"99999999999999999999999\n", 0},
        {"0003", 3},
    };
    for (const auto& [text, answer] : cases) {
        SCOPED_TRACE(text);
        InputText in(text);
        EXPECT_EQ(read_waiting_answer(in.file), answer);
    }
    // The first call consumes the whole first word even though it answers 0, so the second call
    // starts at "1".
    InputText in("7abc 1\n");
    EXPECT_EQ(read_waiting_answer(in.file), 0);
    EXPECT_EQ(read_waiting_answer(in.file), 1);
}

TEST(SemaphoreCommand, FirstMatchingWordDecides) {
    // The state in force before the line is read; each case expecting it is a line that names no
    // known command.
    const int before = 5;
    const std::vector<std::pair<std::string, int>> cases = {
        {"Command=SaveAndContinue;", kFlushAndGoOn},
        {"Command=Continue;", kRunOn},
        {"Command=Finish;", kCtrlCPressed},
        {"xx Command=StopWithoutSaving", kStopNow},
        {"Command=Stop;", before},
        {"Finish", before},
        {"Command=ContinueFinish", kRunOn},
        // the word ends at the first character outside [A-Za-z0-9_]
        {"Command=Con tinue Finish", before},
        {"Command=My_Finish2", kCtrlCPressed},
        {"Command=Continue Command=Finish", kRunOn},
    };
    for (const auto& [line, state] : cases) {
        SCOPED_TRACE(line);
        EXPECT_EQ(command_from_semaphore_line(line, before), state);
    }
}

// Only the first line is returned, and a long one is cut: 2399 characters survive from the 3000
// 'a's, so the "Command=" beyond them is never seen.
TEST(SemaphoreCommand, OnlyTheFirstLineIsRead) {
    InputText in("Command=Continue;\nCommand=Finish;\n");
    std::string line = read_first_line(in.file);
    EXPECT_EQ(line, "Command=Continue;");
    InputText longLine(std::string(3000, 'a') + "Command=Finish;\n");
    EXPECT_EQ(read_first_line(longLine.file).size(), 2399u);
}

// Each letter compares one part of the step's date with the last synchronised one: H the hour, D
// the day, M the month, Y the year.
TEST(Synchronisation, LetterSelectsTheDatePart) {
    StepDate date;
    date.hour = 5;
    date.day = 2;
    date.month = 3;
    date.year = 2000;
    SyncDate same{5, 2, 3, 2000};
    SyncDate otherHour{4, 2, 3, 2000};
    SyncDate otherDay{5, 1, 3, 2000};
    // Because SyncDate is ordered hour, day, month, year, this and the next lines set the same
    // fields as date above.
    SyncDate first;  // -1 everywhere: the first step always synchronises
    for (char letter : {'H', 'D', 'M', 'Y'}) {
        SCOPED_TRACE(letter);
        EXPECT_TRUE(synchronisation_due(letter, date, first));
        EXPECT_FALSE(synchronisation_due(letter, date, same));
        EXPECT_FALSE(exchange_due(letter, date, same, false));
        // With its last argument true, exchange_due is true even when the date part has not
        // changed.
        EXPECT_TRUE(exchange_due(letter, date, same, true));
    }
    // 'I' is due even when nothing changed, while an unknown letter is never due.
    EXPECT_TRUE(synchronisation_due('I', date, same));
    EXPECT_TRUE(synchronisation_due('H', date, otherHour));
    // A change of hour alone does not make a daily synchronisation due.
    EXPECT_FALSE(synchronisation_due('D', date, otherHour));
    EXPECT_TRUE(synchronisation_due('D', date, otherDay));
    EXPECT_FALSE(synchronisation_due('X', date, first));
    EXPECT_FALSE(exchange_due('X', date, first, false));
}

// The log writes its messages to the console stream, which the tests search for error texts.
class LogFixture : public ::testing::Test {
protected:
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
};

using InformFile = LogFixture;

// The inform file is written to a temporary file in its folder and then renamed, so the old,
// longer content is replaced whole, not overwritten in place.
TEST_F(InformFile, IsWrittenWholeAndReplacesTheOldOne) {
    std::string name = dir.file("inform");
    write_file(name, "old content that is longer");
    ASSERT_TRUE(write_semaphore_file(log, name, "Command=Finish;"));
    EXPECT_EQ(read_file(name), "Command=Finish;");
    // A null text gives an empty file.
    ASSERT_TRUE(write_semaphore_file(log, name, nullptr));
    EXPECT_EQ(read_file(name), "");
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IRGRP, 0u) << "the partner must be able to read it";
    // no temporary file is left behind
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2);  // the inform file and diag.xml
}

// A missing folder fails before anything is written; a folder standing at the target name makes
// the rename fail.
TEST_F(InformFile, FailureIsAnErrorEntry) {
    EXPECT_FALSE(write_semaphore_file(log, dir.file("no/such/dir/inform"), "x"));
    EXPECT_NE(console.str().find("cannot create a temporary file in the directory of semaphore file"),
              std::string::npos);
    // a folder in the way of the rename
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("taken/sub").c_str(), 0755), 0);
    EXPECT_FALSE(write_semaphore_file(log, dir.file("taken"), "x"));
    EXPECT_NE(console.str().find("cannot rename the temporary semaphore file to"), std::string::npos);
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    // The temporary file of the failed rename is removed, leaving only the log.
    EXPECT_EQ(files, 1);  // diag.xml only
}

using DumpArguments = LogFixture;

// The last two cases show option names found inside an argument, yet an argument holding -dumpmode
// sets dump mode only.
TEST_F(DumpArguments, AreReadFromAnyArgument) {
    struct Case {
        std::vector<std::string> args;
        bool dump, close, repair;
        long max;
    };
    const std::vector<Case> cases = {
        {{"a.ctl"}, false, false, false, 0},
        {{"-dumpmode"}, true, false, false, 0},
        {{"-dumpmode:12x", "a.ctl"}, true, false, false, 12},
        {{"-dumpmode: 7"}, true, false, false, 7},
        {{"-dumpmode-closeAfterDump"}, true, false, false, 0},
        {{"-closeAfterDump", "x-repairAfterDump"}, false, true, true, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        // The program name becomes argv[0], so only the case's arguments are scanned.
        args.insert(args.begin(), "tarnuvzo64");
        std::vector<char*> argv;
        // argv points into the strings of args, which must live until read_dump_options returns.
        for (auto& a : args) argv.push_back(a.data());
        DumpOptions o = read_dump_options(log, static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(o.dumpMode, c.dump);
        EXPECT_EQ(o.closeAfterDump, c.close);
        EXPECT_EQ(o.repairAfterDump, c.repair);
        EXPECT_EQ(o.maxDumpFiles, c.max);
    }
    // Text after the number is ignored, and the log notes the number it read.
    EXPECT_NE(console.str().find("max dumpfiles given in argument -dumpmode:12x read as 12"), std::string::npos);
}

// An empty, non-numeric or overflowing number after the colon is logged and then thrown as the int
// 1061.
TEST_F(DumpArguments, NoNumberAfterTheColonGives1061) {
    for (std::string arg : {"-dumpmode:", "-dumpmode:x", "-dumpmode:99999999999999999999"}) {
        SCOPED_TRACE(arg);
        std::string prog = "tarnuvzo64";
        char* argv[] = {prog.data(), arg.data()};
        try {
            read_dump_options(log, 2, argv);
            ADD_FAILURE() << "no error";
        } catch (int code) {
            EXPECT_EQ(code, 1061);
        }
        EXPECT_NE(console.str().find("invalid number of max dumpfiles given in argument " + arg), std::string::npos);
    }
}

}  // namespace
