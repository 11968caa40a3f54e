// TOPMODEL build: the soil-derived grids, checked against gdal_calc.py, their
// file names beside the soil-type grid, and the soil storages that follow a
// changing root depth.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <fstream>
#include <string>

#include "tests/setup/landuse_model.h"

namespace {

using lumodel::block;
using lumodel::Cells;
using lumodel::LanduseModel;
using lumodel::N;

// Root depth 0.5 on day 1 rising to 1.5 on day 180.
const std::string kLanduse =
    "2\n" +
    block(5, "VariableDayCount", "1 180 366", "0 0 0",
          " Albedo = 0.2 0.2 0.2; rsc = 50 50 50; LAI = 1 1 1; Z0 = 1 1 1; VCF = 1 1 1; RootDepth = 0.5 1.5 0.5;\n") +
    block(6, "VariableDayCount", "1 180 366", "0 0.01 0",
          " Albedo = 0.2 0.2 0.2; rsc = 50 50 50; LAI = 1 1 1; Z0 = 1 1 1; VCF = 1 1 1; RootDepth = 0.8 2 0.8;\n");

// A two-by-three model started on 20 February 2001, with two land-use codes whose root depths vary
// over the year and two soil types. The soil-type grid holds the soil codes 3 and 8 and is
// registered under the file name under test.
struct Soils {
    // The zone's hole lies inside the valid columns of its row.
    LanduseModel m{2, 3, {1, 1, 1, 1, N, 1}, {400, 900, 1400, 400, 2000, 400}, 1};
    explicit Soils(const std::string& soilFile) {
        m.Start(20, 2, 2001);
        m.Add("albedo", Cells(6, 0.2));
        EXPECT_EQ(m.Landuse(kLanduse), 0) << m.console.str();
        m.Add("landuse", {5, 6, 6, 5, 6, 5});
        // There are three entries, so loam sits at index 1 and sand at index 2, while the grid
        // names them by Code. The gdal check below compares against B==1, so it takes the grid as
        // holding entry indices by then.
        m.setup->soil = std::make_unique<SoilTable>();
        m.setup->soil->entries.resize(3);
        SoilType& loam = m.setup->soil->entries[1];
        loam.Code = 8;
        loam.FCap = 25;
        loam.mSB = 35;
        loam.ksat_topmodel = 0.00001;
        SoilType& sand = m.setup->soil->entries[2];
        sand.Code = 3;
        sand.FCap = 12;
        sand.mSB = 41;
        sand.ksat_topmodel = 0.0002;
        m.Add("soil_types", {3, 8, 8, 3, 8, 3}, soilFile);
    }
    // Builds the grids, then runs the two load steps from 16 on. An int thrown by any of them is
    // returned.
    int Make() {
        try {
            bool done = false;
            EXPECT_EQ(m.MakeGrids(), 0) << m.console.str();
            m.setup->loadStep = 16;
            m.setup->LoadStep(done);
            m.setup->LoadStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

TEST(TopmodelSoilGrids, FileNamesBesideTheSoilTypeGrid) {
    // The ending after the last dot of the file name becomes ".intern.fk", and a name without one
    // gets it appended. Dots in folder names, as in "in.v2", are left alone.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"soil.asc", "soil.intern.fk"},
        {"soil", "soil.intern.fk"},
        {"./input/soil", "./input/soil.intern.fk"},
        {"in.v2/soil.b.asc", "in.v2/soil.b.intern.fk"},
        {"in.v2/soil", "in.v2/soil.intern.fk"}};
    for (const auto& [given, made] : cases) {
        Soils s(given);
        ASSERT_EQ(s.Make(), 0) << s.m.console.str();
        const int e = s.m.setup->FindGrid("available_soil_moisture", false);
        ASSERT_GT(e, 0);
        EXPECT_EQ(*s.m.grids[e].fileName, made);
        // Written once at set-up and never again.
        EXPECT_NE(s.m.setup->Find(made), nullptr);
        EXPECT_EQ(s.m.grids[e].units, 0);
    }
    Soils s("soil.asc");
    ASSERT_EQ(s.Make(), 0);
    // The step logs its progress message.
    EXPECT_TRUE(s.m.Logged("make_nFK_kWert_and_Na..."));
}

TEST(TopmodelSoilGrids, GivenGridIsTakenAndMissingRootDepthStops) {
    Soils s("soil.asc");
    // A hydraulic_conductivity grid that is already registered is kept as it is.
    s.m.Add("hydraulic_conductivity", Cells(6, 7.0));
    ASSERT_EQ(s.Make(), 0) << s.m.console.str();
    EXPECT_EQ(s.m.Values("hydraulic_conductivity"), Cells(6, 7.0));
    // The fillable porosity is 0.01 times mSB of each cell's soil: 0.41 for sand (code 3) and 0.35
    // for loam (code 8). The hole stays nodata.
    EXPECT_EQ(s.m.Values("fillable_porosity"), (Cells{0.01 * 41, 0.01 * 35, 0.01 * 35, 0.01 * 41, N, 0.01 * 41}));

    Soils bare("soil.asc");
    // Renaming the landuse grid leaves no root depth to derive, so the step throws 33.
    bare.m.grids[bare.m.setup->FindGrid("landuse", false)].gridName = "not_landuse";
    EXPECT_EQ(bare.Make(), 33);
    EXPECT_TRUE(bare.m.Logged("root_depth1 not found in memory")) << bare.m.console.str();
}

// Skips the six header key and value pairs of an ASCII grid and reads every value after them.
Cells read_ascii(const std::string& path) {
    std::ifstream in(path);
    std::string key;
    double v = 0;
    for (int i = 0; i < 6; ++i) in >> key >> v;
    Cells cells;
    while (in >> v) cells.push_back(v);
    return cells;
}

TEST(TopmodelSoilGrids, AgreeWithGdalCalc) {
    // Skipped when gdal_calc.py cannot be run.
    if (std::system("gdal_calc.py --help > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "gdal_calc.py is not installed (Debian gdal-bin; tools/setup.sh installs it)";
    Soils s{""};
    // Points the soil-type grid at a real path in the temporary folder, so the made soil.intern.*
    // files land beside it. Real writes are switched on for the same reason.
    s.m.grids[s.m.setup->FindGrid("soil_types", false)].fileName = s.m.dir.file("soil.asc");
    s.m.setup->recordWrites = false;
    s.m.setup->writeAscii = true;
    ASSERT_EQ(s.Make(), 0) << s.m.console.str();
    double** root = s.m.grids[s.m.setup->FindGrid("root_depth1", false)].grid;
    double** soil = s.m.grids[s.m.setup->FindGrid("soil_types", false)].grid;
    // Root depth and soil entries are written as ASCII, to serve as inputs A and B of gdal_calc.
    s.m.setup->WriteGrid(s.m.dir.file("root.asc"), root, true, false, false, 0, -1, -1, -1, -1, -1);
    s.m.setup->WriteGrid(s.m.dir.file("soil_entries.asc"), soil, true, false, false, 0, -1, -1, -1, -1, -1);
    struct Case {
        const char* ending;
        std::string calc;
    };
    // Entry 1 is the loam (FCap 25, mSB 35), entry 2 the sand (FCap 12, mSB 41).
    for (const Case& c : {Case{"fk", "where(B==1,25,12)*A*10"}, Case{"k", "where(B==1,0.00001,0.0002)+0*A"},
                          Case{"na", "0.01*where(B==1,35,41)+0*A"}}) {
        SCOPED_TRACE(c.ending);
        const std::string tif = s.m.dir.file(std::string("ref_") + c.ending + ".tif");
        const std::string asc = s.m.dir.file(std::string("ref_") + c.ending + ".asc");
        // gdal_calc writes a Float64 GeoTIFF with nodata -9999, and gdal_translate turns it into
        // an ASCII grid that read_ascii can parse. For example, loam with root depth 0.5 gives 25
        // * 0.5 * 10 = 125 for "fk".
        const std::string command = "gdal_calc.py --quiet -A " + s.m.dir.file("root.asc") + " -B " +
                                    s.m.dir.file("soil_entries.asc") + " --outfile=" + tif + " --type=Float64" +
                                    " --NoDataValue=-9999 --calc=\"" + c.calc + "\" > /dev/null 2>&1 && " +
                                    "gdal_translate -q -of AAIGrid " + tif + " " + asc;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const Cells expected = read_ascii(asc);
        const Cells made = read_ascii(s.m.dir.file(std::string("soil.intern.") + c.ending));
        ASSERT_EQ(made.size(), 6u);
        ASSERT_EQ(expected.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            // Nodata must match exactly.
            if (expected[i] == N) {
                EXPECT_EQ(made[i], N) << i;
            } else {
                // The relative tolerance allows for the rounding of the ASCII output.
                EXPECT_NEAR(made[i], expected[i], 5e-6 * std::fabs(expected[i])) << i;
            }
        }
    }
}

TEST(TopmodelSoilGrids, StoragesFollowTheRootDepth) {
    Soils s("soil.asc");
    ASSERT_EQ(s.Make(), 0) << s.m.console.str();
    s.m.Add("soil_storage", {0.5, 0.5, 0.5, 0.5, N, 0.5});
    double** old = s.m.Add("soil_storage_old", Cells(6, 0));
    double** partition = s.m.Add("saturated_soil_partition", Cells(6, 0.2));
    double** capacity = s.m.Add("inaktive_field_capacity", Cells(6, 100));
    double** moisture = s.m.Add("inaktive_soil_moisture", Cells(6, 0.1));
    double** fk = s.m.grids[s.m.setup->FindGrid("available_soil_moisture", false)].grid;
    double** root = s.m.grids[s.m.setup->FindGrid("root_depth1", false)].grid;
    // n0 and r0 are the available moisture and root depth of cell (1,1) before the update.
    const double n0 = fk[1][1], r0 = root[1][1];
    // Day 52 (21 February) at 24:00: the root zone deepens.
    s.m.setup->UpdateLandUseParametersTopmodel(0, 24, 21, 2, 2001, 1440, old, partition, capacity, moisture);
    const double r1 = root[1][1];
    ASSERT_GT(r1, r0);
    const double n1 = n0 * r0 / r1;  // the old depth over the new one
    EXPECT_NEAR(fk[1][1], n1, 1e-12);
    // n1 < n0: the inactive part takes the difference.
    EXPECT_NEAR(moisture[1][1], ((n0 - n1) * 0.5 + 100 * 0.1) / (100 + n0 - n1), 1e-12);
    EXPECT_NEAR(capacity[1][1], 100 + n0 - n1, 1e-12);
    // (1 - p) times nFK stays the same: 0.8 n0 = (1 - p') n1, which gives p' = 1 - 0.8 n0 / n1.
    EXPECT_NEAR(partition[1][1], (0.2 - 1) * n0 / n1 + 1, 1e-12);
    // The old storage grid takes the current storage, 0.5, in place of its 0.
    EXPECT_EQ(old[1][1], 0.5);
    // No storage: nothing to rescale, no division by zero.
    fk[1][2] = 0.0;
    const double before = capacity[1][2];
    s.m.setup->UpdateLandUseParametersTopmodel(0, 24, 22, 2, 2001, 1440, old, partition, capacity, moisture);
    EXPECT_EQ(fk[1][2], 0.0);
    EXPECT_EQ(capacity[1][2], before);
}

// When the root depth changes, the water of the root zone and of its inactive
// part stays what it was, SB nFK + SBia nFKia, whether the inactive part gives
// up all of its capacity, some of it, or gains some.
TEST(TopmodelSoilGrids, RootDepthChangesKeepTheWater) {
    Soils s("soil.asc");
    ASSERT_EQ(s.Make(), 0) << s.m.console.str();
    double** sb = s.m.Add("soil_storage", {0.5, 0.5, 0.5, 0.5, N, 0.5});
    double** old = s.m.Add("soil_storage_old", Cells(6, 0));
    double** partition = s.m.Add("saturated_soil_partition", Cells(6, 0.2));
    // none, a little, plenty, none (after absorption), -, plenty
    double** capacity = s.m.Add("inaktive_field_capacity", {0, 5, 1000, 0, N, 1000});
    double** moisture = s.m.Add("inaktive_soil_moisture", {1, 0.3, 0.4, 1, N, 0.4});
    double** fk = s.m.grids[s.m.setup->FindGrid("available_soil_moisture", false)].grid;
    double** root = s.m.grids[s.m.setup->FindGrid("root_depth1", false)].grid;
    // The water of a cell: root-zone storage times its capacity plus inactive moisture times
    // inactive capacity.
    auto water = [&](int r, int c) { return sb[r][c] * fk[r][c] + moisture[r][c] * capacity[r][c]; };
    // Cells 1 to 4 had roots ten times deeper (their capacity grows), cell 6 a
    // tenth as deep (it shrinks).
    root[1][1] *= 10.0;
    root[1][2] *= 10.0;
    root[1][3] *= 10.0;
    root[2][1] *= 10.0;
    root[2][3] *= 0.1;
    // Indexed by the 1-based row and column, so rows 1 to 2 and columns 1 to 3 fit in [3][4].
    double before[3][4] = {};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            if (fk[r][c] != N && sb[r][c] != N) before[r][c] = water(r, c);
    s.m.setup->UpdateLandUseParametersTopmodel(0, 24, 21, 2, 2001, 1440, old, partition, capacity, moisture);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) {
            // Nodata cells, such as the hole at (2,2), are skipped.
            if (fk[r][c] == N || sb[r][c] == N) continue;
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << c);
            EXPECT_NEAR(water(r, c), before[r][c], 1e-9);
            // After the update no inactive capacity is negative and no storage exceeds 1.
            EXPECT_GE(capacity[r][c], 0.0);
            EXPECT_LE(sb[r][c], 1.0);
        }
}

}  // namespace
