// Lake cells, the single-point files of the control cell, ice wedges and the
// response-unit check of the set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "radiation_et/expokorrklasse.h"
#include "setup/spin_up.h"
#include "tests/unsatzon/arcveg_fixture.h"
#include "tests/unsatzon/step_run.h"
#include "tests/unsatzon/unsatzon_test_support.h"

using namespace unsattest;

namespace {

// Writes exactly the values given, three to a line; every caller passes six, one per cell of the 2
// x 3 grid.
void write_grid_2x3(const std::string& path, const std::vector<double>& values) {
    std::ostringstream t;
    t << "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    for (size_t i = 0; i < values.size(); ++i) t << values[i] << ((i + 1) % 3 == 0 ? "\n" : " ");
    testsupport::write_file(path, t.str());
}

// What a run leaves for the next one, written as the run writes it at its end:
// the state grids and stacks in double precision, and the runoff block.
int leave_state(UnsatCatchment& u) {
    // Stack files get ten levels. A stack not present in this run, such as the soil temperature
    // without heat transfer, is skipped. The grids follow, then the storage file, whose result the
    // callers require to be 0.
    unsatzonmodellklasse& m = *u.module;
    const std::string dir = u.c.outputDirectory;
    const std::pair<const char*, const char*> stacks[] = {{"theta", "theta.asc"},
                                                          {"geodetic_heads", "hgeo.asc"},
                                                          {"hydraulic_heads", "hh.asc"},
                                                          {"Soil_Temperature_Stack", "temper.stk"}};
    for (const auto& [name, file] : stacks)
        if (double*** stack = u.Stack(name)) m.WriteStack(dir + file, stack, 10, false, true, false);
    const std::pair<const char*, const char*> grids[] = {{"groundwater_distance", "gwstand.asc"},
                                                         {"groundwater_level", "gwlevel.asc"},
                                                         {"Theta_in_GWLEVEL", "gwtheta.asc"},
                                                         {"baseflow", "deltagw.asc"},
                                                         {"ponding_storage", "pond.asc"}};
    for (const auto& [name, file] : grids) m.WriteGrid(dir + file, u.Grid(name), false, true, false, 0.0, 0, 0, 0, 0, 0);
    return m.WriteStorageFile(false);
}

}  // namespace

// Lake cells (1,1) with code 0 and (1,2) with code 3; 50 mm deep.
TEST(UnsatzonLakes, SaturatedColumnsAndALoweredSurface) {
    // Lake cells are (1,1) and (1,2). With a computed state both lake columns are saturated. With
    // read ponding only a cell whose pond exceeds the method's threshold is: 0.3 mm for method 2,
    // so 0.2 gives no and 0.5 gives yes; 1 mm for method 1, so 2.0 gives yes and 0.5 gives no.
    // Method 2 also levels the slope, drops the drain and lowers the surface by the lake's 50 mm.
    struct Case {
        std::string name;
        int method, readFlag;
        std::vector<double> ponding;  // mm, row by row; read with flags above 0
        bool saturated11, saturated12;
    };
    const std::vector<Case> cases = {
        {"method 2, computed state", 2, 0, {}, true, true},
        {"method 2, read ponding: above 0.3 mm only", 2, 2, {0.2, 0.5, 0, 0, 0, 0}, false, true},
        {"method 1, read ponding: above 1 mm only", 1, 2, {2.0, 0.5, 0, 0, 0, 0}, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.c.settings.initialStateDirectory = u.c.outputDirectory.c_str();
        u.section.pond = 1;
        u.section.drainage = 1;
        u.section.readFlag = k.readFlag;
        u.section.iniGwLevel = "100";
        // A distance of -5 m in every cell puts the table below the 1 m column, so a column the
        // lake leaves unsaturated has its level in layer 10.
        write_grid_2x3(u.c.dir.file("gwstand.asc"), {-5, -5, -5, -5, -5, -5});
        if (!k.ponding.empty()) write_grid_2x3(u.c.dir.file("pond.asc"), k.ponding);
        u.c.Add("max_ponding_storage", 0.05);
        u.c.Add("drainage_depth", 0.5);
        u.c.Add("drainage_distance", 10.0);
        // Every other cell is nodata in lake_codes and so not a lake.
        double** lakes = u.c.Add("lake_codes", -9999.0);
        lakes[1][1] = 0.0;
        lakes[1][2] = 3.0;
        u.section.tail = "[lake_model]\n1\n" + std::to_string(k.method) + "\n";
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // The control file is closed once set-up ends.
        EXPECT_EQ(u.module->controlFile, nullptr);
        double*** theta = u.Stack("theta");
        const bool saturated[2] = {k.saturated11, k.saturated12};
        for (int c = 1; c <= 2; ++c) {
            SCOPED_TRACE(c);
            const double* th = theta[1][c];
            // Saturation is read from layer 1, which holds 0.43 only in a saturated column.
            EXPECT_EQ(th[1] == 0.43, saturated[c - 1]);
            EXPECT_EQ(u.Grid("groundwater_level")[1][c], saturated[c - 1] ? 1.0 : 10.0)
                << "a lake's table is at the surface, the others' in the lowest layer";
            EXPECT_EQ(u.Grid("groundwater_distance")[1][c] == 0.0, saturated[c - 1]);
            // The lake's grids belong to every lake cell, ponded or not.
            EXPECT_EQ(u.Grid("slope_angle")[1][c], k.method == 2 ? 0.0 : 10.0);
            EXPECT_EQ(u.Grid("tangens_beta")[1][c], k.method == 2 ? 0.0 : 3.141592653 / 180.0 * 10.0)
                << "the column's interflow sees the lake's slope";
            EXPECT_EQ(u.Grid("drainage_level")[1][c], k.method == 2 ? -1.0 : 5.0);
            // Method 2 gives 100 - 0.05 = 99.95 m.
            EXPECT_NEAR(u.Grid("[elevation_model]")[1][c], k.method == 2 ? 99.95 : 100.0, 1e-12)
                << "method 2 lowers every lake cell";
            EXPECT_NEAR(u.Stack("geodetic_heads")[1][c][0], k.method == 2 ? 99.95 : 100.0, 1e-12)
                << "the column stands on the lake's bottom";
            EXPECT_NEAR(u.Stack("geodetic_heads")[1][c][10], k.method == 2 ? 98.95 : 99.0, 1e-12);
        }
        // A cell outside the lakes keeps its surface and an unsaturated top layer.
        EXPECT_EQ(u.Grid("[elevation_model]")[2][1], 100.0);
        EXPECT_LT(theta[2][1][1], 0.43);
    }
}

// A run started from the state of the run before continues it: the stored
// columns and water tables of ponded lake cells stand as read, the same as a
// reader without lakes gives them, bit for bit.
TEST(UnsatzonLakes, StateReadBackStandsInPondedLakeCells) {
    // A writer run with ini_gw_level 3 provides the stacks. Each reader gets the same stack files
    // and grids, with ponds of 5 and 25 mm in the lake cells. The reader without lakes is the
    // reference that the lake readers must match exactly.
    UnsatCatchment writer;
    {
        InFolder there(writer.c.dir.path());
        writer.section.iniGwLevel = "3";
        ASSERT_EQ(writer.Make(), 0) << writer.c.Console();
    }
    auto reader = [&](UnsatCatchment& u, int method) {
        u.c.settings.initialStateDirectory = u.c.outputDirectory.c_str();
        u.section.pond = 1;
        u.section.drainage = 1;
        u.section.readFlag = 1;
        for (const char* name : {"gwstand.asc", "gwlevel.asc", "gwtheta.asc", "deltagw.asc"})
            write_grid_2x3(u.c.dir.file(name), {-0.7, -0.7, -0.7, -0.7, -0.7, -0.7});
        // 5 and 25 mm exceed both thresholds, 1 and 0.3 mm. Only reading the state keeps these
        // columns unsaturated.
        write_grid_2x3(u.c.dir.file("pond.asc"), {5, 25, 0, 0, 0, 0});
        const std::pair<const char*, const char*> stacks[] = {
            {"theta", "theta.asc"}, {"geodetic_heads", "hgeo.asc"}, {"hydraulic_heads", "hh.asc"}};
        for (const auto& [name, file] : stacks)
            writer.module->WriteStack(u.c.dir.file(file), writer.Stack(name), 10, true, false, false);
        u.c.Add("max_ponding_storage", 0.05);
        u.c.Add("drainage_depth", 0.5);
        u.c.Add("drainage_distance", 10.0);
        // Method 0 makes the reference reader, with no lake grid and no lake section.
        if (method == 0) return;
        double** lakes = u.c.Add("lake_codes", -9999.0);
        lakes[1][1] = 0.0;
        lakes[1][2] = 3.0;
        u.section.tail = "[lake_model]\n1\n" + std::to_string(method) + "\n";
    };
    UnsatCatchment plain;
    InFolder here(plain.c.dir.path());
    reader(plain, 0);
    ASSERT_EQ(plain.Make(), 0) << plain.c.Console();
    for (const int method : {1, 2}) {
        SCOPED_TRACE(method);
        UnsatCatchment u;
        InFolder inside(u.c.dir.path());
        reader(u, method);
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        for (int c = 1; c <= 2; ++c) {
            SCOPED_TRACE(c);
            // Levels 1 to 10 of each stack, compared for exact equality.
            for (const char* name : {"theta", "geodetic_heads", "hydraulic_heads"})
                for (int k = 1; k <= 10; ++k)
                    EXPECT_EQ(u.Stack(name)[1][c][k], plain.Stack(name)[1][c][k]) << name << " level " << k;
            for (const char* name : {"groundwater_level", "groundwater_distance"})
                EXPECT_EQ(u.Grid(name)[1][c], plain.Grid(name)[1][c]) << name;
            EXPECT_LT(u.Stack("theta")[1][c][1], 0.43) << "the stored column was not saturated";
            // The slope still follows the lake method when the state is read.
            EXPECT_EQ(u.Grid("slope_angle")[1][c], method == 2 ? 0.0 : 10.0);
        }
    }
}

// Lake cells ponded at the split over a column not yet full: a run that stops,
// leaves its state and goes on from it gives what the unbroken run gives, step
// by step and at its end, bit for bit, under both set-ups of the lake, with
// the soil's heat too.
TEST(UnsatzonLakes, RunSplitWithPondedLakesEqualsTheUnbrokenRun) {
    // The unbroken run keeps a snapshot of each step after the split, steps 2 to 4. The split run
    // does step 1 and leaves its state; a second run read from that state then does steps 2 to 4,
    // and each of its snapshots must equal the kept one value for value.
    constexpr int kSteps = 4, kSplit = 1;
    // Step 1 gets 60 mm in every cell, the later steps 2 mm.
    auto rain = [](int t) { return t == 1 ? 60.0 : 2.0; };  // mm: a downpour ponds faster than the soil takes it
    // The lake cells (1,1) and (1,2), 50 mm deep; without a method no lake.
    auto catchment = [](int method, const char* initialStates, bool heat) {
        // The returned set-up lambda captures method, initialStates and heat by value. With
        // initialStates null the run computes its own start state.
        return [=](StepRun& x) {
            if (heat) {
                x.u.section.tail += heat_transfer_on();
                x.u.c.Add("temperature", 4.0);
            }
            x.u.section.pond = 1;
            x.u.section.drainage = 1;
            x.u.c.Add("max_ponding_storage", 0.05);
            x.u.c.Add("drainage_depth", 0.5);
            x.u.c.Add("drainage_distance", 10.0);
            if (method > 0) {
                double** codes = x.u.c.Add("lake_codes", -9999.0);
                codes[1][1] = 0.0;
                codes[1][2] = 3.0;
                x.u.section.tail += "[lake_model]\n1\n" + std::to_string(method) + "\n";
            }
            if (!initialStates) return;
            x.u.section.readFlag = 1;
            x.u.c.settings.initialStateDirectory = initialStates;
        };
    };
    // Fills the precipitation grid in every cell before running step t.
    auto step = [&](StepRun& s, int t) {
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) s.G("precipitation")[r][c] = rain(t);
        s.Step(t);
    };
    // Everything a step gives and every state the next step starts from.
    auto snapshot = [](StepRun& s) {
        // Takes levels 0 to 10 of each stack, 11 values per cell, leaving out a stack a run
        // without heat lacks. Then come every cell of the result grids, then entry [0][1] of five
        // of the module's state arrays.
        std::vector<double> v;
        for (const char* name : {"theta", "geodetic_heads", "hydraulic_heads", "Soil_Temperature_Stack"})
            if (double*** stack = s.u.Stack(name))
                for (int r = 1; r <= 2; ++r)
                    for (int c = 1; c <= 3; ++c) v.insert(v.end(), stack[r][c], stack[r][c] + 11);
        for (const char* name : {"groundwater_distance", "groundwater_level", "Theta_in_GWLEVEL", "baseflow",
                                 "ponding_storage", "directflow", "interflow", "groundwater_recharge",
                                 "infiltration_excess", "total_infiltration", "drainage_flow"})
            for (int r = 1; r <= 2; ++r)
                for (int c = 1; c <= 3; ++c) v.push_back(s.G(name)[r][c]);
        const unsatzonmodellklasse& m = *s.m;
        // These arrays carry over between steps, so they must match as well.
        for (double x : {m.state.Qg[0][1], m.state.QD[0][1], m.state.QI[0][1], m.state.QDd[0][1], m.state.QIi[0][1]})
            v.push_back(x);
        return v;
    };
    // Every run starts from one state with dry lakes, the table 0.4 m down and
    // the soil's temperature between the air's and the lower boundary's.
    StepRun start(2, 3, 10, 0.1, catchment(0, nullptr, true));
    // The start run has no lakes and has soil heat; its soil temperature profile is set before its
    // state is left.
    ASSERT_EQ(start.made, 0) << start.u.c.Console();
    start.m->InitSoilTemperatureProfile();
    ASSERT_EQ(leave_state(start.u), 0);
    // The pointer stays valid while start lives, which is to the end of the test.
    const char* startState = start.u.c.outputDirectory.c_str();

    struct Case {
        int method;
        double threshold;  // mm of ponded water that makes a lake cell's column saturated at a start
        bool heat;
    };
    // The thresholds are those of the lake set-up test: 1 mm for method 1, 0.3 mm for method 2.
    // Method 2 runs once without and once with soil heat.
    for (const Case& k : {Case{1, 1.0, false}, Case{2, 0.3, false}, Case{2, 0.3, true}}) {
        SCOPED_TRACE("lake method " + std::to_string(k.method) + (k.heat ? ", with soil heat" : ""));
        const int method = k.method;
        std::vector<std::vector<double>> expected;
        {
            StepRun whole(2, 3, 10, 0.1, catchment(method, startState, k.heat));
            ASSERT_EQ(whole.made, 0) << whole.u.c.Console();
            for (int t = 1; t <= kSteps; ++t) {
                step(whole, t);
                // Only steps after the split are kept, for comparison with the second run.
                if (t > kSplit) expected.push_back(snapshot(whole));
            }
        }
        StepRun first(2, 3, 10, 0.1, catchment(method, startState, k.heat));
        ASSERT_EQ(first.made, 0) << first.u.c.Console();
        for (int t = 1; t <= kSplit; ++t) step(first, t);
        for (int c = 1; c <= 2; ++c) {
            // After step 1's 60 mm the ponds exceed the threshold while the columns are not yet
            // full. A reader that saturated lake columns from their ponds would therefore leave
            // the unbroken run's path.
            ASSERT_GT(first.G("ponding_storage")[1][c], k.threshold) << "lake cell " << c;
            const double* th = first.m->outputs.theta[1][c];
            // The minimum is taken over layers 1 to 9, since th + 10 is the end of the range.
            ASSERT_LT(*std::min_element(th + 1, th + 10), 0.43) << "lake cell " << c << ": its column is not full";
        }
        ASSERT_EQ(leave_state(first.u), 0);
        // The second run reads the state the first run left in its output directory.
        StepRun second(2, 3, 10, 0.1, catchment(method, first.u.c.outputDirectory.c_str(), k.heat));
        ASSERT_EQ(second.made, 0) << second.u.c.Console();
        for (int t = kSplit + 1; t <= kSteps; ++t) {
            SCOPED_TRACE("step " + std::to_string(t));
            step(second, t);
            const std::vector<double> got = snapshot(second);
            // Step t's snapshot is kept at index t - kSplit - 1: step 2 at 0 and step 4 at 2.
            const std::vector<double>& want = expected[static_cast<size_t>(t - kSplit - 1)];
            ASSERT_EQ(got.size(), want.size());
            size_t differ = 0;
            // !(a == b) also counts a NaN as a difference. Every difference is counted, but only
            // the first five are reported.
            for (size_t i = 0; i < got.size(); ++i)
                if (!(got[i] == want[i]) && differ++ < 5)
                    ADD_FAILURE() << "value " << i << ": " << got[i] << " against " << want[i];
            EXPECT_EQ(differ, 0u);
        }
    }
}

// What the slope and the surface give a lake cell (1,1), in this module and in
// the radiation correction made before it: a lake of method 2 is level and its
// column stands on its bottom, a run started from its state sees the same.
TEST(UnsatzonLakes, ValuesDerivedFromTheSlopeAndTheSurface) {
    // Each case checks the slope and surface of lake cell (1,1) after set-up and one step of the
    // radiation module. Method 2 gives slope 0 and a surface lowered by 0.05 m, and the same when
    // read back from a run of the same lake.
    struct Case {
        const char* name;
        int method;
        bool readBack;  // from the state a run of the same lake left
        double slope, surface;
    };
    const Case cases[] = {
        {"method 1", 1, false, 10.0, 100.0},
        {"method 2", 2, false, 0.0, 99.95},
        {"method 2, read back", 2, true, 0.0, 99.95},
    };
    const std::string radiation = "[radiation_correction]\n1\n1440\n3\ntkorr.asc\n0\n2\nexkorr.asc\n0\nshadow.asc\n0\n1\n24\n";
    // Reads the control text and builds the radiation module before making this module. It then
    // sets up tracers and returns the radiation module, so the caller keeps it alive until its
    // Cleanup.
    auto make = [&](UnsatCatchment& u, int method, const char* initialStates) {
        u.section.pond = 1;
        u.c.Add("max_ponding_storage", 0.05);
        u.c.Add("temperature", 10.0);
        u.c.Add("slope_aspect", 180.0);
        u.c.Add("lake_codes", -9999.0)[1][1] = 0.0;
        u.section.tail = heat_transfer_on() + radiation + "[lake_model]\n1\n" + std::to_string(method) + "\n";
        if (initialStates) {
            u.section.readFlag = 1;
            u.c.settings.initialStateDirectory = initialStates;
        }
        // The application makes the radiation correction first.
        u.Control(u.section.text());
        int error = -1;
        std::unique_ptr<expokorrklasse> radiationModule(new expokorrklasse(
            error, "radiation_correction", u.c.log, u.c.settings, u.c.table.get(), u.c.statistics.data(),
            static_cast<int>(u.c.statistics.size())));
        // The radiation module reports its set-up result through error, which must come back 0.
        EXPECT_EQ(error, 0) << u.c.Console();
        EXPECT_EQ(u.Make(), 0) << u.c.Console();
        unsigned int tracerError = 0;
        u.module->InitTracers(tracerError, 0, nullptr, nullptr, 0);
        return radiationModule;
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        UnsatCatchment before;
        // Holds the earlier run's radiation module, so it lives until its Cleanup at the end of
        // the case.
        std::unique_ptr<expokorrklasse> unused;
        // The earlier run makes the same lake in its own folder and leaves its state there for u
        // to read.
        if (k.readBack) {
            InFolder there(before.c.dir.path());
            unused = make(before, k.method, nullptr);
            ASSERT_EQ(leave_state(before), 0);
        }
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        std::unique_ptr<expokorrklasse> radiationModule =
            make(u, k.method, k.readBack ? before.c.outputDirectory.c_str() : nullptr);
        ASSERT_TRUE(u.module);
        const unsatzonmodellklasse& m = *u.module;
        // One radiation step fills the correction grid checked below.
        radiationModule->RunStep(StepDate{0, 24, 21, 6, 2021});
        EXPECT_EQ(u.Grid("slope_angle")[1][1], k.slope);
        EXPECT_EQ(u.Grid("tangens_beta")[1][1], 3.141592653 / 180.0 * k.slope) << "the column's interflow";
        EXPECT_NEAR(m.outputs.geodeticHeads[1][1][0], k.surface, 1e-12) << "the column's surface";
        EXPECT_NEAR(u.Grid("[elevation_model]")[1][1], k.surface, 1e-12);
        // The lower boundary lies below the column: 10 degC less 0.006 K per metre of its surface.
        EXPECT_NEAR(m.outputs.lowerBoundaryTemperature[1][1], 10.0 - 0.006 * k.surface, 1e-12);
        // The read-back run gives the same lower boundary as the run it read from, bit for bit.
        if (k.readBack) {
            EXPECT_EQ(m.outputs.lowerBoundaryTemperature[1][1], before.module->outputs.lowerBoundaryTemperature[1][1])
                << "as in the run that left the state";
        }
        double** ratio = u.Grid("radiation_correction");
        // Only a zero slope gives a ratio of exactly 1; otherwise the lake cell gets what (2,2)
        // gets.
        if (k.slope == 0.0)
            EXPECT_EQ(ratio[1][1], 1.0) << "a level lit cell receives what a horizontal surface receives";
        else
            EXPECT_EQ(ratio[1][1], ratio[2][2]) << "as the land beside it";
        EXPECT_GT(ratio[2][2], 1.0) << "a south slope in June";
        // Both radiation modules are cleaned up before they are destroyed.
        radiationModule->Cleanup();
        if (unused) unused->Cleanup();
    }
}

// With lake_model switched off, set-up returns early and lakeFlowControl stays 0. Without
// lake_codes the module logs that lake modelling is off.
TEST(UnsatzonLakes, SwitchedOffOrWithoutGridNothingChanges) {
    {
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.c.Add("lake_codes", 1.0);
        u.section.tail = "[lake_model]\n0\n";
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_EQ(u.module->controlFile, nullptr) << "the early return closes the control file";
        EXPECT_EQ(u.module->config.lakeFlowControl, 0);
    }
    {
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        // Both lines come as one log message, joined by a newline.
        EXPECT_TRUE(u.Logged("no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
                             "unsatzon_model."));
    }
}

// A 20-layer column of 0.05 m, with two land-use layers at entry 1. After set-up each single-point
// file holds only its header, one column per layer, and theta.txt, which had old content, is
// emptied. By integer division the capacities are 2097152 / (21 * 8 + 32) = 2097152 / 200 = 10485
// records, and 2097152 / (31 * 8 + 32) = 2097152 / 280 = 7489.
TEST(UnsatzonSinglePoint, HeadersAndBufferCapacities) {
    MultilayerLanduseTable twoLayers;
    twoLayers.entries.resize(2);
    twoLayers.entries[1].LayerCount = 2;
    UnsatCatchment u(2, 3, 20, 0.05);
    InFolder here(u.c.dir.path());
    u.c.settings.multilayerLanduseTable = &twoLayers;
    // The second land-use layer's grids, each named with the suffix 2.
    for (const char* name : {"landuse2", "root_depth2", "vegetation_coverage_degree2", "leaf_area_index2",
                             "SurfaceCanopyResistance2", "SurfaceIntercepResistance2", "RoughnessLength2",
                             "pot_transpiration2", "real_transpiration2"})
        u.c.Add(name, 0.0);
    u.section.controlPoint = "2 3";
    testsupport::write_file(u.c.dir.file("theta.txt"), "an older run\n");
    ASSERT_EQ(u.Make(), 0) << u.c.Console();
    const unsatzonmodellklasse& m = *u.module;
    EXPECT_EQ(m.state.thetaBuffer.capacity, 2097152 / (21 * 8 + 32));
    EXPECT_EQ(m.state.otherBuffer.capacity, 2097152 / (31 * 8 + 32));
    EXPECT_EQ(m.state.otherBuffer.values, 31);
    EXPECT_EQ(m.state.etrBuffer.values, 21);
    // Layer labels [1] to [20]; etr adds [0] in front of them.
    std::string layers, layersFrom0 = "[0]\t";
    for (int k = 1; k <= 20; ++k) layers += "[" + std::to_string(k) + "]\t";
    layersFrom0 += layers;
    auto read = [&](const char* name) { return testsupport::read_file(u.c.dir.file(name)); };
    EXPECT_EQ(read("hhyd.txt"), "YY\tMM\tDD\tHH\thhyd[2][3]" + layers + "\n");
    EXPECT_EQ(read("theta.txt"), "YY\tMM\tDD\tHH\ttheta[2][3]" + layers + "\n") << "emptied first";
    EXPECT_EQ(read("qbottom.txt"), "YY\tMM\tDD\tHH\tq_bottom[2][3]" + layers + "\n");
    EXPECT_EQ(read("etr.txt"), "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)" + layersFrom0 + "\n");
    EXPECT_EQ(read("interflow.txt"), "YY\tMM\tDD\tHH\tinterflow_per_layer[2][3]" + layers + "\n");
    // 18 named columns, then six for each of the two land-use layers.
    EXPECT_EQ(read("other.txt"),
              "YY\tMM\tDD\tHH\totherdata[2][3]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
              "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_2"
              "\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
    // No heat transfer is set up, so no temperature file is opened.
    EXPECT_FALSE(std::fopen(u.c.dir.file("temperature.txt").c_str(), "r")) << "only with heat transfer";
}

TEST(UnsatzonSinglePoint, NoFilesWithoutAControlCell) {
    // A zero row or column names no cell. The module then owns no control point, opens no file and
    // keeps a theta buffer of capacity 0.
    for (const char* point : {"0 0", "0 2", "2 0"}) {
        SCOPED_TRACE(point);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.section.controlPoint = point;
        ASSERT_EQ(u.Make(), 0) << u.c.Console();
        EXPECT_FALSE(u.module->state.controlPointOwned);
        EXPECT_FALSE(std::fopen(u.c.dir.file("hhyd.txt").c_str(), "r"));
        EXPECT_EQ(u.module->state.thetaBuffer.capacity, 0);
    }
}

// (1,1) carries a wedge from 0.05 to 0.6 m, (2,1) the one of the worked case
// (0.25 to 0.6 m); (1,2) has none and borrows its neighbour's with half its depth.
TEST(UnsatzonIceWedges, ExcessIceDoublesTheLayersItFills) {
    // In the worked cell (2,1) the factor 91.8 marks layers 3 and 4, and every other layer is
    // nodata. Those two layers are 0.2 m thick instead of 0.1, so layer 2 ends at 99.8, layer 4 at
    // 99.4 and layer 5 at 99.3. Layer 3's theta is (0.1 * 0.43 + 0.0918) / 0.2 = 0.674.
    ArcVegCatchment a(2, 3, 10, 0.1);
    UnsatCatchment& u = a.u;
    InFolder here(u.c.dir.path());
    double** upper = a.G("IceWedgeUpperDepth");
    double** lower = a.G("IceWedgeLowerDepth");
    upper[1][1] = 0.05;
    lower[1][1] = 0.6;
    upper[2][1] = 0.25;
    lower[2][1] = 0.6;
    // pgps, nmin and landuseLayer are the fixture's items, given as they stand.
    a.items.pgps = 2;
    a.items.nmin = "0.1 0.2";
    a.items.landuseLayer = 1;
    ASSERT_EQ(a.Make(), 0) << u.c.Console();
    double*** ice = u.Stack("ExcessIceFactor");
    double*** geo = u.Stack("geodetic_heads");
    double*** theta = u.Stack("theta");
    ASSERT_TRUE(ice && geo && theta);
    {
        SCOPED_TRACE("the worked case");
        const double* e = ice[2][1];
        EXPECT_EQ(e[1], -9999.0);
        EXPECT_EQ(e[2], -9999.0);
        EXPECT_NEAR(e[3], 91.8, 1e-12);
        EXPECT_NEAR(e[4], 91.8, 1e-12);
        EXPECT_EQ(e[5], -9999.0);
        EXPECT_NEAR(geo[2][1][2], 99.8, 1e-12);
        EXPECT_NEAR(geo[2][1][4], 99.4, 1e-12);
        EXPECT_NEAR(geo[2][1][5], 99.3, 1e-12);
        EXPECT_NEAR(theta[2][1][3], (0.1 * 0.43 + 0.0918) / 0.2, 1e-12);
        EXPECT_EQ(theta[2][1][5], 0.43);
    }
    // With its wedge from 0.05 m, (1,1) carries the factor in layer 3 but not in layer 4.
    EXPECT_NEAR(ice[1][1][3], 91.8, 1e-12);
    EXPECT_EQ(ice[1][1][4], -9999.0);
    EXPECT_NEAR(ice[1][2][1], 91.8, 1e-12) << "the neighbour's wedge down to half its depth";
    EXPECT_EQ(ice[1][2][2], -9999.0);
    EXPECT_EQ(ice[2][3][1], -9999.0) << "(2,3) finds no neighbour with a wedge";
    double*** nmin = u.Stack("AVNMIN");
    ASSERT_TRUE(nmin);
    // The last cell of a row: a shorter block would end before its sixth value.
    for (int k = 0; k <= 5; ++k) EXPECT_EQ(nmin[2][3][k], 0.0) << "six values per cell";
    // AVPGP starts at 0.
    EXPECT_EQ(u.Grid("AVPGP")[1][1], 0.0);
}

// Spin-up with response units: every cell names unit 1 and (1,1) is its master, so the run passes.
// When (2,2) names unit 5, which no master cell names, Make returns 33 and logs the cell and the
// unit.
TEST(UnsatzonResponseUnits, EveryCopyingCellNeedsAUnitWithAMaster) {
    HydrologicResponseUnit unit{1, "0001'", 1, 1};
    HydrologicResponseUnitList units;
    // The list's first entry holds no unit; unit 1 follows it.
    units.emplace_back();
    units.push_back(std::make_unique<HydrologicResponseUnit>(unit));
    for (const double cellUnit : {1.0, 5.0}) {
        SCOPED_TRACE(cellUnit);
        UnsatCatchment u;
        InFolder here(u.c.dir.path());
        u.c.settings.spinUpSwitch = 1;
        u.c.settings.hydrologicResponseUnits = &units;
        u.c.Add("HydrologicResponseUnits", 1.0)[2][2] = cellUnit;
        // Only (1,1) carries a master unit, unit 1.
        u.c.Add("MasterHydrologicResponseUnits", -9999.0)[1][1] = 1.0;
        const int code = u.Make();
        EXPECT_EQ(code, cellUnit == 1.0 ? 0 : 33) << u.c.Console();
        if (code) {
            EXPECT_TRUE(u.Logged("the cell (row 2, column 2) of unsatzon_model names the hydrologic response "
                                 "unit 5, which has no master cell"));
        }
    }
}
