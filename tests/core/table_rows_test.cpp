/*
 * Checks how TableRows reports the rows of a table: a good row passes, and each kind of damage
 * stops with the reader's code and a message naming the file, the line and the value. Every case
 * runs through check(), which gives TableRows a diagnostics log on a scratch folder with a
 * captured console, catches the ErrorCode thrown and returns it with the console text. AtLine or
 * AtPosition sets the row first, and every later check reports against it. Lines of a compiled
 * file are reported as the user's lines given to remember_user_lines, while a data file names its
 * own lines.
 */
#include "core/table_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/control_lines.h"
#include "core/diagnostics_log.h"
#include "tests/support/test_support.h"

namespace {

struct Outcome {
    int code = 0;
    std::string console;
};

// Runs checks on a table of path with code 29; the code thrown and what the console got.
Outcome check(const std::string& path, const std::function<void(TableRows&)>& checks) {
    testsupport::TempDir dir;
    std::ostringstream console;
    Outcome out;
    {
        // The log and the rows live in an inner block that closes before the console is read, so
        // whatever they print while being destroyed is captured too.
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        TableRows rows(log, 29, path, "[some_table]");
        // Only an ErrorCode is caught; the cases expect the code handed to TableRows, 29, for
        // every failure.
        try {
            checks(rows);
        } catch (ErrorCode code) {
            out.code = code;
        }
    }
    out.console = console.str();
    return out;
}

TEST(TableRows, EachDamageStopsWithTheReadersCodeNamingFileRowAndValue) {
    const testsupport::TempDir tmp;
    const std::string compiled = tmp.file("run.ctl.intern");
    // Compiled lines 1..6 stand on the user's lines 3, 4, 7, 8, 9 and 12.
    remember_user_lines(compiled, "run.ctl", {3, 4, 7, 8, 9, 12});
    const struct {
        const char* name;
        std::function<void(TableRows&)> checks;
        std::string message;  // empty: no failure
    } cases[] = {
        {"a row as it should be",
         [](TableRows& t) {
             // Every check passes here: 2.5 lies within 0..10, codes 1 and 2 ascend and appear
             // once each, and two rows are counted where two are wanted.
             t.AtLine(2);
             t.Fields(3, 3);
             t.Within(t.Number("2.5", "kh"), 0.0, 10.0, "kh");
             t.Ascending("code", 1.0);
             t.Once("code", "1");
             t.AtLine(3);
             t.Ascending("code", 2.0);
             t.Once("code", "2");
             t.Count("rows", 2, 2);
         },
         ""},
        {"a blank line", [](TableRows& t) { t.AtLine(3), t.Blank(); },
         "run.ctl, line 7, [some_table]: a blank line inside the table"},
        {"a row short of a number", [](TableRows& t) { t.AtLine(1), t.Fields(11, 12, "values"); },
         "run.ctl, line 3, [some_table]: the row holds 11 values where 12 are wanted (one or more is missing)"},
        {"a row with one more", [](TableRows& t) { t.AtLine(1), t.Fields(13, 12, "values"); },
         "run.ctl, line 3, [some_table]: the row holds 13 values where 12 are wanted (one or more is too many)"},
        {"rows out of order",
         [](TableRows& t) {
             t.AtLine(2), t.Ascending("volume", 5.0e6);
             t.AtLine(4), t.Ascending("volume", 3.0e6);
         },
         "run.ctl, line 8, [some_table]: volume 3000000 does not come after 5000000 of line 4: the rows must "
         "ascend"},
        {"equal values where they may be equal",
         [](TableRows& t) { t.AtLine(2), t.Ascending("day", 5, false), t.Ascending("day", 5, false); }, ""},
        {"nan", [](TableRows& t) { t.AtLine(5), t.Number("nan", "L"); },
         "run.ctl, line 9, [some_table]: L \"nan\" is no finite number"},
        {"inf", [](TableRows& t) { t.AtLine(5), t.Number("-inf", "L"); },
         "run.ctl, line 9, [some_table]: L \"-inf\" is no finite number"},
        {"beyond double", [](TableRows& t) { t.AtLine(5), t.Number("1e400", "L"); },
         "run.ctl, line 9, [some_table]: L \"1e400\" is beyond the range of numbers"},
        {"text glued to a number", [](TableRows& t) { t.AtLine(5), t.Number("3.5mm", "L"); },
         "run.ctl, line 9, [some_table]: L \"3.5mm\" is no finite number"},
        {"no whole number", [](TableRows& t) { t.AtLine(5), t.Integer("3.5", "code"); },
         "run.ctl, line 9, [some_table]: code \"3.5\" is no whole number"},
        {"a negative where none can be", [](TableRows& t) { t.AtLine(6), t.Within(-300.0, 0.0, TableRows::kNoBound, "L"); },
         "run.ctl, line 12, [some_table]: L = -300 must be 0 or more"},
        {"1e300", [](TableRows& t) { t.AtLine(6), t.Within(1e300, 0.0, 1e14, "V0"); },
         "run.ctl, line 12, [some_table]: V0 = 1e+300 must lie between 0 and 1e+14"},
        {"not above", [](TableRows& t) { t.AtLine(6), t.Above(0.0, 0.0, "m"); },
         "run.ctl, line 12, [some_table]: m = 0 must be above 0"},
        {"a non-finite value computed", [](TableRows& t) { t.AtLine(6), t.Within(std::nan(""), 0.0, 1.0, "share"); },
         "run.ctl, line 12, [some_table]: share = nan is no finite number"},
        {"a key twice",
         [](TableRows& t) {
             t.AtLine(2), t.Once("land-use code", "7");
             t.AtLine(5), t.Once("land-use code", "8");
             t.AtLine(6), t.Once("land-use code", "7");
         },
         "run.ctl, line 12, [some_table]: land-use code 7 is given twice, on line 4 and on line 12"},
        {"a count too small", [](TableRows& t) { t.AtLine(6), t.Count("soil types", 3, 4); },
         "run.ctl, line 12, [some_table]: 3 soil types announced, but the table gives 4 (the count is too small)"},
        {"a row of its own name", [](TableRows& t) { t.AtLine(2), t.Naming("TG 12"), t.Number("x", "L"); },
         "run.ctl, line 4, [some_table], TG 12: L \"x\" is no finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = check(compiled, c.checks);
        // A case without a message must not throw at all; one with a message must throw 29 and
        // print that text somewhere on the console.
        if (c.message.empty()) {
            EXPECT_EQ(out.code, 0) << out.console;
            continue;
        }
        EXPECT_EQ(out.code, 29);
        EXPECT_NE(out.console.find(c.message), std::string::npos) << out.console;
    }
}

// A data file names itself and its own lines; a position in an open file is
// counted to its line only when a message needs it.
TEST(TableRows, DataFilesNameTheirOwnLinesAndPositionsBecomeLines) {
    testsupport::TempDir dir;
    const std::string path = dir.file("levels.txt");
    testsupport::write_file(path, "YY MM DD HH level\n2023 1 6 12 319.5\n2023 1 5 12 319.2\n");
    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(file, nullptr);
    const Outcome out = check(path, [&](TableRows& t) {
        t.AtPosition(file, 18);
        t.Ascending("date", 20230106.12, true, "6.1.2023 12:00");
        // Moving the stream to its end between the calls shows that the line named comes from the
        // position given, not from where the stream stands.
        std::fseek(file, 0, SEEK_END);
        t.AtPosition(file, 36);
        t.Ascending("date", 20230105.12, true, "5.1.2023 12:00");
    });
    std::fclose(file);
    EXPECT_EQ(out.code, 29);
    // The dates appear by their text labels, not the numbers compared, and the file is named by
    // its own path.
    EXPECT_NE(out.console.find(path + ", line 3, [some_table]: date 5.1.2023 12:00 does not come after 6.1.2023 "
                                      "12:00 of line 2: the rows must ascend"),
              std::string::npos)
        << out.console;
}

}  // namespace
