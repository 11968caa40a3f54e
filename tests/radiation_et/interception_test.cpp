/*
 * Tests the interception model's bucket, its layers, cell masks, set-up refusals, thread
 * independence, restart, tracers and canopy snow. Most tests follow one order: register grids,
 * pass the control text to Control, construct with make_interception (which reads both), set the
 * step's inputs, call RunStep and read result grids at cell [1][1]. The Bucket fixture provides
 * one cell with the capacity land-use table and one-layer grids: precipitation 5, LAI 5, cover
 * 0.8. Grids are indexed from 1 in rows and columns.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tracer_types.h"
#include "tests/radiation_et/et_test_support.h"
#include "tests/radiation_et/interception_support.h"

using namespace radtest;

namespace {

// The last number of the last row of a statistics file.
double last_statistic(const std::string& path) {
    // Keeps the last non-empty line and parses the text after its last space or tab, e.g. "1 2
    // 1.5" gives 1.5.
    std::istringstream in(testsupport::read_file(path));
    std::string line, last;
    while (std::getline(in, line))
        if (!line.empty()) last = line;
    return std::stod(last.substr(last.find_last_of(" \t") + 1));
}

struct Bucket : ::testing::Test {
    SmallCatchment c{1, 1};
    // Declared after c, so the catchment and its directory exist when the land-use file is
    // written.
    std::unique_ptr<LanduseTable> landuse = capacity_table(c);
    InterceptionSection section;

    void SetUp() override {
        ASSERT_TRUE(landuse);
        c.settings.landuseTable = landuse.get();
        add_interception_grids(c);
    }
    double At(const std::string& grid) { return c.Grid(grid)[1][1]; }
};

}  // namespace

// The bucket of one layer: fill, overflow, evaporate within the method's limit.
TEST_F(Bucket, OddMethodsUseUpTranspirationEvenOnesTheInterceptionLimit) {
    struct Case {
        int method;
        double throughfall, evaporation, storage, transpiration;
    };
    // With capacity 0.4 * 5 = 2: 0.2 * 5 = 1 passes directly, and the storage takes 4, keeps 2 and
    // spills 2, so throughfall is 3. Odd methods evaporate up to the potential transpiration of 1,
    // leaving storage 1 and transpiration 0. Even methods evaporate the interception limit 0.5,
    // leaving storage 1.5 and lowering transpiration to 0.5.
    for (const Case& k : {Case{1, 3.0, 1.0, 1.0, 0.0}, Case{2, 3.0, 0.5, 1.5, 0.5}, Case{11, 3.0, 1.0, 1.0, 0.0},
                          Case{12, 3.0, 0.5, 1.5, 0.5}}) {
        SCOPED_TRACE(k.method);
        section.method = k.method;
        c.Control(section.text());
        // Both transpiration grids are reset before each case because every run lowers them.
        for (const char* g : {"pot_transpiration0", "pot_transpiration1"}) c.Grid(g)[1][1] = 1.0;
        auto m = make_interception(c);
        m->RunStep(day(1));
        for (const char* k0 : {"0", "1"}) {
            SCOPED_TRACE(k0);
            EXPECT_DOUBLE_EQ(At(std::string("throughfall") + k0), k.throughfall);
            EXPECT_DOUBLE_EQ(At(std::string("interception_evaporation") + k0), k.evaporation);
            EXPECT_DOUBLE_EQ(At(std::string("interception_storage") + k0), k.storage);
            EXPECT_DOUBLE_EQ(At(std::string("pot_transpiration") + k0), k.transpiration);
        }
    }
}

TEST_F(Bucket, CapacityFromTheLanduseTableElseFromTheWaterLayerThickness) {
    struct Case {
        double entry;
        bool withTable;
        double capacity;
    };
    // LAI 5: 0.4 mm per unit LAI from the table, else 0.3 mm from the section.
    for (const Case& k : {Case{1, true, 2.0}, Case{2, true, 1.5}, Case{1, false, 1.5}}) {
        SCOPED_TRACE(k.capacity);
        c.settings.landuseTable = k.withTable ? landuse.get() : nullptr;
        c.Control(section.text());
        c.Grid("landuse1")[1][1] = k.entry;
        // 100 mm fills the storage to capacity in every case, and cover 1 sends it all through the
        // storage; with transpiration 0, method 1 evaporates nothing, so storage equals capacity
        // and throughfall is 100 minus it.
        c.Grid("precipitation")[1][1] = 100.0;
        c.Grid("vegetation_coverage_degree1")[1][1] = 1.0;
        c.Grid("pot_transpiration1")[1][1] = 0.0;
        auto m = make_interception(c);
        m->RunStep(day(1));
        EXPECT_DOUBLE_EQ(At("interception_storage0"), k.capacity);
        EXPECT_DOUBLE_EQ(At("throughfall0"), 100.0 - k.capacity);
    }
}

TEST_F(Bucket, GlacierShareBlendsThroughfallWithTheWaterInput) {
    double** glacier = c.Add("GlacierizedCells", 0.5);
    // A statistics code is set so that tf.stat and si.stat are written and their last rows can be
    // read after FlushBuffers.
    section.statCode = 1001;
    c.Control(section.text());
    {
        auto m = make_interception(c);
        m->RunStep(day(1));
        EXPECT_DOUBLE_EQ(At("throughfall0"), 4.0) << "half of 3 beside half of 5";
        EXPECT_DOUBLE_EQ(At("throughfall1"), 3.0);
        EXPECT_DOUBLE_EQ(At("interception_storage0"), 1.0);
        m->FlushBuffers();
        // 3 with weight 0.5 and 0 with weight 0.5
        EXPECT_DOUBLE_EQ(last_statistic(c.outputDirectory + "tf.stat"), 1.5);
        EXPECT_DOUBLE_EQ(last_statistic(c.outputDirectory + "si.stat"), 0.5);
    }
    // Counted as wholly glacierized: nothing stays on the vegetated rest, the
    // whole input passes.
    glacier[1][1] = 0.999995;
    c.Grid("pot_transpiration1")[1][1] = 1.0;
    auto m = make_interception(c);
    m->RunStep(day(1));
    EXPECT_EQ(At("throughfall0"), 5.0);
    for (const char* g : {"interception_storage0", "interception_storage1", "interception_evaporation0",
                          "interception_evaporation1"})
        EXPECT_EQ(At(g), 0.0) << g;
}

TEST(InterceptionLayers, StackedLayersPassThroughfallDownSideBySideLayersShareTheCell) {
    struct Case {
        const char* what;
        bool arcVeg;
        double landuse1, cover;
        double t0, s0, e0, pt0;
        std::vector<double> t, s, e;  // layers 1, 2
    };
    const std::vector<Case> cases = {
        // layer 1: T 3, S 2 -> E 1, S 1; layer 2 gets 3: T 1, S 2 -> E 1, S 1
        {"stacked", false, 1.0, 0.8, 1.0, 2.0, 2.0, -1.0, {3.0, 1.0}, {1.0, 1.0}, {1.0, 1.0}},
        // a layer without land use passes the 5 mm on unchanged
        {"no land use on top", false, kNodata, 0.8, 3.0, 1.0, 1.0, 0.0, {5.0, 3.0}, {0.0, 1.0}, {0.0, 1.0}},
        // 0.6 * 5 passed beside 0.4 * 3; W = 0.4 * 2 below PT -> all of it
        {"side by side, no land use in one", true, kNodata, 0.8, 4.2, 0.0, 0.8, 0.2, {5.0, 3.0}, {0.0, 0.0},
         {0.0, 0.8}},
        {"side by side, bare", true, 1.0, 0.0, 5.0, 0.0, 0.0, 1.0, {5.0, 5.0}, {0.0, 0.0}, {0.0, 0.0}},
        // W = 0.6 * 2 above PT 1 -> S = 2 - 1 / 0.6; W = 0.4 * 2 below PT -> all of it
        {"side by side", true, 1.0, 0.8, 3.0, 0.6 * (2.0 - 1.0 / 0.6), 1.8, -0.8, {3.0, 3.0},
         {2.0 - 1.0 / 0.6, 0.0}, {1.0, 0.8}},
    };
    // Each case builds a fresh two-layer catchment. With arcVeg the layers stand side by side and
    // layer 0 weights them by the fractions 0.6 and 0.4, e.g. 0.6 * 5 + 0.4 * 3 = 4.2. Without it,
    // layer 2 receives layer 1's throughfall.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SmallCatchment c(1, 1);
        auto landuse = capacity_table(c);
        c.settings.landuseTable = landuse.get();
        MultilayerLanduseTable layers = layered_table(2);
        c.settings.multilayerLanduseTable = &layers;
        add_interception_grids(c, 2);
        c.Grid("landuse1")[1][1] = k.landuse1;
        for (const char* g : {"vegetation_coverage_degree1", "vegetation_coverage_degree2"}) c.Grid(g)[1][1] = k.cover;
        InterceptionSection section;
        if (k.arcVeg) {
            section.arcVeg = "[ArcVegIntegration]\n1\n";
            c.Add("ArcVeg_Fraction_1", 0.6);
            c.Add("ArcVeg_Fraction_2", 0.4);
        }
        c.Control(section.text());
        auto m = make_interception(c);
        m->RunStep(day(1));
        auto at = [&](const std::string& g) { return c.Grid(g)[1][1]; };
        EXPECT_DOUBLE_EQ(at("throughfall0"), k.t0);
        EXPECT_NEAR(at("interception_storage0"), k.s0, 1e-12);
        EXPECT_DOUBLE_EQ(at("interception_evaporation0"), k.e0);
        EXPECT_NEAR(at("pot_transpiration0"), k.pt0, 1e-12);
        for (int l = 1; l <= 2; ++l) {
            const std::string s = std::to_string(l);
            EXPECT_DOUBLE_EQ(at("throughfall" + s), k.t[l - 1]) << l;
            EXPECT_NEAR(at("interception_storage" + s), k.s[l - 1], 1e-12) << l;
            EXPECT_DOUBLE_EQ(at("interception_evaporation" + s), k.e[l - 1]) << l;
        }
    }
}

TEST(InterceptionCells, OutsideTheZoneOrRegionStorageStaysAndFluxesAreNodata) {
    SmallCatchment c(1, 2);
    add_interception_grids(c);
    double** region = c.Add("MPIRegions", 0.0);
    // Only cell 2 is marked in MPIRegions. The test expects that cell to be skipped, keeping its
    // stored 7 and getting nodata fluxes, while cell 1 runs normally.
    region[1][2] = 1.0;
    c.Control(InterceptionSection{}.text());
    auto m = make_interception(c);
    c.Grid("interception_storage1")[1][2] = 7.0;
    m->RunStep(day(1));
    EXPECT_EQ(c.Grid("interception_storage1")[1][2], 7.0);
    for (const char* g : {"throughfall0", "throughfall1", "interception_evaporation0", "interception_evaporation1"})
        EXPECT_EQ(c.Grid(g)[1][2], kNodata) << g;
    EXPECT_DOUBLE_EQ(c.Grid("throughfall0")[1][1], 3.5) << "capacity 1.5 from the section: T = 1 + (4 - 1.5)";
}

TEST(InterceptionCells, MethodsOneAndTwoTakeSnowOutflowWhenTheSnowModelMadeIt) {
    SmallCatchment c(1, 1);
    add_interception_grids(c);
    // The snow model's outflow of 10 replaces the precipitation of 5: 0.2 * 10 = 2 passes
    // directly, and the storage takes 8, keeps 1.5 (0.3 * 5, with no land-use table) and spills
    // 6.5.
    c.Add("snowcover_outflow", 10.0);
    c.Control(InterceptionSection{}.text());
    auto m = make_interception(c);
    m->RunStep(day(1));
    EXPECT_DOUBLE_EQ(c.Grid("throughfall0")[1][1], 2.0 + 8.0 - 1.5);
}

TEST(InterceptionSetup, RefusalsNameTheirCause) {
    struct Case {
        const char* what;
        int method;
        std::function<void(SmallCatchment&)> change;
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"method 3", 3, nullptr, 1161,
         "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"},
        {"no albedo", 31, [](SmallCatchment& c) { c.Rename("albedo", "x1"); }, 1160,
         "Albedo not available in advanced snow interception model with canopy energy balance (should be "
         "available when an extended snow model is used)"},
        {"no snow storage", 31, [](SmallCatchment& c) { c.Rename("snow_storage_total", "x2"); }, 1160,
         "total snow storage not available in advanced snow interception model with canopy energy balance "
         "(use any snow model to have this grid been created for you)"},
        {"no surface temperature", 32, [](SmallCatchment& c) { c.Rename("surftemp", "x3"); }, 1160,
         "snow surface temperatur not available in advanced snow interception model with canopy energy "
         "balance (in snow model, an energy balance approach should be used)"},
        {"no wind", 21, [](SmallCatchment& c) { c.Rename("wind_speed", "x4"); }, 33, "wind_speed not found in memory"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        SmallCatchment c(1, 1);
        add_interception_grids(c);
        // All canopy and energy-balance grids are present first, so each case removes exactly one
        // input, or none for the method-3 case whose change is null.
        add_canopy_grids(c, true);
        if (k.change) k.change(c);
        InterceptionSection section;
        section.method = k.method;
        c.Control(section.text());
        EXPECT_EQ(interception_failure(c), k.code);
        EXPECT_NE(c.Console().find(k.text), std::string::npos) << c.Console();
    }
}

TEST(InterceptionSetup, ArcVegWithoutEveryFractionGridStops) {
    SmallCatchment c(1, 1);
    MultilayerLanduseTable layers = layered_table(2);
    c.settings.multilayerLanduseTable = &layers;
    add_interception_grids(c, 2);
    // Two layers need ArcVeg_Fraction_1 and _2, but only the first is given.
    c.Add("ArcVeg_Fraction_1", 1.0);
    InterceptionSection section;
    section.arcVeg = "[ArcVegIntegration]\n1\n";
    c.Control(section.text());
    EXPECT_EQ(interception_failure(c), 1400);
    EXPECT_NE(c.Console().find("ERROR in initializing interception: [ArcVegIntegration] is active but there "
                               "are no or not all fraction grids found as standard grids (ArcVeg_Fraction_1..n "
                               "according to the number of land use layers)"),
              std::string::npos);
}

TEST(InterceptionSetup, MissingSectionStopsOffSwitchReadsNothingMore) {
    SmallCatchment c(1, 1);
    c.Control("[something_else]\n1\n");
    // The absolute value is taken because the code may come back negated when the out-parameter
    // does not agree with it.
    EXPECT_EQ(std::abs(interception_failure(c)), 17);
    // With the switch at 0, nothing after the step line is read, so the "nonsense" line is never
    // parsed, the method stays 0, and RunStep does nothing that fails.
    c.Control("[interception_model]\n0\n1440\nnonsense\n");
    auto m = make_interception(c);
    EXPECT_EQ(m->GetInterceptionMethod(), 0);
    m->RunStep(day(1));
}

TEST(InterceptionSetup, LayerGridsInConsecutiveEntriesWithLayerFileNames) {
    SmallCatchment c(1, 1);
    MultilayerLanduseTable layers = layered_table(2);
    c.settings.multilayerLanduseTable = &layers;
    add_interception_grids(c, 2);
    c.Control(InterceptionSection{}.text());
    // The first free entry before construction is where the module's first grid lands.
    int first = c.table->FreeEntry();
    auto m = make_interception(c);
    EXPECT_EQ(m->GetInterceptionMethod(), 1);
    const char* stems[] = {"interception_storage", "interception_evaporation", "throughfall"};
    const char* files[] = {"si", "ei", "tf"};
    // Layers 0 to 2 each take three consecutive entries, in the order storage, evaporation,
    // throughfall. Layer 0 keeps the plain file name, e.g. si.asc, and layer k gets
    // si_Layer_k.asc.
    for (int k = 0; k <= 2; ++k)
        for (int i = 0; i < 3; ++i) {
            const GridEntry& e = (*c.table)[first + 3 * k + i];
            EXPECT_EQ(e.gridName.value_or(""), stems[i] + std::to_string(k));
            EXPECT_EQ(e.fileName.value_or(""),
                      std::string(files[i]) + (k ? "_Layer_" + std::to_string(k) : std::string()) + ".asc");
        }
}

namespace {

// Grids of a catchment whose cells differ: snowy and bare, cold and warm,
// forest and meadow, some glacier.
void vary(SmallCatchment& c) {
    for (int r = 1; r <= c.nrows; ++r)
        for (int j = 1; j <= c.ncols; ++j) {
            // k = (31r + 17j) mod 97 spreads the cells over 0..96. E.g. r = 1, j = 1 gives 48:
            // temperature -0.24, precipitation 0.2 (48 mod 23 = 2), LAI 3.6 (48 mod 30 = 18), no
            // snow (48 mod 3 = 0), no glacier.
            const int k = (r * 31 + j * 17) % 97;
            c.Grid("temperature")[r][j] = -6.0 + 0.12 * k;
            c.Grid("precipitation")[r][j] = 0.1 * (k % 23);
            c.Grid("leaf_area_index1")[r][j] = 0.2 * (k % 30);
            c.Grid("snow_storage_total")[r][j] = k % 3 == 0 ? 0.0 : 20.0;
            // k divisible by 11, including 0, gives a glacier share of 0.3; otherwise k divisible
            // by 13 gives 1; all other cells get 0.
            c.Grid("GlacierizedCells")[r][j] = k % 11 == 0 ? 0.3 : (k % 13 == 0 ? 1.0 : 0.0);
            c.Grid("AspectCorrectedGlobalRadiation")[r][j] = 5.0 * k;
            c.Grid("wind_speed")[r][j] = 0.05 * k;
        }
}

// These are the outputs compared across thread counts, in a fixed order whose index also names the
// grid in a failure message.
std::vector<std::string> canopy_and_layer_grids() {
    return {"throughfall0", "interception_storage0", "interception_evaporation0", "pot_transpiration0",
            "Snow_canopy_load", "Snow_canopy_albedo", "Snow_canopy_age", "Snow_canopy_sublim",
            "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid", "Snow_canopy_temperature", "Snow_canopy_rh",
            "Snow_canopy_rad", "Snow_canopy_wind", "Snow_canopy_IR_radiation", "Canopy_Energy_balance",
            "CEB_Canopy_Temperature", "CEB_Canopy_Temperature_Old", "CEB_DUMMY"};
}

}  // namespace

TEST(InterceptionThreads, OneTwoAndEightThreadsGiveIdenticalGridsAndStatistics) {
    testsupport::ThreadsOnSmallGrids threadsOnAnyGrid;
    const int n = 100;
    std::vector<std::vector<double>> reference;
    std::string referenceStatistics;
    // One thread runs first and its results become the reference that the 2- and 8-thread runs
    // must reproduce.
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        SmallCatchment c(n, n);
        add_interception_grids(c);
        add_canopy_grids(c, true);
        c.Add("GlacierizedCells", 0.0);
        vary(c);
        InterceptionSection section;
        section.method = 31;
        section.step = 60;
        section.statCode = 2001;
        c.Control(section.text());
        omp_set_num_threads(threads);
        std::vector<std::vector<double>> values;
        std::string statistics;
        {
            auto m = make_interception(c);
            // Three hourly steps of day 1, with method 31 so that canopy snow and the energy
            // balance are exercised.
            for (long h = 1; h <= 3; ++h) m->RunStep(day(1, h));
            for (const std::string& g : canopy_and_layer_grids()) {
                double** grid = c.Grid(g);
                ASSERT_NE(grid, nullptr) << g;
                std::vector<double>& v = values.emplace_back();
                // Only rows and columns 1..n are copied, so the comparison covers the catchment's
                // cells.
                for (int r = 1; r <= n; ++r) v.insert(v.end(), grid[r] + 1, grid[r] + n + 1);
            }
            // Buffers are flushed before the statistics files are read, so their last rows are
            // complete.
            m->FlushBuffers();
            for (const char* f : {"tf.stat", "si.stat", "ei.stat", "scload.stat", "cebt.stat"})
                statistics += testsupport::read_file(c.outputDirectory + f);
        }
        if (threads == 1) {
            reference = values;
            referenceStatistics = statistics;
            continue;
        }
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_EQ(std::memcmp(values[i].data(), reference[i].data(), values[i].size() * sizeof(double)), 0)
                << canopy_and_layer_grids()[i];
        EXPECT_EQ(statistics, referenceStatistics);
    }
    // Restores the thread count to one per processor so later tests are not run with the last
    // value set.
    omp_set_num_threads(omp_get_num_procs());
}

namespace {

void write_ascii(const std::string& path, double** grid, int nrows, int ncols) {
    std::string text = "ncols " + std::to_string(ncols) + "\nnrows " + std::to_string(nrows) +
                       "\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    char number[40];
    for (int r = 1; r <= nrows; ++r) {
        for (int j = 1; j <= ncols; ++j) {
            // "%.17g" prints enough digits for a double to read back unchanged, so resumed state
            // equals the stored state exactly.
            std::snprintf(number, sizeof number, "%.17g ", grid[r][j]);
            text += number;
        }
        text += "\n";
    }
    testsupport::write_file(path, text);
}

}  // namespace

// Daily steps: the temperature stack holds only the step's own snapshot, so
// the storages and the canopy load, albedo and age are the whole state.
TEST(InterceptionRestart, ReadingTheStateGridsContinuesLikeTheUnbrokenRun) {
    const int n = 3;
    // Both runs use method 21 with daily steps. `folder` points the grid file names at the
    // catchment's directory, so with readGrids 1 the state files placed there are read at
    // construction.
    auto prepare = [&](SmallCatchment& c, int readGrids) {
        add_interception_grids(c);
        add_canopy_grids(c, false);
        for (int r = 1; r <= n; ++r)
            for (int j = 1; j <= n; ++j) {
                c.Grid("temperature")[r][j] = -3.0 + r + 0.5 * j;
                c.Grid("precipitation")[r][j] = 4.0 * j;
            }
        InterceptionSection section;
        section.method = 21;
        section.readGrids = readGrids;
        section.folder = c.dir.path() + "/";
        c.Control(section.text());
    };
    // Between days the transpiration is reset to 1 and every cell warms by 1.5, identically in
    // both runs, so day 2's inputs match.
    auto refresh = [&](SmallCatchment& c) {
        for (const char* g : {"pot_transpiration0", "pot_transpiration1"})
            for (int r = 1; r <= n; ++r)
                for (int j = 1; j <= n; ++j) c.Grid(g)[r][j] = 1.0;
        for (int r = 1; r <= n; ++r)
            for (int j = 1; j <= n; ++j) c.Grid("temperature")[r][j] += 1.5;
    };

    SmallCatchment whole(n, n);
    prepare(whole, 0);
    auto unbroken = make_interception(whole);
    unbroken->RunStep(day(1));
    refresh(whole);
    unbroken->RunStep(day(2));

    // This run stops after day 1 and writes the five state grids: both layers' storage and the
    // canopy load, albedo and age.
    SmallCatchment first(n, n);
    prepare(first, 0);
    {
        auto m = make_interception(first);
        m->RunStep(day(1));
        const std::string d = first.dir.path() + "/";
        write_ascii(d + "si.asc", first.Grid("interception_storage0"), n, n);
        write_ascii(d + "si_Layer_1.asc", first.Grid("interception_storage1"), n, n);
        write_ascii(d + "scload.asc", first.Grid("Snow_canopy_load"), n, n);
        write_ascii(d + "scalb.asc", first.Grid("Snow_canopy_albedo"), n, n);
        write_ascii(d + "scage.asc", first.Grid("Snow_canopy_age"), n, n);
        EXPECT_GT(first.Grid("Snow_canopy_load")[1][1], 0.0) << "the state is worth carrying";
    }
    SmallCatchment second(n, n);
    prepare(second, 1);
    for (const char* f : {"si.asc", "si_Layer_1.asc", "scload.asc", "scalb.asc", "scage.asc"})
        testsupport::write_file(second.dir.file(f), testsupport::read_file(first.dir.file(f)));
    // Applied to freshly prepared grids, refresh gives the same day-2 temperature as the unbroken
    // run: the prepared value plus 1.5.
    refresh(second);
    auto resumed = make_interception(second);
    resumed->RunStep(day(2));
    // Exact equality is expected, because the state was written at full precision.
    for (const char* g : {"throughfall0", "interception_storage0", "interception_evaporation0",
                                 "Snow_canopy_load", "Snow_canopy_albedo", "Snow_canopy_age",
                                 "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid"})
        for (int r = 1; r <= n; ++r)
            for (int j = 1; j <= n; ++j) EXPECT_EQ(second.Grid(g)[r][j], whole.Grid(g)[r][j]) << g << " " << r << " " << j;
}

// Storage 1 mm holding tracer 1 (concentration or amount), input 5 mm at
// concentration 2, cover 0.8, capacity 2: the storage fills to 5 and spills 3
// into the throughfall of 1.
TEST_F(Bucket, TracersMixInTheStorageAndLeaveWithTheOverflow) {
    struct Case {
        const char* what;
        int evaporating;
        double maxConc;
        double storage, throughfallConcentration;
    };
    const std::vector<Case> cases = {
        // (1 * 1 + 4 * 2) / 5 = 1.8 in the storage; the throughfall (1.8 * 3 + 2 * 1) / 4
        {"evaporating", 1, 0.0, 1.8, 1.85},
        // amount 1 + 8 = 9; 3/5 of it leaves: 9 - 5.4, (2 + 5.4) / 4 in the throughfall
        {"non-evaporating", 0, 10.0, 3.6, 1.85},
        // at most 1 per mm of overflow leaves: 9 - 3, (2 + 3) / 4
        {"non-evaporating, limited", 0, 1.0, 6.0, 1.25},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        c.Control(section.text());
        c.Add("concflux_tracer_1_input", 2.0);
        // With no transpiration demand and method 1, the storage keeps its 5 mm, so only the
        // overflow moves tracer.
        c.Grid("pot_transpiration1")[1][1] = 0.0;
        // Slot 0 is left unused; the tracer is number 1, matching the "tracer_1" grid names.
        std::vector<TracerDefinition> tracers(2);
        tracers[1].name = "chl";
        tracers[1].evaporating = k.evaporating;
        tracers[1].maxConc = k.maxConc;
        tracers[1].halfLife = kNodata;
        tracers[1].statext = "stat";
        tracers[1].gridext = "asc";
        auto m = make_interception(c);
        unsigned int error = 99;
        m->InitTracers(error, 1, tracers.data(), c.statistics.data(), kStatisticTableUsable);
        ASSERT_EQ(error, 0u) << c.Console();
        c.Grid("interception_storage1")[1][1] = 1.0;
        c.Grid("concstor_tracer_1_interception_model")[1][1] = 1.0;
        m->RunStep(day(1));
        EXPECT_DOUBLE_EQ(At("throughfall0"), 4.0);
        EXPECT_NEAR(At("concstor_tracer_1_interception_model"), k.storage, 1e-12);
        EXPECT_NEAR(At("concflux_tracer_1_interception_model"), k.throughfallConcentration, 1e-12);
        m->FreeTracers();
        // The input grid is renamed so that the next case's Add registers a fresh grid under the
        // input name.
        c.Rename("concflux_tracer_1_input", "used");
    }
}

// Three cells of method 31: a canopy at the LAI threshold (none), a canopy
// over bare ground (no energy balance) and one over snow.
TEST(InterceptionCanopy, ThresholdsAreStrictAndTheBalanceNeedsSnowOnTheGround) {
    SmallCatchment c(1, 3);
    add_interception_grids(c);
    add_canopy_grids(c, true);
    // LAI exactly at the minimum 0.5 counts as no canopy: the thresholds are strict.
    c.Grid("leaf_area_index1")[1][1] = 0.5;  // the section's minimum
    c.Grid("snow_storage_total")[1][2] = 0.0;
    InterceptionSection section;
    section.method = 31;
    c.Control(section.text());
    auto m = make_interception(c);
    m->RunStep(day(1));
    auto at = [&](const char* g, int col) { return c.Grid(g)[1][col]; };

    EXPECT_EQ(at("Snow_canopy_unload_liquid", 1), 5.0);
    EXPECT_EQ(at("Snow_canopy_unload_solid", 1), 0.0);
    EXPECT_EQ(at("Snow_canopy_temperature", 1), -2.0);
    EXPECT_EQ(at("Snow_canopy_rh", 1), 0.8);
    EXPECT_EQ(at("Snow_canopy_albedo", 1), 0.2);
    EXPECT_EQ(at("CEB_Canopy_Temperature", 1), -2.0 + 273.15);
    // The whole 5 mm unloads as liquid onto a storage of 0.5 * 0.3 = 0.15, so throughfall is 1 + 4
    // - 0.15 = 4.85.
    EXPECT_DOUBLE_EQ(at("throughfall0", 1), 1.0 + (4.0 - 0.15)) << "all 5 mm reach a storage of 0.5 * 0.3 mm";

    // -2 C with T0R and transzone 0: all snow, so nothing liquid reaches the storage.
    for (int col : {2, 3}) {
        SCOPED_TRACE(col);
        EXPECT_EQ(at("Snow_canopy_unload_liquid", col), 0.0);
        EXPECT_GT(at("Snow_canopy_load", col), 0.0);
        EXPECT_EQ(at("Snow_canopy_albedo", col), 0.2) << "5 mm in a day is not fresh snow; a new load has not aged";
        EXPECT_EQ(at("throughfall0", col), 0.0);
    }
    // Column 2 has no snow on the ground, so no balance is computed: the residual and dummy are 0,
    // and the canopy temperature is the snow canopy's value in kelvin.
    EXPECT_EQ(at("Canopy_Energy_balance", 2), 0.0);
    EXPECT_EQ(at("CEB_Canopy_Temperature", 2), at("Snow_canopy_temperature", 2) + 273.16);
    EXPECT_EQ(at("CEB_DUMMY", 2), 0.0);
    const double residual = at("Canopy_Energy_balance", 3);
    EXPECT_TRUE(std::fabs(residual) < 1.0 || residual == 666.0) << residual;
    // After the one step, the previous canopy temperature has taken the newly computed one.
    EXPECT_EQ(at("CEB_Canopy_Temperature_Old", 3), at("CEB_Canopy_Temperature", 3));
    EXPECT_NE(at("CEB_Canopy_Temperature", 3), at("CEB_Canopy_Temperature", 2));
}

// Quarter-hour steps: one snapshot per hour, so the daily mean is that of the hours seen.
TEST(InterceptionCanopy, SnapshotsAreTakenOncePerHour) {
    SmallCatchment c(1, 1);
    add_interception_grids(c);
    add_canopy_grids(c, false);
    c.Grid("precipitation")[1][1] = 0.0;
    InterceptionSection section;
    section.method = 21;
    section.step = 15;
    c.Control(section.text());
    auto m = make_interception(c);
    double** t = c.Grid("temperature");
    // Hour 1 at -2 (then -20 within the same hour, not taken), hour 2 at 4.
    t[1][1] = -2.0;
    // Minute 15 of hour 1 takes the hour's snapshot at -2; minute 30 falls in the same hour, so
    // its -20 is never taken.
    m->RunStep(StepDate{15, 1, 1, 1, 2020});
    t[1][1] = -20.0;
    m->RunStep(StepDate{30, 1, 1, 1, 2020});
    t[1][1] = 4.0;
    m->RunStep(StepDate{0, 2, 1, 1, 2020});
    // Sub-canopy temperature with F = 0.29 ln 5 + 0.55 (capped at 1), daily mean 1 C, offset 1/3 K.
    const double closure = std::min(1.0, 0.29 * std::log(5.0) + 0.55);
    const double air = 4.0 + 273.16, mean = 1.0 + 273.16;
    const double expected = air - closure * (air - (mean + 0.8 * (air - mean) - 1.0 / 3.0));
    EXPECT_NEAR(c.Grid("Snow_canopy_temperature")[1][1], expected - 273.16, 1e-12);
}
