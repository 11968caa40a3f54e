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
#include <sstream>
#include <functional>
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

// A copy of the fixture, changed by change in its folder before the run.
std::unique_ptr<SnowHeatRun> run_snow_and_heat(int threads,
                                               const std::function<void(const TempDir&)>& change = nullptr) {
    auto run = std::make_unique<SnowHeatRun>();
    for (const auto& entry : std::filesystem::directory_iterator(data_dir() + "/snow_heat"))
        std::filesystem::copy_file(entry.path(), run->dir.file(entry.path().filename().string()));
    if (change) change(run->dir);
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

// The water books of every cell and step from the written grids: precipitation
// = evapotranspiration + direct and inter flow + groundwater recharge + the
// changes of soil, pond and snow storage.
struct Books {
    double input = 0.0, snowMost = 0.0, meltRunoff = 0.0;
    int failures = 0, packsGone = 0;
};

Books close_books(const SnowHeatRun& run, int steps, int thawFrom) {
    Books b;
    auto grid = [&](const std::string& name, int step) { return cells_of(run.dir.file(name + "_" + stamp(step))); };
    const std::size_t cells = grid("sb1", 0).size();
    EXPECT_EQ(cells, 33u * 33u);
    // The soil's storage: SB_2 ends 1e-8 m above the column's bottom, so the
    // water of that sliver of the lowest layer (mm) is added to it.
    auto soil_water = [&](int step) {
        std::vector<double> water = grid("sb1", step);
        const std::vector<double> theta = cells_of(run.dir.file("thet_" + stack_stamp(step)));
        const std::size_t levels = theta.size() / cells;
        if (levels < 2 || water.size() != cells) return std::vector<double>{};
        for (std::size_t i = 0; i < cells; ++i)
            if (water[i] != -9999.0) water[i] += 1000.0 * 1e-8 * theta[i * levels + levels - 1];
        return water;
    };
    for (int t = 1; t < steps; ++t) {
        const auto p = grid("precipitation", t);
        const auto et = grid("real_transpiration0", t), et0 = grid("real_transpiration0", t - 1);
        const auto qd = grid("qd", t), qi = grid("qi", t), qb = grid("deltagw", t);
        const auto sb = soil_water(t), sb0 = soil_water(t - 1);
        const auto pond = grid("pond", t), pond0 = grid("pond", t - 1);
        const auto snow = grid("snow_storage", t), snow0 = grid("snow_storage", t - 1);
        for (const auto* g : {&p, &et, &et0, &qd, &qi, &qb, &sb, &sb0, &pond, &pond0, &snow, &snow0})
            if (g->size() != cells) {
                ADD_FAILURE() << "step " << t << ": a grid is missing";
                ++b.failures;
                return b;
            }
        for (std::size_t i = 0; i < cells; ++i) {
            if (sb[i] == -9999.0) continue;
            const double out = et[i] - et0[i] + qd[i] + qi[i] + qb[i] + sb[i] - sb0[i] + pond[i] - pond0[i] +
                               snow[i] - snow0[i];
            if (std::fabs(out - p[i]) > 1e-9 * std::max(p[i], 1.0) && ++b.failures <= 5)
                ADD_FAILURE() << "step " << t << " cell " << i << ": in " << p[i] << ", out and stored " << out;
            b.input += p[i];
            b.snowMost = std::max(b.snowMost, snow[i]);
            if (t >= thawFrom && snow0[i] > 0) b.meltRunoff += qd[i];
            if (snow0[i] > 0.0 && snow[i] == 0.0) ++b.packsGone;
        }
    }
    return b;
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

    const std::size_t cells = 33u * 33u;
    const Books b = close_books(*one, 72, 48);
    EXPECT_EQ(b.failures, 0) << "cell steps whose balance does not close";
    EXPECT_GT(b.input, 1000.0) << "the stations must bring snow and rain";
    EXPECT_GT(b.snowMost, 10.0) << "a pack must build up";
    EXPECT_GT(b.meltRunoff, 10.0) << "the third day melts it";
    EXPECT_GT(b.packsGone, 0) << "packs whose last layer vanishes";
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

// Ten times the fixture's snow on the first day, then a warm day of heavy rain
// on the cold pack, up to its noon; a snow type of 400 kg/m3 over two
// layers of 850 whose wet layers shrink. The water books of every cell and
// step close from the outputs.
TEST(SnowHeatRun, DenseWetPacksUnderHeavyRainCloseTheirBalance) {
    auto replace = [](std::string& text, const std::string& from, const std::string& to) {
        const std::size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    const auto run = run_snow_and_heat(2, [&](const TempDir& dir) {
        std::string control = read_file(dir.file("run.ctl"));
        replace(control,
                "layers = 3; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.01; alpha = 5; Par_n = 2; thickness = 0.1; "
                "DryDensity = 200;",
                "layers = 1 2; ksat = 1e-4 1e-4; theta_sat = 0.9 0.9; theta_res = 0.01 0.01; alpha = 5 5; "
                "Par_n = 2 2; thickness = 0.1 0.1; DryDensity = 400 850;");
        replace(control, "23     # end hour", "12     # end hour");
        replace(control, "3      # end day", "2      # end day");
        std::ofstream(dir.file("run.ctl"), std::ios::binary) << control;
        // Day 2 takes day 3's hours: the thaw, 8 degrees warmer; precipitation ten times over.
        for (const char* name : {"stations_precipitation.txt", "stations_temperature.txt"}) {
            std::istringstream in(read_file(dir.file(name)));
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) lines.push_back(line);
            const bool rain = name[9] == 'p';
            std::ostringstream out;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                std::istringstream row(i < 5 ? "" : lines[i]);
                int y, mo, d, h;
                if (i < 5 || !(row >> y >> mo >> d >> h)) {
                    out << lines[i] << "\n";
                    continue;
                }
                if (d == 3) continue;
                std::istringstream from(d == 2 ? lines[i + 24] : lines[i]);
                from >> y >> mo >> d >> h;
                out << y << " " << mo << " " << (d == 3 ? 2 : d) << " " << h;
                for (double v; from >> v;)
                    out << " " << (v == -9999.0 ? v : rain ? 10.0 * v : v + (d == 3 ? 8.0 : 0.0));
                out << "\n";
            }
            std::ofstream(dir.file(name), std::ios::binary) << out.str();
        }
    });
    ASSERT_EQ(run->result.exitCode, 0) << run->result.output;
    const Books b = close_books(*run, 37, 24);
    EXPECT_EQ(b.failures, 0) << "cell steps whose balance does not close";
    EXPECT_GT(b.snowMost, 50.0) << "a deep pack builds up";
    EXPECT_GT(b.meltRunoff, 10.0) << "the rain on the pack runs off";
}

}  // namespace
