// An interface whose heads stay crossed whatever share of its flux passes ends
// its search at once: flux and interflow must come out bit for bit as the
// full halving search gives them, and a search that can end within the head
// tolerance must still run.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/unsatzon/column_kernel_fixture.h"

using namespace unsattest;

namespace {

struct Interface {
    const char* what;
    double head, headBelow;  // mean heads of layers 2 and 3 (m)
    double thetaV, thetaJ;   // their water contents before the step
    double q, interflow;     // flux into layer 2 from below (m/s), its interflow
    bool crossedThroughout;
};

// The search written out: halve the flux factor 51 times, down while the
// heads after the step cross, up while they keep their order but differ by
// more than 1 mm.
double halving_search(const SoilType& t, const Interface& c, double dt, double& interflow) {
    const double tol = 0.001;
    auto order_kept = [&](double hV, double hJ) {
        if (c.head > c.headBelow) return !(hJ > hV + tol);
        if (c.head < c.headBelow) return !(hJ < hV - tol);
        return true;
    };
    double hV = 0.0, hJ = 0.0;
    auto heads = [&](double g) {
        const double thV = c.thetaV + (c.q * g - c.interflow * g) * dt / 0.1;
        const double thJ = c.thetaJ + (0.0 - c.q * g) * dt / 0.1;
        hV = 99.85 - t.SuctionFromTheta(2, thV, 0.078, 0.43);
        hJ = 99.75 - t.SuctionFromTheta(3, thJ, 0.078, 0.43);
    };
    interflow = c.interflow;
    heads(1.0);
    if (order_kept(hV, hJ)) return c.q;
    double g = 1.0, step = 0.5, direction = -1.0;
    for (int move = 1;; ++move) {
        g += direction * step;
        interflow = c.interflow * g;
        heads(g);
        if (!order_kept(hV, hJ)) {
            direction = -1.0;
        } else {
            if (std::fabs(hJ - hV) <= tol) return c.q * g;
            direction = 1.0;
        }
        if (move >= 51) return c.q * g;
        step /= 2.0;
    }
}

TEST(CrossedInterface, EndsAtOnceWhereTheHalvingSearchWouldEnd) {
    KernelCell k;
    ASSERT_EQ(k.made, 0);
    const SoilType& t = *k.col.type;
    const double dt = 600.0;
    const Interface cases[] = {
        {"upward into a wet layer over a dry one", 99.70, 99.80, 0.40, 0.15, 1e-9, 0.0, true},
        {"upward, more interflow than flux", 99.70, 99.80, 0.40, 0.15, 1e-10, 3e-10, true},
        {"downward out of a dry layer onto a wet one", 99.80, 99.70, 0.15, 0.40, -1e-9, 2e-10, true},
        {"a downward flux that drains too much: the search finds the balance", 99.80, 99.70, 0.30, 0.30, -1e-4,
         1e-6, false},
        {"crossed at the full flux only", 99.70, 99.80, 0.25, 0.40, 2e-5, 0.0, false},
    };
    const double last = std::ldexp(1.0, -51);
    for (const Interface& c : cases) {
        k.col.head[2] = c.head;
        k.col.head[3] = c.headBelow;
        k.col.lateralOutflow[2] = c.interflow;
        k.col.lateralOutflow[3] = 0.0;
        const double q = k.m->BalanceInterfaceFlux(2, 1, k.col.bottomElevation, k.col.lateralOutflow, k.col.head,
                                                   c.thetaV, c.thetaJ, 0.0, c.q, 0.0, dt, nullptr, k.col.thetaLow,
                                                   k.col.thetaHigh);
        double interflow = 0.0;
        const double expected = halving_search(t, c, dt, interflow);
        EXPECT_EQ(q, expected) << c.what;
        EXPECT_EQ(k.col.lateralOutflow[2], interflow) << c.what;
        if (c.crossedThroughout) {
            EXPECT_EQ(q, c.q * last) << c.what;
        } else {
            EXPECT_NE(q, c.q * last) << c.what;
        }
    }
}

}  // namespace
