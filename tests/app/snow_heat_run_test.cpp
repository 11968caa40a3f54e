// The program with the snow model above the unsaturated zone, heat transfer
// and the layered snow model on: two winter days on frozen ground, then a
// thaw. Every cell and step closes the water balance of snow, pond and soil,
// nothing is NaN, and one or eight threads write the same files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace {

using namespace testsupport;

// Every value of a binary double file, its header included.
std::vector<double> doubles_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<double> all;
    double v;
    while (in.read(reinterpret_cast<char*>(&v), sizeof v)) all.push_back(v);
    return all;
}

// The cells of a binary double grid after its 12 header values.
std::vector<double> cells_of(const std::string& path) {
    std::vector<double> all = doubles_of(path);
    if (all.size() < 12) return {};
    return std::vector<double>(all.begin() + 12, all.end());
}

struct SnowHeatRun {
    TempDir dir;
    RunResult result;
    std::map<std::string, std::string> files;  // every file written, by name
};

std::unique_ptr<SnowHeatRun> run_snow_and_heat(int threads) {
    auto run = std::make_unique<SnowHeatRun>();
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() + "/snow_heat"))
        std::filesystem::copy_file(entry.path(), run->dir.file(entry.path().filename().string()));
    setenv("OMP_NUM_THREADS", std::to_string(threads).c_str(), 1);
    run->result = run_program({program_path("tarnuvzo64"), "run.ctl"}, run->dir.path(), "", 240);
    unsetenv("OMP_NUM_THREADS");
    for (const auto& entry : std::filesystem::directory_iterator(run->dir.path()))
        if (entry.path().filename() != "Tarnu_Diag.xml")
            run->files[entry.path().filename().string()] = read_file(entry.path().string());
    return run;
}

std::string stamp(int step) {
    char text[32];
    std::snprintf(text, sizeof text, "200001%02d.%02d00", 1 + step / 24, step % 24);
    return text;
}

// The stacks' names carry the step as "<day>.0<hour>".
std::string stack_stamp(int step) {
    char text[32];
    std::snprintf(text, sizeof text, "200001%02d.0%02d", 1 + step / 24, step % 24);
    return text;
}

TEST(SnowHeatRun, SnowAndSoilCloseTheirBalanceOnFrozenGroundWithOneOrEightThreads) {
    const auto one = run_snow_and_heat(1);
    ASSERT_EQ(one->result.exitCode, 0) << one->result.output;

    // Nothing written is NaN: grids and stacks of every step.
    int dated = 0;
    for (const auto& [name, bytes] : one->files) {
        if (name.find("_2000") == std::string::npos) continue;
        ++dated;
        for (double v : doubles_of(one->dir.file(name))) ASSERT_FALSE(std::isnan(v)) << name;
    }
    EXPECT_GT(dated, 500);

    auto grid = [&](const std::string& name, int step) {
        return cells_of(one->dir.file(name + "_" + stamp(step)));
    };
    const int steps = 72;
    const std::size_t cells = grid("sb1", 0).size();
    ASSERT_EQ(cells, 33u * 33u);
    // The soil's storage: SB_2 ends 1e-8 m above the column's bottom, so the
    // water of that sliver of the lowest layer (mm) is added to it.
    auto soil_water = [&](int step) {
        std::vector<double> water = grid("sb1", step);
        const std::vector<double> theta = cells_of(one->dir.file("thet_" + stack_stamp(step)));
        const std::size_t levels = theta.size() / cells;
        if (levels < 2 || water.size() != cells) return std::vector<double>{};
        for (std::size_t i = 0; i < cells; ++i)
            if (water[i] != -9999.0) water[i] += 1000.0 * 1e-8 * theta[i * levels + levels - 1];
        return water;
    };
    double input = 0.0, snowMost = 0.0, meltRunoff = 0.0;
    int failures = 0, packsGone = 0;
    for (int t = 1; t < steps; ++t) {
        const auto p = grid("precipitation", t);
        const auto et = grid("real_transpiration0", t), et0 = grid("real_transpiration0", t - 1);
        const auto qd = grid("qd", t), qi = grid("qi", t), qb = grid("deltagw", t);
        const auto sb = soil_water(t), sb0 = soil_water(t - 1);
        const auto pond = grid("pond", t), pond0 = grid("pond", t - 1);
        const auto snow = grid("snow_storage", t), snow0 = grid("snow_storage", t - 1);
        for (const auto* g : {&p, &et, &et0, &qd, &qi, &qb, &sb, &sb0, &pond, &pond0, &snow, &snow0})
            ASSERT_EQ(g->size(), cells) << "step " << t;
        for (std::size_t i = 0; i < cells; ++i) {
            if (sb[i] == -9999.0) continue;
            const double out = et[i] - et0[i] + qd[i] + qi[i] + qb[i] + sb[i] - sb0[i] + pond[i] - pond0[i] +
                               snow[i] - snow0[i];
            if (std::fabs(out - p[i]) > 1e-9 * std::max(p[i], 1.0) && ++failures <= 5)
                ADD_FAILURE() << "step " << t << " cell " << i << ": in " << p[i] << ", out and stored " << out;
            input += p[i];
            snowMost = std::max(snowMost, snow[i]);
            if (t >= 48 && snow0[i] > 0) meltRunoff += qd[i];
            if (snow0[i] > 5.0 && snow[i] == 0.0) ++packsGone;
        }
    }
    EXPECT_EQ(failures, 0) << "cell steps whose balance does not close";
    EXPECT_GT(input, 1000.0) << "the stations must bring snow and rain";
    EXPECT_GT(snowMost, 10.0) << "a pack must build up";
    EXPECT_GT(meltRunoff, 10.0) << "the third day melts it";
    EXPECT_GT(packsGone, 0) << "packs whose last layer vanishes in one step";
    // The ground froze under the cold days: the top soil layer of some cell below zero.
    const std::vector<double> temperature = cells_of(one->dir.file("temp_20000102.000"));
    const std::size_t levels = temperature.size() / cells;
    ASSERT_GE(levels, 2u);
    double coldest = 1e9;
    for (std::size_t i = 0; i < cells; ++i)
        if (temperature[i * levels + 1] != -9999.0) coldest = std::min(coldest, temperature[i * levels + 1]);
    EXPECT_LT(coldest, 0.0);

    const auto eight = run_snow_and_heat(8);
    ASSERT_EQ(eight->result.exitCode, 0) << eight->result.output;
    ASSERT_EQ(eight->files.size(), one->files.size());
    for (const auto& [name, bytes] : one->files) {
        const auto found = eight->files.find(name);
        ASSERT_NE(found, eight->files.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name << " differs with eight threads";
    }
}

}  // namespace
