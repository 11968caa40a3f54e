/*
 * Tests the diagnostics log, which echoes every streamed entry to a console stream and, filtered
 * by a level threshold, writes it into an XML file framed by a start and a finish line. Each
 * fixture test builds a fresh log, streams entries ended by the "[end-entry]" marker, and lets the
 * log's destructor finish the file. The console text is then compared as is, and the file is
 * parsed with Python's XML parser. A prefix such as FATAL or DEBUG gives levels 0 to 4, text
 * without a prefix gives 4, and SKIP reaches the console alone. The file tests cover falling back
 * to the default name, throwing 320 when nothing opens, files held until claimed, and names taken
 * by another log.
 */
#include "core/diagnostics_log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iomanip>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

// One parsed entry, kept as the two strings the script printed, so the level is compared as text
// such as "0" and not as a number.
struct XmlLine {
    std::string level;
    std::string description;
    bool operator==(const XmlLine& o) const { return level == o.level && description == o.description; }
};

std::ostream& operator<<(std::ostream& out, const XmlLine& l) {
    return out << "{" << l.level << ", \"" << l.description << "\"}";
}

// Reads the file with Python's XML parser, so a malformed document fails here
// and not only in whoever reads the file later.
const char* const kParseScript = R"(
import sys, xml.etree.ElementTree as ET
try:
    root = ET.parse(sys.argv[1]).getroot()
except ET.ParseError as e:
    print('PARSE-ERROR', e)
    sys.exit(3)
ns = '{http://www.wldelft.nl/fews/PI}'
if root.tag != ns + 'Diag' or root.get('version') != '1.2':
    print('BAD-ROOT', root.tag)
    sys.exit(4)
for line in root:
    if line.tag != ns + 'line':
        print('BAD-ELEMENT', line.tag)
        sys.exit(5)
    sys.stdout.buffer.write((line.get('level') + '|' + line.get('description') + '\n').encode('utf-8'))
)";

// The entry lines between the start and the finish line, which are checked here.
std::vector<XmlLine> parse_entries(const TempDir& dir, const std::string& path) {
    // The script is written into the caller's temporary folder on each call and run there, so it
    // needs nothing outside that folder.
    const std::string script = dir.file("parse_diag.py");
    testsupport::write_file(script, kParseScript);
    auto run = testsupport::run_program({testsupport::system_python(), script, path}, dir.path());
    // Exit code 3 is a parse error, 4 a wrong root and 5 a foreign element. The raw file is
    // printed as well, so the failure shows where the document broke.
    EXPECT_EQ(run.exitCode, 0) << run.output << "\n" << testsupport::read_file(path);
    std::vector<XmlLine> lines;
    std::istringstream in(run.output);
    // Each row is split at its first '|' only: a level never holds one, so a description that
    // contains '|' stays whole. Rows without a bar are skipped.
    for (std::string row; std::getline(in, row);) {
        const auto bar = row.find('|');
        if (bar == std::string::npos) continue;
        lines.push_back({row.substr(0, bar), row.substr(bar + 1)});
    }
    // Fewer than two rows means the start or finish line is missing. Returning an empty vector
    // makes the caller's comparison fail as well.
    if (lines.size() < 2) {
        ADD_FAILURE() << "no start and finish line in " << path;
        return {};
    }
    // A year of at least four digits, then the date and a time to the second; regex_match needs
    // the whole rest of the description to fit, so a fraction or a zone would fail.
    const std::regex stamp(R"(\d{4,}-\d\d-\d\dT\d\d:\d\d:\d\d)");
    EXPECT_EQ(lines.front().level, "3");
    // 15 is the length of the start prefix ("... start at " counted with its blanks), and 18
    // further down is the length of the finish prefix, so only the stamp is matched.
    EXPECT_TRUE(lines.front().description.rfind("Tarnu start at ", 0) == 0 &&
                std::regex_match(lines.front().description.substr(15), stamp))
        << lines.front();
    EXPECT_EQ(lines.back().level, "3");
    EXPECT_TRUE(lines.back().description.rfind("Tarnu finished at ", 0) == 0 &&
                std::regex_match(lines.back().description.substr(18), stamp))
        << lines.back();
    // Drops the start and finish lines, which were checked above, and keeps only the entries in
    // between.
    return std::vector<XmlLine>(lines.begin() + 1, lines.end() - 1);
}

// Changes the working directory for one test and goes back afterwards.
using WorkingDirectory = testsupport::WorkingFolder;

class DiagnosticsLogTest : public ::testing::Test {
protected:
    // Runs the writer against a fresh log; afterwards console() and raw() hold
    // both sides, and the returned lines are the parsed entries.
    std::vector<XmlLine> write(int threshold, const std::function<void(DiagnosticsLog&)>& writer) {
        // The stream is emptied so that console() shows this call's echo alone. path_ is reused,
        // so each call must leave a file that holds only its own log.
        console_.str("");
        {
            // The inner scope destroys the log before parsing, so the finish line and the closing
            // tag are already in the file.
            DiagnosticsLog log(path_, threshold, console_);
            writer(log);
        }
        return parse_entries(dir_, path_);
    }
    std::string console() const { return console_.str(); }
    std::string raw() const { return testsupport::read_file(path_); }

    TempDir dir_;
    // Initialised from dir_, which works only because dir_ is declared first and so is built
    // first.
    std::string path_ = dir_.file("diag.xml");
    std::ostringstream console_;
};

TEST_F(DiagnosticsLogTest, FileLayout) {
    write(4, [](DiagnosticsLog& log) { log << "FATAL: Program aborted with exit code " << 2 << "[end-entry]"; });
    // The exact bytes, including the blank after "description=" and the trailing blanks in the
    // root element. The FATAL prefix is stripped and becomes level 0.
    const std::regex layout(
        "<\\?xml version='1.0' encoding='UTF-8'\\?>\n"
        "<Diag version=\"1.2\" xmlns=\"http://[^\"]+/fews/PI\" \n"
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
        "xsi:schemaLocation=\"http://[^\" ]+/fews/PI http://[^\" ]+/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n"
        "\t<line level=\"3\" description= \"Tarnu start at \\d{4,}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n"
        "\t<line level=\"0\" description= \"Program aborted with exit code 2\"/>\n"
        "\t<line level=\"3\" description= \"Tarnu finished at \\d{4,}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\"/>\n"
        "</Diag>\n");
    EXPECT_TRUE(std::regex_match(raw(), layout)) << raw();
    // The console gets the text without its prefix, and the end marker becomes its newline.
    EXPECT_EQ(console(), "Program aborted with exit code 2\n");
}

TEST_F(DiagnosticsLogTest, ThresholdFiltersFileButNeverConsole) {
    auto writer = [](DiagnosticsLog& log) {
        log << "FATAL: f" << "[end-entry]";
        log << "ERROR: e" << "[end-entry]";
        log << "WARNING: w" << "[end-entry]";
        log << "INFO: i" << "[end-entry]";
        log << "DEBUG: d" << "[end-entry]";
        log << "plain" << "[end-entry]";
        log << "SKIP: s" << "[end-entry]";
    };
    // Text without a prefix counts as level 4, so "plain" reaches the file only at threshold 4.
    const std::vector<XmlLine> all = {{"0", "f"}, {"1", "e"}, {"2", "w"}, {"3", "i"}, {"4", "d"}, {"4", "plain"}};
    // Every entry whose level is at most the threshold reaches the file: at threshold 2 that is f,
    // e and w. SKIP never does, and the console gets all seven entries at every threshold.
    for (int threshold = 0; threshold <= 4; ++threshold) {
        std::vector<XmlLine> expected;
        for (const XmlLine& l : all)
            if (std::stoi(l.level) <= threshold) expected.push_back(l);
        EXPECT_EQ(write(threshold, writer), expected) << "threshold " << threshold;
        EXPECT_EQ(console(), "f\ne\nw\ni\nd\nplain\ns\n") << "threshold " << threshold;
    }
}

TEST_F(DiagnosticsLogTest, SkipEntriesGoToConsoleOnly) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        // The pieces of a SKIP entry, numbers and std::string alike, are joined on the console and
        // produce no file line at all.
        log << "SKIP: continue? (y/n) " << 3 << std::string(" choices") << "[end-entry]";
        log << "INFO: after" << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"3", "after"}}));
    EXPECT_EQ(console(), "continue? (y/n) 3 choices\nafter\n");
}

TEST_F(DiagnosticsLogTest, SkipClosesAnOpenLineFirst) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        // The WARNING has no end marker and is still open when the SKIP comes. It still lands in
        // the file as a line of its own, with its trailing blank kept.
        log << "WARNING: never ended ";
        log << "SKIP: prompt" << "[end-entry]";
        log << "ERROR: next" << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"2", "never ended "}, {"1", "next"}}));
}

TEST_F(DiagnosticsLogTest, PrefixCountsOnlyAtTheVeryStart) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        // A prefix counts only in the first characters of an entry. The leading newline leaves
        // FATAL as plain level-4 text, with the newline written as ';'. "INFO:" without its blank
        // and lower-case "fatal:" are not prefixes either.
        log << "\nFATAL: not fatal" << "[end-entry]";
        log << "INFO:no blank" << "[end-entry]";
        log << "fatal: lower case" << "[end-entry]";
        // A prefix in a later piece of an open entry starts a new file line. The console gets no
        // newline there, so it shows "text then inside" on one line.
        log << "WARNING: text then " << "ERROR: inside" << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"4", ";FATAL: not fatal"},
                                           {"4", "INFO:no blank"},
                                           {"4", "fatal: lower case"},
                                           {"2", "text then "},
                                           {"1", "inside"}}));
    EXPECT_EQ(console(), "\nFATAL: not fatal\nINFO:no blank\nfatal: lower case\ntext then inside\n");
}

TEST_F(DiagnosticsLogTest, SecondPrefixClosesTheOpenLine) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        log << "WARNING: first ";
        log << "ERROR: second" << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"2", "first "}, {"1", "second"}}));
    EXPECT_EQ(console(), "first second\n");
    // The first line is closed right where the second begins, with nothing in between.
    EXPECT_NE(raw().find("description= \"first \"/>\n\t<line level=\"1\""), std::string::npos) << raw();
}

TEST_F(DiagnosticsLogTest, SuppressedEntryLeavesNothingToClose) {
    // At threshold 1, INFO and DEBUG miss the file but are echoed anyway. No end marker follows
    // them, so the console runs "hidden 5" into "shown" and ends without a newline.
    auto lines = write(1, [](DiagnosticsLog& log) {
        log << "INFO: hidden " << 5;
        log << "FATAL: shown" << "[end-entry]";
        log << "DEBUG: hidden too";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"0", "shown"}}));
    EXPECT_EQ(console(), "hidden 5shown\nhidden too");
}

TEST_F(DiagnosticsLogTest, UnendedEntryIsClosedAtTheEnd) {
    // The destructor closes the unended entry; a double inside it is formatted like any other
    // piece.
    auto lines = write(4, [](DiagnosticsLog& log) { log << "ERROR: cut short " << 1.5; });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"1", "cut short 1.5"}}));
}

TEST_F(DiagnosticsLogTest, EndMarkerAloneOpensAnEmptyLine) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        log << "INFO: a" << "[end-entry]";
        // A marker with no text before it still makes an entry: an empty level-4 line in the file
        // and a bare newline on the console.
        log << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"3", "a"}, {"4", ""}}));
    EXPECT_EQ(console(), "a\n\n");
}

TEST_F(DiagnosticsLogTest, EscapingOrder) {
    struct Case {
        std::string text;
        std::string inFile;  // as written between the quotes
        std::string parsed;  // as an XML reader sees it
    };
    // & is escaped first, so "&lt;" stays literal as "&amp;lt;". Newlines become ';'. Each "---"
    // inside a run of hyphens is removed, so a run keeps its length mod 3: 5 gives 2, 6 gives 0,
    // 76 gives 1. The newline in "x-\n--" splits the run, so both parts stay.
    const std::vector<Case> cases = {
        {"a & b", "a &amp; b", "a & b"},
        {"<&>", "&lt;&amp;&gt;", "<&>"},
        {"&lt;", "&amp;lt;", "&lt;"},
        {"it's \"x\"", "it&apos;s &quot;x&quot;", "it's \"x\""},
        {"one\ntwo\n", "one;two;", "one;two;"},
        {"-----", "--", "--"},
        {"------", "", ""},
        {std::string(76, '-'), "-", "-"},
        {"a---b -- c", "ab -- c", "ab -- c"},
        {"x-\n--", "x-;--", "x-;--"},
    };
    for (const Case& c : cases) {
        auto lines = write(4, [&](DiagnosticsLog& log) { log << ("WARNING: " + c.text).c_str() << "[end-entry]"; });
        EXPECT_EQ(lines, (std::vector<XmlLine>{{"2", c.parsed}})) << c.text;
        // The escaped form must stand between the quotes, directly followed by the element's end
        // and a newline.
        EXPECT_NE(raw().find("description= \"" + c.inFile + "\"/>\n"), std::string::npos) << c.text << "\n" << raw();
        EXPECT_EQ(console(), c.text + "\n");
    }
}

TEST_F(DiagnosticsLogTest, StringsAreEchoedUnchangedAndEscapedInFile) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        log << "ERROR: cannot open " << std::string("a<b>&---c.asc") << "!" << "[end-entry]";
    });
    // The std::string piece is escaped and loses its "---" in the file, while the console keeps
    // every byte.
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"1", "cannot open a<b>&c.asc!"}}));
    EXPECT_EQ(console(), "cannot open a<b>&---c.asc!\n");
}

TEST_F(DiagnosticsLogTest, ControlCharactersAndBrokenUtf8KeepTheFileWellFormed) {
    // std::string(" nul", 4) plus a separate '\0' char puts a NUL byte into the text, which only a
    // std::string piece can carry.
    const std::string text = std::string("bell\x07 esc\x1b[31m cr\r ff\xff cut\xc3") + " long\xc0\xaf surr\xed\xa0\x80" +
                             std::string(" nul", 4) + std::string(1, '\0') + " tab\t ok \xc3\xa4\xe2\x82\xac";
    auto lines = write(4, [&](DiagnosticsLog& log) {
        log << "WARNING: " << text << "[end-entry]";
        log << "INFO: \x01\x02 in a text" << "[end-entry]";
    });
    ASSERT_EQ(lines.size(), 2u);
    // Each offending byte or sequence becomes '?'; valid UTF-8 and the tab (a
    // blank to an XML reader) stay.
    const std::regex expected("bell\\? esc\\?\\[31m cr\\? ff\\?+ cut\\?+ long\\?+ surr\\?+ nul\\? tab\\s ok "
                              "\xc3\xa4\xe2\x82\xac");
    // "\\?+" accepts one or more '?' for each broken UTF-8 sequence, so the test holds whether one
    // '?' replaces a byte or a whole sequence. The tab is matched by \s because an XML reader
    // turns it into a blank inside an attribute.
    EXPECT_TRUE(std::regex_match(lines[0].description, expected)) << lines[0].description;
    EXPECT_EQ(lines[1], (XmlLine{"3", "?? in a text"}));
    // The console is not the XML file: it gets the bytes as they were.
    EXPECT_NE(console().find(text), std::string::npos);
}

// Doubles come out as printf's %g with six significant digits: 1234.567 gives 1234.57, 1e-7 gives
// 1e-07, and 1e6 reaches the exponent form 1e+06 while 100000.0 stays 100000. Integers and longs
// print plainly.
TEST_F(DiagnosticsLogTest, NumbersAsPercentG) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        log << "INFO: " << 0.1 << " " << 1234.567 << " " << 1e-7 << " " << 100000.0 << " " << 1e6 << " " << -2.0
            << " " << 42 << " " << -7L << "[end-entry]";
        // A number as the first piece opens an unprefixed entry of level 4.
        log << 5 << "[end-entry]";
    });
    const std::string text = "0.1 1234.57 1e-07 100000 1e+06 -2 42 -7";
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"3", text}, {"4", "5"}}));
    EXPECT_EQ(console(), text + "\n5\n");
}

// Width applies to the next piece only, while fill stays until changed. So 7 gives "07", 2026 is
// not padded, the string "ab" is padded to "00ab", and 1.5 in width 5 with fill ' ' gives "  1.5".
TEST_F(DiagnosticsLogTest, WidthAndFillMirrored) {
    auto lines = write(4, [](DiagnosticsLog& log) {
        log << "INFO: date " << std::setfill('0') << std::setw(2) << 7 << "." << std::setw(2) << 3 << "." << 2026
            << " [" << std::setw(4) << "ab" << "]" << std::setfill(' ') << std::setw(5) << 1.5 << "[end-entry]";
        // A manipulator opens an entry like a text without prefix.
        log << std::setw(3) << 9 << "[end-entry]";
    });
    const std::string text = "date 07.03.2026 [00ab]  1.5";
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"3", text}, {"4", "  9"}}));
    EXPECT_EQ(console(), text + "\n  9\n");
}

// At threshold 2 the INFO entry is hidden. Its setw(30) must not pad the next file line, which
// follows the start line directly.
TEST_F(DiagnosticsLogTest, WidthDoesNotLeakOutOfASuppressedEntry) {
    auto lines = write(2, [](DiagnosticsLog& log) {
        log << "INFO: hidden " << std::setw(30) << "[end-entry]";
        log << "WARNING: x" << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"2", "x"}}));
    EXPECT_NE(raw().find("\"/>\n\t<line level=\"2\" description= \"x\"/>\n"), std::string::npos) << raw();
}

// At threshold 3 the DEBUG entry is hidden. Its fill '0' still pads 7 to "007" on the console, but
// the file keeps the blank fill and writes "  7".
TEST_F(DiagnosticsLogTest, FillOfASuppressedEntryStaysOnTheConsole) {
    auto lines = write(3, [](DiagnosticsLog& log) {
        log << "DEBUG: x " << std::setfill('0') << std::setw(3) << 5 << "[end-entry]";
        log << "INFO: y " << std::setw(3) << 7 << "[end-entry]";
    });
    EXPECT_EQ(lines, (std::vector<XmlLine>{{"3", "y   7"}}));
    EXPECT_EQ(console(), "x 005\ny 007\n");
}

TEST(DiagnosticsLogFile, EmptyNameGivesTheDefaultFileInTheWorkingDirectory) {
    TempDir dir;
    std::ostringstream console;
    {
        // The log is declared after cwd and so is destroyed first, while the folder is still the
        // working directory. The default file therefore lands in dir.
        WorkingDirectory cwd(dir.path());
        DiagnosticsLog log("", 4, console);
        EXPECT_EQ(log.FileName(), "Tarnu_Diag.xml");
        log << "INFO: here" << "[end-entry]";
    }
    EXPECT_EQ(parse_entries(dir, dir.file("Tarnu_Diag.xml")), (std::vector<XmlLine>{{"3", "here"}}));
    EXPECT_EQ(console.str(), "here\n");
}

TEST(DiagnosticsLogFile, UnopenableNameFallsBackToTheDefault) {
    TempDir dir;
    std::filesystem::create_directory(dir.file("a_folder"));
    const std::pair<std::string, std::string> names[] = {{dir.file("missing/diag.xml"), "No such file or directory"},
                                                         {dir.file("a_folder"), "Is a directory"}};
    // One name has a missing folder and one is a directory. Each gets the warning with the
    // system's words for its failure, then the run goes on in the default file.
    for (const auto& [name, reason] : names) {
        std::ostringstream console;
        {
            WorkingDirectory cwd(dir.path());
            DiagnosticsLog log(name, 4, console);
            EXPECT_EQ(log.FileName(), "Tarnu_Diag.xml");
            log << "INFO: run goes on" << "[end-entry]";
        }
        EXPECT_EQ(console.str(), "(mpi-rank  0) \n ----- Warning -----\n error opening diagnostics output file " + name +
                                     ": " + reason +
                                     "\n(mpi-rank  0) \nusing default name Tarnu_Diag.xml in actual working "
                                     "directory\n -------------------\n\n\nrun goes on\n");
        EXPECT_EQ(parse_entries(dir, dir.file("Tarnu_Diag.xml")), (std::vector<XmlLine>{{"3", "run goes on"}}));
        // Removed so that the next name starts with no default file left behind.
        std::filesystem::remove(dir.file("Tarnu_Diag.xml"));
    }
}

TEST(DiagnosticsLogFile, ThrowsWhenNeitherNameCanBeOpened) {
    TempDir dir;
    // Running as root, a directory is the one name that can never be opened for writing.
    std::filesystem::create_directory(dir.file("Tarnu_Diag.xml"));
    // Both a bad name and an empty one end with the default name failing, and the constructor
    // throws the int 320.
    for (const std::string& name : {dir.file("missing/diag.xml"), std::string()}) {
        std::ostringstream console;
        WorkingDirectory cwd(dir.path());
        try {
            DiagnosticsLog log(name, 4, console);
            ADD_FAILURE() << "no throw for " << name;
        } catch (int code) {
            EXPECT_EQ(code, 320);
        }
        const std::string last = "(mpi-rank  0) Error opening diagnostics output file Tarnu_Diag.xml: Is a directory\n";
        ASSERT_GE(console.str().size(), last.size());
        EXPECT_EQ(console.str().substr(console.str().size() - last.size()), last) << console.str();
    }
}

// A log whose file is claimed first holds its XML until told: the file is
// not touched before, and gets every entry from the start when written.
TEST(DiagnosticsLogFile, AHeldFileIsWrittenWhenToldWithEveryEntry) {
    TempDir dir;
    const std::string path = dir.file("diag.xml");
    testsupport::write_file(path, "another run's file\n");
    std::ostringstream console;
    {
        // WhenClaimed holds the XML in the log, so the earlier text is still in the file until
        // WriteHeldFile.
        DiagnosticsLog log(path, 4, console, DiagnosticsLog::Opening::WhenClaimed);
        log << "INFO: before " << std::setfill('*') << std::setw(4) << 1 << "[end-entry]";
        EXPECT_TRUE(log.FileHeld());
        EXPECT_EQ(testsupport::read_file(path), "another run's file\n");
        log.WriteHeldFile();
        EXPECT_FALSE(log.FileHeld());
        // The '*' fill set before the file was written still holds after it, so 2 in width 3 gives
        // "**2".
        log << "WARNING: after " << std::setw(3) << 2 << "[end-entry]";
    }
    EXPECT_EQ(parse_entries(dir, path), (std::vector<XmlLine>{{"3", "before ***1"}, {"2", "after **2"}}));
    EXPECT_EQ(console.str(), "before ***1\nafter **2\n");
}

// Left, the file stays as it was, whatever comes after; the console has it all.
TEST(DiagnosticsLogFile, ALeftFileStaysAsItWas) {
    TempDir dir;
    const std::string path = dir.file("dem.asc");
    testsupport::write_file(path, "ncols 3\n");
    std::ostringstream console;
    {
        DiagnosticsLog log(path, 4, console, DiagnosticsLog::Opening::WhenClaimed);
        log << "FATAL: refused" << "[end-entry]";
        // After LeaveFile, WriteHeldFile writes nothing, and later entries reach the console
        // alone.
        log.LeaveFile();
        log.WriteHeldFile();
        log << "INFO: later" << "[end-entry]";
    }
    EXPECT_EQ(testsupport::read_file(path), "ncols 3\n");
    EXPECT_EQ(console.str(), "refused\nlater\n");
}

// A log still held at its end (no run came as far as to know its files)
// writes its file only where nothing is lost.
TEST(DiagnosticsLogFile, AFileStillHeldAtTheEndReplacesOnlyWhatHoldsNothingToLose) {
    struct Case {
        const char* name;
        const char* before;  // null: no file
        bool written;
    };
    // Only a missing file, an empty file or a whole diagnostics document is replaced at the end.
    // Starting with "<?xml" alone is not enough, as the short file shows.
    const Case cases[] = {
        {"no file", nullptr, true},
        {"an empty file", "", true},
        {"the diagnostics of a run before",
         "<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\" xmlns=\"x\">\n</Diag>\n", true},
        {"a grid", "ncols 3\nnrows 3\n", false},
        {"a short file", "<?xml", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("diag.xml");
        if (c.before) testsupport::write_file(path, c.before);
        std::ostringstream console;
        {
            // WriteHeldFile is never called here, so the destructor alone decides whether to write
            // the file.
            DiagnosticsLog log(path, 4, console, DiagnosticsLog::Opening::WhenClaimed);
            log << "INFO: entry" << "[end-entry]";
        }
        if (c.written) {
            EXPECT_EQ(parse_entries(dir, path), (std::vector<XmlLine>{{"3", "entry"}}));
            EXPECT_EQ(console.str(), "entry\n");
        } else {
            EXPECT_EQ(testsupport::read_file(path), c.before);
            EXPECT_EQ(console.str(), "entry\nthe diagnostics file " + path +
                                         " is left as it was: it holds something else than diagnostics, and not every "
                                         "run of the call got as far as to know every file it reads and writes; the "
                                         "log is on the console alone\n");
        }
    }
}

// Held or not, a name that cannot be opened falls back to the default at
// the start, and a held log writes no byte before it is told: the name it
// falls back to is held as an empty file, which a run started beside it sees.
TEST(DiagnosticsLogFile, AHeldFileFallsBackAsAnOpenedOne) {
    TempDir dir;
    std::ostringstream console;
    WorkingDirectory cwd(dir.path());
    {
        // Even in held mode, the bad name falls back while the log is being built. The missing
        // folder is not created, and the default file exists at once, empty.
        DiagnosticsLog log(dir.file("missing/diag.xml"), 4, console, DiagnosticsLog::Opening::WhenClaimed);
        EXPECT_EQ(log.FileName(), "Tarnu_Diag.xml");
        EXPECT_FALSE(testsupport::file_exists(dir.file("missing")));
        EXPECT_EQ(testsupport::read_file(dir.file("Tarnu_Diag.xml")), "");
        log << "INFO: run goes on" << "[end-entry]";
    }
    EXPECT_EQ(parse_entries(dir, dir.file("Tarnu_Diag.xml")), (std::vector<XmlLine>{{"3", "run goes on"}}));
    std::filesystem::remove(dir.file("Tarnu_Diag.xml"));
    // With a directory at the default name, a held log throws 320 as an opened one does.
    std::filesystem::create_directory(dir.file("Tarnu_Diag.xml"));
    try {
        DiagnosticsLog log(dir.file("missing/diag.xml"), 4, console, DiagnosticsLog::Opening::WhenClaimed);
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, 320);
    }
}

// A diagnostics file that another run writes at this moment (here another
// log of this process, which holds it the same way), the default or one
// named by -diagfile:, gives way to the first free name beside it, which the
// console names; a name taken by a third run, or holding something else than
// diagnostics, is passed over. Each log goes whole to its own file.
TEST(DiagnosticsLogFile, AFileAnotherRunWritesGivesWayToANameOfItsOwn) {
    for (const std::string name : {"Tarnu_Diag.xml", "a.b/diag.xml", "a.b/diag"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        WorkingDirectory cwd(dir.path());
        std::filesystem::create_directory(dir.file("a.b"));
        // "a.b/diag.xml" gives stem "a.b/diag" and extension ".xml". "a.b/diag" has no ".xml", so
        // the whole name is the stem and the number goes at its end, not at the dot of "a.b".
        const std::string stem = name.substr(0, name.find(".xml"));
        const std::string extension = name.size() > stem.size() ? ".xml" : "";
        // A foreign file at suffix 3 makes the third log pass over it and take 4. The second takes
        // 2, the first free suffix.
        testsupport::write_file(dir.file(stem + "_3" + extension), "ncols 3\n");
        std::ostringstream console[3];
        {
            DiagnosticsLog first(name, 4, console[0], DiagnosticsLog::Opening::WhenClaimed);
            DiagnosticsLog second(name, 4, console[1], DiagnosticsLog::Opening::WhenClaimed);
            DiagnosticsLog third(name, 4, console[2], DiagnosticsLog::Opening::WhenClaimed);
            EXPECT_EQ(first.FileName(), name);
            EXPECT_EQ(second.FileName(), stem + "_2" + extension);
            EXPECT_EQ(third.FileName(), stem + "_4" + extension);
            // Only the log that gave way is told, with the name it took.
            EXPECT_EQ(console[1].str(), "(mpi-rank  0) the diagnostics file " + name +
                                            " is written by another run at this moment; the log of this run goes "
                                            "to " + stem + "_2" + extension + "\n");
            int k = 0;
            // Each log gets an entry numbered 1 to 3 and writes its held file, so every file shows
            // which log wrote it.
            for (DiagnosticsLog* log : {&first, &second, &third}) {
                *log << "INFO: run " << ++k << "[end-entry]";
                log->WriteHeldFile();
            }
        }
        EXPECT_EQ(parse_entries(dir, dir.file(name)), (std::vector<XmlLine>{{"3", "run 1"}}));
        EXPECT_EQ(parse_entries(dir, dir.file(stem + "_2" + extension)), (std::vector<XmlLine>{{"3", "run 2"}}));
        EXPECT_EQ(parse_entries(dir, dir.file(stem + "_4" + extension)), (std::vector<XmlLine>{{"3", "run 3"}}));
        // The file that was passed over keeps its bytes.
        EXPECT_EQ(testsupport::read_file(dir.file(stem + "_3" + extension)), "ncols 3\n");
    }
}

TEST(DiagnosticsLogFile, WriteErrorStopsTheFileButNotTheConsole) {
    std::ostringstream console;
    {
        // Every write to /dev/full fails. The file stops taking output, while the console still
        // gets every piece, with widths applied, and the log ends without throwing.
        DiagnosticsLog log("/dev/full", 4, console);
        log << "FATAL: still echoed " << 1 << std::string(" s") << "[end-entry]";
        log << "INFO: " << std::setw(3) << 2 << "[end-entry]";
    }
    EXPECT_EQ(console.str(), "still echoed 1 s\n  2\n");
}

}  // namespace
