// The summer variant of the Luxembourg example (run_summer.ctl) over the first irrigation day:
// the irrigated water reaches the canopy as precipitation (per cell and step
// the canopy's balance closes with the precipitation plus the irrigation
// amount) and only the irrigated cells get water.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/app_test_support.h"
#include "tests/app/luxembourg_copy.h"
#include "tests/support/test_support.h"

using namespace testsupport;

namespace {

namespace fs = std::filesystem;

// 4 June 2023 1:00 to 5 June 24:00: a dry Sunday, then the Monday of the first event.
const char* const kSummerDays = "1\n4\n6\n2023\n24\n5\n6\n2023\n";

std::string summer_control(const TempDir& dir) {
    return luxtest::copy_example_with(dir, "run_summer.ctl", "meteo_summer", "out_summer", kSummerDays);
}

std::vector<double> summer_grid(const std::string& path, size_t cells) {
    std::vector<double> v(cells + 12, 0.0);
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    const bool ok = std::fread(v.data(), sizeof(double), v.size(), f) == v.size() && std::fgetc(f) == EOF;
    std::fclose(f);
    if (!ok) return {};
    return std::vector<double>(v.begin() + 12, v.end());
}

std::vector<std::string> summer_steps(const std::string& out, const std::string& stem) {
    const std::regex dated(stem + "_[0-9]{8}\\.[0-9]{4}");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out))
        if (std::regex_match(e.path().filename().string(), dated)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

TEST(LuxembourgSummer, IrrigationReachesTheCanopyAsPrecipitation) {
    TempDir dir;
    std::string text = summer_control(dir);
    ASSERT_FALSE(text.empty());
    const size_t ascii = text.find("WriteAsciiGrids = 1");
    ASSERT_NE(ascii, std::string::npos);
    text.replace(ascii, 19, "WriteAsciiGrids = 0\nWriteDoubleGrids = 1");
    const std::map<std::string, std::string> files = {
        {"precipitation", "precipitation.asc"},  // written before irrigation adds its water
        {"irrigation_soil", "irrigation_soil.asc"},
        {"interception_evaporation", "interception_evaporation.asc"},
        {"interception_storage", "interception_storage.asc"},
        {"throughfall", "throughfall.asc"},
        {"canopy_snow_load", "canopy_snow_load.asc"},
        {"canopy_snow_sublimation", "canopy_snow_sublimation.asc"},
        {"canopy_snow_unload", "canopy_snow_unload.asc"}};
    for (const auto& [stem, file] : files) ASSERT_TRUE(luxtest::set_write_code(text, file, 2)) << file;
    write_file(dir.file("run_summer.ctl"), text);
    const RunResult r = run_program({program_path("tarnuvzo64"), "run_summer.ctl"}, dir.path(), "", 900);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const std::string out = dir.file("out_summer");
    const size_t steps = 2 * 24;
    std::map<std::string, std::vector<std::string>> dated;
    for (const auto& [stem, file] : files) {
        dated[stem] = summer_steps(out, stem);
        ASSERT_EQ(dated[stem].size(), steps) << stem;
    }
    // The codes as written: 0 none, 1 groundwater, 2 river; the grid's header is 6 lines.
    std::istringstream codesText(read_file(dir.file("irrigation_codes.asc")));
    std::string skip;
    for (int i = 0; i < 6; ++i) std::getline(codesText, skip);
    std::vector<double> codes;
    for (double v; codesText >> v;) codes.push_back(v);
    const size_t cells = codes.size();
    ASSERT_EQ(cells, 58u * 84u);

    std::map<std::string, std::vector<double>> previous;
    for (const auto& [stem, file] : files) previous[stem].assign(cells, 0.0);
    double riverWater = 0.0;
    for (size_t t = 0; t < steps; ++t) {
        std::map<std::string, std::vector<double>> now;
        for (const auto& [stem, file] : files) {
            now[stem] = summer_grid(out + "/" + dated[stem][t], cells);
            ASSERT_EQ(now[stem].size(), cells) << dated[stem][t];
        }
        for (size_t k = 0; k < cells; ++k) {
            if (codes[k] == -9999.0) continue;
            const double irrigation = now["irrigation_soil"][k];
            if (codes[k] == 0.0) {
                EXPECT_EQ(irrigation, 0.0) << "cell " << k << " is not irrigated";
            }
            EXPECT_GE(irrigation, 0.0);
            if (codes[k] == 2.0) riverWater += irrigation;
            auto delta = [&](const char* stem) { return now[stem][k] - previous[stem][k]; };
            const double in = now["precipitation"][k] + irrigation;
            const double outOfCanopy = now["interception_evaporation"][k] + delta("interception_storage") +
                                       now["throughfall"][k] + now["canopy_snow_unload"][k] +
                                       delta("canopy_snow_load") + now["canopy_snow_sublimation"][k];
            ASSERT_NEAR(in, outOfCanopy, 1e-9 * std::max(1.0, in)) << "cell " << k << ", " << dated["throughfall"][t];
        }
        previous = now;
    }
    // 15 mm a day on the grassland cells of the Upper Sure's subbasin, as far as reservoir and river give it.
    const auto riverCells = std::count(codes.begin(), codes.end(), 2.0);
    EXPECT_GT(riverCells, 20);
    EXPECT_GT(riverWater, 0.0);
    EXPECT_LE(riverWater, static_cast<double>(riverCells) * 15.0 + 1e-9);
}

// run_summer.ctl and irrigation_codes.asc are what make_summer.py makes of
// today's run.ctl and grids: a change of the winter run reaches the summer.
TEST(LuxembourgSummer, ControlAndCodesAreWhatMakeSummerMakesOfRunCtl) {
    if (!python_has("numpy")) GTEST_SKIP() << "python3-numpy missing";
    const std::string ex = data_dir() + "/../../examples/luxembourg/";
    TempDir dir;
    for (const char* f : {"make_summer.py", "cold_start.py", "run.ctl", "zones.asc", "landuse_arable.asc"})
        fs::copy_file(ex + f, dir.file(f));
    const RunResult r = run_program({system_python(), "make_summer.py"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* f : {"run_summer.ctl", "irrigation_codes.asc"})
        EXPECT_EQ(read_file(dir.file(f)), read_file(ex + f)) << f << ": run make_summer.py after a change of run.ctl";
}

// balance.py on the last days of June, the run starting from the example's
// state: the rivers lose more to the soil than their subbasins give them
// (re-infiltration about 80 % of the runoff), so some channel flows are drawn
// below 0. The routing closes within 5e-5 of its input over two and three
// days (measured -0.002 % and +0.001 %: the rounding of the statistics).
// Two faults made water or lost it there: the outlet's irrigation charge set
// such a flow to 0 in every step even with nothing to take (+3.6 thousand m3,
// 0.23 % of two days), and where a faster wave ran into the old one in a
// channel's delay line only the smaller of the two was set aside, losing the
// rest wherever the new value was below the old (+0.008 % of two days,
// +0.034 % of three).
TEST(LuxembourgSummer, BalanceScriptClosesTheRoutingWhereRiversLoseToTheSoil) {
    if (apptest::kSanitized) GTEST_SKIP() << "the scripts are what is tried: the Release pass runs them";
    if (!python_has("numpy; from osgeo import gdal")) GTEST_SKIP() << "python3-numpy or python3-gdal missing";
    for (const char* days : {"1\n29\n6\n2023\n24\n30\n6\n2023\n", "1\n28\n6\n2023\n24\n30\n6\n2023\n"}) {
        SCOPED_TRACE(days);
        TempDir dir;
        const std::string text = luxtest::copy_example_with(dir, "run_summer.ctl", "meteo_summer", "out_summer", days);
        ASSERT_FALSE(text.empty());
        write_file(dir.file("run_summer.ctl"), text);
        const RunResult r = run_program({program_path("tarnuvzo64"), "run_summer.ctl"}, dir.path(), "", 900);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const RunResult b = run_program(
            {system_python(), "balance.py", "out_summer", "--control", "run_summer.ctl", "--check", "0.001", "0.005"},
            dir.path());
        EXPECT_EQ(b.exitCode, 0) << b.output;
        const std::vector<double> row = luxtest::routing_balance_row(b.output);
        ASSERT_EQ(row.size(), 10u) << b.output;
        const double inflow = row[0], toSoil = row[2], residual = row[8];
        EXPECT_GT(inflow, 500.0) << "1000 m3 of runoff in";
        EXPECT_GT(toSoil, 0.5 * inflow) << b.output;
        EXPECT_LE(std::fabs(residual), 5e-5 * inflow) << b.output;
    }
}
