#include <gtest/gtest.h>

#include <ctime>

#include "core/calendar.h"

namespace {

// timegm is the independent reference: the same count for every date it knows
// (midnight, so that its seconds divide by a day exactly).
long long timegm_days(int year, int month, int day) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    return static_cast<long long>(timegm(&t)) / 86400;
}

TEST(Calendar, DayCountsAgreeWithTimegm) {
    struct Case {
        int year, month, day;
    };
    // Leap days of a 400-, a 4-year rule, the non-leap 1900 and 2100, dates before 1970,
    // and days and months past their ends (run on as timegm does).
    const Case cases[] = {{1970, 1, 1},  {2000, 2, 29}, {1996, 2, 29}, {1900, 3, 1}, {2100, 3, 1},
                          {1601, 1, 1},  {1969, 12, 31}, {2023, 1, 32}, {2023, 2, 29}, {2021, 13, 1},
                          {2021, 25, 10}, {1, 1, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(days_from_civil(c.year, c.month, c.day), timegm_days(c.year, c.month, c.day))
            << c.year << "-" << c.month << "-" << c.day;
}

TEST(Calendar, CivilFromDaysInvertsEveryDayOfFourCenturies) {
    const long long first = days_from_civil(1800, 1, 1);
    const long long last = days_from_civil(2200, 12, 31);
    long long expected = first;
    for (long long d = first; d <= last; ++d, ++expected) {
        const CivilDate date = civil_from_days(d);
        ASSERT_EQ(days_from_civil(date.year, date.month, date.day), expected) << d;
        ASSERT_GE(date.day, 1);
        ASSERT_LE(date.month, 12);
    }
    const CivilDate epoch = civil_from_days(0);
    EXPECT_EQ(epoch.year, 1970);
    EXPECT_EQ(epoch.month, 1);
    EXPECT_EQ(epoch.day, 1);
}

}  // namespace
