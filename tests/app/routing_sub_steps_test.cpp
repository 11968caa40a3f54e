// Time stamps of the routing sub-steps of one model step.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "app/modell_application.h"

namespace {

using Pairs = std::vector<std::pair<int, int>>;  // (minute, hour)

Pairs times(int T, int Tr, int P, int R, long year, long month, long day, long hour, long minute) {
    Pairs out;
    for (const RoutingSubStepTime& t :
         ModellApplication::RoutingSubStepTimes(T, Tr, P, R, year, month, day, hour, minute))
        out.push_back({t.minute, t.hour});
    return out;
}

TEST(RoutingSubStepTimes, DailyStepStampedAtTheEndOfTheDay) {
    Pairs expected;
    for (int h = 1; h <= 24; ++h) expected.push_back({0, h});
    EXPECT_EQ(times(1440, 60, 0, 0, 2001, 3, 1, 24, 0), expected);
}

TEST(RoutingSubStepTimes, HourlyStepStampedAtItsStart) {
    EXPECT_EQ(times(60, 15, 60, 0, 2001, 3, 1, 7, 0), (Pairs{{15, 7}, {30, 7}, {45, 7}, {60, 7}}));
}

TEST(RoutingSubStepTimes, StartMovesIntoThePreviousDayAndYear) {
    // hourly step stamped 00:00 on 1 January, end of interval at the stamp:
    // the step began at 23:00 on 31 December
    EXPECT_EQ(times(60, 30, 0, 0, 2001, 1, 1, 0, 0), (Pairs{{30, 23}, {60, 23}}));
    // routing min_to_int_end shifts the stamps back
    EXPECT_EQ(times(120, 60, 0, 60, 2001, 1, 1, 2, 0), (Pairs{{0, 0}, {0, 1}}));
}

TEST(RoutingSubStepTimes, NoSubStepWhenRoutingIsSlowerOrHasNoStep) {
    EXPECT_TRUE(times(60, 120, 0, 0, 2001, 1, 1, 1, 0).empty());
    EXPECT_TRUE(times(60, 0, 0, 0, 2001, 1, 1, 1, 0).empty());
    EXPECT_TRUE(times(0, 60, 0, 0, 2001, 1, 1, 1, 0).empty());
    EXPECT_EQ(times(60, 60, 0, 0, 2001, 1, 1, 1, 0), (Pairs{{0, 1}}));
    // a step without a date (no meteorological input) still gets its stamps
    EXPECT_EQ(times(60, 60, 0, 0, -9999, -9999, -9999, -9999, -9999).size(), 1u);
}

}  // namespace
