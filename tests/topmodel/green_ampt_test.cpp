// The infiltration capacity of one step against Green-Ampt's law solved
// exactly: F - S ln((S + F)/(S + F0)) = K' (Newton).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "tests/support/test_support.h"
#include "tests/topmodel/synthetic_basin.h"
#include "topmodel/green_ampt.h"

namespace {

double exact_green_ampt(double F0, double S, double Kr) {
    double F = F0 + Kr + std::sqrt(2.0 * S * Kr);  // above the root: Newton comes down monotonically
    for (int i = 0; i < 100; ++i) {
        const double g = F - F0 - S * std::log((S + F) / (S + F0)) - Kr;
        const double dg = 1.0 - S / (S + F);
        F -= g / dg;
    }
    return F;
}

TEST(GreenAmpt, PondingTimeIsGreenAmpts) {
    const double P = 10.0, K = 2.0, S = 4.0;
    const GreenAmptUptake u = green_ampt_uptake(P, K, S, false);
    // t = (S/P) / (P/K - 1) exactly
    EXPECT_EQ(u.pondingShare, (S / P) / (P / K - 1.0));
    EXPECT_TRUE(u.saturates);
}

// The trapezoidal step is the midpoint rule of a law that is steepest at its
// start: within 1 % once ponding starts inside the step and K' is small
// beside S + F0 (here at most 1/16); from F = 0 with K' = S/2 it lies about
// 6 % below the exact uptake.
TEST(GreenAmpt, CapacityAgainstTheExactLaw) {
    struct Case {
        double P, K, S;
        bool saturatedBefore;
        double lowest, highest;  // A / exact
    };
    const Case cases[] = {
        {5.0, 1.0, 8.0, false, 0.99, 1.0},
        {4.0, 1.0, 6.0, false, 0.99, 1.0},
        {10.0, 2.0, 30.0, false, 0.99, 1.0},
        {10.0, 2.0, 4.0, true, 0.93, 0.95},
        {5.0, 1.0, 2.0, true, 0.93, 0.95},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.P << " " << c.K << " " << c.S << " " << c.saturatedBefore);
        const double t = c.saturatedBefore ? 0.0 : (c.S / c.P) / (c.P / c.K - 1.0);
        ASSERT_LT(t, 1.0);
        const double F0 = c.P * t;
        const double Kr = c.K * (1.0 - t);
        const double A = 0.5 * Kr + std::sqrt(F0 * F0 + 0.25 * Kr * Kr + (2.0 * c.S + F0) * Kr);
        const double ratio = A / exact_green_ampt(F0, c.S, Kr);
        EXPECT_GT(ratio, c.lowest);
        EXPECT_LT(ratio, c.highest);
        EXPECT_DOUBLE_EQ(green_ampt_uptake(c.P, c.K, c.S, c.saturatedBefore).infiltrated, std::min(c.P, A));
    }
}

TEST(GreenAmpt, Edges) {
    // saturated before: A = 1 + sqrt(17), the rest is excess
    const GreenAmptUptake ponded = green_ampt_uptake(10.0, 2.0, 4.0, true);
    EXPECT_NEAR(ponded.infiltrated, 1.0 + std::sqrt(17.0), 1e-12);
    // ponding exactly at the end of the step: everything enters
    const double P = 4.0, K = 2.0, S = 4.0;  // t = (4/4) / (2 - 1) = 1
    const GreenAmptUptake atEnd = green_ampt_uptake(P, K, S, false);
    EXPECT_TRUE(atEnd.saturates);
    EXPECT_DOUBLE_EQ(atEnd.infiltrated, P);
    // later than the step: no ponding
    EXPECT_FALSE(green_ampt_uptake(4.0, 2.0, 4.1, false).saturates);
}

// Water taken in by a constant input P from t = 0 (in steps): all of it
// until ponding at F_p = S / (P/K - 1), then the implicit law from there.
double law_uptake(double P, double K, double S, double t) {
    const double Fp = S / (P / K - 1.0);
    if (P * t <= Fp) return P * t;
    return exact_green_ampt(Fp, S, K * (t - Fp / P));
}

// A storm of 24 steps of 10 mm on soils that hold still (the stores are set
// back before every step): each cell's water taken in, summed over the steps,
// follows the law within 2 % from the second step on, whether it ponds in the
// first step or only after two or three.
TEST(GreenAmpt, StormFollowsTheLawAcrossSteps) {
    const testsupport::TempDir folder;
    std::unique_ptr<topmodeltest::SyntheticBasin> made;
    try {
        made = std::make_unique<topmodeltest::SyntheticBasin>(6, 6, 6, 2, folder.path());
    } catch (int code) {
        FAIL() << "set-up failed with " << code;
    }
    infiltrationsmodellklasse& s = *made->model;
    const double P = 10.0;
    std::vector<double> taken(49, 0.0);
    int pondedLate = 0;
    for (int k = 0; k < 24; ++k) {
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 6; ++c) {
                s.SD[r][c] = 50.0;
                s.SUZ[r][c] = 0.0;
                s.SB[r][c] = 0.5;
                made->water()[r][c] = P;
            }
        made->Step(k);
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 6; ++c) {
                const int soilType = static_cast<int>(s.soilTypes[r][c]);
                const double S = s.fillablePorosityGrid[r][c] * (*s.soilTable)[soilType].suction;
                const double K = s.conductivity[r][c];
                double& F = taken[static_cast<size_t>((r - 1) * 6 + c)];
                F += P - s.infiltrationExcessGrid[r][c] / (1.0 - s.macroporeFraction);
                if (k == 0 && S / (P / K - 1.0) > 2.0 * P) ++pondedLate;
                if (k == 0) continue;
                const double law = law_uptake(P, K, S, k + 1.0);
                EXPECT_NEAR(F / law, 1.0, 0.02) << "cell " << r << "," << c << " step " << k + 1 << ": S " << S
                                                << ", K " << K;
            }
        if (HasFailure()) return;
    }
    EXPECT_GT(pondedLate, 0);
}

}  // namespace
