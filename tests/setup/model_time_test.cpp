/*
 * Checks three parts of reading the model time. normalise_model_time puts the start and end dates
 * into range and writes February's length, taken from the end year, into the month table.
 * read_leading_long reads a leading integer the way stream extraction does. ModelTimeKeyScan
 * applies key = value lines to the two dates and warns when a value is text.
 */
#include "setup/model_time.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>

#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

struct NormaliseCase {
    const char* name;
    StepDate start, end;            // as read (minute, hour, day, month, year)
    StepDate wantStart, wantEnd;
    int february;
};

// Makes gtest print the case name instead of raw bytes when a case fails.
void PrintTo(const NormaliseCase& c, std::ostream* os) { *os << c.name; }

class Normalise : public ::testing::TestWithParam<NormaliseCase> {};

TEST_P(Normalise, PutsDatesIntoRange) {
    const NormaliseCase& c = GetParam();
    StepDate start = c.start, end = c.end;
    // Index 0 is unused so months index directly. February starts at 28 and is overwritten by the
    // call.
    int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    normalise_model_time(start, end, days);
    EXPECT_EQ(MinuteIndex(start), MinuteIndex(c.wantStart));
    EXPECT_EQ(start.day, c.wantStart.day);
    EXPECT_EQ(start.month, c.wantStart.month);
    EXPECT_EQ(start.year, c.wantStart.year);
    EXPECT_EQ(end.day, c.wantEnd.day);
    EXPECT_EQ(end.month, c.wantEnd.month);
    EXPECT_EQ(end.year, c.wantEnd.year);
    EXPECT_EQ(end.hour, c.wantEnd.hour);
    EXPECT_EQ(days[2], c.february);
}

// Years below 1000 get 1900 added, so 95 becomes 1995, 5 becomes 1905 and 999 becomes 2899. With
// end year 2005, February has 28 days, so a start on 29 February 2004 is cut to the 28th.
INSTANTIATE_TEST_SUITE_P(
    ModelTime, Normalise,
    ::testing::Values(
        NormaliseCase{"WholeYear2000", {0, 0, 1, 1, 2000}, {0, 24, 31, 12, 2000}, {0, 0, 1, 1, 2000},
                      {0, 24, 31, 12, 2000}, 29},
        NormaliseCase{"TwoDigitYears", {0, 0, 1, 1, 95}, {0, 0, 1, 1, 5}, {0, 0, 1, 1, 1995}, {0, 0, 1, 1, 1905}, 28},
        NormaliseCase{"Year999GetsCenturyYear1000DoesNot", {0, 0, 1, 1, 999}, {0, 0, 1, 1, 1000}, {0, 0, 1, 1, 2899},
                      {0, 0, 1, 1, 1000}, 28},
        NormaliseCase{"EndOn29FebruaryOfCommonYear", {0, 0, 1, 1, 2001}, {0, 0, 29, 2, 2001}, {0, 0, 1, 1, 2001},
                      {0, 0, 28, 2, 2001}, 28},
        NormaliseCase{"EndOn29FebruaryOfLeapYear", {0, 0, 1, 1, 2004}, {0, 0, 29, 2, 2004}, {0, 0, 1, 1, 2004},
                      {0, 0, 29, 2, 2004}, 29},
        NormaliseCase{"Century1900IsNotLeap", {0, 0, 1, 1, 1900}, {0, 0, 31, 12, 1900}, {0, 0, 1, 1, 1900},
                      {0, 0, 31, 12, 1900}, 28},
        NormaliseCase{"StartFebruaryFollowsEndYear", {0, 0, 29, 2, 2004}, {0, 0, 1, 1, 2005}, {0, 0, 28, 2, 2004},
                      {0, 0, 1, 1, 2005}, 28},
        NormaliseCase{"DayAndMonthClamped", {0, 0, 31, 4, 2000}, {0, 0, 0, 13, 2000}, {0, 0, 30, 4, 2000},
                      {0, 0, 1, 12, 2000}, 29},
        NormaliseCase{"StartDayZeroAndMonthZero", {0, 5, 0, 0, 2000}, {0, 0, 40, 1, 2000}, {0, 5, 1, 1, 2000},
                      {0, 0, 31, 1, 2000}, 29}),
    [](const ::testing::TestParamInfo<NormaliseCase>& info) { return std::string(info.param.name); });

TEST(ModelTime, LeadingNumberFollowsStreamRules) {
    // v starts at 42 so the checks can tell which calls change it.
    long v = 42;
    EXPECT_EQ(read_leading_long("  7 (hours)", v), LeadingNumber::Number);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(read_leading_long("-12x", v), LeadingNumber::Number);
    EXPECT_EQ(v, -12);
    // Blank text leaves v as it was. Text that is not a number sets v to 0, and an overflowing
    // number gives LONG_MAX, as stream extraction does.
    EXPECT_EQ(read_leading_long(" \n", v), LeadingNumber::Empty);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(read_leading_long(" abc", v), LeadingNumber::NotNumber);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(read_leading_long("99999999999999999999999", v), LeadingNumber::Number);
    EXPECT_EQ(v, LONG_MAX);
}

TEST(ModelTime, KeyLinesCutAtEqualsAndWarnOnText) {
    testsupport::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log(dir.file("diag.xml"), 4, console);
    StepDate start, end;
    ModelTimeKeyScan scan(start, end);
    // Text after the number is ignored. "abc" leaves endyear at 0 with a warning, and an empty
    // value changes nothing and logs no warning.
    scan.ApplyLine(log, "startday = 7 (first day)\n");
    scan.ApplyLine(log, "endyear = abc\n");
    scan.ApplyLine(log, "startyear =\n");
    EXPECT_EQ(start.day, 7);
    EXPECT_EQ(end.year, 0);
    EXPECT_EQ(start.year, 0);
    // Keys such as the start month were never given, so the scan is not complete.
    EXPECT_FALSE(scan.AllFound());
    EXPECT_NE(console.str().find("endyear in section [model_time] is not a number (abc)"), std::string::npos)
        << console.str();
    EXPECT_EQ(console.str().find("startyear in section"), std::string::npos);
}

}  // namespace
