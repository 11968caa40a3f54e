#include "gridio/time_series_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using testsupport::TempDir;

struct Date {
    int year, month, day, hour, minute;
    bool operator==(const Date& o) const {
        return year == o.year && month == o.month && day == o.day && hour == o.hour && minute == o.minute;
    }
};

std::ostream& operator<<(std::ostream& out, const Date& d) {
    return out << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
}

Date current_date(const TimeSeriesReader& reader) {
    Date d{};
    reader.GetDate(d.year, d.month, d.day, d.hour, d.minute);
    return d;
}

std::string series_fixture(const std::string& name) { return testsupport::data_dir() + "/stats/" + name; }

TEST(TimeSeriesReader, ReadsDatesAndValuesOfATableWithMinuteColumn) {
    TimeSeriesReader reader(series_fixture("discharge_minutes.txt"), 1000000);
    ASSERT_EQ(reader.state(), TimeSeriesReader::kFileEnded) << reader.message();
    EXPECT_TRUE(reader.hasMinuteColumn());
    ASSERT_EQ(reader.columnCount(), 2);
    ASSERT_EQ(reader.rowCount(), 4);

    const std::vector<Date> dates = {
        {98, 12, 31, 23, 45}, {2001, 3, 4, 5, 0}, {2001, 3, 4, 5, 15}, {2001, 3, 4, 5, 30}};
    const std::vector<std::vector<double>> values = {{4.0, 0.5}, {1.5, 2.25}, {1.75, -0.03}, {2.0, 0.0}};
    reader.SetRow(-1);
    for (size_t r = 0; r < dates.size(); ++r) {
        reader.NextRow();
        ASSERT_EQ(reader.currentRow(), static_cast<long>(r));
        EXPECT_EQ(current_date(reader), dates[r]) << "row " << r;  // the year as written: 98
        EXPECT_DOUBLE_EQ(reader.GetValue(0), values[r][0]) << "row " << r;
        EXPECT_DOUBLE_EQ(reader.GetValue(1), values[r][1]) << "row " << r;
        EXPECT_EQ(reader.GetValue(-1), -9999.0);
        EXPECT_EQ(reader.GetValue(reader.columnCount()), -9999.0);
    }
    reader.NextRow();
    EXPECT_EQ(reader.state(), TimeSeriesReader::kExhausted);
    EXPECT_EQ(reader.GetValue(0), -9999.0);  // no row is current any more
}

// Header text, first rows, and what the reader makes of the date declaration.
struct SeriesHeaderCase {
    const char* name;
    const char* text;
    int headerLines;
    bool minutes;
    int columns;
    Date firstDate;
    double firstValue;
};

class TimeSeriesHeader : public ::testing::TestWithParam<SeriesHeaderCase> {};

TEST_P(TimeSeriesHeader, FindsHeaderMinuteColumnAndColumnCount) {
    const SeriesHeaderCase& c = GetParam();
    TempDir dir;
    testsupport::write_file(dir.file("t.txt"), c.text);
    TimeSeriesReader reader;
    EXPECT_EQ(reader.state(), TimeSeriesReader::kEmpty);
    EXPECT_EQ(reader.ReadHeader(dir.file("t.txt"), 1000000), c.headerLines);
    ASSERT_EQ(reader.state(), TimeSeriesReader::kFileEnded) << reader.message();
    EXPECT_EQ(reader.hasMinuteColumn(), c.minutes);
    EXPECT_EQ(reader.columnCount(), c.columns);
    reader.SetRow(-1);
    reader.NextRow();
    EXPECT_EQ(current_date(reader), c.firstDate);
    EXPECT_DOUBLE_EQ(reader.GetValue(0), c.firstValue);
}

INSTANTIATE_TEST_SUITE_P(
    Declarations, TimeSeriesHeader,
    ::testing::Values(
        SeriesHeaderCase{"MinuteToken",
                   "YY MM DD HH mm Q1 Q2\n2001 3 4 5 30 1.5 2.5\n2001 3 4 5 45 1.5 2.5\n",
                   1,
                   true,
                   2,
                   {2001, 3, 4, 5, 30},
                   1.5},
        SeriesHeaderCase{"NoMinuteToken",
                   "YY MM DD HH Q1 Q2\n2001 3 4 5 1.5 2.5\n2001 3 4 6 1.5 2.5\n",
                   1,
                   false,
                   2,
                   {2001, 3, 4, 5, 0},
                   1.5},
        // A leading blank takes the first removal, so "mm" is not where it is looked for.
        SeriesHeaderCase{"LeadingBlank",
                   " YY MM DD HH mm Q1\n2001 3 4 5 30 1.5\n2001 3 4 6 30 1.5\n",
                   1,
                   false,
                   2,
                   {2001, 3, 4, 5, 0},
                   30.0},
        SeriesHeaderCase{"NothingAfterMinutes",
                   "YY MM DD HH mm\n2001 3 4 5 30 1.5\n2001 3 4 6 30 1.5\n",
                   1,
                   false,
                   2,
                   {2001, 3, 4, 5, 0},
                   30.0},
        SeriesHeaderCase{"TabsAndLaterLine",
                   "gauge 7\r\nYY\tMM\tDD\tHH\tmm\t\"7\"\ttot_average\n--\t--\n"
                   "2001\t3\t4\t5\t30\t1.5\t2.5\n2001\t3\t4\t5\t45\t1.5\t2.5\n",
                   3,
                   true,
                   2,
                   {2001, 3, 4, 5, 30},
                   1.5},
        SeriesHeaderCase{
            "NoHeader", "2001 3 4 5 1.5 2.5 3.5\n2001 3 4 6 1.5 2.5 3.5\n", 0, false, 3, {2001, 3, 4, 5, 0}, 1.5},
        // Counting stops at the first text that is not a number.
        SeriesHeaderCase{"TrailingComment", "YY MM DD HH\n2001 3 4 5 1.5 # gauge\n", 1, false, 1, {2001, 3, 4, 5, 0}, 1.5},
        SeriesHeaderCase{
            "TwoDigitYear", "YY MM DD HH Q\n98 1 1 0 12.5\n98 1 1 1 12.5\n", 1, false, 1, {98, 1, 1, 0, 0}, 12.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeSeriesReader, ReadsHeaderLinesOfAnyLength) {
    TempDir dir;
    std::string title = "YY MM DD HH";
    while (title.size() < 20000) title += " \"1234\"";
    testsupport::write_file(dir.file("long.txt"),
                            title + "\n" + std::string(9000, '-') + "\n2001 1 1 0 4.5\n2001 1 1 1 5.5\n");
    TimeSeriesReader reader(dir.file("long.txt"), 1000000);
    ASSERT_EQ(reader.state(), TimeSeriesReader::kFileEnded) << reader.message();
    EXPECT_EQ(reader.rowCount(), 2);
    reader.SetRow(1);
    EXPECT_DOUBLE_EQ(reader.GetValue(0), 5.5);
}

TEST(TimeSeriesReader, ReportsFilesThatCannotBeOpenedOrHaveNoDataRow) {
    TempDir dir;
    TimeSeriesReader missing;
    EXPECT_EQ(missing.ReadHeader(dir.file("missing.txt"), 1000000), 3);
    EXPECT_EQ(missing.state(), TimeSeriesReader::kCannotOpen);
    EXPECT_NE(missing.message().find(dir.file("missing.txt")), std::string::npos);

    for (const char* text : {"", "YY MM DD HH Q\n", "YY MM DD HH Q\n-- --\nno data\n"}) {
        testsupport::write_file(dir.file("empty.txt"), text);
        TimeSeriesReader reader;
        EXPECT_EQ(reader.ReadHeader(dir.file("empty.txt"), 1000000), 5) << text;
        EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError) << text;
    }
}

TEST(TimeSeriesReader, MalformedRowInFirstFillGivesReadErrorAfterConstruction) {
    TimeSeriesReader reader(series_fixture("bad_value_row7.txt"), 1000000);
    EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError);
    EXPECT_EQ(reader.rowCount(), 6);
    EXPECT_NE(reader.message().find("data row 7 (line 8)"), std::string::npos) << reader.message();
    EXPECT_NE(reader.message().find("\"n/a\""), std::string::npos) << reader.message();
}

// Rows that hold only dates, and dates no calendar has, are read errors that
// name their row.
TEST(TimeSeriesReader, TablesWithoutValuesOrWithImpossibleDatesAreReadErrors) {
    TempDir dir;
    struct Case {
        const char* text;
        std::string message;
    };
    const Case cases[] = {
        {"YY MM DD HH Q\n2000 1 1 0\n2000 1 1 1\n", "data row 1 (line 2) of " + dir.file("t.txt") + ": no value"},
        {"YY MM DD HH Q\n2000 1 1 0 5\n2000 99 1 1 6\n", "data row 2 (line 3) of " + dir.file("t.txt") +
                                                              ": month 99 is outside 1 ... 12"},
        {"YY MM DD HH Q\n2000 1 77 0 5\n", "data row 1 (line 2) of " + dir.file("t.txt") + ": day 77 is outside 1 ... 31"},
        {"YY MM DD HH Q\n2000 1 1 -5 5\n", "hour -5 is outside 0 ... 24"},
        {"YY MM DD HH mm Q\n2000 1 1 1 60 5\n", "minute 60 is outside 0 ... 59"},
    };
    for (const Case& c : cases) {
        testsupport::write_file(dir.file("t.txt"), c.text);
        TimeSeriesReader reader(dir.file("t.txt"), 1000000);
        EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError) << c.text;
        EXPECT_NE(reader.message().find(c.message), std::string::npos) << reader.message();
    }
}

TEST(TimeSeriesReader, TrailingBlanksEndTheTable) {
    TempDir dir;
    // Fewer than 10 bytes after the last row, then more than 10 blank bytes.
    for (const char* tail : {"\n\n  \n", "\n\n\n\n\n\n\n\n          \n\n"}) {
        testsupport::write_file(dir.file("t.txt"), std::string("YY MM DD HH Q\n2001 1 1 0 1.5\n2001 1 1 1 2.5") + tail);
        TimeSeriesReader reader(dir.file("t.txt"), 1000000);
        EXPECT_EQ(reader.state(), TimeSeriesReader::kFileEnded) << reader.message();
        EXPECT_EQ(reader.rowCount(), 2);
    }
}

// A table of 90000 rows, 3 values each; row r (from 0) holds r, -r/2 and 1e6 + r,
// dated every 15 minutes in a calendar of 31-day months.
std::string write_large_table(const TempDir& dir, long rows, long badRow = -1) {
    const std::string path = dir.file("large.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fprintf(f, "large table\nYY\tMM\tDD\tHH\tmm\tQ1\tQ2\tQ3\n");
    for (long r = 0; r < rows; ++r) {
        const long minutes = r * 15;
        if (r == badRow)
            std::fprintf(f, "%4ld\t%2ld\t%2ld\t%2ld\t%2ld\t%ld\tx%g\t%ld\n", 2000 + minutes / 535680,
                         minutes / 44640 % 12 + 1, minutes / 1440 % 31 + 1, minutes / 60 % 24, minutes % 60, r,
                         -r / 2.0, 1000000 + r);
        else
            std::fprintf(f, "%4ld\t%2ld\t%2ld\t%2ld\t%2ld\t%ld\t%g\t%ld\n", 2000 + minutes / 535680,
                         minutes / 44640 % 12 + 1, minutes / 1440 % 31 + 1, minutes / 60 % 24, minutes % 60, r,
                         -r / 2.0, 1000000 + r);
    }
    std::fclose(f);
    return path;
}

struct FillCase {
    const char* name;
    long bufferBytes;
    std::vector<long> fills;      // rows of each fill
    std::vector<int> fillStates;  // state after each fill
};

void PrintTo(const FillCase& c, std::ostream* out) { *out << c.name; }
void PrintTo(const SeriesHeaderCase& c, std::ostream* out) { *out << c.name; }

class TimeSeriesFills : public ::testing::TestWithParam<FillCase> {};

TEST_P(TimeSeriesFills, DeliversEveryRowOnceInFillsOfTheBudget) {
    const FillCase& c = GetParam();
    TempDir dir;
    const long rows = 90000;
    TimeSeriesReader reader(write_large_table(dir, rows), c.bufferBytes);
    ASSERT_TRUE(reader.hasMinuteColumn());
    ASSERT_EQ(reader.columnCount(), 3);

    std::vector<long> fills = {reader.rowCount()};
    std::vector<int> states = {reader.state()};
    reader.SetRow(-1);
    long delivered = 0;
    for (;;) {
        reader.NextRow();
        if (reader.state() == TimeSeriesReader::kExhausted) break;
        ASSERT_LT(delivered, rows);
        if (reader.currentRow() == 0 && delivered > 0) {
            fills.push_back(reader.rowCount());
            states.push_back(reader.state());
        }
        const double r = reader.GetValue(0);
        ASSERT_EQ(r, static_cast<double>(delivered)) << "row " << delivered;
        ASSERT_EQ(reader.GetValue(1), -r / 2.0);
        ASSERT_EQ(reader.GetValue(2), 1000000.0 + r);
        Date d = current_date(reader);
        ASSERT_EQ(d.minute, static_cast<int>(delivered * 15 % 60));
        ++delivered;
    }
    EXPECT_EQ(delivered, rows);
    EXPECT_EQ(fills, c.fills);
    EXPECT_EQ(states, c.fillStates);
    EXPECT_EQ(reader.currentRow(), reader.rowCount());
}

std::vector<long> repeated(long n, long value) { return std::vector<long>(static_cast<size_t>(n), value); }
std::vector<int> repeated_states(long n, int last) {
    std::vector<int> s(static_cast<size_t>(n), TimeSeriesReader::kMoreInFile);
    s.back() = last;
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Budgets, TimeSeriesFills,
    ::testing::Values(
        // 1000000 / (3 * 8 + 16) = 25000 rows per fill.
        FillCase{"PartLastFill", 1000000, {25000, 25000, 25000, 15000}, {1, 1, 1, TimeSeriesReader::kFileEnded}},
        // 1000 rows per fill: the table is an exact multiple, the 91st fill brings nothing.
        FillCase{"ExactMultiple", 40000, repeated(90, 1000), repeated_states(90, TimeSeriesReader::kMoreInFile)},
        // 7 rows per fill: 12857 full fills and one of a single row.
        FillCase{"Tiny", 280,
                 [] {
                     auto f = repeated(12858, 7);
                     f.back() = 1;
                     return f;
                 }(),
                 repeated_states(12858, TimeSeriesReader::kFileEnded)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimeSeriesReader, MalformedRowInLaterFillStaysAReadError) {
    TempDir dir;
    TimeSeriesReader reader(write_large_table(dir, 90000, 60000), 1000000);
    ASSERT_EQ(reader.state(), TimeSeriesReader::kMoreInFile);
    reader.SetRow(-1);
    long delivered = 0;
    while (delivered < 60000) {
        reader.NextRow();
        ASSERT_EQ(reader.GetValue(0), static_cast<double>(delivered));
        ++delivered;
    }
    // The rows before the bad one came, with the error already visible.
    EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError);
    EXPECT_EQ(reader.rowCount(), 10000);
    EXPECT_NE(reader.message().find("data row 60001 (line 60003)"), std::string::npos) << reader.message();
    EXPECT_NE(reader.message().find("value 2"), std::string::npos) << reader.message();
    for (int i = 0; i < 3; ++i) {
        reader.NextRow();
        EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError);  // never taken for the end of the data
        EXPECT_EQ(reader.GetValue(0), -9999.0);
    }
}

TEST(TimeSeriesReader, SetRowAndMoveRowStayInsideTheBuffer) {
    TimeSeriesReader reader(series_fixture("discharge_minutes.txt"), 1000000);
    reader.SetRow(2);
    EXPECT_EQ(reader.currentRow(), 2);
    reader.SetRow(5);    // beyond rowCount: ignored
    reader.MoveRow(-4);  // below -1: ignored
    EXPECT_EQ(reader.currentRow(), 2);
    reader.MoveRow(-1);
    reader.NextRow();
    EXPECT_EQ(reader.currentRow(), 2);
    reader.FreeBuffer();
    EXPECT_EQ(reader.GetValue(0), -9999.0);
}

}  // namespace
