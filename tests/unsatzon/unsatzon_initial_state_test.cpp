// The soil columns before the first step: hydrostatic profiles, the
// groundwater level, the grids derived from them and the start-of-run report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/unsatzon/unsatzon_test_support.h"

using namespace unsattest;

namespace {

// An ASCII grid of the catchment's 2 x 3 cells with one value, or the values given row by row.
void write_grid(const std::string& path, const std::vector<double>& values, int nrows = 2, int ncols = 3) {
    // Writes the ASCII header, then each value followed by a space, with a newline after every
    // ncols values. A single value is repeated in every cell; otherwise values must hold nrows *
    // ncols entries.
    std::ostringstream t;
    t << "ncols " << ncols << "\nnrows " << nrows << "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (int i = 0; i < nrows * ncols; ++i) t << (values.size() == 1 ? values[0] : values[static_cast<size_t>(i)])
                                              << ((i + 1) % ncols == 0 ? "\n" : " ");
    testsupport::write_file(path, t.str());
}

// The state files these tests write into the output directory become the files the module reads.
// The stored pointer stays valid only while outputDirectory is unchanged.
void read_state_from_folder(UnsatCatchment& u) { u.c.settings.initialStateDirectory = u.c.outputDirectory.c_str(); }

// Layers of three horizons whose saturated water content and air entry the cases choose.
std::unique_ptr<SoilTable> three_horizons(DiagnosticsLog& log, const std::string& alpha, const std::string& thetaSat) {
    // Entry 1 gets the horizons block; entry 0 gets code 1 and a count of 10 layers. alpha and
    // thetaSat each carry three values, one per horizon.
    auto table = std::make_unique<SoilTable>();
    table->entries.resize(2);
    table->entries[0].Code = 1;
    // Horizons of 3, 3 and 4 layers of 0.1 m make the same ten-layer, 1 m column as the other
    // tests.
    table->entries[1].ReadMultipleHorizonsBlock(
        log, "7 layered MultipleHorizons { layers = 3 3 4; ksat = 1e-5; theta_sat = " + thetaSat +
                 "; theta_res = 0.078; alpha = " + alpha + "; Par_n = 1.56; thickness = 0.1; }");
    table->entries[0].LayerCount = 10;
    return table;
}

}  // namespace

// ini_gw_level 3 over ten layers of 0.1 m: layers 5..10 saturated, 1..4 in
// equilibrium with the middle of layer 5.
TEST(UnsatzonInitialState, HydrostaticColumnAboveTheTable) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    // (2,3) leaves the zone grid, so its columns must come out as nodata.
    u.Grid("zonegrid_soilmodel")[2][3] = -9999.0;
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const SoilType& t = u.soil->entries[1];
    double*** theta = u.Stack("theta");
    double*** geo = u.Stack("geodetic_heads");
    double*** heads = u.Stack("hydraulic_heads");
    ASSERT_TRUE(theta && geo && heads);
    const double* th = theta[1][2];
    const double* g = geo[1][2];
    // The surface stands at 100 m, and ten layers of 0.1 m end at 99 m.
    EXPECT_EQ(g[0], 100.0);
    EXPECT_NEAR(g[10], 99.0, 1e-12);
    // Level 0, above the first layer, holds 0.43.
    EXPECT_EQ(th[0], 0.43);
    double water = 0.0, closedForm = 0.0;
    // The van Genuchten exponent m = 1 - 1/n, here 1 - 1/1.56, about 0.359.
    const double m = 1.0 - 1.0 / 1.56;
    for (int k = 1; k <= 4; ++k) {
        const double suction = (5 - k) * 0.1;  // middle of layer k above the middle of layer 5
        // The module's theta matches the soil table's own suction lookup for layers 1 to 4.
        EXPECT_NEAR(th[k], t.ThetaFromSuction(k, suction, -1, -1), 1e-12) << k;
        water += th[k] * 0.1;
        // The closed form per layer, with theta_res 0.078, theta_sat 0.43, alpha 3.6 and n 1.56.
        closedForm += (0.078 + (0.43 - 0.078) * van_genuchten_saturation(suction, 3.6, 1.56, m)) * 0.1;
    }
    // The suction table interpolates between 30 points: its water agrees with the closed form within 1 %.
    EXPECT_NEAR(water, closedForm, 0.01 * closedForm);
    for (int k = 5; k <= 10; ++k) EXPECT_EQ(th[k], 0.43) << k;
    // Level 0 of the hydraulic heads is the surface elevation.
    EXPECT_EQ(heads[1][2][0], 100.0);
    // Each layer's head is the elevation of its middle less its suction; layer 1's middle lies at
    // 99.95 m.
    for (int k = 1; k <= 10; ++k)
        EXPECT_NEAR(heads[1][2][k], 0.5 * (g[k - 1] + g[k]) - t.SuctionFromTheta(k, th[k], -1, -1), 1e-12) << k;
    // The level is the number of the uppermost saturated layer, 5. Its top lies 0.4 m below the
    // surface, hence the distance -0.4.
    EXPECT_EQ(u.Grid("groundwater_level")[1][2], 5.0);
    EXPECT_NEAR(u.Grid("groundwater_distance")[1][2], -0.4, 1e-12);
    // Theta_in_GWLEVEL takes layer 4, the layer just above the level.
    EXPECT_EQ(u.Grid("Theta_in_GWLEVEL")[1][2], th[4]);
    // A cell without zone: nodata below level 0.
    EXPECT_EQ(theta[2][3][1], -9999.0);
    EXPECT_EQ(geo[2][3][10], -9999.0);
    EXPECT_EQ(heads[2][3][5], -9999.0);
    EXPECT_EQ(u.Grid("groundwater_level")[2][3], -9999.0);
    EXPECT_EQ(u.Grid("groundwater_distance")[2][3], -9999.0);
    // baseflow starts at 0 in zoned cells and stays nodata outside them.
    EXPECT_EQ(u.Grid("baseflow")[1][1], 0.0);
    EXPECT_EQ(u.Grid("baseflow")[2][3], -9999.0);
}

// With readFlag 2 the distance is read from gwstand.asc, and every layer from the one holding it
// down is saturated. -0.45 m falls in layer 5 (0.4 to 0.5 m); -5 m lies below the 1 m profile, so
// only layer 10 is saturated; 0 m saturates from layer 1. With readFlag 0 the level comes from
// ini_gw_level: 1 logs the warning and saturates only layer 10, while 100 saturates from layer 2.
TEST(UnsatzonInitialState, TableLevelFromTheGroundwaterDistanceOrTheSetting) {
    struct Case {
        std::string name;
        int readFlag;
        std::string iniGwLevel;
        double distance;
        int firstSaturated;
        bool warning;
    };
    const std::vector<Case> cases = {
        {"flag 2, 0.45 m: layer 5 holds the table", 2, "3", -0.45, 5, false},
        {"flag 2, below the profile: the lowest layer", 2, "3", -5.0, 10, false},
        {"flag 2, at the surface", 2, "3", 0.0, 1, false},
        {"ini_gw_level 1 reaches past the profile", 0, "1", 0.0, 10, true},
        {"ini_gw_level 100: the table at layer 2", 0, "100", 0.0, 2, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        read_state_from_folder(u);
        // One distance for every cell; only cell (2,1) is checked.
        write_grid(u.c.dir.file("gwstand.asc"), {k.distance});
        u.section.readFlag = k.readFlag;
        u.section.iniGwLevel = k.iniGwLevel;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        const double* th = u.Stack("theta")[2][1];
        for (int l = 1; l <= 10; ++l) {
            // Saturated layers hold exactly 0.43, and every layer above the first saturated one is
            // drier.
            if (l >= k.firstSaturated)
                EXPECT_EQ(th[l], 0.43) << l;
            else
                EXPECT_LT(th[l], 0.43) << l;
        }
        EXPECT_EQ(u.Logged(" ini_gw_level  1 in unsatzon_model puts the groundwater table below"), k.warning);
        // With flag 2 the read distance stays in the grid as written.
        if (k.readFlag == 2) {
            EXPECT_EQ(u.Grid("groundwater_distance")[2][1], k.distance) << "read, not computed";
        }
    }
}

// The search runs from layer m-1 up and takes the uppermost layer of the first
// saturated stretch; when it finds none the table lies in the lowest layer.
TEST(UnsatzonInitialState, GroundwaterLevelStateMachine) {
    struct Case {
        std::string name, alpha, thetaSat;
        double distance;
        double level;
        int thetaLayer;  // Theta_in_GWLEVEL is theta of this layer
    };
    // Each case gives the expected level and the layer whose theta Theta_in_GWLEVEL must hold. An
    // alpha of 0.001 in the first horizon keeps layers 1 to 3 wet. The fourth and fifth cases
    // differ only in the middle horizon's theta_sat, and they give level 1 against level 10.
    const std::vector<Case> cases = {
        {"saturated from layer 4 down", "3.6 3.6 3.6", "0.43 0.43 0.43", -0.35, 4, 3},
        // A table below the column saturates the lowest layer only: the table lies in it.
        {"only the lowest layer saturated: the table in it", "3.6 3.6 3.6", "0.43 0.43 0.43", -5, 10, 9},
        {"a perched saturated horizon above a drier stretch is not taken", "0.001 3.6 3.6", "0.43 0.43 0.43", -0.65, 7,
         6},
        {"saturated-looking top layers above the bottom's theta_sat count", "0.001 3.6 3.6", "0.43 0.40 0.40", -5, 1,
         0},
        {"another theta_sat below them ends the search", "0.001 3.6 3.6", "0.43 0.43 0.40", -5, 10, 9},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        // The catchment's soil table is replaced by the three-horizon one before Make, and the
        // settings point at it.
        u.soil = three_horizons(u.c.log, k.alpha, k.thetaSat);
        u.c.settings.soilTable = u.soil.get();
        read_state_from_folder(u);
        // -0.35 m lies in layer 4 and -0.65 m in layer 7.
        write_grid(u.c.dir.file("gwstand.asc"), {k.distance});
        u.section.readFlag = 2;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        const double* th = u.Stack("theta")[1][1];
        EXPECT_EQ(u.Grid("groundwater_level")[1][1], k.level);
        EXPECT_EQ(u.Grid("Theta_in_GWLEVEL")[1][1], th[k.thetaLayer]);
    }
    {
        // With readFlag 0 and ini_gw_level 100 the level is layer 2, and the distance is the depth
        // of its top, 0.1 m.
        SCOPED_TRACE("flag 0 keeps the depth of the level's top");
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.section.iniGwLevel = "100";  // saturated from layer 2
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_EQ(u.Grid("groundwater_level")[1][1], 2.0);
        EXPECT_NEAR(u.Grid("groundwater_distance")[1][1], -0.1, 1e-12);
    }
}

// Each cell's drainage depth maps to a layer: 0.25 m gives layer 3, 0 gives 0, and 1.0 m gives the
// bottom layer 10. 3.0 m lies below the 1 m profile, gives -1 and is counted once in the warning.
TEST(UnsatzonInitialState, DrainageLevelAndDrainsBelowTheProfile) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.section.drainage = 1;
    double** depth = u.c.Add("drainage_depth", 0.25);
    depth[1][2] = 0.0;
    depth[2][2] = 3.0;
    depth[2][3] = 1.0;
    // drainage_distance is only given so the drainage set-up has both grids.
    u.c.Add("drainage_distance", 10.0);
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    double** level = u.Grid("drainage_level");
    EXPECT_EQ(level[1][1], 3.0) << "0.3 m is the first boundary at least 0.24 m down";
    EXPECT_EQ(level[1][2], 0.0);
    EXPECT_EQ(level[2][2], -1.0) << "below the profile: no drain";
    EXPECT_EQ(level[2][3], 10.0);
    EXPECT_TRUE(u.Logged("\"drainage_depth\" lies below the soil profile in 1 cells"));
}

// The heat transfer section switches the model on, with a lower boundary of 10 less 0.006 per
// metre of elevation: 100 m gives 9.4 and 1000 m gives 4.0. With writeAsciiGrids set, the grid is
// also written to T_Lower_Boundary_Condition_000.
TEST(UnsatzonInitialState, LowerTemperatureBoundaryMadeAndWritten) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.c.settings.writeAsciiGrids = true;
    u.c.Add("temperature", 0.0);
    // Only (1,3) is raised to 1000 m; the other cells keep the catchment's 100 m.
    u.Grid("[elevation_model]")[1][3] = 1000.0;
    std::string heat = "[heat_transfer]\n1\n1\n0\n0\n10\n-0.006\n";
    // Seventeen lines of 1 come before the file names in the section text.
    for (int i = 0; i < 17; ++i) heat += "1\n";
    u.section.tail = heat + "temperature.txt\ntemper.stat 0\ntemper.stk\n0\nthaw.asc\n0\nse.stk\n0\n";
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    double** boundary = u.Grid("T_Lower_Boundary_Condition");
    ASSERT_TRUE(boundary);
    EXPECT_NEAR(boundary[1][1], 10.0 - 0.006 * 100.0, 1e-12);
    EXPECT_NEAR(boundary[1][3], 10.0 - 0.006 * 1000.0, 1e-12);
    // Checked only for the ASCII header word, to show the grid file was written.
    const std::string written = testsupport::read_file(u.c.outputDirectory + "T_Lower_Boundary_Condition_000");
    EXPECT_NE(written.find("ncols"), std::string::npos) << written;
}

// Method 3 takes both thresholds from the irrigation table's suctions, through layer 2's lookup;
// method 4 takes only the dry one from it. Codes of nodata or 0 leave both grids nodata. The rest
// checks the root-zone mean SB_1_grid and the suction kept in MeanThetaInRootZone.
TEST(UnsatzonInitialState, IrrigationThresholdsAndRootZoneMoisture) {
    IrrigationTable irrigation;
    irrigation.entries.resize(3);
    irrigation.entries[1].method = 3;
    irrigation.entries[1].psi_dry = 5.0;
    irrigation.entries[1].psi_wet = 0.5;
    irrigation.entries[2].method = 4;
    irrigation.entries[2].psi_dry = 3.0;
    irrigation.entries[2].psi_wet = 0.5;
    LanduseTable landuses;
    landuses.entries.resize(2);
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.irrigation = &irrigation;
    u.c.settings.landuseTable = &landuses;
    double** codes = u.c.Add("irrigation_codes", 1.0);
    codes[1][2] = 2.0;
    codes[1][3] = -9999.0;
    codes[2][1] = 0.0;  // no irrigation
    double** root = u.Grid("root_depth1");
    root[2][1] = 0.0;
    // A root depth of 0.15 m takes 0.1 m of layer 1 and 0.05 m of layer 2.
    root[2][2] = 0.15;
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const SoilType& t = u.soil->entries[1];
    double** low = u.Grid("SBLOW_grid");
    double** high = u.Grid("SBHIGH_grid");
    EXPECT_EQ(low[1][1], t.ThetaFromSuction(2, 5.0, -1, -1));
    EXPECT_EQ(high[1][1], t.ThetaFromSuction(2, 0.5, -1, -1));
    EXPECT_EQ(low[1][2], t.ThetaFromSuction(2, 3.0, -1, -1));
    EXPECT_EQ(high[1][2], 0.43) << "method 4: the land use's dry reduction head (0), not psi_wet";
    EXPECT_EQ(low[1][3], -9999.0);
    EXPECT_EQ(high[1][3], -9999.0);
    EXPECT_EQ(low[2][1], -9999.0);
    EXPECT_EQ(high[2][1], -9999.0);
    const double* th = u.Stack("theta")[2][2];
    double** sb1 = u.Grid("SB_1_grid");
    EXPECT_EQ(sb1[2][1], u.Stack("theta")[2][1][1]) << "no root zone: the top layer";
    EXPECT_NEAR(sb1[2][2], (0.1 * th[1] + 0.05 * th[2]) / 0.15, 1e-12);
    // The grid holds the suction of the root-zone mean, from layer 1's lookup, not a water
    // content.
    EXPECT_EQ(u.Grid("MeanThetaInRootZone")[2][2], t.SuctionFromTheta(1, sb1[2][2], -1, -1));
    EXPECT_TRUE(u.Grid("ETR2ETP"));
    // ETR2ETP exists after set-up and starts at 1 in a zoned cell.
    EXPECT_EQ(u.Grid("ETR2ETP")[1][1], 1.0);
}

// The module writes its start-of-run report into modell_0.log. The lines are rebuilt here with the
// same %lf format and its six decimals, so the search matches digit for digit.
TEST(UnsatzonInitialState, StartOfRunReport) {
    struct Case {
        std::string name;
        bool glacier;
        std::string expected;
    };
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.section.controlPoint = "1 2";
    u.section.iniGwLevel = "100";  // layer 1 unsaturated, the rest saturated
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const double th1 = u.Stack("theta")[1][2][1];
    // Layer 1 holds th1 over 0.1 m and the nine saturated layers hold 0.43 over 0.9 m, taken as
    // mm.
    const double water = 1000.0 * (0.1 * th1 + 0.9 * 0.43);
    const std::string log = testsupport::read_file(u.c.dir.file("modell_0.log"));
    char line[200];
    std::snprintf(line, sizeof line, "soil water content (for control point r=1 c=2) at model-start: %lf mm\n", water);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Every cell has the same column, so the mean over all cells equals the control cell's water
    // divided by 1000.
    std::snprintf(line, sizeof line, "mean soil water content for all cells at model-start: %lf m^3/m^2\n",
                  water / 1000.0);
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Without ice_firn no cell is glacierized, and that mean prints as zero.
    EXPECT_NE(log.find("mean soil water content for partly or completely glacierized cells at model-start: "
                       "0.000000 m^3/m^2\n"),
              std::string::npos)
        << log;
}

// With cell weights the start report and the end report take the same
// weighted mean: with no step between them they give the same figures.
TEST(UnsatzonInitialState, StartAndEndReportsWeighAlike) {
    struct Case {
        const char* name;
        std::vector<double> weights;
    };
    for (const Case& k : {Case{"all 0.5", {0.5, 0.5, 0.5, 0.5, 0.5, 0.5}},
                          Case{"unequal, one nodata", {0.5, 2, 1, -9999, 0.25, 3}}}) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        double** weight = u.c.Add("RelCellArea", 1.0);
        // Half of cell (1,2) is glacierized, so all three reported means have cells to cover.
        double** glacier = u.c.Add("ice_firn", 0.0);
        glacier[1][2] = 0.5;
        // i runs over the six cells row by row: i = 4 gives row 2, column 2.
        for (int i = 0; i < 6; ++i) weight[1 + i / 3][1 + i % 3] = k.weights[static_cast<size_t>(i)];
        u.section.iniGwLevel = "3";
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // Tracers are set up and the module marked initialised before EndOfRun writes the end
        // report, with no step in between.
        unsigned int error = 0;
        u.module->InitTracers(error, 0, nullptr, nullptr, 0);
        u.module->SetInitialised(1);
        u.module->EndOfRun(false);
        const std::string log = testsupport::read_file(u.c.dir.file("modell_0.log"));
        for (const char* what : {"for all cells", "for unglacierized or only partly unglacierized cells",
                                 "for partly or completely glacierized cells"}) {
            const std::string head = std::string("mean soil water content ") + what + " at model-";
            const size_t start = log.find(head + "start: "), end = log.find(head + "end: ");
            ASSERT_NE(start, std::string::npos) << log;
            ASSERT_NE(end, std::string::npos) << log;
            // The figures start after "start: " (7 characters) or "end: " (5 characters) and run
            // to the end of the line; both must read the same text.
            const std::string a = log.substr(start + head.size() + 7, log.find('\n', start) - start - head.size() - 7);
            const std::string b = log.substr(end + head.size() + 5, log.find('\n', end) - end - head.size() - 5);
            EXPECT_EQ(a, b) << what;
        }
    }
}

// ice_firn is 0.25 at (1,1) and 1.5 at (2,3), and zone 2 holds only (1,3). Zone 1's five cells sum
// to 0.25 + 1.5 = 1.75 of glacier and 0.75 + 1 + 1 + 1 - 0.5 = 4.25 ice-free, so these sums take
// the share unclamped. Zone 2's single cell is ice-free: flag 0 and sum 1.
TEST(UnsatzonInitialState, ReportOverNoCellAndGlacierShares) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    double** glacier = u.c.Add("ice_firn", 0.0);
    glacier[1][1] = 0.25;
    glacier[2][3] = 1.5;  // clamped in the report
    double** zones = u.Grid("zonegrid_soilmodel");
    zones[1][3] = 2.0;
    u.section.codes = "1 2";
    u.section.parameters = {"2 2", "3 3", "0.1 0.1", "4 4", "0.5 0.5", "0.2 0.2"};
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const auto& shares = u.module->outputs.glacierShares;
    // One entry per zone code up to 2, entry 0 included.
    ASSERT_EQ(shares.size(), 3u);
    EXPECT_EQ(shares[1].flag, 1);
    EXPECT_DOUBLE_EQ(shares[1].glacierSum, 1.75);
    EXPECT_DOUBLE_EQ(shares[1].iceFreeSum, 0.75 + 3.0 - 0.5);
    EXPECT_EQ(shares[2].flag, 0);
    EXPECT_EQ(shares[2].iceFreeSum, 1.0);

    // Only zone-0 cells are counted out; the one zone-1 cell belongs to another process.
    UnsatCatchment none;
    InFolder there(none.c.dir.path());
    for (long r = 1; r <= 2; ++r)
        for (long c = 1; c <= 3; ++c) none.Grid("zonegrid_soilmodel")[r][c] = 0.0;
    none.Grid("zonegrid_soilmodel")[2][3] = 1.0;
    // (2,3) is put in region 1 of MPIRegions as well as zone 1, so no cell is left to count.
    none.c.Add("MPIRegions", 0.0)[2][3] = 1.0;
    ASSERT_EQ(none.Make(), 0) << none.c.Console();
    const std::string log = testsupport::read_file(none.c.dir.file("modell_0.log"));
    // With no counted cell the mean is printed as 0.000000.
    EXPECT_NE(log.find("mean soil water content for all cells at model-start: 0.000000 m^3/m^2\n"), std::string::npos)
        << log;
}

// A nodata slope gives tangens_beta 0, and 45 degrees becomes 45 * 3.141592653 / 180. The grid
// therefore holds the angle in radians, not its tangent. max_ponding_storage is multiplied by 1000
// in place, so 0.05 gives 50, and nodata stays.
TEST(UnsatzonInitialState, SlopeInRadiansAndPondingInMillimetres) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    u.Grid("slope_angle")[1][1] = -9999.0;
    u.Grid("slope_angle")[1][2] = 45.0;
    u.section.pond = 1;
    double** ponding = u.c.Add("max_ponding_storage", 0.05);
    ponding[2][2] = -9999.0;
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    double** tangens = u.Grid("tangens_beta");
    EXPECT_EQ(tangens[1][1], 0.0) << "a nodata slope along the border is flat";
    EXPECT_EQ(tangens[1][2], 3.141592653 / 180.0 * 45.0);
    EXPECT_EQ(ponding[1][1], 50.0);
    EXPECT_EQ(ponding[2][2], -9999.0);
    // ponding_storage starts empty.
    EXPECT_EQ(u.Grid("ponding_storage")[1][1], 0.0);
    EXPECT_TRUE(u.Logged("Warning! There was no flow travel time grid for surface runoff read in"));
}

// readFlag 1 reads the four state grids, each filled with 2.5 here, and the three stacks. The
// stacks come from a second catchment's WriteStack with ten levels. A run with readFlag 3 and a
// nine-level theta.asc stops Make with 13 and logs the level count.
TEST(UnsatzonInitialState, StateGridsAndStacksReadBack) {
    UnsatCatchment u;
    InFolder here(u.c.dir.path());
    read_state_from_folder(u);
    u.section.readFlag = 1;
    for (const char* name : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"})
        write_grid(u.c.dir.file(name), {2.5});
    // Stacks are written by the module's own writer so their layout is the reader's.
    UnsatCatchment writer;
    {
        InFolder there(writer.c.dir.path());
        ASSERT_EQ(writer.Make(), 0);
        for (const char* name : {"theta", "geodetic_heads", "hydraulic_heads"}) {
            std::string file = name == std::string("theta") ? "theta.asc"
                               : name == std::string("geodetic_heads") ? "hgeo.asc"
                                                                        : "hh.asc";
            // Each stack is written with ten levels into the reading catchment's folder, under the
            // file name it reads.
            writer.module->WriteStack(u.c.dir.file(file), writer.Stack(name), 10, true, false, false);
        }
    }
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    EXPECT_EQ(u.Grid("groundwater_level")[1][1], 2.5);
    // The ASCII form rounds, so read and written theta agree only within 1e-6.
    EXPECT_NEAR(u.Stack("theta")[1][1][3], writer.Stack("theta")[1][1][3], 1e-6) << "as written in ASCII";

    UnsatCatchment shallow;
    InFolder again(shallow.c.dir.path());
    read_state_from_folder(shallow);
    shallow.section.readFlag = 3;
    // Only theta.asc is written for this run, with nine levels instead of ten.
    writer.module->WriteStack(shallow.c.dir.file("theta.asc"), writer.Stack("theta"), 9, true, false, false);
    EXPECT_EQ(shallow.Make(), 13);
    EXPECT_TRUE(shallow.Logged("wrong number of levels in stack theta.asc (there are 9 level, it must be 10"));
}

// A state whose columns came with another soil table: the aquifer below and
// the fluxes between them follow this run's profile, so the column would hand
// over water it does not hold. Refused with 71 naming the cell, its soil
// type (the table's code 7) and both depths; a difference within the state
// file's rounding reads.
TEST(UnsatzonInitialState, StateColumnsOfAnotherProfileAreRefused) {
    UnsatCatchment writer;  // ten layers of 0.1 m
    {
        InFolder there(writer.c.dir.path());
        ASSERT_EQ(writer.Make(), 0);
    }
    struct Case {
        double thickness;  // m per layer of the reading run's soil
        int code;
    };
    // Reading runs with layers of 0.12 and 0.08 m make profiles of 1.2 and 0.8 m against the
    // written 1.00 m, and they are refused with 71. A layer of 0.104 m gives 1.04 m, and that
    // state reads.
    for (const Case k : {Case{0.12, 71}, Case{0.08, 71}, Case{0.104, 0}}) {
        SCOPED_TRACE(k.thickness);
        // Ten layers of the case's thickness in a 2 x 3 catchment.
        UnsatCatchment u(2, 3, 10, k.thickness);
        InFolder here(u.c.dir.path());
        read_state_from_folder(u);
        u.section.readFlag = 1;
        for (const char* name : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"})
            write_grid(u.c.dir.file(name), {-0.5});
        const std::pair<const char*, const char*> stacks[] = {
            {"theta", "theta.asc"}, {"geodetic_heads", "hgeo.asc"}, {"hydraulic_heads", "hh.asc"}};
        for (const auto& [name, file] : stacks)
            writer.module->WriteStack(u.c.dir.file(file), writer.Stack(name), 10, true, false, false);
        EXPECT_EQ(u.Make(), k.code) << u.c.Console();
        if (k.code == 0) continue;
        // named by the path read: the initial-state directory in front
        char expected[160];
        // The soil type's depth is printed with two decimals: 10 * 0.12 gives 1.20.
        std::snprintf(expected, sizeof expected,
                      "hgeo.asc: the soil column of the cell (row 1, column 1) is 1.00 m deep, the profile of its "
                      "soil type 7 %.2f m; the state was written with another soil table",
                      10 * k.thickness);
        EXPECT_TRUE(u.Logged("error in storage file content reading " + u.c.outputDirectory + expected))
            << u.c.Console();
    }
}
