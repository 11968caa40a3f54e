// Groundwater set-up: the section with its optional lines, the grids and
// their order in the grid table, the initial heads, and every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/processes/gwflow_fixture.h"
#include "tests/support/test_support.h"

using gwtest::Aquifer;
using gwtest::AquiferSection;
using testsupport::read_file;

TEST(GroundwaterSetup, GridsInTheirOrderWithInitialValues) {
    Aquifer a(2, 3, 2);
    // Soil type 1's depth of 7 m replaces the fixture's 10 m as layer 1's thickness, so layer 2's
    // top at [2][2] becomes 100 - 7 = 93.
    a.soils.entries[1].TotalDepth = 7.0;
    a.soilTypes[2][3] = 1.0;
    // Registering ponding_storage is what lets a flag of 1 turn ponds on. The 250 at [1][1] sits
    // over a water table at the surface, and it lifts every head there from 100 to 100.25, so 250
    // pond units add 0.25 m.
    a.c.Add("ponding_storage", 0.0)[1][1] = 250.0;
    a.distance[1][1] = 0.0;
    // A distance of -0.5 below ground 100 gives the expected head and first iterate of 99.5.
    a.distance[1][2] = -0.5;
    AquiferSection s;
    s.layers = 2;
    // Text after the flag on its line is allowed.
    s.pondLine = "1 # ponds on";
    ASSERT_EQ(a.Make(s), 0);
    GridTable& t = *a.c.table;
    // index[0] of layer 1 is the table position of the model's first grid. The test expects the
    // others to follow it in the fixed order listed below.
    const int first = a.model->layers[1].index[0];
    const char* const order[] = {"gw_head_1",          "gw_head_old_1",         "gw_head_2",
                                 "gw_head_old_2",      "gw_head_old_old_1",     "gw_head_old_old_1",
                                 "gw_transmissivity_x_1", "gw_transmissivity_y_1", "gw_flow_x_1",
                                 "gw_flow_y_1",        "gw_balance1",           "gw_leakage_1",
                                 "aquifer_upper_limit1", "gw_head_old_old_2"};
    for (int k = 0; k < static_cast<int>(std::size(order)); ++k)
        EXPECT_TRUE(t[first + k].GridNameIs(order[k])) << first + k << " " << order[k];
    // Each layer first has two head grids, four in all, and then nine grids of its own. Layer 2's
    // last grid, its upper limit, therefore sits 4 + 9 + 9 - 1 = 21 entries past the first.
    EXPECT_TRUE(t[first + 2 * 2 + 9 * 2 - 1].GridNameIs("aquifer_upper_limit2"));
    // The head file is the section's first head item. The old head's file name inserts _old before
    // the extension.
    EXPECT_EQ(*t[first].fileName, "heads.asc");
    EXPECT_EQ(*t[first + 1].fileName, "heads_old.asc");

    // Layer 1 is the soil profile, in place; the pond adds its water where
    // the table reaches the surface.
    EXPECT_EQ(a.Grid("aquifer_thickness_1")[2][3], 7.0);
    const auto& l = a.model->layers;
    EXPECT_DOUBLE_EQ(l[1].head[1][1], 100.25);
    EXPECT_DOUBLE_EQ(l[2].head[1][1], 100.25);
    EXPECT_DOUBLE_EQ(l[1].head[1][2], 99.5);
    EXPECT_DOUBLE_EQ(l[1].previousIterate[1][2], 99.5);
    EXPECT_DOUBLE_EQ(l[2].upperLimit[2][2], 100.0 - 7.0);
    EXPECT_EQ(a.model->usePondFlag, 1);
    EXPECT_EQ(a.model->pondsUsed, 1);
    EXPECT_NE(a.c.Console().find("POND-Grid was found --> PONDs will be used"), std::string::npos);
}

// A head computed at the start is nodata outside the model, as a head read
// back from its file is: a chain through the state grids (netCDF ones too)
// writes there what the whole run writes.
TEST(GroundwaterSetup, ComputedHeadsAreNodataOutsideTheModel) {
    Aquifer a(2, 3, 2);
    // Cell [2][1] is outside the zone grid. Its neighbour [2][2] keeps ground 100 minus the
    // fixture's 1 m distance, 99 m, in both layers and in both head grids.
    a.zone[2][1] = kNodata;
    AquiferSection s;
    s.layers = 2;
    ASSERT_EQ(a.Make(s), 0);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(n);
        const auto& l = a.model->layers[static_cast<size_t>(n)];
        EXPECT_EQ(l.head[2][1], kNodata);
        EXPECT_EQ(l.oldHead[2][1], kNodata);
        EXPECT_DOUBLE_EQ(l.head[2][2], 99.0);
        EXPECT_DOUBLE_EQ(l.oldHead[2][2], 99.0);
    }
}

TEST(GroundwaterSetup, OptionalLinesAndTheirQuirks) {
    // Each case sets the line after the control-point file, any text after the layer items and the
    // first head item. It then states the pond flag, the frozen-depth scaling and the head name
    // the model holds. Tuning lines count only when they end in CR+LF: letters read as 0, and bare
    // LF keeps the default of 1 and is logged.
    const struct {
        const char* name;
        std::string pondLine, tail, headName;
        int usePond;
        double scaling;
        std::string expectedHead, logged;
    } cases[] = {
        {"no flag line", "", "", "heads", 0, 1.0, "heads", "no POND-Grid will be used because Use-Pond-Flag is not present"},
        {"flag 0", "0", "", "heads.asc", 0, 1.0, "heads.asc", "Use-Pond-Flag is 0; --> no PONDs"},
        {"flag 1 without a pond grid", "1", "", "heads.asc", 1, 1.0, "heads.asc", "POND-Grid was not found"},
        {"blank before the flag", " 1", "", "heads.asc", 0, 1.0, "1",
         "in modul groundwater_flow: the line \" 1\" after the control point file is taken"},
        {"tuning over CR+LF", "", "[groundwater_tuning]\r\nfrozenDepthScaling = 0.5\r\n", "h.asc", 0, 0.5, "h.asc", ""},
        {"tuning with letters", "", "[groundwater_tuning]\r\nfrozenDepthScaling = abc\r\n", "h.asc", 0, 0.0, "h.asc",
         ""},
        {"tuning over bare LF", "", "[groundwater_tuning]\nfrozenDepthScaling = 0.5\n", "h.asc", 0, 1.0, "h.asc",
         "in modul groundwater_flow: [groundwater_tuning] is read only over lines ending in CR+LF"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        Aquifer a(1, 2, 1);
        AquiferSection s;
        s.pondLine = k.pondLine;
        s.headName = k.headName;
        // The flag line read as a name takes the first head item: the rest moves up one line.
        ASSERT_EQ(a.Make(s, 1, k.tail), k.pondLine == " 1" ? 17 : 0);
        // That case stops set-up with 17, so there is no model to inspect and only the log is
        // checked.
        if (k.pondLine == " 1") {
            EXPECT_NE(a.c.Console().find(k.logged), std::string::npos) << a.c.Console();
            continue;
        }
        EXPECT_EQ(a.model->usePondFlag, k.usePond);
        EXPECT_EQ(a.model->frozenDepthScaling, k.scaling);
        EXPECT_EQ(a.model->layers[1].headItem.name, k.expectedHead);
        if (!k.logged.empty()) {
            EXPECT_NE(a.c.Console().find(k.logged), std::string::npos) << a.c.Console();
        }
        // A method the section does not define is a warning, not news.
        if (std::string(k.name).find("solves nothing") != std::string::npos) {
            a.c.log << "INFO: flushed[end-entry]";
            const std::string xml = read_file(a.c.dir.file("diag.xml"));
            EXPECT_NE(xml.find("level=\"2\" description= \"" + std::string(k.logged)), std::string::npos) << xml;
        }
    }
}

TEST(GroundwaterSetup, RefusalsWithTheirCodes) {
    // Each case changes the fixture or the section before set-up. It then gives the code set-up
    // must return (0 where only a warning or nothing is expected) and a text the console must
    // contain.
    const struct {
        const char* name;
        std::function<void(Aquifer&, AquiferSection&)> prepare;
        int code;
        std::string logged;
    } cases[] = {
        {"control row beyond the grid", [](Aquifer&, AquiferSection& s) { s.controlCell = "4 1"; }, 8,
         "row index (4) for output-cell must be between 1 and 3 (Input as row col) or 0 0"},
        {"control column beyond the grid", [](Aquifer&, AquiferSection& s) { s.controlCell = "1 3"; }, 9,
         "column index (3) for output-cell must be between 1 and 2 (Input as row col)"},
        {"row within range, column 0", [](Aquifer&, AquiferSection& s) { s.controlCell = "2 0"; }, 0, ""},
        {"no layer", [](Aquifer&, AquiferSection& s) { s.layers = 0; }, 17,
         "number of layers (0) must be between 1 and 90"},
        {"missing grid", [](Aquifer& a, AquiferSection&) { a.c.Rename("gw_k_y_1", "gone"); }, 33, "gw_k_y_1 not found in memory"},
        {"missing kolmation with two layers", [](Aquifer& a, AquiferSection& s) {
             s.layers = 2;
             a.c.Rename("gw_kolmation_1", "gone");
         }, 33, "gw_kolmation_1 not found"},
        {"item missing", [](Aquifer&, AquiferSection& s) { s.flowControl = -1; }, 17, "maxiter in "},
        {"negative conductivity", [](Aquifer& a, AquiferSection&) { a.Grid("gw_k_x_1")[2][1] = -1e-4; }, 10,
         "grid gw_k_x_1 holds -0.0001 at row 2, column 1"},
        {"nodata soil gives nodata thickness", [](Aquifer& a, AquiferSection&) { a.soilTypes[1][2] = kNodata; }, 10,
         "grid aquifer_thickness_1 holds -9999 at row 1, column 2"},
        {"relaxation factor of 2.5", [](Aquifer&, AquiferSection& s) { s.sor = 2.5; }, 17,
         "[groundwater_flow] sor-parameter = 2.5: a relaxation factor of 2 or more makes the heads diverge"},
        {"relaxation factor of 1.9", [](Aquifer&, AquiferSection& s) { s.sor = 1.9; }, 0, ""},
        {"time interval 0", [](Aquifer&, AquiferSection& s) { s.timeStep = 0.0; }, 17,
         "[groundwater_flow] time interval = 0: the sub-steps need a time interval above 0 minutes"},
        {"negative maxiter", [](Aquifer&, AquiferSection& s) { s.maxIterations = -3; }, 17,
         "[groundwater_flow] maxiter = -3: the iteration limit cannot be negative"},
        {"maxiter 0: one pass", [](Aquifer&, AquiferSection& s) { s.maxIterations = 0; }, 0,
         "in modul groundwater_flow: [groundwater_flow] maxiter = 0: one pass per layer and sub-step"},
        {"maxerror 0", [](Aquifer&, AquiferSection& s) { s.maxError = 0.0; }, 17,
         "[groundwater_flow] maxerror_allowed = 0: the convergence threshold must be above 0 m"},
        {"maxerror 0 under method 2 (the oscillation threshold only)", [](Aquifer&, AquiferSection& s) {
             // Under method 2 a maxerror of 0 passes, whereas under method 1 it is refused with
             // 17.
             s.method = 2;
             s.maxError = 0.0;
         }, 0, ""},
        {"negative leakage coefficient", [](Aquifer& a, AquiferSection& s) {
             s.layers = 2;
             a.Grid("gw_kolmation_1")[3][2] = -1e-6;
         }, 10, "grid gw_kolmation_1 holds -1e-06 at row 3, column 2"},
        {"method 3 solves nothing", [](Aquifer&, AquiferSection& s) { s.method = 3; }, 0,
         "in modul groundwater_flow: [groundwater_flow] method = 3: neither 1 (point-iterative) nor 2"},
        {"method 0 solves nothing", [](Aquifer&, AquiferSection& s) { s.method = 0; }, 0,
         "in modul groundwater_flow: [groundwater_flow] method = 0: neither 1 (point-iterative) nor 2"},
        {"conductivity of 1e6 m/s", [](Aquifer& a, AquiferSection&) { a.Grid("gw_k_y_1")[2][2] = 1e6; }, 0,
         "in modul groundwater_flow: layer 1: 1 cell(s) with a hydraulic conductivity above 0.1 m/s "
         "(gw_k_x_1/gw_k_y_1), the first at row 2, column 2: 1e+06 m/s"},
        {"fixed head 460 m above the ground", [](Aquifer& a, AquiferSection&) {
             // Fixed heads of 560 m on 100 m ground stand 460 m above it, beyond the 50 m limit.
             // That is only logged: both cells are counted, and the first in row order is named.
             a.Grid("gw_boundary_fix_h_1")[3][1] = 560.0;
             a.Grid("gw_boundary_fix_h_1")[3][2] = 560.0;
         }, 0,
         "in modul groundwater_flow: layer 1: 2 fixed head(s) more than 50 m above the ground "
         "(gw_boundary_fix_h_1), the first at row 3, column 1: 460 m above it"},
        {"control-point file in a folder that is not there", [](Aquifer& a, AquiferSection& s) {
             // A control cell other than 0 0 needs the single-point flux file. Opening it in a
             // missing folder fails set-up with 62.
             a.c.settings.defaultOutputDirectory = "/nonexistent-folder-of-the-groundwater-test/";
             s.controlCell = "1 1";
         }, 62, "error opening file for gw-fluxes (single point)"},
        {"no free grid table entry", [](Aquifer& a, AquiferSection&) {
             // Takes every unused table entry below kGridTableLimit, so the model finds no free
             // entry for its own grids and stops with 12.
             for (int i = 1; i < kGridTableLimit; ++i)
                 if (!(*a.c.table)[i].HasGridName()) a.c.Add("filler" + std::to_string(i), 0.0, i);
         }, 12, "no free grid (gridmaxanzahl must be larger than 1000)!"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Three rows and two columns make row 4 and column 3 lie just outside the grid. The
        // fixture builds two layers, so gw_kolmation_1 exists even where the section asks for one.
        Aquifer a(3, 2, 2);
        AquiferSection s;
        k.prepare(a, s);
        // A flow control of -1 marks the case whose section ends after flow control, time interval
        // and method. maxiter is then the first item missing.
        const int code = s.flowControl == -1 ? a.MakeFrom("[groundwater_flow]\n1\n60\n1\n") : a.Make(s);
        EXPECT_EQ(code, k.code);
        if (!k.logged.empty()) {
            EXPECT_NE(a.c.Console().find(k.logged), std::string::npos) << a.c.Console();
        }
        // A method the section does not define is a warning, not news.
        if (std::string(k.name).find("solves nothing") != std::string::npos) {
            // One more entry is written to the log before diag.xml is read. The undefined-method
            // warning must appear there at level 2.
            a.c.log << "INFO: flushed[end-entry]";
            const std::string xml = read_file(a.c.dir.file("diag.xml"));
            EXPECT_NE(xml.find("level=\"2\" description= \"" + std::string(k.logged)), std::string::npos) << xml;
        }
        // A nodata soil type must carry through as nodata in layer 1's thickness, and that nodata
        // is what the check refuses with 10.
        if (k.code == 10 && std::string(k.name).find("soil") != std::string::npos) {
            EXPECT_EQ(a.Grid("aquifer_thickness_1")[1][2], kNodata);
        }
    }
}

TEST(GroundwaterSetup, SwitchedOffRegistersNothing) {
    // Set-up runs once with a flow control of 0 and once as a routing-only run with flow control
    // 1. Either way the model must report flow control 0 and register no head grid, and a whole
    // step must leave baseflow at 0.
    for (bool routingOnly : {false, true}) {
        Aquifer a(1, 2, 1);
        a.c.settings.routingOnly = routingOnly;
        AquiferSection s;
        s.flowControl = routingOnly ? 1 : 0;
        ASSERT_EQ(a.Make(s), 0);
        EXPECT_EQ(a.model->GetFlowControl(), 0);
        EXPECT_EQ(a.c.Grid("gw_head_1"), nullptr);
        a.model->BeginStep(StepDate{0, 1, 1, 1, 2020}, 0);
        a.model->RunSubStep(StepDate{0, 1, 1, 1, 2020}, 1);
        a.model->EndStep(StepDate{0, 1, 1, 1, 2020}, 0);
        EXPECT_EQ(a.baseflow[1][1], 0.0);
    }
}

TEST(GroundwaterSetup, HeadsReadBackFromTheirFiles) {
    Aquifer a(1, 2, 1);
    // With readGrids 1 the heads come from the files named in the section, not from the distance
    // grid. Absolute paths are used, so the files must sit in the test directory.
    const std::string dir = a.c.dir.path() + "/";
    testsupport::write_file(dir + "h.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 10\nNODATA_value -9999\n"
                                           "97.5 96\n");
    // The old heads are read from the head file's name with _old before the extension, as with
    // heads_old.asc in the first test.
    testsupport::write_file(dir + "h_old.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 10\n"
                                               "NODATA_value -9999\n97 95.5\n");
    AquiferSection s;
    s.readGrids = 1;
    s.headName = dir + "h.asc";
    ASSERT_EQ(a.Make(s), 0);
    EXPECT_EQ(a.model->layers[1].head[1][2], 96.0);
    EXPECT_EQ(a.model->layers[1].oldHead[1][1], 97.0);
    // The previous sub-step starts from the head just read, 96 at [1][2].
    EXPECT_EQ(a.model->layers[1].previousSubStep[1][2], 96.0);
}
