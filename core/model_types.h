#pragma once
// Plain records shared by every layer: the model domain, step dates and the
// zone tables built by the set-up.

constexpr double kNodata = -9999.0;

// The geometry of the zone grid; every grid of a model object has this size.
struct ModelDomain {
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;  // 1 in this single-process system
    int lastRow = 0;   // nrows
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = kNodata;
};

// Hour runs from 0 to 24: a daily value is stamped hour 24 of its day.
struct StepDate {
    long minute = 0;
    long hour = 0;
    long day = 0;
    long month = 0;
    long year = 0;
};

// Orders dates (every month 31 days, every year 12 such months); not a count of minutes.
constexpr long MinuteIndex(long year, long month, long day, long hour, long minute) {
    return year * 535680L + month * 44640L + day * 1440L + hour * 60L + minute;
}
inline long MinuteIndex(const StepDate& d) { return MinuteIndex(d.year, d.month, d.day, d.hour, d.minute); }

// One zone of the zone grid; entry 0 of the table holds the catchment.
struct ZoneRecord {
    double weightSum = 0.0;
    double valueSum = 0.0;
    double code = 0.0;
    double relativeArea = 0.0;
    double areaSum = 0.0;
};

// First and last column of a row whose zone value is not nodata (0 and -1 for none).
struct ValidColumnRange {
    long first = 0;
    long last = -1;
};
