// A date-stamped table read by the one rule of rows: after the first row the
// rows are a stream of numbers, where the lines break does not matter, each
// row dated after the row before it. A row short of a value, or with one
// more, shifts the rows after it: their dates leave their order or range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gridio/time_series_reader.h"
#include "tests/support/test_support.h"

namespace damaged_time_series {

const std::string kHead = "YY MM DD HH q1 q2\n";

// Every row's values, in order, until the table ends; empty after a read error.
std::vector<double> all_values(TimeSeriesReader& reader) {
    std::vector<double> out;
    reader.SetRow(-1);
    for (;;) {
        reader.NextRow();
        if (reader.currentRow() >= reader.rowCount()) break;
        out.push_back(reader.GetValue(0));
        out.push_back(reader.GetValue(1));
    }
    if (reader.state() == TimeSeriesReader::kReadError) out.clear();
    return out;
}

TEST(DamagedTimeSeries, EachDamageIsAReadErrorNamingFileRowAndValue) {
    testsupport::TempDir dir;
    const std::string path = dir.file("inflow.txt");
    const struct {
        const char* damage;
        std::string rows;
        std::string message;  // empty: read as the undamaged table
    } cases[] = {
        {"as it should be", "2000 1 1 0 1 2\n2000 1 1 1 3 4\n2000 1 1 2 5 6\n", ""},
        {"a blank line inside", "2000 1 1 0 1 2\n\n2000 1 1 1 3 4\n  \n2000 1 1 2 5 6\n", ""},
        {"a row broken over two lines", "2000 1 1 0 1 2\n2000 1 1 1\n3 4\n2000 1 1 2 5\n 6\n", ""},
        {"a date broken, two rows on a line", "2000 1 1 0 1 2\n2000 1\n\t1 1 3 4 2000 1 1 2 5 6\n", ""},
        {"a row short of a value", "2000 1 1 0 1 2\n2000 1 1 1 3\n2000 1 1 2 5 6\n2000 1 1 3 7 8\n",
         path + ", line 4: the date 2.1.1 5:00 does not come after 1.1.2000 1:00 of line 3: the rows must ascend"},
        {"a row with one more", "2000 1 1 0 1 2\n2000 1 1 1 3 4 9\n2000 1 1 2 5 6\n",
         "data row 3 (line 4) of " + path + ": month 2000 is outside 1 ... 12"},
        {"rows out of order", "2000 1 1 0 1 2\n2000 1 1 2 5 6\n2000 1 1 1 3 4\n",
         path + ", line 4: the date 1.1.2000 1:00 does not come after 1.1.2000 2:00 of line 3: the rows must ascend"},
        {"a row given twice", "2000 1 1 0 1 2\n2000 1 1 1 3 4\n2000 1 1 1 3 4\n2000 1 1 2 5 6\n",
         path + ", line 4: the date 1.1.2000 1:00 does not come after 1.1.2000 1:00 of line 3"},
        {"nan", "2000 1 1 0 1 2\n2000 1 1 1 nan 4\n2000 1 1 2 5 6\n",
         "data row 2 (line 3) of " + path + ": value 1 \"nan\" is not a number"},
        {"1e400", "2000 1 1 0 1 2\n2000 1 1 1 3 1e400\n2000 1 1 2 5 6\n", "value 2 \"1e400\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        testsupport::write_file(path, kHead + c.rows);
        TimeSeriesReader reader(path, 1000000);
        const std::vector<double> values = all_values(reader);
        if (c.message.empty()) {
            EXPECT_EQ(values, (std::vector<double>{1, 2, 3, 4, 5, 6})) << reader.message();
            continue;
        }
        EXPECT_EQ(reader.state(), TimeSeriesReader::kReadError);
        EXPECT_NE(reader.message().find(c.message), std::string::npos) << reader.message();
    }
}

// Across fills: a row out of order in a later fill is found there too.
TEST(DamagedTimeSeries, OrderHoldsAcrossFills) {
    testsupport::TempDir dir;
    const std::string path = dir.file("long.txt");
    std::string text = kHead;
    for (int h = 0; h < 24; ++h) text += "2000 1 1 " + std::to_string(h) + " 1 2\n";
    text += "2000 1 1 5 1 2\n";
    testsupport::write_file(path, text);
    TimeSeriesReader reader(path, 5 * 32);  // five rows a fill
    EXPECT_TRUE(all_values(reader).empty());
    EXPECT_NE(reader.message().find(path + ", line 26: the date 1.1.2000 5:00 does not come after 1.1.2000 23:00"),
              std::string::npos)
        << reader.message();
}

}  // namespace damaged_time_series
