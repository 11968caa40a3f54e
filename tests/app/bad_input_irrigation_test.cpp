// Impossible irrigation rules through the real program: the summer variant of
// the Luxembourg example with one change to its [irrigation_table]. Each stops
// at the read with code 29 and a FATAL entry naming the user's file and line,
// the table and the value, before any step runs.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// 4 June 2023 1:00 to 2:00: the table is read before the first step.
const char* const kFirstHour = "1\n4\n6\n2023\n2\n4\n6\n2023\n";

}  // namespace

TEST(BadIrrigationInput, StopsAtTheTableNamingLineAndValue) {
    struct Case {
        const char* name;
        std::string from, to;
        std::string entry;  // the user's file and line, the table and the value
    } cases[] = {
        // Neither statistic got such a cell, yet its amount was added to the precipitation.
        {"origin 3", "2 grassland_from_the_river 1 2 ", "2 grassland_from_the_river 1 3 ",
         "run_summer.ctl, line 395, [irrigation_table]: irrigation code 2 has origin 3"},
        {"origin 0", "1 grassland_from_groundwater 3 1 ", "1 grassland_from_groundwater 3 0 ",
         "run_summer.ctl, line 394, [irrigation_table]: irrigation code 1 has origin 0"},
        // The reservoir gained what the cells were charged.
        {"negative amount", "  6 12 15.0\n", "  6 12 -15.0\n",
         "run_summer.ctl, line 397, [irrigation_table]: irrigation code 2 has amount -15 mm/day"},
        // The reservoir emptied, the cells still got 1e10 mm.
        {"1e12 mm a day", "  7 3 15.0\n", "  7 3 1e12\n",
         "run_summer.ctl, line 400, [irrigation_table]: irrigation code 2 has amount 1e+12 mm/day"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string text = luxtest::copy_example_with(dir, "run_summer.ctl", "meteo_summer", "out_summer", kFirstHour);
        ASSERT_FALSE(text.empty());
        const std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        text.replace(at, c.from.size(), c.to);
        write_file(dir.file("run_summer.ctl"), text);
        const RunResult r = run_program({program_path("tarnuvzo64"), "run_summer.ctl"}, dir.path(), "", 300);
        EXPECT_EQ(r.exitCode, 29) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
        EXPECT_NE(xml.find(c.entry), std::string::npos) << xml.substr(xml.size() > 3000 ? xml.size() - 3000 : 0);
    }
}
