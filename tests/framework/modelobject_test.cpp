/*
 * Tests how modelobject reads control files through ReadControlValue, ReadControlPair and
 * SeekSection. It also covers the error reports, weighted statistics, linear interpolation, end
 * date, Cleanup and the dated model log. Reader feeds in-memory text through fmemopen.
 * SectionReader opens a real file as controlFile, so SeekSection can position it before values are
 * read from the same stream. Errors arrive as thrown ErrorCode values, and the tests compare both
 * the code and the exact log text that CapturedLog keeps.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/control_lines.h"
#include "framework/modelobject.h"
#include "tests/framework/model_base_support.h"

namespace {

using modeltest::CapturedLog;
using modeltest::fixture;

// A model object reading from a text given in the test.
struct Reader {
    CapturedLog out;
    // No folders are given; these tests read only control text and never touch grid files.
    modelobject object{out.log, "test.intern", false, false, false, nullptr, nullptr,
                       nullptr,  nullptr,       nullptr, 0,     nullptr};
    FILE* file = nullptr;
    std::string text;

    explicit Reader(const std::string& content) : text(content) {
        object.moduleName = "snow_model";
        // Empty text leaves file null; those readers only call methods that read no control text.
        if (!text.empty()) file = fmemopen(text.data(), text.size(), "r");
    }
    ~Reader() {
        if (file) std::fclose(file);
    }
};

TEST(ControlValues, ValueIsFollowedByFreeText) {
    Reader r("60 minutes of comment\n\n  -12 text\n123456789012\n1.5e3\tx\npath/x.asc 5\n");
    double minutes = 0;
    int negative = 0;
    long big = 0;
    double real = 0;
    std::string word;
    // The call returns 1 for one value converted and leaves the rest of the line in lineBuffer.
    EXPECT_EQ(r.object.ReadControlValue(r.file, minutes, "minutes for "), 1);
    EXPECT_EQ(minutes, 60.0);
    EXPECT_EQ(r.object.lineBuffer, " minutes of comment");
    // Blank lines before a value are passed over, as a scanf conversion does.
    r.object.ReadControlValue(r.file, negative, "negative for ");
    r.object.ReadControlValue(r.file, big, "big for ");
    r.object.ReadControlValue(r.file, real, "real for ");
    std::string line;
    // The optional last argument receives the rest of the line after the word, here " 5".
    r.object.ReadControlValue(r.file, word, "word for ", &line);
    EXPECT_EQ(negative, -12);
    // 123456789012 is beyond 32 bits, so the long overload must convert with a wide enough type.
    EXPECT_EQ(big, 123456789012L);
    EXPECT_EQ(real, 1500.0);
    EXPECT_EQ(word, "path/x.asc");
    EXPECT_EQ(line, " 5");
}

TEST(ControlValues, UnreadableValueLogsTheNextWordAndStopsWith17) {
    struct Case {
        std::string text;
        std::function<void(modelobject&, FILE*)> read;
        std::string nextWord;
    };
    const std::vector<Case> cases = {
        {"abc def\n", [](modelobject& o, FILE* f) { int v; o.ReadControlValue(f, v, "flow control parameter for "); },
         "abc"},
        {"x1.5\n", [](modelobject& o, FILE* f) { double v; o.ReadControlValue(f, v, "flow control parameter for "); },
         "x1.5"},
        // The sign is taken before the conversion fails, as scanf does.
        {"-e\n", [](modelobject& o, FILE* f) { long v; o.ReadControlValue(f, v, "flow control parameter for "); },
         "e"},
        {"\n\n", [](modelobject& o, FILE* f) { std::string v; o.ReadControlValue(f, v, "flow control parameter for "); },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Reader r(c.text);
        try {
            c.read(r.object, r.file);
            FAIL() << "no error";
        } catch (ErrorCode code) {
            EXPECT_EQ(code, 17);
        }
        // The log shows the word the conversion stopped at; for an empty file that word is empty.
        EXPECT_EQ(r.out.text(), "--> In .\n  Next line in Tarnu control file: \n" + c.nextWord +
                                    "\nerror in control file, flow control parameter for ; snow_modelnot found!\n");
    }
}

// A number must be the whole word: its leading part was taken ("5abc" as 5,
// "1.5" as 1 where a whole number belongs, "5\0 00" as 5).
TEST(ControlValues, NumberWithTrailingCharactersStopsWith17NamingTheWord) {
    struct Case {
        std::string text;
        bool whole;  // read as a whole number, else as a real one
        const char* word;
    };
    const Case cases[] = {{"5abc start day\n", true, "5abc"},
                          {"1.5 for a count\n", true, "1.5"},
                          {std::string("5\0 00\n", 6), true, "5\\0"},
                          {"1.5abc\n", false, "1.5abc"},
                          {"500mm\n", false, "500mm"},
                          {"1e3.5\n", false, "1e3.5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Reader r("[snow_model]\n" + c.text);
        // SeekSection works on controlFile, and it is the same stream the values are then read
        // from.
        r.object.controlFile = r.file;
        ASSERT_TRUE(r.object.SeekSection("[snow_model]", true));
        try {
            long whole = 0;
            double real = 0.0;
            // Every case must fail whatever overload is used, so a leading number alone is never
            // enough.
            c.whole ? r.object.ReadControlValue(r.file, whole, "start day in ")
                    : r.object.ReadControlValue(r.file, real, "start day in ");
            FAIL() << "no error";
        } catch (ErrorCode code) {
            EXPECT_EQ(code, 17);
        }
        EXPECT_NE(r.out.text().find("error in control file, start day in ; snow_model: in section [snow_model] the word \"" +
                                    std::string(c.word) + "\" is not a number"),
                  std::string::npos)
            << r.out.text();
    }
    // Text after a blank or a tab stays free.
    Reader r("[snow_model]\n5 abc\n1.5\t# mm\n-3\n");
    r.object.controlFile = r.file;
    ASSERT_TRUE(r.object.SeekSection("[snow_model]", true));
    long whole = 0;
    double real = 0.0;
    // "5 abc" yields 5, "1.5\t# mm" yields 1.5 and "-3" yields -3; only what follows a blank or
    // tab counts as free text.
    r.object.ReadControlValue(r.file, whole, "a for ");
    r.object.ReadControlValue(r.file, real, "b for ");
    EXPECT_EQ(whole, 5);
    EXPECT_EQ(real, 1.5);
    r.object.ReadControlValue(r.file, whole, "c for ");
    EXPECT_EQ(whole, -3);
}

TEST(ControlValues, NumberOutOfRangeStopsWith17) {
    // 99999999999 does not fit an int, so the read fails with 17 and the generic not-found
    // message.
    Reader r("99999999999 too big for an int\n");
    int value = 0;
    EXPECT_THROW(r.object.ReadControlValue(r.file, value, "count for "), ErrorCode);
    EXPECT_NE(r.out.text().find("error in control file, count for ; snow_modelnot found!"), std::string::npos);
}

TEST(ControlValues, OverlongTextIsRefusedNamingTheItem) {
    // kControlTextLength characters is the longest text accepted without an explicit limit; one
    // more is refused below.
    const std::string longest(kControlTextLength, 'a');
    Reader r("abcdefghijk\n" + longest + "\n" + longest + "b\n");
    std::string word;
    try {
        // The last argument sets a limit of 10, so the 11-character first word is refused and the
        // target stays empty.
        r.object.ReadControlValue(r.file, word, "grid name for ", nullptr, 10);
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 17);
    }
    EXPECT_NE(r.out.text().find("error in control file, grid name for ; snow_model: text longer than 10 characters!"),
              std::string::npos);
    EXPECT_TRUE(word.empty());

    // Rewinding lets the same text be read again with the default limit.
    std::rewind(r.file);
    r.object.ReadControlValue(r.file, word, "name for ");  // the rest of the first line
    r.object.ReadControlValue(r.file, word, "name for ");
    EXPECT_EQ(word, longest);
    // The third line is one character over the default limit, so it throws.
    EXPECT_THROW(r.object.ReadControlValue(r.file, word, "name for "), ErrorCode);
}

TEST(ControlValues, PairReadsAWordAndAnInt) {
    Reader r("raster/zones.asc 12 file and write code\nraster/other.asc only a name\n");
    std::string name;
    int code = 0;
    // The call returns 2 for a word plus an int and leaves the rest of the line in lineBuffer.
    EXPECT_EQ(r.object.ReadControlPair(r.file, name, code, "zone grid for "), 2);
    EXPECT_EQ(name, "raster/zones.asc");
    EXPECT_EQ(code, 12);
    EXPECT_EQ(r.object.lineBuffer, " file and write code");
    try {
        // "only" is no int, so the pair fails with 17.
        r.object.ReadControlPair(r.file, name, code, "other grid for ");
        FAIL() << "no error";
    } catch (ErrorCode c) {
        EXPECT_EQ(c, 17);
    }
    // A pair reports only the item, without the next word.
    EXPECT_EQ(r.out.text(), "error in control file, other grid for ; snow_modelnot found!\n");
}

struct SectionReader : Reader {
    // The base gets empty text, so its file stays null and only controlFile is used.
    explicit SectionReader(const std::string& path) : Reader("") {
        object.controlFile = std::fopen(path.c_str(), "r");
    }
    ~SectionReader() {
        // Closed here because Reader's destructor closes only its own file.
        if (object.controlFile) std::fclose(object.controlFile);
    }
    int NextInt() {
        int v = 0;
        // Reads from controlFile, so the value comes from where the last SeekSection left the
        // stream.
        object.ReadControlValue(object.controlFile, v, "value for ");
        return v;
    }
};

TEST(SeekSection, FirstLineStartingWithTheHeaderWins) {
    SectionReader r(fixture("sections.intern"));
    // "see [hourly_model] ..." comes first but the header is not its first
    // word; the second "[hourly_model]" further down is never read, and a
    // WARNING says so.
    ASSERT_TRUE(r.object.SeekSection("[hourly_model]", true));
    // The value after the first true [hourly_model] header is 1.
    EXPECT_EQ(r.NextInt(), 1);
    // Sections are found in any order.
    ASSERT_TRUE(r.object.SeekSection("[routing_model]", true));
    EXPECT_EQ(r.NextInt(), 1);
    ASSERT_TRUE(r.object.SeekSection("[daily_model]", true));
    EXPECT_EQ(r.NextInt(), 1);
    // Values in a section are read one after another; the second one here is 1440.
    EXPECT_EQ(r.NextInt(), 1440);
    // The comparison is exact.
    EXPECT_FALSE(r.object.SeekSection("[Daily_model]", false));
    EXPECT_FALSE(r.object.SeekSection("daily_model", false));
    // Seeking it again warns no more.
    ASSERT_TRUE(r.object.SeekSection("[hourly_model]", true));
    // The log holds only the duplicate warning, and only once, even though [hourly_model] was
    // sought twice.
    EXPECT_EQ(r.out.text(), "the section [hourly_model] stands more than once in the control file " +
                                std::string("test") + ": " + r.object.moduleName +
                                " reads the first and ignores the others\n");
}

TEST(SeekSection, MissingSectionStopsWith17WhenAsked) {
    SectionReader r(fixture("sections.intern"));
    try {
        r.object.SeekSection("[snow_model]", true);
        FAIL() << "no error";
    } catch (ErrorCode code) {
        EXPECT_EQ(code, 17);
    }
    // When the section is missing the message names it and marks the end of the file with "(EOF)".
    EXPECT_EQ(r.out.text(), "error in control file, [snow_model]; (EOF)not found!\n");
}

TEST(SeekSection, OverlongFirstWordIsRefused) {
    testsupport::TempDir dir;
    const std::string path = dir.file("long.intern");
    // A first word of exactly kControlLineLength characters is still accepted, and [mine] is found
    // after it.
    testsupport::write_file(path, std::string(kControlLineLength, 'w') + "\n[mine]\n3\n");
    {
        SectionReader r(path);
        ASSERT_TRUE(r.object.SeekSection("[mine]", true));
        EXPECT_EQ(r.NextInt(), 3);
    }
    // One character more is refused, and the message gives the line and that it came before any
    // section.
    testsupport::write_file(path, std::string(kControlLineLength + 1, 'w') + "\n[mine]\n3\n");
    SectionReader r(path);
    EXPECT_THROW(r.object.SeekSection("[mine]", true), ErrorCode);
    EXPECT_NE(r.out.text().find("error in control file test.intern, line 1 (before the first section): a word longer "
                                "than 2399 characters; a control-file line may hold at most 2399 (looking for [mine])"),
              std::string::npos)
        << r.out.text();
}

// A line longer than the reader's piece is named where the user wrote it,
// whichever section was being looked for.
TEST(SeekSection, LongLinesAreNamedWhereTheyStand) {
    // More than 6000 characters with no blank in them make a single word far over the limit.
    const std::string deep = "Z = " + std::string(3000, '(') + "1" + std::string(3000, ')') + ";";
    std::string words;
    // 1500 copies of "a " make a 3000-character line of short words, too long as a line but with
    // no overlong word.
    for (int i = 0; i < 1500; ++i) words += "a ";
    std::string carriageReturns;
    // These lines end in a carriage return only, so the whole file reads as one line with no
    // newline until the end.
    for (int i = 0; i < 1500; ++i) carriageReturns += "1\r";
    const struct {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"an expression longer than a line", "[a]\n1\n[SiltingUpModel]\n" + deep + "\n[mine]\n3\n",
         "error in control file run.ctl, line 9 (in [SiltingUpModel]): a word longer than 2399 characters"},
        {"a one-line file", words + "\n",
         "error in control file, [mine]; (EOF)not found! run.ctl, line 1 (before the first section) is longer than "
         "2399 characters, the longest a control-file line may be"},
        {"lines that end in a carriage return", "[a]\r" + carriageReturns + "\n",
         "run.ctl, line 1 (in [a]) is longer than 2399 characters, the longest a control-file line may be (do its "
         "lines end in a carriage return alone?)"},
        {"the header's own line", "[mine] " + words + "\n3\n",
         "error in control file run.ctl, line 1 (in [mine]): the line of the section header is longer than 2399 "
         "characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const std::string path = dir.file("run.ctl.intern");
        testsupport::write_file(path, c.text);
        // compiled lines 1..4 come from the user's lines 1, 2, 5 and 9
        remember_user_lines(path, "run.ctl", {1, 2, 5, 9, 10, 11});
        SectionReader r(path);
        // Set so that the message can map compiled lines back to the user's file name and line.
        r.object.controlFilePath = path;
        EXPECT_THROW(r.object.SeekSection("[mine]", true), ErrorCode);
        EXPECT_NE(r.out.text().find(c.message), std::string::npos) << r.out.text();
    }
}

// Values that run out before their section does not come from the next one unnoticed.
TEST(ControlValues, ValueMissingAtTheSectionsEndNamesTheNextSection) {
    testsupport::TempDir dir;
    const std::string path = dir.file("test.intern");
    testsupport::write_file(path, "[mine]\n1\n\n[next]\n2\n");
    SectionReader r(path);
    ASSERT_TRUE(r.object.SeekSection("[mine]", true));
    EXPECT_EQ(r.NextInt(), 1);
    // Reading past the section's end throws rather than taking 2 from [next].
    EXPECT_THROW(r.NextInt(), ErrorCode);
    EXPECT_NE(r.out.text().find("error in control file, value for ; snow_modelnot found! The section [mine] ends before "
                                "this item: test.intern, line 4 begins the section [next]"),
              std::string::npos)
        << r.out.text();
}

TEST(ErrorReports, MessagesAndCodes) {
    struct Case {
        std::function<void(modelobject&)> report;
        ErrorCode code;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](modelobject& o) { o.ControlFileError("time interval for ", "snow_model"); }, 17,
         "error in control file, time interval for ; snow_modelnot found!"},
        {[](modelobject& o) { o.WriteError("out/a.asc", 3); }, 18, "write error out/a.asc ! (3)"},
        {[](modelobject& o) { o.ReadError("in/b.asc", 4); }, 19, "read error in/b.asc ! (4)"},
    };
    for (const Case& c : cases) {
        Reader r("");
        try {
            c.report(r.object);
            FAIL() << "no error";
        } catch (ErrorCode code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_EQ(r.out.text(), c.text + "\n");
    }
}

TEST(Statistics, CountMeanSpreadAndExtremes) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> values;  // value, weight
        double count, minimum, maximum, sum, mean, sd;
    };
    const std::vector<Case> cases = {
        {"three unit values", {{1, 1}, {2, 1}, {3, 1}}, 3, 1, 3, 6, 2, 1},
        {"two values have no spread", {{1, 1}, {3, 1}}, 2, 1, 3, 4, 2, -9999},
        {"nothing counted", {}, 0, 0, 0, 0, -9999, -9999},
        {"nodata and values up to threshold + 1 are left out",
         {{-9999, 1}, {-9998, 1}, {4, 1}, {6, 1}, {8, 1}}, 3, 4, 8, 18, 6, 2},
        // Extremes start at the first value even when the weights never sum to 1.0 ...
        {"weights of two", {{3, 2}, {1, 2}, {4, 2}}, 6, 1, 4, 16, 16.0 / 6.0, std::sqrt((52.0 - 256.0 / 6.0) / 5.0)},
        // ... and are not restarted when they reach 1.0 later.
        {"half weights", {{2, 0.5}, {8, 0.5}, {5, 0.5}}, 1.5, 2, 8, 7.5, 5, -9999},
    };
    Reader r("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One object is reused across the cases, so each reset must clear everything the previous
        // case added.
        r.object.ResetStatistics(-9999.0);
        for (auto [value, weight] : c.values) r.object.AddToStatistics(value, weight);
        double count, minimum, maximum, sum, mean, sd;
        r.object.GetStatistics(count, minimum, maximum, sum, mean, sd);
        EXPECT_DOUBLE_EQ(count, c.count);
        EXPECT_DOUBLE_EQ(minimum, c.minimum);
        EXPECT_DOUBLE_EQ(maximum, c.maximum);
        EXPECT_DOUBLE_EQ(sum, c.sum);
        EXPECT_DOUBLE_EQ(mean, c.mean);
        EXPECT_NEAR(sd, c.sd, 1e-12);
    }
}

TEST(ModelObject, LinearInterpolation) {
    Reader r("");
    EXPECT_EQ(r.object.LinearInterpolate(1, 5, 1, 9, 3), 5.0);  // x1 = x2: y1
    EXPECT_DOUBLE_EQ(r.object.LinearInterpolate(0, 0, 10, 100, 2.5), 25.0);
    // A point beyond x2 is extrapolated along the same line: 12 gives 120.
    EXPECT_DOUBLE_EQ(r.object.LinearInterpolate(0, 0, 10, 100, 12), 120.0);
}

TEST(ModelObject, EndDateKeepsItsMinuteIndex) {
    Reader r("");
    r.object.SetEndDate(1990, 1, 31, 24, 0);
    EXPECT_EQ(r.object.endDate.day, 31);
    // Hour 24 of 31 January stands for midnight at the start of 1 February, so the minute index
    // moves to the next day while the date keeps day 31.
    EXPECT_EQ(r.object.endMinuteIndex, MinuteIndex(1990, 2, 1, 0, 0));
}

TEST(ModelObject, CleanupLogsAndForgetsTheName) {
    Reader r("");
    // Filled so that Cleanup can be seen clearing it.
    r.object.lineBuffer = "rest";
    r.object.Cleanup();
    EXPECT_EQ(r.out.text(), "deleting module snow_model\n");
    EXPECT_TRUE(r.object.moduleName.empty());
    EXPECT_TRUE(r.object.controlFilePath.empty());
    EXPECT_TRUE(r.object.lineBuffer.empty());
}

// Runs body with the working folder set to a fresh temporary folder.
void in_temp_folder(const testsupport::TempDir& dir, const std::function<void()>& body) {
    // The folder is switched only while the body runs, so the log file lands in dir.
    testsupport::WorkingFolder folder(dir.path());
    body();
}

TEST(ModelLog, AppendsDatedLines) {
    testsupport::TempDir dir;
    Reader r("");
    in_temp_folder(dir, [&] {
        // The first argument 0 selects modell_0.log as the file written.
        r.object.AppendModelLog(0, "first");
        r.object.AppendModelLog(0, "second");
    });
    const std::string text = testsupport::read_file(dir.file("modell_0.log"));
    // ctime's text ends with its own line end; the message follows ": ".
    const size_t first = text.find("\n: first\n");
    ASSERT_NE(first, std::string::npos) << text;
    // ctime's text without its line end is 24 characters long, so the first message starts right
    // after it.
    EXPECT_EQ(first, 24u);  // "Www Mmm dd hh:mm:ss yyyy"
    // Skipping "\n: first\n" (9 characters) and the second ctime text (24) leaves only the second
    // message.
    EXPECT_EQ(text.substr(first + 9 + 24), "\n: second\n");
    // Entries go only to the file, never to the captured log.
    EXPECT_TRUE(r.out.text().empty());
}

TEST(ModelLog, UnwritableLogIsSilent) {
    testsupport::TempDir dir;
    // A directory in the log file's place makes opening it fail; AppendModelLog must then neither
    // throw nor log.
    ASSERT_EQ(mkdir(dir.file("modell_0.log").c_str(), 0755), 0);
    Reader r("");
    in_temp_folder(dir, [&] { EXPECT_NO_THROW(r.object.AppendModelLog(0, "lost")); });
    EXPECT_TRUE(r.out.text().empty());
}

}  // namespace
