/*
 * Converts between proleptic Gregorian dates and day counts from 1970-01-01. It shifts to years
 * that start in March, inside 400-year eras, so that a leap day falls at the end of its year.
 */
#include "core/calendar.h"

// Eras of 400 years repeat exactly (146097 days); a year is counted from
// March so that the leap day comes last.
long long days_from_civil(long long y, long long m, long long d) {
    // Months past 12 are folded into the year first. Month 14 of 2020 becomes month 2 of 2021,
    // which the March-based shift below then counts in year 2020.
    if (m > 12) {
        y += (m - 1) / 12;
        m = (m - 1) % 12 + 1;
    }
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(long long days) {
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long doe = days - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    CivilDate date;
    date.day = doy - (153 * mp + 2) / 5 + 1;
    date.month = mp < 10 ? mp + 3 : mp - 9;
    date.year = yoe + era * 400 + (date.month <= 2);
    return date;
}
