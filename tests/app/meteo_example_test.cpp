// The bundled example with its meteorological inputs: the calendar comes
// from the station files, and every grid is written at every step.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

TEST(MeteoExample, StationsGiveSixHourlyGrids) {
    TempDir dir;
    const std::string example = data_dir() + "/../../examples/minimal";
    for (const auto& e : std::filesystem::directory_iterator(example))
        if (e.is_regular_file()) std::filesystem::copy_file(e.path(), dir.file(e.path().filename().string()));
    RunResult r = run_program({program_path("tarnuvzo64"), "run.ctl"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (int h = 0; h <= 5; ++h) {
        const std::string stamp = "_20000101.0" + std::to_string(h) + "00";
        EXPECT_TRUE(file_exists(dir.file("temperature" + stamp))) << stamp;
        EXPECT_TRUE(file_exists(dir.file("precipitation" + stamp))) << stamp;
        EXPECT_TRUE(file_exists(dir.file("air_humidity" + stamp))) << stamp;
    }
    EXPECT_FALSE(file_exists(dir.file("temperature_20000101.0600"))) << "the end hour is the last step";
    // hour 3: the southern station is missing; its cells take the next nearest,
    // then the correction for snow (below 0.5 degrees) and wind: 1.2 + 0.1 u
    const std::vector<double> stations = {0.8, 0.8, 0.5, 0.8, 0.8, 0.5, -9999, 0.5, 0.5};
    const std::vector<double> wind = ascii_grid_values(read_file(dir.file("wind_speed_20000101.0300")));
    const std::vector<double> temperature = ascii_grid_values(read_file(dir.file("temperature_20000101.0300")));
    const std::vector<double> corrected = ascii_grid_values(read_file(dir.file("precipitation_20000101.0300")));
    ASSERT_EQ(corrected.size(), 9u);
    ASSERT_EQ(wind.size(), 9u);
    for (size_t i = 0; i < 9; ++i) {
        if (stations[i] == -9999) {
            EXPECT_EQ(corrected[i], -9999);
            continue;
        }
        EXPECT_LT(temperature[i], 0.5);
        EXPECT_NEAR(corrected[i], stations[i] * (1.2 + 0.1 * wind[i]), 1e-5) << i;  // six digits written
    }
    // temperature near its stations: between their coldest and warmest value
    for (double v : ascii_grid_values(read_file(dir.file("temperature_20000101.0000")))) {
        if (v == -9999) continue;
        EXPECT_GE(v, -2.5);
        EXPECT_LE(v, -1.0);
    }
    EXPECT_NE(read_file(dir.file("precipitation.stat")).find("2000\t 1\t 1\t 5"), std::string::npos);
}

}  // namespace
