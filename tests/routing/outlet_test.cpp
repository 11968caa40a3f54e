// The outlet of a routing description in the routing model: abstractions
// paired with internal inflows, the water they move, lakes and PrecOnLakes.
#include <sstream>
#include <string>
#include <vector>

#include "gridio/grid_buffer.h"
#include "routing/AL_class.h"
#include "tests/routing/routing_run.h"

using namespace testsupport;
using namespace routing_test;

namespace {

int construct_and_connect(RoutingRun& run, const std::string& body) {
    run.Write(1, 60, head("absent.txt") + body);
    int error = -1;
    try {
        run.model = std::make_unique<abflussmodellklasse>(error, "routing_model", run.log, run.settings, &run.table,
                                                          run.statistics.data(), 200, run.start, 0.0, 0, nullptr, 0,
                                                          60);
        // The model gets the run's qg array through SetQg before its internal abstractions are
        // paired with their internal inflows; the function returns the int code thrown by any of
        // these steps, 0 otherwise.
        run.model->SetQg(run.qg.data());
        run.model->ConnectInflowsAndAbstractions();
    } catch (int code) {
        return code;
    }
    return 0;
}

}  // namespace

// Each case is a routing body, the code it must end with and a fragment the console must hold: 300
// for an inflow claimed by two abstractions, 301 for an abstraction and inflow in the same
// subbasin, 302 for an inflow with no abstraction, 303 for an abstraction with no inflow.
TEST(Outlet, PairingOfInternalAbstractionsAndInflows) {
    // TG 20's outlet channel, the water an AL element placed after it draws from.
    const std::string ol = "OL 10 " + channel("1000") + "\n";
    const std::string zl = "ZL 1 = intern " + channel("1000") + "\n";
    const std::string kHead = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
    struct Case {
        const char* what;
        std::string body;
        int code;
        std::string message;
    } cases[] = {
        {"paired", "TG 20 (AE=30, AF=1)\n" + ol + "AL 1 (modus = intern 0 0.5 100 mm)\nTG 50 (AE=80, AF=1)\n" + zl +
                       "end\n",
         0, ""},
        {"twice", "TG 20 (AE=30, AF=1)\n" + ol + "AL 1 (modus = intern 0 0.5 100 mm)\nTG 40 (AE=10, AF=1)\n" +
                      "AL 1 (modus = intern 0 0.5 100 mm)\nTG 50 (AE=80, AF=1)\n" + zl + "end\n",
         300,
         kHead + "in routing description 2 for TG 40:\nInflow 1 is already connected to an internal abstraction.\n"
                 "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
        {"same subbasin", "TG 50 (AE=80, AF=1)\n" + zl + "AL 1 (modus = intern 0 0.5 100 mm)\nend\n", 301,
         kHead + "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
                 "routing-subbasin TG 50.\nthis is not allowed\n"},
        {"no abstraction", "TG 50 (AE=80, AF=1)\n" + zl + "end\n", 302,
         kHead + "in routing description 1 for TG 50:\nInternal Inflow ZL 1 has no conenction to an internal "
                 "abstraction.\nthis is not allowed\n"},
        {"no inflow", "TG 20 (AE=30, AF=1)\n" + ol + "AL 2 (modus = intern 0 0.5 100 mm)\nend\n", 303,
         kHead + "in routing description 1 for TG 20:\nInternal abstraction AL 2 is not connected to any internal "
                 "inflow.\n"},
    };
    // A fresh run per case, so no console output or model carries over between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RoutingRun run;
        EXPECT_EQ(construct_and_connect(run, c.body), c.code);
        // For the paired case the message is empty; find of an empty string returns 0, so only the
        // code is checked there.
        EXPECT_NE(run.console.str().find(c.message), std::string::npos) << run.console.str();
    }
}

// Half of TG 20's outlet water goes to the internal inflow of TG 50; the
// same set-up with a constant inflow of 0 shows what it added there.
TEST(Outlet, InternalAbstractionFeedsTheInflow) {
    const std::string ol = "OL 10 " + channel("1000") + "\n";
    RoutingRun fed, twin;
    // Both runs get the same runoff series, so any difference between them comes from the AL/ZL
    // pair alone.
    for (RoutingRun* run : {&fed, &twin}) run->runoff[0] = {0, 0.3, 0.2, 0.1, 0.1, 0.1};
    ASSERT_EQ(construct_and_connect(fed, "TG 20 (AE=30, AF=1)\n" + ol + "AL 1 (modus = intern 0 0.5 100 mm)\n" +
                                             "TG 50 (AE=80, AF=1)\nZL 1 = intern " + channel("1000") + "\nend\n"),
              0)
        << fed.console.str();
    // The twin replaces the internal inflow with a constant inflow of 0 and has no AL, so its
    // column 2 shows TG 20's outlet with nothing taken.
    ASSERT_EQ(construct_and_connect(twin, "TG 20 (AE=30, AF=1)\n" + ol + "TG 50 (AE=80, AF=1)\nZL 1 = constant 0 " +
                                              channel("1000") + "\nend\n"),
              0)
        << twin.console.str();
    for (RoutingRun* run : {&fed, &twin}) {
        run->model->SetInitialised(1);
        // Six hourly sub-steps on 1 January 2000, the same for both runs.
        for (int t = 1; t <= 6; ++t) run->model->RunSubStep(StepDate{0, t, 1, 1, 2000}, 0, 1);
    }
    const double outlet = twin.model->subStepInput.get()[0][2];
    // The modus "intern 0 0.5 100 mm" takes half, so the fed run's outlet is half the twin's.
    EXPECT_NEAR(fed.model->subStepInput.get()[0][2], 0.5 * outlet, 1e-12);
    // Half taken and half left means the abstracted water equals, exactly, what stays at the
    // outlet.
    EXPECT_EQ(fed.model->routingDescriptions[1]->GetAbstractedWater(), fed.model->subStepInput.get()[0][2]);
    EXPECT_GT(fed.model->subStepInput.get()[0][5], twin.model->subStepInput.get()[0][5]);
    const AL_class& a = fed.model->routingDescriptions[1]->Abstraction(1);
    // Column 5 is TG 50's; with no OL channel in TG 50 there is no tributary column, hence 0.
    EXPECT_EQ(a.targetColumn, 5);
    EXPECT_EQ(a.targetTributaryColumn, 0) << "TG 50 has no OL channel";
}

namespace {

// Two lake cells (1,1) and (1,2) of 100 m x 100 m in subbasin 20, bottoms at
// 100 m, 1 m of ponding storage, half of it full; entered into the run's grid table.
struct TwoLakeCells {
    // Grids are 2 x 2, addressed from 1; lake codes are -9999 except the two cells set below. 1000
    // mm is the 1 m of ponding storage. Throughfall 7 and snow outflow 3 differ so the test can
    // tell which one becomes PrecOnLakes.
    GridBuffer lakes{2, 2, -9999.0}, maxPond{2, 2, 1000.0}, pond{2, 2, 0.0}, elevation{2, 2, 100.0},
        transpiration{2, 2, 0.0}, interception{2, 2, 0.0}, throughfall{2, 2, 7.0}, snow{2, 2, 3.0};
    // Three entries so rows 1 and 2 can be indexed directly; entry 0 is left unset.
    std::vector<ValidColumnRange> valid = std::vector<ValidColumnRange>(3);

    explicit TwoLakeCells(RoutingRun& run) {
        lakes.rows()[1][1] = lakes.rows()[1][2] = 1.0;
        pond.rows()[1][1] = pond.rows()[1][2] = 500.0;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 2; ++c) run.zoneGrid.rows()[r][c] = 20.0;
        // 100 m cells give 1e4 m2 each, the area behind the volumes checked below.
        run.settings.cellsize = 100.0;
        struct Entry {
            const char* name;
            GridBuffer* grid;
        } entries[] = {{"lake_codes", &lakes},           {"max_ponding_storage", &maxPond},
                       {"ponding_storage", &pond},       {"[elevation_model]", &elevation},
                       {"real_transpiration0", &transpiration}, {"interception_evaporation0", &interception},
                       {"throughfall0", &throughfall},   {"snowcover_outflow", &snow}};
        // Grid table entries are written from index 2 on. The model finds them by gridName, as the
        // missing-grid test shows from its error text.
        int index = 2;
        for (const Entry& e : entries) {
            run.table[index].gridName = e.name;
            run.table[index].fileName = std::string(e.name) + ".asc";
            run.table[index].grid = e.grid->rows();
            ++index;
        }
        for (int r = 1; r <= 2; ++r) valid[r] = ValidColumnRange{1, 2};
        run.settings.validColumns = valid.data();
    }
};

}  // namespace

// Lakes on: the grids of the lake cells bound, the water input copied into
// PrecOnLakes on lake cells only, the lake's volume from its cells.
TEST(Outlet, LakesInTheRoutingModel) {
    RoutingRun run;
    TwoLakeCells cells(run);
    // The last value of the lake_model section is the read-grids flag: 1 here, so the start volume
    // comes from the ponding grid, not from V0.
    run.Write(1, 60,
              head("absent.txt") + "TG 20 (AE=30, AF=1)\nSP 1 (file = lake1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\nend\n"
                                   "[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n\n[lake_model]\n1\n60\na\nb\n1\n");
    run.Construct();
    ASSERT_EQ(run.model->lakesOn, 1);
    SP_class& lake = run.model->routingDescriptions[1]->Reservoir(1);
    // 2 cells x 0.5 m x 1e4 m2 = 1e4 m3.
    EXPECT_DOUBLE_EQ(lake.storage[0], 2 * 0.5 * 100.0 * 100.0) << "read-grids flag 1: the volume of the ponding water";
    // Bottom 100 m plus 0.5 m of water on a flat lake.
    EXPECT_DOUBLE_EQ(lake.waterLevel, 100.5);
    EXPECT_EQ(read_file(run.dir.file("W_V_Table_01.dat")).substr(0, 30), "waterlevel-volume-table lake 1");
    run.model->SetQg(run.qg.data());
    run.model->SetupLakes(true);
    ASSERT_NE(run.model->lakeCellCounts, nullptr);
    // Only cells (1,1) and (1,2) carry code 1.
    EXPECT_EQ(run.model->lakeCellCounts[0], 2);
    run.model->ConnectInflowsAndAbstractions();
    run.model->SetInitialised(1);
    run.model->RunSubStep(StepDate{0, 2, 1, 1, 2000}, 0, 1);
    double** prec = run.model->precOnLakes;
    // The snow cover's outflow (3) is taken, not the throughfall (7).
    EXPECT_EQ(prec[1][1], 3.0) << "interception before snow: snow's outflow";
    EXPECT_EQ(prec[1][2], 3.0);
    EXPECT_EQ(prec[2][1], 0.0) << "no lake cell";
    EXPECT_EQ(prec[2][2], 0.0);
}

// A lake that would start above its highest level (read-grids flag 0, V0
// above the table's top of 2 x 1 m x 1e4 m2): every cell would hold more than
// its ponding storage, and the soil model would spill the rest back into the
// lake through the subbasin's runoff. 213 naming the lake and V0.
TEST(Outlet, LakeStartedAboveItsTopStops) {
    // The table's top volume is 2 cells x 1 m x 1e4 m2 = 20000 m3; one V0 lies just below it and
    // one just above.
    for (double V0 : {19999.0, 20001.0}) {
        RoutingRun run;
        TwoLakeCells cells(run);
        std::ostringstream text;
        text << head("absent.txt") << "TG 20 (AE=30, AF=1)\nSP 1 (file = lake1.txt V0 = " << V0
             << " C0 = 0 0 0 0 0 0 0 0 0)\nend\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e9 0\n\n[lake_model]\n1\n60\na\nb\n0\n";
        run.Write(1, 60, text.str());
        int error = -1;
        try {
            run.model = std::make_unique<abflussmodellklasse>(error, "routing_model", run.log, run.settings,
                                                              &run.table, run.statistics.data(), 200, run.start, 0.0,
                                                              0, nullptr, 0, 60);
        } catch (int code) {
            error = code;
        }
        if (V0 < 20000.0) {
            EXPECT_EQ(error, 0) << run.console.str();
            // 19999 m3 over 2e4 m2 is 0.99995 m, i.e. 999.95 mm in each cell.
            EXPECT_NEAR(cells.pond.rows()[1][1], V0 / 2e4 * 1000.0, 1e-9) << "the start volume in the cells";
            continue;
        }
        EXPECT_EQ(error, 213);
        EXPECT_NE(run.console.str().find("Error in initialization for lake 1 (TG 20): its start volume V0 = 20001 m3 "
                                         "is above the volume 20000 m3 of its highest level 101 m a.s.l."),
                  std::string::npos)
            << run.console.str();
    }
}

// Lakes on, but the soil model's grids are not there: 33 naming the grid.
TEST(Outlet, LakeWithoutItsGridsStops) {
    RoutingRun run;
    // Only lake_codes is entered; max_ponding_storage and the other lake grids are absent from the
    // table.
    GridBuffer lakes(2, 2, 1.0);
    run.table[2].gridName = "lake_codes";
    run.table[2].fileName = "lake_codes.asc";
    run.table[2].grid = lakes.rows();
    run.Write(1, 60,
              head("absent.txt") + "TG 20 (AE=30, AF=1)\nSP 1 (file = lake1.txt V0 = 0 C0 = 0 0 0 0 0 0 0 0 0)\nend\n"
                                   "[lake_model]\n1\n60\na\nb\n0\n");
    int error = -1;
    try {
        run.model = std::make_unique<abflussmodellklasse>(error, "routing_model", run.log, run.settings, &run.table,
                                                          run.statistics.data(), 200, run.start, 0.0, 0, nullptr, 0,
                                                          60);
    } catch (int code) {
        EXPECT_EQ(code, 33);
    }
    // This check after the try needs the constructor to have written 33 into error, whether or not
    // it also throws.
    EXPECT_EQ(error, 33);
    EXPECT_NE(run.console.str().find("max_ponding_storage not found in memory,\nThese data are needed within "
                                     "routingmodel"),
              std::string::npos)
        << run.console.str();
}

// A description of a TG and its reservoir alone, with a drinking-water
// abstraction: the abstraction is charged to the reservoir, the outlet
// carries the reservoir's outflow.
TEST(Outlet, ReservoirWithAnAbstractionAtAnOutletOfItsOwn) {
    RoutingRun run;
    run.runoff[0] = {0, 0.1, 0.2, 0.3, 0.1, 0.1};
    // V0 = 5e7 m3 lies on the rule point "5e7 3", so the release starts near 3 m3/s; the AL
    // element takes a constant 0.7 m3/s and writes it to water.txt.
    ASSERT_EQ(construct_and_connect(run, "TG 20 (AE=30, AF=1)\nSP 1 (file = lake.txt V0 = 5e7 A0 = 3.8e6 W0 = 319 "
                                         "C0 = 0 0 0 0 0 0 0 0 0 UseRunningAvg = 24)\n"
                                         "AL 1 (modus = extern water.txt 0 1 0.7 m3/s)\nend\n"
                                         "[abstraction_rule_reservoir_1]\n4\n0 0\n3e7 1\n5e7 3\n6e7 20\n\n"),
              0)
        << run.console.str();
    run.model->SetInitialised(1);
    SP_class& lake = run.model->routingDescriptions[1]->Reservoir(1);
    // Three hourly sub-steps; the checks read the state after the third.
    for (int t = 1; t <= 3; ++t) run.model->RunSubStep(StepDate{0, t, 1, 1, 2000}, 0, 1);
    EXPECT_NEAR(lake.Term(SP_class::kAbstr).m3s, 0.7, 1e-6);
    // The rule table gives 3 m3/s at 5e7 m3, and three steps move the volume little from there.
    EXPECT_GT(lake.outflow, 2.9);
    EXPECT_LT(lake.outflow, 3.1);
    const routingclass& d = *run.model->routingDescriptions[1];
    EXPECT_EQ(d.totalArea, 20.0) << "the zone grid's area, not the 30 written";
    // The outlet column holds the reservoir's outflow converted over the 20 km2 area: 3 m3/s gives
    // 3 x 0.06 x 60 / 20 = 0.54.
    EXPECT_NEAR(run.model->subStepInput.get()[0][2], lake.outflow * 0.06 * 60.0 / 20.0, 1e-12);
    // About 3.7 m3/s leaves (release plus abstraction), more than the runoff brings, so the level
    // falls below W0 = 319 m.
    EXPECT_LT(lake.waterLevel, 319.0) << "more leaves than the subbasin brings";
    // Buffered output goes to water.txt only once flushed, so this must come before the file is
    // read.
    run.model->FlushBuffers();
    const std::string rows = read_file(run.dir.file("water.txt"));
    // A row for year 2000, month 1, day 1, hour 3 with the 0.7 m3/s abstracted.
    EXPECT_NE(rows.find("2000\t 1\t 1\t 3\t0.7"), std::string::npos) << rows;
}
