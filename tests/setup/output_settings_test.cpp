/*
 * Tests how single control-file lines set fields of OutputSettings through apply_output_item, and
 * how check_output_list_order judges a list of subbasin codes. Each line is matched against known
 * keys. Switches become 1 for any nonzero number and 0 otherwise, directories take the first word
 * after "=", and numbers that cannot be read become 0. A directory that is too long throws int 17.
 * The list check throws 97 and writes a message to the log's console stream when the codes do not
 * rise.
 */
#include "setup/output_settings.h"

#include <gtest/gtest.h>

#include <sstream>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

// Each test gets its own scratch folder, a console stream that collects what the log prints, and a
// default-constructed OutputSettings, so values set by one test never reach another.
class OutputItems : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::ostringstream console;
    // Declared after dir and console, so both are constructed before the log that uses them.
    DiagnosticsLog log{dir.file("diag.xml"), 4, console};
    OutputSettings s;
};

TEST_F(OutputItems, SwitchesReadAsBooleans) {
    EXPECT_TRUE(apply_output_item(log, "WriteAsciiGrids = 1\n", s));
    // 7 still reads as 1, because the switch only asks whether the number is nonzero; the text
    // after "#" is not part of the value.
    EXPECT_TRUE(apply_output_item(log, "WriteDoubleGrids = 7 # any other number\n", s));
    EXPECT_TRUE(apply_output_item(log, "WriteNetcdfGridsX = 1\n", s));  // keys match as substrings
    EXPECT_EQ(s.writeAsciiGrids, 1);
    EXPECT_EQ(s.writeDoubleGrids, 1);
    EXPECT_EQ(s.writeNetcdfGrids, 1);
    apply_output_item(log, "WriteAsciiGrids = yes\n", s);
    apply_output_item(log, "WriteDoubleGrids = 0\n", s);
    EXPECT_EQ(s.writeAsciiGrids, 0);  // no number is off
    EXPECT_EQ(s.writeDoubleGrids, 0);
}

TEST_F(OutputItems, DirectoriesTakeFirstWordAfterEquals) {
    // Only "/data/in/" is kept; the words after it are dropped.
    apply_output_item(log, "InitialStateDirectory = /data/in/ trailing words\n", s);
    apply_output_item(log, "DefaultOutputDirectory=out/\n", s);
    ASSERT_TRUE(s.initialStateDirectory && s.defaultOutputDirectory);
    EXPECT_EQ(*s.initialStateDirectory, "/data/in/");
    EXPECT_EQ(*s.defaultOutputDirectory, "out/");
    apply_output_item(log, "DefaultOutputDirectory = later/\n", s);
    EXPECT_EQ(*s.defaultOutputDirectory, "later/");
}

TEST_F(OutputItems, NumbersAndMissingNumbers) {
    // Starting from 60 shows that reading 0 overwrites the value rather than being skipped.
    s.minToIntEndRouting = 60;
    apply_output_item(log, "MinutesToInvEndRouting = 0\n", s);
    EXPECT_EQ(s.minToIntEndRouting, 0.0);
    apply_output_item(log, "MinutesToInvEndRouting = 30.5\n", s);
    EXPECT_EQ(s.minToIntEndRouting, 30.5);
    apply_output_item(log, "timestep = 60\n", s);
    EXPECT_EQ(s.modelTimeStep, 60);
    // "none" has no number at its front, so the time step becomes 0 rather than keeping the 60
    // read before.
    apply_output_item(log, "timestep = none\n", s);
    EXPECT_EQ(s.modelTimeStep, 0);
}

TEST_F(OutputItems, FirstKeyInTableOrderWinsAndOtherLinesPass) {
    // Without "=" the whole line is the value: the number after the key is not at its front.
    apply_output_item(log, "timestep WriteAsciiGrids 1\n", s);
    EXPECT_EQ(s.writeAsciiGrids, 0);
    EXPECT_EQ(s.modelTimeStep, 0);
    // A line that matches no key returns false, which lets the caller tell setting lines from
    // others such as section headers.
    EXPECT_FALSE(apply_output_item(log, "[output_list]\n", s));
}

TEST_F(OutputItems, OverlongDirectoryIs17) {
    try {
        // A 2401-character directory must throw int 17; reaching FAIL means the call returned
        // normally.
        apply_output_item(log, "InitialStateDirectory = " + std::string(2401, 'd') + "\n", s);
        FAIL() << "accepted";
    } catch (int code) {
        EXPECT_EQ(code, 17);
    }
}

// Each list starts with a 0 in front of the codes, and the second argument is how many codes
// follow it; a count of 0 with only the leading 0 passes.
TEST(OutputList, CodesMustRiseStrictly) {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    EXPECT_NO_THROW(check_output_list_order(log, {0, 3, 7, 9}, 3));
    EXPECT_NO_THROW(check_output_list_order(log, {0, 5}, 1));
    EXPECT_NO_THROW(check_output_list_order(log, {0}, 0));
    // A repeated code (7, 7) fails just like a falling one (9 then 3), since each code must be
    // larger than the one before; both throw 97.
    for (const std::vector<int>& codes : {std::vector<int>{0, 3, 7, 7}, std::vector<int>{0, 9, 3, 12}}) {
        try {
            check_output_list_order(log, codes, 3);
            FAIL() << "accepted";
        } catch (int code) {
            EXPECT_EQ(code, 97);
        }
    }
    // The message goes to the console stream given to the log, where it is found after both
    // failures.
    EXPECT_NE(console.str().find("order of subbasin codes in output_list!"), std::string::npos);
}

}  // namespace
