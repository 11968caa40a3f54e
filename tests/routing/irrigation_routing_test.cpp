// Routing's side of irrigation from rivers: the demand irrigation hands over
// taken from the rivers of the channels' subbasins and the outlets, the
// availability left for the next step, and the water given upstream passed
// on to the subbasins below.
#include <algorithm>
#include <vector>

#include "tests/routing/routing_run.h"

using namespace testsupport;
using namespace routing_test;

namespace {

// TG 20 takes subbasin 10's channel, TG 50 takes TG 20's: 10 -> 20 -> 50.
const std::string kChain = "TG 20 (AE=30, AF=1)\nOL 10 " + channel("1000") + "\nTG 50 (AE=55, AF=1)\nOL 20 " +
                           channel("1000") + "\nend\n";

// TG 20 alone with a reservoir that starts empty.
const std::string kWithReservoir =
    "TG 20 (AE=20, AF=1)\nSP 1 (file = sp1.txt V0 = 0 A0 = 1e5 W0 = 300 C0 = 0 0 0 0 0 0 0 0 0)\nend\n"
    "[abstraction_rule_reservoir_1]\n3\n0 0\n1e5 1\n1e6 20\n";

struct IrrigatedRun : RoutingRun {
    // Irrigation's records: on subbasin 2 (code 20) a demand of `depth` mm
    // over two cells, `fromReservoirs` of it given by reservoirs.
    // With a state file: written at the clean-up, read with read flag 1
    // (`text` is put there first when given).
    IrrigatedRun(double depth, double fromReservoirs, const std::string& descriptions = kChain, int routingStep = 60,
                 const char* stateFile = nullptr, int readFlag = 0, const std::string& text = "")
        : demand(6), subSteps(60 / routingStep) {
        for (int k = 0; k <= 5; ++k) demand[static_cast<size_t>(k)].relativeArea = zones[static_cast<size_t>(k)].relativeArea;
        demand[2].valueSum = 2.0 * depth;
        demand[2].areaSum = 2.0;
        demand[2].weightSum = 2.0;
        reservoirShare = fromReservoirs;
        runoff[0] = {0, 0.3, 0.2, 0.1, 0.1, 0.1};
        Write(1, routingStep, head("absent.txt") + descriptions);
        if (!text.empty()) testsupport::write_file(dir.file("state.txt"), text);
        Construct(60, readFlag);
        model->SetQg(qg.data());
        model->ConnectInflowsAndAbstractions();
        model->SetIrrigationDemand(demand.data());
        model->ReadStorageFile(stateFile, readFlag);
        model->SetInitialised(1);
    }
    void Steps(int count, int firstHour = 1) {
        for (int h = firstHour; h < firstHour + count; ++h) {
            // Irrigation rewrites the reservoirs' share before every step.
            model->GetMaxIrrigationFromReservoirs()[0][2] = reservoirShare;
            for (int k = 0; k < subSteps; ++k) {
                model->RunSubStep(StepDate{0, h, 15, 7, 2023}, k, subSteps);
                outletPerSubStep.push_back(Outlet(2));
            }
        }
    }
    double Available(int k) { return model->GetMaxIrrigation()[0][k]; }
    double Outlet(int k) { return model->subStepInput.get()[0][k]; }
    double RoutedShare(int k) { return model->abfrel.relativeArea[static_cast<size_t>(k)]; }

    std::vector<IrrigationDemand> demand;
    int subSteps;
    double reservoirShare;
    std::vector<double> outletPerSubStep;  // subbasin 2 (code 20)
};

}  // namespace

TEST(IrrigationFromRivers, DemandIsTakenAtTheOutletAndPassedDownstream) {
    // A demand the river pays in full (what it cannot pay is the next test's).
    IrrigatedRun dry(0.0, 0.0), irrigated(0.15, 0.1);
    dry.Steps(3);
    irrigated.Steps(3);
    ASSERT_EQ(irrigated.model->unpaidIrrigation[2], 0.0);
    const double a2 = irrigated.zones[2].relativeArea, a5 = irrigated.zones[5].relativeArea;
    const double fromRiver = 0.15 - 0.1;  // what the reservoirs do not give

    EXPECT_NEAR(irrigated.demand[2].weightSum, fromRiver, 1e-15);
    EXPECT_EQ(irrigated.demand[2].valueSum, 2.0 * 0.15) << "irrigation's sums stay for every sub-step";
    EXPECT_EQ(irrigated.demand[2].areaSum, 2.0);

    // Upstream of the charge nothing differs: the availability at 20 is its
    // routed water as a depth over its own area.
    const double routed20 = dry.Outlet(2);
    ASSERT_GT(routed20, 0.0);
    EXPECT_NEAR(dry.Available(2), irrigated.RoutedShare(2) / a2 * routed20, 1e-12);
    EXPECT_NEAR(irrigated.Available(2), dry.Available(2), 1e-12);
    EXPECT_NEAR(irrigated.Outlet(2), std::max(0.0, routed20 - a2 / irrigated.RoutedShare(2) * fromRiver), 1e-12);
    // Below, the water 20 gave comes back to 50's availability as a depth over 50.
    EXPECT_NEAR(irrigated.Available(5), irrigated.RoutedShare(5) / a5 * irrigated.Outlet(5) + fromRiver * a2 / a5,
                1e-12);
    EXPECT_LT(irrigated.Outlet(5), dry.Outlet(5)) << "less water reaches the outlet";
    EXPECT_EQ(irrigated.Available(1), 0.3) << "a channel's river is available as it enters";
}

// What a river gives irrigation is what it is charged: an outlet or channel
// that carries less than the charge gives what it carries and owes the rest,
// paid in the next sub-steps; no flow turns negative. Over three steps the
// outlet of a lone description gives up what was charged less what is still
// owed (6 mm of runoff a step; demands of 2 and 20 mm, hourly and half-hourly
// routing); a channel charged far above its water leaves no negative flow below.
TEST(IrrigationFromRivers, WhatTheRiverGivesIsWhatItIsCharged) {
    const std::string alone = "TG 20 (AE=20, AF=1)\nend\n";
    for (double depth : {2.0, 20.0})
        for (int routingStep : {60, 30}) {
            SCOPED_TRACE(std::to_string(depth) + " mm, routing step " + std::to_string(routingStep));
            IrrigatedRun dry(0.0, 0.0, alone, routingStep), irrigated(depth, 0.5, alone, routingStep);
            dry.runoff[0][2] = irrigated.runoff[0][2] = 6.0;
            dry.Steps(3);
            irrigated.Steps(3);
            double given = 0.0;
            for (size_t k = 0; k < irrigated.outletPerSubStep.size(); ++k) {
                EXPECT_GE(irrigated.outletPerSubStep[k], 0.0);
                given += dry.outletPerSubStep[k] - irrigated.outletPerSubStep[k];
            }
            const double toOutlet = irrigated.zones[2].relativeArea / irrigated.RoutedShare(2);
            const double owed = irrigated.model->unpaidIrrigation[2];
            EXPECT_NEAR(given, toOutlet * (3 * (depth - 0.5) - owed), 1e-9);
            if (depth == 2.0) {
                EXPECT_EQ(owed, 0.0) << "a river that carries enough owes nothing";
            } else {
                EXPECT_GT(owed, 0.0);
            }
        }
    IrrigatedRun greedy(0.0, 0.0);
    greedy.demand[1].valueSum = greedy.demand[1].areaSum = greedy.demand[1].weightSum = 1e6;
    greedy.Steps(2);
    EXPECT_GE(greedy.Outlet(2), 0.0);
    EXPECT_GE(greedy.Outlet(5), 0.0);
    EXPECT_GT(greedy.model->unpaidIrrigation[1], 0.0);
}

TEST(IrrigationFromRivers, NoCountedCellsNoDemand) {
    IrrigatedRun none(2.0, 0.0);
    none.demand[2].valueSum = none.demand[2].areaSum = 0.0;  // statistic without cells: 0 / 0
    IrrigatedRun dry(0.0, 0.0);
    none.Steps(2);
    dry.Steps(2);
    EXPECT_EQ(none.demand[2].weightSum, 0.0);
    EXPECT_EQ(none.Outlet(5), dry.Outlet(5));
}

// The demand is for the model step: routing sub-steps take their share of it,
// the reservoirs give theirs in parts, and what a river offers counts for the
// whole step, so irrigation sees the same whatever the routing step.
TEST(IrrigationFromRivers, DemandOfTheModelStepIsSpreadOverItsRoutingSubSteps) {
    const std::string alone = "TG 20 (AE=20, AF=1)\nend\n";
    IrrigatedRun hourly(2.0, 0.5, alone, 60), halfHourly(2.0, 0.5, alone, 30);
    hourly.runoff[0][2] = halfHourly.runoff[0][2] = 6.0;
    hourly.Steps(1);
    halfHourly.Steps(1);
    ASSERT_EQ(halfHourly.outletPerSubStep.size(), 2u);
    const double a2 = hourly.zones[2].relativeArea;
    const double taken = a2 / hourly.RoutedShare(2) * 1.5;
    EXPECT_NEAR(hourly.outletPerSubStep[0], 6.0 - taken, 1e-12);
    for (double q : halfHourly.outletPerSubStep) EXPECT_NEAR(q, 3.0 - taken / 2, 1e-12) << "half of it each";
    EXPECT_NEAR(halfHourly.demand[2].weightSum, 0.75, 1e-12);
    EXPECT_NEAR(halfHourly.model->GetMaxIrrigationFromReservoirs()[0][2], 0.25, 1e-12)
        << "the reservoirs give half of their share in each sub-step";
    EXPECT_NEAR(halfHourly.Available(2), hourly.Available(2), 1e-12);
}

// A river that runs short at the seam of two runs: what it still owes goes
// with the state file, so the two runs give what the unbroken one gives, bit
// for bit, and over both the outlet gives up what was charged less what is
// still owed at the end.
TEST(IrrigationFromRivers, WhatARiverOwesCrossesTheSeamOfTwoRuns) {
    const std::string alone = "TG 20 (AE=20, AF=1)\nend\n";
    const double depth = 20.0, fromReservoirs = 0.5;
    IrrigatedRun dry(0.0, 0.0, alone, 30), whole(depth, fromReservoirs, alone, 30);
    dry.runoff[0][2] = whole.runoff[0][2] = 6.0;
    dry.Steps(6);
    whole.Steps(6);

    std::vector<double> chained;
    double owedAtTheSeam = 0.0;
    std::string block;
    {
        IrrigatedRun first(depth, fromReservoirs, alone, 30, "state.txt", 0);
        first.runoff[0][2] = 6.0;
        first.Steps(3);
        owedAtTheSeam = first.model->unpaidIrrigation[2];
        chained = first.outletPerSubStep;
        first.model->Cleanup();
        first.model.reset();
        block = read_file(first.dir.file("state.txt"));
    }
    ASSERT_GT(owedAtTheSeam, 0.0) << "the seam lies where the river runs short";
    EXPECT_NE(block.find("(irrigation owed by the rivers: subbasins, then mm over each subbasin)"), std::string::npos)
        << block;

    IrrigatedRun second(depth, fromReservoirs, alone, 30, "state.txt", 1, block);
    EXPECT_EQ(second.model->unpaidIrrigation[2], owedAtTheSeam);
    second.runoff[0][2] = 6.0;
    second.Steps(3, 4);
    for (double q : second.outletPerSubStep) chained.push_back(q);

    ASSERT_EQ(chained.size(), whole.outletPerSubStep.size());
    for (size_t k = 0; k < chained.size(); ++k) EXPECT_EQ(chained[k], whole.outletPerSubStep[k]) << "sub-step " << k;
    EXPECT_EQ(second.model->unpaidIrrigation[2], whole.model->unpaidIrrigation[2]);

    double given = 0.0;
    for (size_t k = 0; k < chained.size(); ++k) given += dry.outletPerSubStep[k] - chained[k];
    const double toOutlet = whole.zones[2].relativeArea / whole.RoutedShare(2);
    const double charged = toOutlet * 6 * (depth - fromReservoirs);
    EXPECT_NEAR(given, charged - toOutlet * second.model->unpaidIrrigation[2], 1e-12 * charged);

    // The end of a run names what is still owed.
    second.model->Cleanup();
    EXPECT_NE(second.console.str().find("irrigation still owed by the rivers at the end of the run"),
              std::string::npos)
        << second.console.str();
    second.model.reset();
}

// What the rivers and the reservoirs can give irrigation is found by the
// routing of one step and taken by irrigation in the next: the state file
// carries it, so the next run's first step finds what the unbroken run's
// finds (each run's first step irrigated from nothing).
TEST(IrrigationFromRivers, WhatRiversAndReservoirsCanGiveCrossesTheSeam) {
    std::vector<double> available, fromReservoirs;
    std::string block;
    {
        IrrigatedRun first(1.0, 0.8, kWithReservoir, 30, "state.txt", 0);
        first.runoff[0][2] = 6.0;
        first.Steps(3);
        for (int k = 1; k <= 5; ++k) {
            available.push_back(first.Available(k));
            fromReservoirs.push_back(first.model->GetMaxIrrigationFromReservoirs()[0][k]);
        }
        first.model->Cleanup();
        first.model.reset();
        block = read_file(first.dir.file("state.txt"));
    }
    ASSERT_GT(available[1], 0.0) << "the river carries water";
    ASSERT_GT(fromReservoirs[1], 0.0) << "the reservoir holds water";
    IrrigatedRun second(1.0, 0.8, kWithReservoir, 30, "state.txt", 1, block);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(second.Available(k), available[static_cast<size_t>(k - 1)]) << "subbasin " << k;
        EXPECT_EQ(second.model->GetMaxIrrigationFromReservoirs()[0][k], fromReservoirs[static_cast<size_t>(k - 1)])
            << "subbasin " << k;
    }
}

// The lines after the descriptions are checked when read: a count of another
// run, a negative, unreadable or unbounded value stop with 71 naming file,
// block, line and value (a river owes at most the water of a 10 km column
// over its subbasin, gives at most what a river can carry); a block without
// a line (an older file) starts owing nothing, or irrigates its first step
// from nothing, with a note.
TEST(IrrigationFromRivers, OwedIrrigationInTheStateFileIsChecked) {
    const std::string alone = "TG 20 (AE=20, AF=1)\nend\n";
    std::string block;
    {
        IrrigatedRun writer(20.0, 0.5, alone, 60, "state.txt", 0);
        writer.runoff[0][2] = 6.0;
        writer.Steps(1);
        writer.model->Cleanup();
        writer.model.reset();
        block = read_file(writer.dir.file("state.txt"));
    }
    const size_t at = block.find("(irrigation owed");
    ASSERT_NE(at, std::string::npos) << block;
    const size_t begin = block.rfind('\n', at) + 1;
    const std::string line = block.substr(begin, at - begin);
    auto with = [&](const std::string& owed) {
        std::string text = block;
        text.replace(begin, at - begin, owed);
        return text;
    };
    // The numbers of the line labelled `label` replaced.
    auto on = [&](const std::string& label, const std::string& numbers) {
        std::string text = block;
        const size_t labelled = text.find(label);
        EXPECT_NE(labelled, std::string::npos) << label;
        const size_t first = text.rfind('\n', labelled) + 1;
        text.replace(first, labelled - first, numbers);
        return text;
    };
    auto without = [](std::string text, const std::string& label) {
        const size_t labelled = text.find(label);
        EXPECT_NE(labelled, std::string::npos) << label;
        const size_t first = text.rfind('\n', labelled) + 1;
        text.erase(first, text.find('\n', labelled) + 1 - first);
        return text;
    };
    const std::string rivers = "(irrigation the rivers can give", reservoirs = "(irrigation the reservoirs can give";
    struct Case {
        std::string what;
        std::string text;
        int code;  // 0: read
        std::string message;
    };
    for (const Case& c :
         {Case{"negative", with("5 0 -0.25 0 0 0 "), 71,
               "irrigation owed by the river of subbasin 20 in block [routing_model_v4] of "},
          Case{"not a number", with("5 0 nan 0 0 0 "), 71, "\"nan\" is no number"},
          Case{"infinite", with("5 0 inf 0 0 0 "), 71, "\"inf\" is no number"},
          Case{"other subbasins", with("4 0 1 0 0 "), 71, "4 subbasins, the run has 5"},
          Case{"older file", block.substr(0, begin) + block.substr(block.find('\n', at) + 1), 0,
               "holds no irrigation owed by the rivers; the run starts owing none"},
          Case{"owed beyond any river", with("5 0 1e300 0 0 0 "), 71,
               ") is 1e+300: it must lie between 0 and 1e+07 mm"},
          Case{"river gives less than nothing", on(rivers, "5 0 0 -0.5 0 0 0 "), 71,
               "): irrigation a river can give of -0.5 lies outside 0 to 1000000000000"},
          Case{"river gives beyond any river", on(rivers, "5 0 0 1e300 0 0 0 "), 71,
               "irrigation a river can give of 1e+300 lies outside 0 to 1000000000000"},
          Case{"river line of another run", on(rivers, "4 0 0 1 0 0 "), 71, "4 subbasins and 0 tracers, the run has 5 and 0"},
          Case{"reservoirs give less than nothing", on(reservoirs, "5 0 -1 0 0 0 "), 71,
               "): irrigation the reservoirs can give of -1 lies outside 0 to 1000000000000"},
          Case{"reservoirs give infinitely", on(reservoirs, "5 0 inf 0 0 0 "), 71, "\"inf\" is no number"},
          // Present but damaged: its label cut off, or a number more in front.
          Case{"river line without its label", on(rivers, "5 0 0 0 0 0 0\n"), 71,
               "\"5 0 0 0 0 0 0\" is neither its line nor the end of the block"},
          Case{"a number in front of the reservoirs' line", on(reservoirs, "5 5 0 0 0 0 0 "), 71,
               "\"0\" follows the irrigation the reservoirs can give"},
          Case{"older file without what is given", without(without(block, rivers), reservoirs), 0,
               "holds no irrigation the rivers and reservoirs can give; the run's first step irrigates from none"}}) {
        SCOPED_TRACE(c.what);
        IrrigatedRun reader(20.0, 0.5, alone, 60);
        write_file(reader.dir.file("state.txt"), c.text);
        try {
            reader.model->ReadStorageFile("state.txt", 1);
            EXPECT_EQ(c.code, 0) << "no failure";
            if (c.text.find("(irrigation owed") == std::string::npos) {
                EXPECT_EQ(reader.model->unpaidIrrigation[2], 0.0);
            }
        } catch (int code) {
            EXPECT_EQ(code, c.code);
        }
        EXPECT_NE(reader.console.str().find(c.message), std::string::npos) << reader.console.str();
        if (c.code != 0) {
            EXPECT_NE(reader.console.str().find("state.txt"), std::string::npos);
            EXPECT_NE(reader.console.str().find("line "), std::string::npos);
        }
    }
    EXPECT_EQ(line.substr(0, 4), "5 0 ") << "only subbasin 20 owes";
}

// Irrigation hands the cells the reservoirs' share before routing runs; a
// reservoir that then holds less gives what it holds, and the rest is owed
// like a river's debt and charged to the outlet's river in the next
// sub-steps. An empty reservoir owes its whole first share; over six steps
// the cells' water is what the river paid, what the reservoir gave and what
// is still owed.
TEST(IrrigationFromRivers, WhatAReservoirCannotGiveIsOwed) {
    const std::string& withReservoir = kWithReservoir;
    const double depth = 1.0, share = 0.8;
    for (int routingStep : {60, 30}) {
        SCOPED_TRACE("routing step " + std::to_string(routingStep));
        IrrigatedRun run(depth, share, withReservoir, routingStep);
        run.runoff[0][2] = 6.0;  // the river pays every charge
        routingclass& description = *run.model->routingDescriptions[1];
        SP_class& reservoir = description.Reservoir(1);
        const double dt = routingStep;
        const double m3PerMm =
            dt * 60.0 * description.MmToCubicMetres(1.0, description.totalArea / description.areaFactor, dt);
        double riverPaid = 0.0, reservoirGave = 0.0;
        for (int h = 1; h <= 6; ++h) {
            run.model->GetMaxIrrigationFromReservoirs()[0][2] = share;
            for (int k = 0; k < run.subSteps; ++k) {
                run.model->RunSubStep(StepDate{0, h, 15, 7, 2023}, k, run.subSteps);
                riverPaid += run.demand[2].weightSum;
                reservoirGave += reservoir.Term(SP_class::kIrrig).m3 / m3PerMm;
                if (h == 1 && k == 0) {
                    EXPECT_EQ(reservoir.Term(SP_class::kIrrig).m3, 0.0) << "the reservoir starts empty";
                    EXPECT_EQ(run.model->unpaidIrrigation[2], share / run.subSteps);
                }
            }
        }
        EXPECT_GT(reservoirGave, 0.0) << "the reservoir gives once it holds water";
        EXPECT_NEAR(riverPaid + reservoirGave + run.model->unpaidIrrigation[2], 6 * depth, 1e-12 * 6 * depth);
    }
}
