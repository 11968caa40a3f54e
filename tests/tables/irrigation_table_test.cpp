// Reading [irrigation] and [irrigation_table], and the schedules of method 2.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "tables/irrigation_table.h"
#include "tests/tables/table_test_support.h"

using tabletest::CapturedLog;
using tabletest::ControlReader;

namespace {

// Days of each month of a common year, with index 0 unused so that month m reads kCommonYear[m];
// February has 28 days, so no schedule built here can land on 29 February.
const int kCommonYear[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Joins events 1 to tabcnt as "M/D", adding the amount when asked, with one blank between events.
// Index 0 is skipped because the event vectors are 1-based, and a type with tabcnt 0 gives an
// empty string.
std::string events_of(const IrrigationType& t, bool withAmounts) {
    std::ostringstream out;
    for (int i = 1; i <= t.tabcnt; ++i) {
        if (i > 1) out << " ";
        out << t.month[static_cast<std::size_t>(i)] << "/" << t.day[static_cast<std::size_t>(i)];
        if (withAmounts) out << " " << t.amount[static_cast<std::size_t>(i)];
    }
    return out.str();
}

// One call of build_irrigation_schedule: the type it fills, the code that tabletest::thrown_code
// returns (the tests read 0 as success and 29 as a refused text), and the captured log.
struct Schedule {
    IrrigationType type;
    int code = 0;
    std::string log;
};

// entry is the irrigation type number. The builder names it in its help message, as "irrigation
// description for irrigation type 3" when entry is 3.
Schedule schedule(const std::string& text, int entry = 1) {
    CapturedLog out;
    Schedule s;
    // The lambda captures by reference, so s.type is filled in place. The log is read only after
    // the call returns, so it also holds any text written before a throw.
    s.code = tabletest::thrown_code([&] { build_irrigation_schedule(out.log, text, kCommonYear, entry, s.type); });
    s.log = out.text();
    return s;
}

// Holds the reader by pointer so log() can still read reader->out after read() returns.
// irrigationSwitch starts at -1, so the tests see whether the reader set it to 0 or 1.
struct Read {
    std::unique_ptr<ControlReader> reader;
    std::unique_ptr<IrrigationTable> table;
    int irrigationSwitch = -1;
    int code = 0;
    std::string log() const { return reader->out.text(); }
};

// variant 2 is the default build. With variant 1, WhatIsNotRead expects neither section to be
// read.
Read read(const std::string& control, int variant = 2) {
    Read r;
    r.reader = std::make_unique<ControlReader>(control);
    // The table's schedule rows need month lengths, so all 13 entries, unused index 0 included,
    // are copied into the control object before reading.
    std::copy(kCommonYear, kCommonYear + 13, r.reader->object.daysPerMonth);
    r.code = tabletest::thrown_code(
        [&] { r.table = read_irrigation_table(r.reader->object, variant, r.irrigationSwitch); });
    return r;
}

// The exact text logged after "irrigation description for irrigation type N". The tests search for
// that prefix joined to this text, so any change to the builder's wording must be copied here
// character for character.
const char* const kHelp =
    " is wrong there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

}  // namespace

// Worked trace of the first case: 5/1 to 5/29 every 7 days gives 5 events, and the amount rises by
// (20 - 10) / 4 = 2.5 per event. In the year-crossing case, 12/30 plus 10 days is 40 - 31 = 1/9;
// 1/19 would pass the end 1/10, so the schedule stops there.
TEST(IrrigationSchedule, WorkedExamples) {
    struct Case {
        const char* text;
        const char* events;
    };
    const Case cases[] = {
        {"starting from 05 01 with 10 mm to 05 29 with 20 mm every 7 days", "5/1 10 5/8 12.5 5/15 15 5/22 17.5 5/29 20"},
        {"starting from 05 20 with 10 mm to 06 10 with 10 mm every 7 days", "5/20 10 5/27 10 6/3 10 6/10 10"},
        {"starting from 05 01 with 8 mm to 06 03 with 8 mm every 7 days", "5/1 8 5/8 8 5/15 8 5/22 8 5/29 8"},
        {"starting from 12 20 with 5 mm to 01 10 with 5 mm every 10 days", "12/20 5 12/30 5 1/9 5"},
        {"starting from 05 01 with 10 mm 3 times every 14 days", "5/1 10 5/15 10 5/29 10"},
        {"starting from 04 01 with 5 mm 2 times every 10 days; starting from 07 01 with 8 mm 2 times every 10 days",
         "4/1 5 4/11 5 7/1 8 7/11 8"},
        // Limits: April has 30 days, months end at 12, days start at 1.
        {"starting from 04 31 with 1 mm 1 times every 1 days", "4/30 1"},
        {"starting from 14 05 with 1 mm 1 times every 1 days", "12/5 1"},
        {"starting from 06 00 with 1 mm 1 times every 1 days", "6/1 1"},
        // One event carries the last amount.
        {"starting from 05 10 with 3 mm to 05 10 with 9 mm every 2 days", "5/10 9"},
        {"starting from 05 10 with 3 mm to 05 02 with 9 mm every 2 days", "5/10 9"},
        // The date after the end is no event, in the end month or arriving there.
        {"starting from 05 27 with 3 mm to 06 01 with 9 mm every 4 days", "5/27 3 5/31 9"},
        {"starting from 05 27 with 3 mm to 05 30 with 9 mm every 4 days", "5/27 9"},
        // Blanks after a keyword are skipped, however many (or none).
        {"starting from05 01 with10 mm 2 times every7 days", "5/1 10 5/8 10"},
        {"starting from   05   01 with  10 mm  2 times every   7 days", "5/1 10 5/8 10"},
        // A "to" anywhere ahead decides the variant.
        {"starting from 04 01 with 5 mm 2 times every 10 days; starting from 07 01 with 8 mm to 07 21 with 16 mm "
         "every 10 days",
         "4/1 5 4/11 6 4/21 7 5/1 8 5/11 9 5/21 10 5/31 11 6/10 12 6/20 13 6/30 14 7/10 15 7/20 16"},
        // Intervals longer than a month walk month by month: no 35 February.
        {"starting from 01 30 with 1 mm 3 times every 33 days", "1/30 1 3/4 1 4/6 1"},
        {"starting from 05 25 with 3 mm to 06 10 with 9 mm every 40 days", "5/25 9"},
        {"starting from 05 25 with 3 mm to 04 10 with 9 mm every 365 days", "5/25 9"},
    };
    for (const Case& c : cases) {
        const Schedule s = schedule(c.text);
        // ASSERT stops at the first case whose text is refused and prints that text with its log.
        // The later cases are not run.
        ASSERT_EQ(s.code, 0) << c.text << "\n" << s.log;
        EXPECT_EQ(events_of(s.type, true), c.events) << c.text;
        // The vectors hold tabcnt + 1 slots because slot 0 is unused.
        EXPECT_EQ(s.type.month.size(), static_cast<std::size_t>(s.type.tabcnt) + 1);
    }
}

// The fixed seed 11 makes the same 100 schemes on every run. Days are drawn up to 28 so every
// start and end date exists in each month. The 40 "times" schemes use intervals up to 120 days, so
// they cross several months.
TEST(IrrigationSchedule, DatesAgreeWithPythonDatetime) {
    std::mt19937 random(11);
    std::uniform_int_distribution<int> month(1, 12), day(1, 28), every(1, 28), longEvery(1, 120), times(1, 12);
    std::vector<std::string> texts, schemes;
    for (int k = 0; k < 60; ++k) {
        const int m = month(random), d = day(random), m2 = month(random), d2 = day(random), z = every(random);
        texts.push_back("starting from " + std::to_string(m) + " " + std::to_string(d) + " with 4 mm to " +
                        std::to_string(m2) + " " + std::to_string(d2) + " with 6 mm every " + std::to_string(z) +
                        " days");
        // Each scheme is a comma-separated list of the same numbers as its text. The script is
        // expected to print one line of dates per scheme, in the same order.
        schemes.push_back("to," + std::to_string(m) + "," + std::to_string(d) + "," + std::to_string(m2) + "," +
                        std::to_string(d2) + "," + std::to_string(z));
    }
    for (int k = 0; k < 40; ++k) {
        const int m = month(random), d = day(random), a = times(random), z = longEvery(random);
        texts.push_back("starting from " + std::to_string(m) + " " + std::to_string(d) + " with 4 mm " +
                        std::to_string(a) + " times every " + std::to_string(z) + " days");
        schemes.push_back("times," + std::to_string(m) + "," + std::to_string(d) + "," + std::to_string(a) + "," +
                        std::to_string(z));
    }
    std::string args, output;
    for (const std::string& s : schemes) args += s + " ";
    // A false return skips the test instead of failing it, so runs without the reference script's
    // interpreter still pass.
    if (!tabletest::run_reference("schedule_dates.py", args, output))
        GTEST_SKIP() << "python3 is not available";
    std::istringstream lines(output);
    std::string expected;
    for (std::size_t k = 0; k < texts.size(); ++k) {
        // Fewer output lines than schemes fails here, before any schedule is built.
        ASSERT_TRUE(std::getline(lines, expected));
        const Schedule s = schedule(texts[k]);
        ASSERT_EQ(s.code, 0) << texts[k];
        // Only dates are compared, because every text uses the same amounts, 4 and 6 mm.
        EXPECT_EQ(events_of(s.type, false), expected) << texts[k];
    }
}

TEST(IrrigationSchedule, AmountsGoLinearlyFromFirstToLast) {
    // Events fall on days 1, 6, 11, 16, 21, 26 and 31, which makes 7. The amount step is (8 - 2) /
    // 6 = 1, so event i carries 2 + (i - 1) mm.
    const Schedule s = schedule("starting from 03 01 with 2 mm to 03 31 with 8 mm every 5 days");
    ASSERT_EQ(s.code, 0);
    ASSERT_EQ(s.type.tabcnt, 7);
    for (int i = 1; i <= 7; ++i) EXPECT_NEAR(s.type.amount[static_cast<std::size_t>(i)], 2 + (i - 1), 1e-12) << i;
}

TEST(IrrigationSchedule, MalformedTextsGiveTheHelp) {
    // Each text lacks a number or keyword, or has an interval of 0 or less, a count of 0, or a
    // count of 99999999. All of them must give code 29 and the full help text.
    const char* const texts[] = {
        "",
        "every 7 days",
        "starting from 05 01 with 10 mm",
        "starting from 05 with 10 mm to 05 29 with 20 mm every 7 days",
        "starting from 05 01 10 mm to 05 29 with 20 mm every 7 days",
        "starting from 05 01 with mm to 05 29 with 20 mm every 7 days",
        "starting from 05 01 with 10 mm to 05 29 with 20 mm every days",
        "starting from 05 01 with 10 mm to 05 29 with 20 mm",
        "starting from 05 01 with 10 mm to 05 29 with x mm every 7 days",
        "starting from 05 01 with 10 mm to 05 29 with 20 mm every 0 days",
        "starting from 05 01 with 10 mm 0 times every 7 days",
        "starting from 05 01 with 10 mm 3 times every -2 days",
        "starting from 05 01 with 10 mm 3 times",
        "starting from 05 01 with 10 mm 99999999 times every 1 days",
    };
    for (const char* text : texts) {
        const Schedule s = schedule(text, 3);
        EXPECT_EQ(s.code, 29) << text;
        EXPECT_NE(s.log.find(std::string("irrigation description for irrigation type 3") + kHelp), std::string::npos)
            << text << "\n" << s.log;
    }
    // "to" before the "with" only: neither keyword behind the amount.
    const Schedule s = schedule("starting from 05 01 to with 10 mm every 7 days", 2);
    EXPECT_EQ(s.code, 29);
    EXPECT_NE(s.log.find("none of the keywords \"to\" or \"times\" could be found!\n\nirrigation description for "
                         "irrigation type 2 is wrong"),
              std::string::npos)
        << s.log;
}

TEST(IrrigationTableReader, RowsOfEveryMethod) {
    // Each row reads code, name, method and origin, then fields by method. Method 1 takes psi_dry,
    // psi_wet, tabcnt and the events. Method 2 takes both suctions and the rest of the line as a
    // schedule. Methods 3 and 9 take the suctions, and method 4 takes the ratio. The method 9 row
    // continues on the next line.
    const Read r = read(
        "[irrigation]\n1\n1440\n[irrigation_table]\n5\n"
        "11 fixed 1 2 20 3.45 2 5 1 10 13 14 2.5\n"
        "12 schedule 2 1 15 3 starting from 05 01 with 10 mm 3 times every 14 days\n"
        "13 suction 3 1 30 5\n"
        "14 ratio 4 2 0.7\n"
        "15 other 9 1\n 40 6\n");
    ASSERT_EQ(r.code, 0) << r.log();
    EXPECT_EQ(r.irrigationSwitch, 1);
    const IrrigationTable& t = *r.table;
    ASSERT_EQ(t.count(), 5);
    // Entry 0 carries the number of types as its code; WhatIsNotRead shows 0 when the count is 0.
    EXPECT_EQ(t[0].code, 5);
    EXPECT_EQ(t[1].code, 11);
    EXPECT_EQ(t[1].name, "fixed");
    EXPECT_EQ(t[1].origin, 2);
    EXPECT_EQ(t[1].psi_dry, 20);
    EXPECT_EQ(t[1].psi_wet, 3.45);
    // Fixed dates are kept as written, even a 13th month, which is said.
    EXPECT_EQ(events_of(t[1], true), "5/1 10 13/14 2.5");
    EXPECT_NE(r.log().find(r.reader->object.controlFilePath +
                           ", line 6, [irrigation_table]: irrigation code 1: the event 2 on day 14 of month 13 is met "
                           "in no year; its 2.5 mm/day are never given"),
              std::string::npos)
        << r.log();
    EXPECT_EQ(t[2].method, 2);
    EXPECT_EQ(t[2].psi_dry, 15);
    EXPECT_EQ(events_of(t[2], true), "5/1 10 5/15 10 5/29 10");
    // Entries 3 and 5, of methods 3 and 9, have no events, and their vectors are left empty, not
    // sized 1.
    for (int i : {3, 5}) {
        EXPECT_EQ(t[i].tabcnt, 0);
        EXPECT_TRUE(t[i].month.empty());
        EXPECT_TRUE(t[i].amount.empty());
    }
    EXPECT_EQ(t[3].psi_dry, 30);
    EXPECT_EQ(t[5].psi_wet, 6);
    EXPECT_EQ(t[4].min_ETR_ETP, 0.7);
    // The ratio row writes no suctions, yet these checks expect 20 and 3.45, the values written in
    // row 11.
    EXPECT_EQ(t[4].psi_dry, 20);
    EXPECT_EQ(t[4].psi_wet, 3.45);
    EXPECT_EQ(t[4].tabcnt, 0);
}

TEST(IrrigationTableReader, WhatIsNotRead) {
    // The TOPMODEL build reads neither section.
    Read r = read("[irrigation]\n1\n[irrigation_table]\nbroken\n", 1);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.irrigationSwitch, 0);
    EXPECT_EQ(r.table, nullptr);
    // Switched off: the table is not read, however malformed.
    r = read("[irrigation]\n0\n[irrigation_table]\nbroken\n");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.irrigationSwitch, 0);
    EXPECT_EQ(r.table, nullptr);
    // No types: entry 0 alone.
    r = read("[irrigation]\n1\n[irrigation_table]\n0\n");
    ASSERT_EQ(r.code, 0) << r.log();
    EXPECT_EQ(r.table->count(), 0);
    // Entry 0 exists even with no types, and its code equals the count, 0.
    EXPECT_EQ((*r.table)[0].code, 0);
}

TEST(IrrigationTableReader, Failures) {
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n";
    // Declares 3 types but gives only 2 rows. Alone it is the "rows missing" case, and with one
    // more row it opens the third-row case.
    const std::string two = "3\n1 a 3 1 30 5\n2 b 3 1 30 5\n";
    struct Case {
        const char* what;
        std::string control;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"no switch section", "[other]\n", 17, "error in control file, [irrigation]; (EOF)not found!"},
        {"no table section", "[irrigation]\n1\n", 17, "error in control file, [irrigation_table]; (EOF)not found!"},
        {"count no number", head + "x\n", 29, "for [irrigation_table]: the number of irrigation types"},
        {"count negative", head + "-2\n", 29, "for [irrigation_table]: the number of irrigation types"},
        {"third row, entry number named", head + two + "77 c x 1 30 5\n", 29,
         "for irrigation code 3: code, name, method, or origin could not be read correctly\n"},
        {"rows missing", head + two, 29, "for irrigation code 3: code, name, method, or origin could not be read"},
        {"name too long", head + "1\n1 " + std::string(51, 'n') + " 3 1 30 5\n", 29,
         "for irrigation code 1: code, name, method, or origin could not be read correctly\n"},
        {"ratio", head + "1\n1 a 4 1 x\n", 29, "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
        {"suctions", head + "1\n1 a 3 1 30\n", 29,
         "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
        {"tabcnt", head + "1\n1 a 1 1 30 5 x\n", 29, "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"tabcnt negative", head + "1\n1 a 1 1 30 5 -1\n", 29,
         "for irrigation code 1: tabcnt could not be read correctly\n"},
        {"event", head + "1\n1 a 1 1 30 5 2 5 1 10 5 x 3\n", 29,
         "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
        {"schedule ends the line", head + "2\n1 a 3 1 30 5\n2 b 2 1 30 5\nstarting from 05 01 with 10 mm 3 times every 14 days\n",
         29, std::string("irrigation description for irrigation type 2") + kHelp},
        // Water from no source, or more than a field can take, is refused with its line.
        {"origin 3", head + "2\n1 a 3 1 30 5\n2 b 1 3 30 5 1 7 15 5\n", 29,
         ", line 6, [irrigation_table]: irrigation code 2 has origin 3; it must be 1 (groundwater) or 2"},
        {"origin 0 of a ratio rule", head + "1\n1 a 4 0 0.7\n", 29,
         ", line 5, [irrigation_table]: irrigation code 1 has origin 0;"},
        {"negative amount", head + "1\n1 a 1 2 30 5 2\n 7 15 5\n 7 16 -5\n", 29,
         ", line 7, [irrigation_table]: irrigation code 1 has amount -5 mm/day; it must lie between 0 and 10000"},
        {"absurd amount", head + "1\n1 a 1 2 30 5 1 7 15 1e12\n", 29,
         ", line 5, [irrigation_table]: irrigation code 1 has amount 1e+12 mm/day"},
        {"NaN amount", head + "1\n1 a 1 2 30 5 1 7 15 nan\n", 29, "for irrigation code 1 month[1] or day[1] or amount[1]"},
        {"negative schedule", head + "1\n1 a 2 2 30 5 starting from 05 01 with -10 mm 3 times every 14 days\n", 29,
         ", line 5, [irrigation_table]: irrigation code 1 has amount -10 mm/day"},
    };
    // EXPECT keeps going after a failed case, so every case is checked.
    for (const Case& c : cases) {
        const Read r = read(c.control);
        EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.log();
        EXPECT_NE(r.log().find(c.message), std::string::npos) << c.what << "\n" << r.log();
        // Every refused control text leaves no table behind, even when earlier rows were read.
        EXPECT_EQ(r.table, nullptr) << c.what;
    }
}
