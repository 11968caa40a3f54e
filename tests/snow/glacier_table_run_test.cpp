// A glacier's parameters per subbasin in full runs of the program on the four
// days of tests/data/varivazu_chain (two subbasins): a codes line that lists
// the second subbasin alone gives the first subbasin that column too, so the
// run is the one of a table with two equal columns, and of the same values
// given once for every subbasin, file by file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/chain_support.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace glacier_table_run {

constexpr int kHours = 48;  // the snow of the first two days and the storm that ends them

// The run with a static glacier, ice (1) and firn (2) in whole cells of the
// first subbasin, ice in one of the second's, its glacier method and
// parameters `parameters` (the single values or the table per subbasin).
RunResult run(const TempDir& d, const std::string& method, const std::string& parameters) {
    apptest::copy_test_case(d, "varivazu_chain");
    chaintest::write_chain_weather(d);
    // the glacier's ice melts in the days
    chaintest::warm_stations(d, 6.0);
    chaintest::write_chain_control(d, read_file(d.file("run.ctl")), 0, kHours, true);
    write_file(d.file("glacier.asc"), "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                      "nodata_value -9999\n1 2 1\n1 2 0\n-9999 0 1\n");
    apptest::replace_text(d.file("run.ctl"), "[standard_grids]\n8\n",
                          "[standard_grids]\n9\n$inputs//glacier.asc ice_firn 0\n");
    apptest::append_text(d.file("run.ctl"), "\n[ice_firn]\n" + method + "\n" + parameters +
                                                "firn.asc\n0\nqfirn.stat 0\nice.asc\n0\nqice.stat 0\n"
                                                "qglac.stat 2001\n");
    return chaintest::run_chain_link("tarnuvzo64", d);
}

// The first subbasin's ice and firn melt over the run, mm.
double first_subbasin_melt(const TempDir& d) {
    std::istringstream lines(read_file(d.file("qglac.stat")));
    std::string skip;
    for (int i = 0; i < 3; ++i) std::getline(lines, skip);  // the header lines
    double melt = 0.0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<double> row;
        for (double v; words >> v;) row.push_back(v);
        if (row.size() > 4) melt += row[4];  // after the date, the first subbasin
    }
    return melt;
}

TEST(GlacierTableRun, ACodesLineOfTheSecondSubbasinAloneGivesTheFirstItsColumn) {
    if (apptest::kSanitized) GTEST_SKIP() << "the Release pass runs the full runs";
    // DDFice, DDFfirn, DDFsnow, MF, the four radiation factors, the three
    // storage constants, their contents, the firn's base and its rise.
    const std::vector<std::string> values = {"6", "5", "4", "1", "0.1", "0.3", "0.1", "0.3", "24",
                                             "48", "12", "0", "0", "0", "3000", "0"};
    std::string equalColumns = "1 2\n", secondOnly = "2\n", single;
    for (size_t i = 0; i < values.size(); ++i) {
        equalColumns += values[i] + " " + values[i] + "\n";
        secondOnly += values[i] + "\n";
        if (i < 14) single += values[i] + "\n";
    }
    TempDir reference;
    const RunResult r = run(reference, "101", equalColumns);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_GT(first_subbasin_melt(reference), 0.1) << "mm of melt: the first subbasin's factors count";

    const struct {
        const char* table;
        std::string method, parameters;
    } cases[] = {
        {"codes line of the second subbasin alone", "101", secondOnly},
        {"one value for every subbasin", "1", single},
    };
    const auto own = [](const std::string& name) {
        return name.rfind("run.ctl", 0) == 0 || name == "Tarnu_Diag.xml" ||
               (name.size() > 7 && name.compare(name.size() - 7, 7, ".filled") == 0);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.table);
        TempDir d;
        const RunResult given = run(d, c.method, c.parameters);
        ASSERT_EQ(given.exitCode, 0) << given.output;
        // the table's own reading, no slip to warn of
        EXPECT_FALSE(apptest::contains(given.output, "line of codes")) << given.output;
        std::vector<std::string> differing;
        for (const std::string& name : apptest::files_in(reference.path()))
            if (!own(name) &&
                (!file_exists(d.file(name)) || read_file(d.file(name)) != read_file(reference.file(name))))
                differing.push_back(name);
        EXPECT_EQ(differing, std::vector<std::string>{});
    }
}

}  // namespace glacier_table_run
