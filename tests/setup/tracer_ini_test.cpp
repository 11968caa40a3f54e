/*
 * Tests how tracer_ini_class reads the [substance_transport] section of a control file: a count
 * line, then one line of keyed items per tracer. Each test writes the section into a temporary
 * file behind another section and constructs the reader. It then checks the returned error code,
 * the messages the diagnostics log echoes into a string stream, and the count and table outputs. A
 * failed construction throws its code and leaves the outputs as they were. A successful one points
 * the table into the reader's definitions and needs a later Cleanup, which TearDown calls.
 */
#include "setup/tracer_ini_class.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "tests/support/test_support.h"

using testsupport::TempDir;
using testsupport::write_file;

namespace {

// A valid rest of a tracer line after the name and the radioactivity word. It ends with max_conc
// and its unit, so it can follow any name and keyword.
const std::string kGoodTail =
    " non_evaporating min_conc = 0 soilini = 2 gwini = 1 statcode = 1001 gridcode = 0 path = out/ statext = sta "
    "gridext = grd max_conc = 50 mg/l";

class TracerSetup : public ::testing::Test {
protected:
    TempDir dir;
    std::ostringstream console;
    // The log echoes its messages into console, where Logged searches for them.
    std::unique_ptr<DiagnosticsLog> log = std::make_unique<DiagnosticsLog>(dir.file("diag.xml"), 4, console);
    // Set only when construction succeeds; after a throw it stays null, because the assignment in
    // Read never runs.
    std::unique_ptr<tracer_ini_class> tracers;
    int count = -7;  // the outputs keep these unless the reading succeeds
    // A non-null address that no reader would return, so a test can see whether the constructor
    // overwrote table. Dereference it only after a successful read has replaced it.
    TracerDefinition* table = reinterpret_cast<TracerDefinition*>(&count);

    unsigned int Read(const std::string& section) {
        // The leading [other] section makes the reader pass over one section before it reaches
        // [substance_transport].
        write_file(dir.file("run.ctl.intern"), "[other]\n1\n" + section);
        // Starts at 99, so a success shows that the constructor wrote 0 rather than leaving the
        // initial value in place.
        unsigned int error = 99;
        try {
            // Only the error, log, file name, count and table arguments differ between tests; the
            // flags, pointers and the 0 after them stay fixed.
            tracers = std::make_unique<tracer_ini_class>(error, *log, dir.file("run.ctl.intern"), count, table,
                                                         false, false, false, nullptr, nullptr, nullptr, nullptr,
                                                         nullptr, 0, nullptr);
        } catch (int code) {
            // A failed construction throws the code it reports.
            EXPECT_EQ(static_cast<unsigned int>(code), error);
            // A throw must never carry the success code 0.
            EXPECT_NE(error, 0u);
        }
        // Returned on both paths, so each test checks the code the same way whether the
        // constructor threw or not.
        return error;
    }
    bool Logged(const std::string& text) const { return console.str().find(text) != std::string::npos; }
    // Cleanup runs only for a reader that was built. CleanupReleasesTheTable resets tracers
    // itself, so its reader is not cleaned up a second time here.
    void TearDown() override {
        if (tracers) tracers->Cleanup();
    }
};

TEST_F(TracerSetup, ReadsEveryItemOfAGoodLine) {
    // The tritium line puts half_time between the two keywords and ends with a max_conc that has
    // no unit.
    ASSERT_EQ(Read("[substance_transport]\n2 # substances\n"
                   "NO3 non_radioactive" + kGoodTail + "\n"
                   "tritium radioactive half_time = 4500.5 d evaporating min_conc = -1.5 soilini = 0.25 "
                   "gwini = 3e-2 statcode = 7 gridcode = 21 path = /data/tr_ statext = stat gridext = asc max_conc = 5\n"),
              0u)
        << console.str();
    ASSERT_EQ(count, 2);
    // The table is the reader's own definitions storage, so it stays valid only until Cleanup
    // empties it.
    ASSERT_EQ(table, tracers->definitions.data());
    EXPECT_EQ(table[0].name, "");  // record 0 stays empty

    // The first tracer line fills table[1]; NO3 is cut to three characters and lowered to no3.
    const TracerDefinition& no3 = table[1];
    EXPECT_EQ(no3.name, "no3");
    EXPECT_EQ(no3.radioactive, 0);
    // A non-radioactive tracer gets -9999 as its half-life instead of a read value.
    EXPECT_EQ(no3.halfLife, -9999.0);
    EXPECT_EQ(no3.evaporating, 0);
    EXPECT_EQ(no3.minConc, 0.0);
    // With mg/l the number 50 is stored exactly as read.
    EXPECT_EQ(no3.maxConc, 50.0);
    EXPECT_EQ(no3.soilini, 2.0);
    EXPECT_EQ(no3.gwini, 1.0);
    EXPECT_EQ(no3.statcode, 1001);
    EXPECT_EQ(no3.gridcode, 0);
    EXPECT_EQ(no3.path, "out/");
    EXPECT_EQ(no3.statext, "sta");
    EXPECT_EQ(no3.gridext, "grd");

    const TracerDefinition& tri = table[2];
    EXPECT_EQ(tri.name, "tri");
    EXPECT_EQ(tri.radioactive, 1);
    EXPECT_EQ(tri.halfLife, 4500.5);
    EXPECT_EQ(tri.evaporating, 1);
    EXPECT_EQ(tri.minConc, -1.5);
    EXPECT_EQ(tri.maxConc, 5.0);  // at the end of its item list: no unit, kg/kg
    EXPECT_EQ(tri.soilini, 0.25);
    // 3e-2 parses to the same double as the literal 0.03, so the exact comparison holds.
    EXPECT_EQ(tri.gwini, 0.03);
    EXPECT_EQ(tri.statcode, 7);
    EXPECT_EQ(tri.gridcode, 21);
    EXPECT_EQ(tri.path, "/data/tr_");
    EXPECT_EQ(tri.statext, "stat");
    EXPECT_EQ(tri.gridext, "asc");

    // The progress message counts tracers from 1, like the table.
    EXPECT_TRUE(Logged("reading parameters for tracer 2 ..."));
    EXPECT_TRUE(Logged("done."));
    EXPECT_EQ(tracers->moduleName, "tracer_ini");
    // After a successful read the reader holds no control file pointer.
    EXPECT_EQ(tracers->controlFile, nullptr);
}

struct NameCase {
    const char* word;
    const char* name;
};

// Each word below starts one line of a five-tracer section. The expected name is its first three
// bytes, lowercased, with underscores added when the word is shorter.
TEST_F(TracerSetup, NamesAreThreeLowerCaseCharactersPaddedWithUnderscores) {
    // The last name is split into two literals because a hex escape would otherwise swallow the
    // following 2. Ö takes two bytes in UTF-8, so the name is those two bytes, untouched by
    // lowering, plus the 2.
    const NameCase cases[] = {{"N", "n__"}, {"Cl", "cl_"}, {"Chloride", "chl"}, {"tRi-x", "tri"}, {"Ö2", "\xc3\x96" "2"}};
    std::string body = "[substance_transport]\n5\n";
    for (const NameCase& c : cases) body += std::string(c.word) + " non_radioactive" + kGoodTail + "\n";
    ASSERT_EQ(Read(body), 0u) << console.str();
    // Record i holds case i-1 because records start at 1.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(table[i].name, cases[i - 1].name) << cases[i - 1].word;
}

// A count of 0 is a success: count becomes 0 and the sentinel table is replaced by null.
TEST_F(TracerSetup, NoTracersGiveNoTable) {
    ASSERT_EQ(Read("[substance_transport]\n0\n"), 0u);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(tracers->controlFile, nullptr);
}

// One faulty tracer line; name labels the generated test and its printout.
struct TracerLineCase {
    const char* name;
    std::string line;
    unsigned int code;
    std::string message;  // a piece of the FATAL entry
};
// Lets GoogleTest print a parameter as its name instead of dumping every field.
void PrintTo(const TracerLineCase& c, std::ostream* os) { *os << c.name; }

class TracerLine : public TracerSetup, public ::testing::WithParamInterface<TracerLineCase> {};

// Each line is the second of two tracers; the first is good.
TEST_P(TracerLine, GivesItsCode) {
    const TracerLineCase& c = GetParam();
    const unsigned int error =
        Read("[substance_transport]\n2\nabc non_radioactive" + kGoodTail + "\n" + c.line + "\n");
    EXPECT_EQ(error, c.code) << console.str();
    EXPECT_TRUE(Logged(c.message)) << console.str();
    EXPECT_EQ(count, -7);  // outputs untouched
    EXPECT_EQ(tracers, nullptr);  // nothing half-built is left behind
}

// A valid rest of a line after the radioactivity word, with max_conc followed by mg/l. Cases
// append it to a name and keyword, or cut pieces from it.
const std::string kRest =
    " evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 gwini = 2 statcode = 1 gridcode = 2 path = p statext = s "
    "gridext = g";

// Every case expects code 56 except two names sharing their first three lowercase characters,
// which give 59. An empty line fails as a line without the radioactivity word. The word right
// after a max_conc number is taken as its unit, so soilini in that place fails as a measure.
INSTANTIATE_TEST_SUITE_P(
    TracerSetup, TracerLine,
    ::testing::Values(
        TracerLineCase{"SameFirstThreeCharacters", "ABCD non_radioactive" + kRest, 59,
                       "substance #2 and substance #1 have the same\nfirst 3 chars (lowercase) in its name (abc <-> "
                       "abc)"},
        TracerLineCase{"NoRadioactivityWord", "xyz" + kRest, 56,
                       "error reading parameters for tracer 2:\n need a key word \"radioactive\" or "
                       "\"non_radioactive\"\n(may be, the number of tracers (2) is wrong?\n"},
        TracerLineCase{"RadioactiveWithoutHalfTime", "xyz radioactive" + kRest, 56,
                       "error in tracer_info_table tracer 2: need a \"half_time = xxxx d\" sequence!"},
        TracerLineCase{"HalfTimeWithoutEquals", "xyz radioactive" + kRest + " half_time 30 d", 56,
                       "error reading half_time for tracer 2: no \"half_time =\" found!"},
        TracerLineCase{"HalfTimeUnitInDays", "xyz radioactive half_time = 30 days" + kRest, 56,
                       "error reading half_time for tracer 2: no \"d\" for measure found!"},
        TracerLineCase{"HalfTimeNotANumber", "xyz radioactive half_time = long d" + kRest, 56,
                       "error reading half_time for tracer 2"},
        TracerLineCase{"NegativeHalfTime", "xyz radioactive half_time = -1 d" + kRest, 56,
                       "error in half_time for tracer 2: must be greater than 0!"},
        TracerLineCase{"NoEvaporationWord",
                       "xyz non_radioactive min_conc = 0 max_conc = 5 kg/kg soilini = 1 gwini = 2 statcode = 1 gridcode = "
                       "2 path = p statext = s gridext = g",
                       56,
                       "need a key word \"evaporating\" or \"non_evaporating\"\n(may be, the number of tracers (2) is "
                       "wrong?"},
        TracerLineCase{"NoMinConc",
                       "xyz non_radioactive evaporating max_conc = 5 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 "
                       "path = p statext = s gridext = g",
                       56, "error reading parameters for tracer 2:\nneed a key word \"min_conc = xxxx\""},
        TracerLineCase{"MinConcNotANumber", "xyz non_radioactive evaporating min_conc = x" + kRest.substr(31), 56,
                       "error reading min_conc for tracer 2"},
        TracerLineCase{"MaxConcWithoutEquals",
                       "xyz non_radioactive evaporating min_conc = 0 soilini = 1 gwini = 2 statcode = 1 gridcode = 2 "
                       "path = p statext = s gridext = g max_conc",
                       56, "error reading max_conc for tracer 2: no \"max_conc =\" found!"},
        TracerLineCase{"ItemRightAfterMaxConcIsItsUnit",
                       "xyz non_radioactive evaporating min_conc = 0 gwini = 2 statcode = 1 gridcode = 2 path = p "
                       "statext = s gridext = g max_conc = 5 soilini = 0",
                       56,
                       "error reading max_conc for tracer 2:\nwrong measure (only mg/l, g/l or kg/kg resp. no measure "
                       "are allowed!)\nread here: soilini"},
        TracerLineCase{"SoilIniNotANumber",
                       "xyz non_radioactive evaporating min_conc = 0 max_conc = 5 g/l soilini = ? gwini = 2 statcode "
                       "= 1 gridcode = 2 path = p statext = s gridext = g",
                       56, "error reading soilini for tracer 2!"},
        TracerLineCase{"NoGwIni",
                       "xyz non_radioactive evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1 statcode = 1 gridcode "
                       "= 2 path = p statext = s gridext = g",
                       56, "need a key word \"gwini = xxxx\""},
        TracerLineCase{"StatcodeWithoutBlankBeforeEquals",
                       "xyz non_radioactive evaporating min_conc = 0 max_conc = 5 kg/kg soilini = 1 gwini = 2 statcode= 1 "
                       "gridcode = 2 path = p statext = s gridext = g",
                       56, "error reading statcode for tracer 2:\nneed a key word \"statcode = xxxx\""},
        TracerLineCase{"GridcodeNotANumber",
                       "xyz non_radioactive evaporating min_conc = 0 max_conc = 5 kg/kg soilini = 1 gwini = 2 statcode = 1 "
                       "gridcode = two path = p statext = s gridext = g",
                       56, "error reading gridcode for tracer 2!"},
        TracerLineCase{"GridextWithoutWord",
                       "xyz non_radioactive evaporating min_conc = 0 max_conc = 5 kg/kg soilini = 1 gwini = 2 statcode = 1 "
                       "gridcode = 2 path = p statext = s gridext =",
                       56, "error reading gridext for tracer 2!"},
        TracerLineCase{"MissingLine", "", 56, "need a key word \"radioactive\""}),
    [](const ::testing::TestParamInfo<TracerLineCase>& info) { return std::string(info.param.name); });

// Lines that look odd but are accepted, with what they give.
TEST_F(TracerSetup, LenientItems) {
    // The half_time, min_conc and max_conc keys are read here with the number glued to '=' or to
    // its unit. TracerLine shows that statcode= without a blank is refused.
    ASSERT_EQ(Read("[substance_transport]\n3\n"
                   // half-life 0 and a unit glued to the number
                   "aaa radioactive half_time=0d evaporating min_conc=1 max_conc=2 Kg/Kg soilini=3 gwini=4 "
                   "statcode = 5 gridcode = 6 path = a statext = b gridext = c\n"
                   // an unreadable max_conc number: 0, no error
                   "bbb non_radioactive non_evaporating min_conc = 1 max_conc = none soilini = 3 gwini = 4 "
                   "statcode = 5 gridcode = 6 path = a statext = b gridext = c\n"
                   // "non_radioactive" decides even beside "radioactive"
                   "ccc radioactive non_radioactive evaporating min_conc = 1 max_conc = 2 g/l soilini = 3 gwini = 4 "
                   "statcode = 5 gridcode = 6 path = a statext = b gridext = c\n"),
              0u)
        << console.str();
    EXPECT_EQ(table[1].radioactive, 1);
    // Only a negative half-life is refused, so 0 passes.
    EXPECT_EQ(table[1].halfLife, 0.0);
    // The mixed-case unit Kg/Kg is accepted and leaves the value at 2.
    EXPECT_EQ(table[1].maxConc, 2.0);
    EXPECT_EQ(table[2].maxConc, 0.0);
    // With non_radioactive present the tracer is non-radioactive and gets the -9999 half-life.
    EXPECT_EQ(table[3].radioactive, 0);
    EXPECT_EQ(table[3].halfLife, -9999.0);
}

// A faulty section head or count line with its expected code and a piece of its message.
struct CountCase {
    const char* name;
    std::string section;
    unsigned int code;
    std::string message;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class TracerCount : public TracerSetup, public ::testing::WithParamInterface<CountCase> {};

// A bad count must stop reading before any tracer line, so no progress message appears and count
// keeps -7.
TEST_P(TracerCount, IsRefusedBeforeAnyLine) {
    const CountCase& c = GetParam();
    // The appended tracer line is valid, so only the section head and the count decide the result.
    EXPECT_EQ(Read(c.section + "abc non_radioactive" + kGoodTail + "\n"), c.code) << console.str();
    EXPECT_TRUE(Logged(c.message)) << console.str();
    EXPECT_FALSE(Logged("reading parameters for tracer"));
    EXPECT_EQ(count, -7);
}

// Counts above 9 or below 0 give 58; an unreadable count or a missing section gives 17.
INSTANTIATE_TEST_SUITE_P(
    TracerSetup, TracerCount,
    ::testing::Values(
        CountCase{"TenTracers", "[substance_transport]\n10\n", 58,
                  "not more than 9 tracer species are allowed at one time (they need a very lot of memory!)"},
        CountCase{"NegativeCount", "[substance_transport]\n-1\n", 58,
                  "number of tracers in [substance_transport] must not be negative"},
        CountCase{"CountNotANumber", "[substance_transport]\nnine\n", 17, "error in control file,  number of tracers in "},
        CountCase{"NoSection", "[substances]\n1\n", 17,
                  "error in control file, [substance_transport]; (EOF)not found!"}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

// No reader is built, so tracers stays null and TearDown does nothing. error is set to 28, and the
// message names the missing path.
TEST_F(TracerSetup, MissingControlFile) {
    unsigned int error = 0;
    EXPECT_THROW(tracers = std::make_unique<tracer_ini_class>(error, *log, dir.file("none.intern"), count, table,
                                                              false, false, false, nullptr, nullptr, nullptr, nullptr,
                                                              nullptr, 0, nullptr),
                 int);
    EXPECT_EQ(error, 28u);
    EXPECT_TRUE(Logged("error opening " + dir.file("none.intern")));
}

// Cleanup empties the definitions the table pointed into and logs the module's deletion.
TEST_F(TracerSetup, CleanupReleasesTheTable) {
    ASSERT_EQ(Read("[substance_transport]\n1\nabc non_radioactive" + kGoodTail + "\n"), 0u);
    tracers->Cleanup();
    EXPECT_TRUE(tracers->definitions.empty());
    EXPECT_TRUE(Logged("deleting module tracer_ini"));
    // Resetting here keeps TearDown from calling Cleanup a second time.
    tracers.reset();
}

}  // namespace
