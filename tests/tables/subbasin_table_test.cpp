// The per-subbasin tables of the soil models and the glaciers, read by the
// one rule of rows: codes ascending from the smallest to the largest, each
// value line with one number per code, blank lines passed over.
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

Result read(const std::string& path, const std::string& text) {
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
        {"a row with one more", "1 42\n4 5 6\n1.0 2.0\n",
         "line 3, [unsatzon_model]: the line of kelsqd[1] and the values after it for unsatzon_model holds more than "
         "the 2 values of the codes line (\"6\")"},
        {"codes not ascending", "1 7 3 42\n4 4 4 4\n1 1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[3] for unsatzon_model: codes must ascend (3 after 7)"},
        {"a first code above the smallest", "3 1 42\n4 4 4\n1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[3] for unsatzon_model: the first code must be the smallest "
         "subbasin code 1"},
        {"a code given twice", "1 1 42\n4 4 4\n1 1 1\n",
         "line 2, [unsatzon_model]: error reading code[1] for unsatzon_model: codes must ascend (1 after 1)"},
        {"nan", "1 42\nnan 4\n1 1\n",
         "line 3, [unsatzon_model]: error reading kelsqd[1] for unsatzon_model: \"nan\" is no finite number"},
        {"a negative storage constant", "1 42\n4 -4\n1 1\n",
         "line 3, [unsatzon_model]: kelsqd[42] = -4 must lie between 0 and 1000000"},
        {"1e300", "1 42\n4 1e300\n1 1\n", "line 3, [unsatzon_model]: kelsqd[42] = 1e+300 must lie between 0 and"},
        {"codes beyond the largest", "1 42 43\n4 4\n1 1\n",
         "line 2, [unsatzon_model]: the line of codes for unsatzon_model goes on after the largest subbasin code 42 "
         "with \"43\""},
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

}  // namespace subbasin_table_test
