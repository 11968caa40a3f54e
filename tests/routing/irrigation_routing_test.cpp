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

struct IrrigatedRun : RoutingRun {
    // Irrigation's records: on subbasin 2 (code 20) a demand of `depth` mm
    // over two cells, `fromReservoirs` of it given by reservoirs.
    IrrigatedRun(double depth, double fromReservoirs, const std::string& descriptions = kChain, int routingStep = 60)
        : demand(6), subSteps(60 / routingStep) {
        for (int k = 0; k <= 5; ++k) demand[static_cast<size_t>(k)].relativeArea = zones[static_cast<size_t>(k)].relativeArea;
        demand[2].valueSum = 2.0 * depth;
        demand[2].areaSum = 2.0;
        demand[2].weightSum = 2.0;
        reservoirShare = fromReservoirs;
        runoff[0] = {0, 0.3, 0.2, 0.1, 0.1, 0.1};
        Write(1, routingStep, head("absent.txt") + descriptions);
        Construct();
        model->SetQg(qg.data());
        model->ConnectInflowsAndAbstractions();
        model->SetIrrigationDemand(demand.data());
        model->SetInitialised(1);
    }
    void Steps(int count) {
        for (int h = 1; h <= count; ++h) {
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
