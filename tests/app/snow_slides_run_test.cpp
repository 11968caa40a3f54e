// The steep variant of the minimal example: snow slides on the steep west
// cells and the permafrost thaw depth on the bare east cells, run by the
// real program.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

// Skips the first twelve whitespace-separated words, the six keyword-and-value header lines, then
// reads every remaining number in row order. No-data cells stay in as -9999, so the 3x3 grids give
// nine entries.
std::vector<double> slide_grid_values(const std::string& text) {
    std::istringstream in(text);
    std::string word;
    for (int i = 0; i < 12; ++i) in >> word;  // six header lines
    std::vector<double> v;
    double x;
    while (in >> x) v.push_back(x);
    return v;
}

}  // namespace

TEST(SnowSlidesExample, SlidesConserveSnowAndBareCellsThaw) {
    TempDir dir;
    // The slides folder is copied after the example, and overwrite_existing lets its files replace
    // the example's files of the same name.
    for (const std::string& folder : {data_dir() + "/../../examples/minimal", data_dir() + "/slides"})
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.is_regular_file())
                std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()),
                                           std::filesystem::copy_options::overwrite_existing);
    RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;

    for (int h = 0; h <= 5; ++h) {
        SCOPED_TRACE(h);
        // For h = 3 the stamp is "_20000101.0300"; the six hours are the run's hourly steps.
        const std::string stamp = "_20000101.0" + std::to_string(h) + "00";
        const std::vector<double> input = slide_grid_values(read_file(dir.file("input_mass" + stamp)));
        const std::vector<double> deposit = slide_grid_values(read_file(dir.file("deposition" + stamp)));
        const std::vector<double> mobile = slide_grid_values(read_file(dir.file("mobile_mass" + stamp)));
        ASSERT_EQ(input.size(), 9u);
        ASSERT_EQ(deposit.size(), 9u);
        ASSERT_EQ(mobile.size(), 9u);
        // Snow is conserved: what leaves the cells that are not no-data must be found again as
        // deposition plus still-mobile mass.
        double released = 0.0, landed = 0.0;
        for (size_t i = 0; i < 9; ++i) {
            if (input[i] == -9999) continue;
            released += input[i];
            landed += deposit[i] + mobile[i];
        }
        EXPECT_GT(input[0], 1.9) << "1 % of about 200 mm slides off the steepest cell";
        EXPECT_EQ(input[2], 0.0) << "20 degrees: below the slide slope";
        EXPECT_NEAR(landed, released, 1e-4);  // six digits written
        // Worked: (1 - 38/40) * 2 = 0.05 * 2 = 0.1 mm, and 1e-9 absorbs rounding.
        EXPECT_LE(deposit[0], 0.1 + 1e-9) << "capacity (1 - 38/40) * 2 mm";
    }
    // Bare east cells: 0.05 sqrt(days) after h + 1 hourly steps; subbasin 1 is snow-covered.
    const std::string stat = read_file(dir.file("thaw_depth.stat"));
    EXPECT_NE(stat.find("thaw_depth_in_m_"), std::string::npos);
    std::istringstream rows(stat);
    std::string line;
    int found = 0;
    // Header and other lines that do not parse as year, month, day, hour and two values, or are
    // not of 2000, are skipped.
    while (std::getline(rows, line)) {
        std::istringstream in(line);
        int y, m, d, h;
        double one, two;
        if (!(in >> y >> m >> d >> h >> one >> two) || y != 2000) continue;
        EXPECT_EQ(one, 0.0);
        // For h = 5: (5 + 1) / 24 = 0.25 days, sqrt gives 0.5, so 0.05 * 0.5 = 0.025 m.
        EXPECT_NEAR(two, 0.05 * std::sqrt((h + 1) / 24.0), 1e-4) << line;
        ++found;
    }
    // One row per hourly step, 0 to 5.
    EXPECT_EQ(found, 6);
}
