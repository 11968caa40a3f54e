// An observed snow grid that cannot be snow, through the real program: the
// Luxembourg example over the hours around its assimilation of 6 January
// 2023 noon, with one value of the observed grid changed inside the zones.
// The run must stop at that step with the data assimilation's code and a
// FATAL entry naming the grid file and the cell, never carry the value on.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

// A named namespace: the test folder is a unity build.
namespace bad_snow {

TEST(BadObservedSnow, ImpossibleValuesStopAtTheirCell) {
    // The first cell in row order inside the zones.
    const std::string example = data_dir() + "/../../examples/luxembourg";
    const AsciiGrid zones = read_ascii_grid(example + "/zones.asc");
    long first = 0;
    while (first < static_cast<long>(zones.cells.size()) && zones.cells[static_cast<size_t>(first)] == zones.nodata)
        ++first;
    ASSERT_LT(first, static_cast<long>(zones.cells.size()));
    const long row = first / zones.ncols + 1, column = first % zones.ncols + 1;
    const std::string original = read_file(example + "/observed_snow_20230106.asc");
    std::size_t head = 0;
    for (int i = 0; i < 6; ++i) head = original.find('\n', head) + 1;
    const AsciiGrid observed = read_ascii_grid(example + "/observed_snow_20230106.asc");
    for (const char* value : {"nan", "-48.6", "1e9"}) {
        SCOPED_TRACE(value);
        TempDir dir;
        // 6 January 2023, 11 to 13 h: the observation comes at noon.
        const std::string control =
            luxtest::copy_example_with(dir, "run.ctl", "meteo", "out", "11\n6\n1\n2023\n13\n6\n1\n2023\n");
        ASSERT_FALSE(control.empty());
        write_file(dir.file("run.ctl"), control);
        std::ostringstream grid;
        grid.precision(17);
        grid << original.substr(0, head);
        for (long k = 0; k < static_cast<long>(observed.cells.size()); ++k) {
            if (k == first)
                grid << value;
            else
                grid << observed.cells[static_cast<size_t>(k)];
            grid << ((k + 1) % observed.ncols == 0 ? '\n' : ' ');
        }
        write_file(dir.file("observed_snow_20230106.asc"), grid.str());

        const RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path(), "", 300);
        EXPECT_EQ(r.exitCode, 1200 % 256) << r.output.substr(r.output.size() > 4000 ? r.output.size() - 4000 : 0);
        const std::string xml = read_file(dir.file("Tarnu_Diag.xml"));
        // Level 0: the FATAL entry.
        const std::size_t fatal = xml.find("<line level=\"0\" description= \"data assimilation: the grid ");
        ASSERT_NE(fatal, std::string::npos) << xml.substr(xml.size() > 3000 ? xml.size() - 3000 : 0);
        const std::string entry = xml.substr(fatal, xml.find("/>", fatal) - fatal);
        EXPECT_NE(entry.find("observed_snow_20230106.asc"), std::string::npos) << entry;
        EXPECT_NE(entry.find(" in row " + std::to_string(row) + ", column " + std::to_string(column) +
                             " for snow_storage_total"),
                  std::string::npos)
            << entry;
    }
}

}  // namespace bad_snow
