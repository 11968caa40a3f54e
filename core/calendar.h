#pragma once
// Day counts of the proleptic Gregorian calendar, for time axes and weekdays.
// Pure functions: no table, no time zone, valid far beyond any model run.

// Days from 1970-01-01 to the date. A month past 12 runs on into the next
// years and a day past the month's end into the next month, as timegm has it.
long long days_from_civil(long long year, long long month, long long day);

// The date of a day count from 1970-01-01 (the inverse for months 1..12 and
// days within the month).
struct CivilDate {
    long long year = 1970;
    long long month = 1;
    long long day = 1;
};
CivilDate civil_from_days(long long days);
