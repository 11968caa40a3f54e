// The per-subbasin tables of the soil models and the glaciers, read by the
// one rule of rows: codes ascending up to the largest, each value line with
// one number per code, blank lines passed over, numbers after a line's own
// taken as free text with a WARNING; a line starting above the smallest code
// read by the table's rule.
#include "tables/subbasin_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/table_rows.h"
#include "tests/support/test_support.h"

namespace subbasin_table_test {

// Four subbasins with the codes 1, 3, 7 and 42; two value lines, kelsqd (0
// or more) and kelsqlat (any number).
struct Result {
    int code = 0;
    std::string console;
    std::vector<double> kelsqd, kelsqlat;
};

Result read(const std::string& path, const std::string& text,
            SubbasinTable::FirstCodeRule rule = SubbasinTable::FirstCodeRule::LendFirstColumn) {
    testsupport::TempDir dir;
    testsupport::write_file(path, "[unsatzon_model]\n" + text);
    std::ostringstream console;
    Result out;
    {
        DiagnosticsLog log(dir.file("diag.xml"), 4, console);
        std::FILE* file = std::fopen(path.c_str(), "r");
        char header[64];
        std::fgets(header, sizeof header, file);
        const std::vector<long> codes = {0, 1, 3, 7, 42};
        TableRows rows(log, 10, path, "[unsatzon_model]");
        SubbasinTable table(file, rows, "unsatzon_model", path, codes, [](long code) {
            for (int i = 1; i <= 4; ++i)
                if (code == std::vector<long>{0, 1, 3, 7, 42}[static_cast<std::size_t>(i)]) return i;
            return 0;
        });
        table.FirstCode(rule);
        try {
            table.ReadCodes();
            out.kelsqd = table.ReadValues([](long c) { return "kelsqd[" + std::to_string(c) + "]"; }, 0.0, 1e6);
            out.kelsqlat = table.ReadValues([](long c) { return "kelsqlat[" + std::to_string(c) + "]"; },
                                            -TableRows::kNoBound, TableRows::kNoBound);
        } catch (ErrorCode code) {
            out.code = code;
        }
        std::fclose(file);
    }
    out.console = console.str();
    return out;
}

TEST(SubbasinTable, EachDamageStopsWith10NamingFileLineAndValue) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run.ctl.intern");
    const struct {
        const char* damage;
        std::string text;
        std::string message;  // after "<path>, "
    } cases[] = {
        {"a row short of a number", "1 42\n4\n1.0 2.0\n",
         "line 3, [unsatzon_model]: error reading kelsqd[42] for unsatzon_model: the line holds 1 values where 2 "
         "are wanted"},
        {"codes not ascending", "1 7 3 42\n4 4 4 4\n1 1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[3] for unsatzon_model: codes must ascend (3 after 7)"},
        {"a code below the first", "3 1 42\n4 4 4\n1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[1] for unsatzon_model: codes must ascend (1 after 3)"},
        {"a code given twice", "1 1 42\n4 4 4\n1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[1] for unsatzon_model: codes must ascend (1 after 1)"},
        {"nan", "1 42\nnan 4\n1 1\n",
         "line 3, [unsatzon_model]: error reading kelsqd[1] for unsatzon_model: \"nan\" is no finite number"},
        {"a negative storage constant", "1 42\n4 -4\n1 1\n",
         "line 3, [unsatzon_model]: kelsqd[42] = -4 must lie between 0 and 1000000"},
        {"1e300", "1 42\n4 1e300\n1 1\n", "line 3, [unsatzon_model]: kelsqd[42] = 1e+300 must lie between 0 and"},
        {"codes that stop short of the largest", "1 7\n4 4\n1 1\n",
         "line 2, [unsatzon_model]: error reading code[3] for unsatzon_model: the line of codes ends before the "
         "largest subbasin code 42"},
        {"a code of no subbasin", "1 5 42\n4 4 4\n1 1 1\n",
         "line 2, [unsatzon_model]: error! there is no code 5 (from " + path + ") for a subbasin in unsatzon_model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage);
        const Result r = read(path, c.text);
        EXPECT_EQ(r.code, 10);
        EXPECT_NE(r.console.find(path + ", " + c.message), std::string::npos) << r.console;
        if (c.message.find("must lie") == std::string::npos) {
            EXPECT_NE(r.console.find("\npossible error by using the same parameters"), std::string::npos);
        }
        EXPECT_EQ(r.console.find("will be assigned"), std::string::npos) << "the run does not go on";
    }
}

// Listed codes give their values to the subbasins above them up to the next
// listed one; blank lines and free text after the numbers change nothing.
TEST(SubbasinTable, UnlistedSubbasinsTakeTheValuesBelowThemBlankLinesPassedOver) {
    testsupport::TempDir dir;
    const std::string path = dir.file("run.ctl.intern");
    for (const std::string& text : {std::string("1 7 42\n4 5 6\n-1 2 3\n"),
                                    std::string("\n1 7 42  codes\n\n4 5 6 kelsqd\n \t\n-1 2 3\n")}) {
        const Result r = read(path, text);
        ASSERT_EQ(r.code, 0) << r.console;
        EXPECT_EQ(r.kelsqd, (std::vector<double>{0, 4, 4, 5, 6}));
        EXPECT_EQ(r.kelsqlat, (std::vector<double>{0, -1, -1, 2, 3}));
    }
}

// What a table means that its rule of rows could take for a slip: numbers
// after a line's own are not read, and a codes line that starts above the
// smallest code serves the subbasins below its first code by the table's
// rule; where the reading may hide a slip, a WARNING names the line.
TEST(SubbasinTable, NumbersAfterALineAndALaterFirstCodeAreReadAsTheTableSays) {
    using Rule = SubbasinTable::FirstCodeRule;
    testsupport::TempDir dir;
    const std::string path = dir.file("run.ctl.intern");
    const struct {
        const char* value;
        Rule rule;
        std::string text;
        std::vector<double> kelsqd;  // subbasins 1, 3, 7, 42
        std::string warning;         // after "<path>, "; empty: no entry naming the file
    } cases[] = {
        {"a code after the largest", Rule::LendFirstColumn, "1 42 43\n4 5\n1 1\n", {0, 4, 4, 4, 5},
         "line 2, [unsatzon_model]: the line of codes for unsatzon_model goes on after the largest subbasin code 42 "
         "with \"43\": the rest of the line is not read"},
        {"a value more than the codes", Rule::LendFirstColumn, "1 42\n4 5 6\n1.0 2.0\n", {0, 4, 4, 4, 5},
         "line 3, [unsatzon_model]: the line of kelsqd[1] and the values after it for unsatzon_model holds more than "
         "the 2 values of the codes line: \"6\" and what follows are not read"},
        // The glaciers' tables: the first column serves the subbasins below.
        {"starting with 7, the first column lent", Rule::LendFirstColumn, "7 42\n5 6\n1 1\n", {0, 5, 5, 5, 6}, ""},
        {"starting with 3, the first column lent", Rule::LendFirstColumn, "3 42\n5 6\n1 1\n", {0, 5, 5, 5, 6}, ""},
        // The TOPMODEL soil's: the smallest subbasin reads a column before the first code.
        {"starting with 7, the smallest listed", Rule::SmallestListed, "7 42\n4 5 6\n1 1 1\n", {0, 4, 4, 5, 6},
         "line 2, [unsatzon_model]: the line of codes for unsatzon_model starts with 7, above the smallest subbasin "
         "code 1: subbasin 1 is read as listed before it, so every line gives its first value to subbasin 1 and its "
         "second to subbasin 7"},
        {"starting with 3, the smallest listed", Rule::SmallestListed, "3 42\n4 5 6\n1 1 1\n", {0, 4, 5, 5, 6},
         "line 2, [unsatzon_model]: the line of codes for unsatzon_model starts with 3, above the smallest"},
        // The unsaturated zone's: so too, unless the line starts with the second subbasin.
        {"starting with 7, the smallest listed too", Rule::SmallestListedUnlessSecond, "7 42\n4 5 6\n1 1 1\n",
         {0, 4, 4, 5, 6}, "line 2, [unsatzon_model]: the line of codes for unsatzon_model starts with 7, above the"},
        {"starting with 3, the first subbasin left 0", Rule::SmallestListedUnlessSecond, "3 42\n5 6\n1 1\n",
         {0, 0, 5, 5, 6},
         "line 2, [unsatzon_model]: the line of codes for unsatzon_model starts with 3, the second subbasin's code: "
         "the first subbasin (code 1) is listed by no line and takes the values 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const Result r = read(path, c.text, c.rule);
        ASSERT_EQ(r.code, 0) << r.console;
        EXPECT_EQ(r.kelsqd, c.kelsqd);
        if (c.warning.empty()) {
            EXPECT_EQ(r.console.find(path), std::string::npos) << r.console;
        } else {
            EXPECT_NE(r.console.find(path + ", " + c.warning), std::string::npos) << r.console;
        }
    }
}

}  // namespace subbasin_table_test
