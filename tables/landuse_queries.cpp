// The date queries of a land-use type. They run per cell inside other
// modules' parallel loops, so the shifted fixpoint days and the February of a
// date live in the call: one pass over the fixpoints shifts, checks and finds
// the interval, with nothing allocated and nothing shared written.
#include <algorithm>
#include <cmath>

#include "core/diagnostics_log.h"
#include "tables/landuse_table.h"

namespace {

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int month, bool leap) { return month == 2 && leap ? 29 : LanduseType::kDaysPerMonth[month]; }

// A failure inside another module's parallel loop: the entry is written whole
// under the log's lock, the code thrown after it (never out of the lock).
[[noreturn]] void shift_failure(DiagnosticsLog& log, double day, int fixpoint) {
#pragma omp critical(tarnu_query_log)
    {
        log << "FATAL: \n---ERROR--\naltitude correction resulted in a Julian day of ";
        if (std::fabs(day) < 9e18)
            log << static_cast<long long>(day);
        else
            log << day;
        log << " for fix point " << fixpoint << " (JD should be between 1 and 366)"
            << "[end-entry]";
    }
    throw 152;
}

// A shift from a cell without elevation says so: the grid, not the table, is at fault.
const char* elevation_note(double elevation) {
    if (std::isnan(elevation)) return " (NaN in the elevation model)";
    if (elevation == -9999.0) return " (nodata in the elevation model)";
    return "";
}

// Between two equal values the value itself: the weighted sum can miss it in
// the last bit, and by a different bit on each day, so a run restarted on
// another day of a rest period would not continue the unbroken run exactly.
double interpolate(double before, double after, double from, double to, double day) {
    if (before == after) return before;
    return before * (to - day) / (to - from) + after * (day - from) / (to - from);
}

// The monthly form: a month's value is reached on its 15th.
double monthly_value(const std::vector<double>& values, int day, int month, bool leap) {
    if (month < 1 || month > 12) throw 154;
    int m = month;
    double d = day;
    if (day < 15) {
        m = month - 1;
        d = static_cast<double>(day) + days_in_month(m, leap) - 1;
    }
    if (m > 12) throw 155;
    if (values.size() < 14) return 0.0;
    const double length = days_in_month(month, leap);
    const std::size_t at = static_cast<std::size_t>(m);
    if (values[at] == values[at + 1]) return values[at];  // exact, as interpolate()
    return values[at] * (length + 15 - d) / length + values[at + 1] * (d - 15) / length;
}

double monthly_value_at_day(const std::vector<double>& values, int dayOfYear) {
    int d = dayOfYear > 365 ? dayOfYear % 365 : dayOfYear;
    if (d == 0) d = 1;
    if (d < 0) throw 153;
    // Without a year the made month lengths count: February has 28 days.
    int month = 1;
    while (month <= 12 && d > LanduseType::kDaysPerMonth[month]) d -= LanduseType::kDaysPerMonth[month++];
    if (month > 12) throw 153;
    return monthly_value(values, d, month, false);
}

int start_day_of(double value) {
    // A start day far outside the year ends as error 152, never as a bad cast.
    if (!(value > -1e6 && value < 1e6)) return -1000000;
    return static_cast<int>(value);
}

}  // namespace

struct LanduseType::Interval {
    int found;    // first fixpoint at or after the day, n+1 when none
    int index;    // fixpoint ending the interval used (1 after the wrap)
    double from;  // shifted day of fixpoint index-1
    double to;    // shifted day of fixpoint index
    int day;      // the day, 366 earlier after the wrap
};

int LanduseType::DayOfYear(int day, int month, int year) {
    static constexpr int kBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    long long result = day;
    if (month > 1) {
        const int m = month > 12 ? 12 : month;
        result += kBefore[m] + (m > 2 && is_leap(year) ? 1 : 0);
    }
    if (result > 366 || result < 0) throw 150;
    return static_cast<int>(result);
}

bool LanduseType::ShiftsDynamicStart() const {
    return (method == 3 || method == 4 || method == 6) && DynamicStartFixpoint >= 1 &&
           DynamicStartFixpoint < FixpointCount;
}

int LanduseType::CellStartDay(int layer, int row, int column) const {
    if (method != 3 && method != 4 && method != 6) return -1;
    return phenoStart ? start_day_of(phenoStart[layer][row][column]) : -1;
}

namespace {
// Toward zero as trunc does, without a library call; a product too large for
// a day is kept as it is and fails the range check.
inline double toward_zero(double value) {
    return value > -1e15 && value < 1e15 ? static_cast<double>(static_cast<long long>(value)) : value;
}

// An altitude shift of a cell with an elevation may take a fixpoint into the
// year before or after: it wraps into the year like the others, unless the
// shift is a year or more, which no course of one year can hold. A start
// day, and a shift from a cell without elevation, keep to -1..366.
bool shifted_day_fits(double day, double unshifted, bool altitudeShift, double elevation) {
    if (altitudeShift && !std::isnan(elevation) && elevation != -9999.0) return std::fabs(day - unshifted) < 366.0;
    return day >= -1.0 && day <= 366.0;
}
}  // namespace

double LanduseType::ShiftedDay(DiagnosticsLog& log, int i, int startDay, double elevation) const {
    const std::size_t at = static_cast<std::size_t>(i);
    double day;
    const bool start = ShiftsDynamicStart() && (i == DynamicStartFixpoint || i == DynamicStartFixpoint + 1);
    if (ShiftsDynamicStart() && i == DynamicStartFixpoint)
        day = startDay;
    else if (ShiftsDynamicStart() && i == DynamicStartFixpoint + 1)
        day = static_cast<double>(startDay) + JulDays[at];
    else
        day = JulDays[at] + toward_zero((elevation - 400.0) * AltDep[at]);
    if (!shifted_day_fits(day, JulDays[at], !start, elevation)) shift_failure(log, day, i);
    return day;
}

LanduseType::Interval LanduseType::LocateDay(DiagnosticsLog& log, int day, int startDay, double elevation) const {
    const int n = FixpointCount;
    const int* days = JulDays.data();
    const double* altDep = AltDep.data();
    const double rise = elevation - 400.0;
    // Outside the dynamic types no fixpoint takes the start day.
    const int dynamicStart = ShiftsDynamicStart() ? DynamicStartFixpoint : -2;
    auto shift = [&](int i) {
        if (i == dynamicStart) return static_cast<double>(startDay);
        if (i == dynamicStart + 1) return static_cast<double>(startDay) + days[i];
        return days[i] + toward_zero(rise * altDep[i]);
    };
    // The wrap fixpoint is the last one a year earlier, shifted alike, so that
    // the turn of the year interpolates between the two values it joins.
    const double wrap = shift(n) - 366.0;
    // A day before the wrap fixpoint belongs to the course's year that ends
    // after day 366 (a last fixpoint shifted past it).
    double target = day < wrap ? day + 366.0 : day;
    Interval result{n + 1, 1, wrap, 0.0, static_cast<int>(target)};
    double previous = wrap;
    double first = 0.0;
    // Every fixpoint is shifted and checked, also those after the interval.
    for (int i = 1; i <= n; ++i) {
        const double shifted = shift(i);
        const bool start = i == dynamicStart || i == dynamicStart + 1;
        if (!shifted_day_fits(shifted, days[i], !start, elevation)) shift_failure(log, shifted, i);
        if (i == 1) first = shifted;
        // A start day not yet known (negative) takes every day after the
        // fixpoint before it.
        const bool unknownStart = shifted < 0.0 && (i == dynamicStart || days[i] < 0);
        if (result.found > n && (unknownStart || shifted >= target)) {
            result.found = i;
            result.index = i;
            result.from = previous;
            result.to = shifted;
        }
        previous = shifted;
    }
    if (result.found <= n) return result;
    // After the last fixpoint: the interval of the day a year earlier, from
    // the wrap fixpoint on (one shifted below day 1 may lie beyond fixpoint 1).
    target -= 366.0;
    result.day = static_cast<int>(target);
    result.to = first;
    previous = wrap;
    for (int i = 1; i <= n; ++i) {
        const double shifted = shift(i);
        if (shifted >= target) {
            result.index = i;
            result.from = previous;
            result.to = shifted;
            break;
        }
        previous = shifted;
    }
    return result;
}

void LanduseType::ShiftFixpointsForAltitude(DiagnosticsLog& log, int startDay, double elevation, int* shifted) const {
    const int n = FixpointCount;
    if (n < 1) return;
    for (int i = 1; i <= n; ++i) shifted[i] = static_cast<int>(ShiftedDay(log, i, startDay, elevation));
    shifted[0] = shifted[n] - 366;
}

int LanduseType::FindFixpointInterval(DiagnosticsLog& log, int day, int startDay, double elevation) const {
    if (FixpointCount < 1) return 1;
    return LocateDay(log, day, startDay, elevation).found;
}

int LanduseType::PerCellInterval(const double* list, int dayOfYear) const {
    int i = 1;
    while (dayOfYear >= list[i] && i < FixpointCount && list[i] > 0) ++i;
    return i;
}

double LanduseType::PerCellValue(const std::vector<double>& values, int dayOfYear, int layer, int row,
                                 int column) const {
    const double* list = multipleStartTimes[layer][row][column];
    const int i = PerCellInterval(list, dayOfYear);
    const std::size_t at = static_cast<std::size_t>(i);
    if (method == 5 && forcingSums && at < ForcingThreshold.size() && ForcingThreshold[at] > 0) {
        const double reached = list[0];
        const double threshold = ForcingThreshold[at];
        if (threshold == reached) return values[at - 1];
        return interpolate(values[at - 1], values[at], reached, threshold, forcingSums[layer][row][column]);
    }
    const double from = list[at - 1];
    const double to = list[at];
    if (to == from) return values[at - 1];
    return interpolate(values[at - 1], values[at], from, to, dayOfYear);
}

double LanduseType::FixpointValue(DiagnosticsLog& log, const std::vector<double>& values, int dayOfYear, int layer,
                                  int row, int column, double elevation) const {
    const int n = FixpointCount;
    // A record without fixpoints (entry 0, say) has nothing to give.
    if (n < 1 || values.size() <= static_cast<std::size_t>(n)) return 0.0;
    if (multipleStartTimes && (method == 5 || method == 6)) return PerCellValue(values, dayOfYear, layer, row, column);
    const Interval interval = LocateDay(log, dayOfYear, CellStartDay(layer, row, column), elevation);
    const std::size_t i = static_cast<std::size_t>(interval.index);
    // Before its dynamic start a cell keeps the value of the fixpoint before.
    if ((method == 3 || method == 4) && ShiftsDynamicStart() && interval.index == DynamicStartFixpoint)
        return values[i - 1];
    if (interval.to == interval.from) return values[i - 1];
    // Shifts that reorder the fixpoints, or a start day not yet known, put the
    // day outside its interval: the value stays at the nearer end.
    const double day = std::clamp(static_cast<double>(interval.day), std::min(interval.from, interval.to),
                                  std::max(interval.from, interval.to));
    return interpolate(values[i - 1], values[i], interval.from, interval.to, day);
}

double LanduseType::ResistanceAtDate(ValueArray values, DiagnosticsLog& log, int day, int month, int year, int layer,
                                     double elevation, int row, int column) const {
    if (method == 1) return monthly_value(this->*values, day, month, is_leap(year));
    return FixpointValue(log, this->*values, DayOfYear(day, month, year), layer, row, column, elevation);
}

double LanduseType::ResistanceAtDay(ValueArray values, DiagnosticsLog& log, int dayOfYear, int layer, int row,
                                    int column, double elevation) const {
    if (method == 1) return monthly_value_at_day(this->*values, dayOfYear);
    return FixpointValue(log, this->*values, dayOfYear, layer, row, column, elevation);
}

double LanduseType::RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                              int column) const {
    return ResistanceAtDate(&LanduseType::rsc, log, day, month, year, layer, elevation, row, column);
}
double LanduseType::RscAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                             double elevation) const {
    return ResistanceAtDay(&LanduseType::rsc, log, dayOfYear, layer, row, column, elevation);
}
double LanduseType::RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                         int row, int column) const {
    return ResistanceAtDate(&LanduseType::rs_interception, log, day, month, year, layer, elevation, row, column);
}
double LanduseType::RsInterceptionAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                        double elevation) const {
    return ResistanceAtDay(&LanduseType::rs_interception, log, dayOfYear, layer, row, column, elevation);
}
double LanduseType::RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                        int row, int column) const {
    return ResistanceAtDate(&LanduseType::rs_evaporation, log, day, month, year, layer, elevation, row, column);
}
double LanduseType::RsEvaporationAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                       double elevation) const {
    return ResistanceAtDay(&LanduseType::rs_evaporation, log, dayOfYear, layer, row, column, elevation);
}

#define TARNU_FIXPOINT_QUERY(Query, member)                                                                           \
    double LanduseType::Query##AtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,              \
                                     double elevation) const {                                                        \
        return FixpointValue(log, member, dayOfYear, layer, row, column, elevation);                                  \
    }                                                                                                                 \
    double LanduseType::Query##AtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, \
                                      int row, int column) const {                                                    \
        return Query##AtDay(log, DayOfYear(day, month, year), layer, row, column, elevation);                         \
    }
TARNU_FIXPOINT_QUERY(Albedo, Albedo)
TARNU_FIXPOINT_QUERY(LAI, LAI)
TARNU_FIXPOINT_QUERY(Z0, Z0)
TARNU_FIXPOINT_QUERY(VCF, VCF)
TARNU_FIXPOINT_QUERY(SR_StemDiameter, SR_StemDiameter)
TARNU_FIXPOINT_QUERY(SR_ResidCovrg, SR_ResidCovrg)
#undef TARNU_FIXPOINT_QUERY

double LanduseType::RootDepthAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                   double elevation) const {
    try {
        return FixpointValue(log, RootDepth, dayOfYear, layer, row, column, elevation);
    } catch (int failure) {
#pragma omp critical(tarnu_query_log)
        {
            log << "FATAL: Coordinates: i=" << row << ", j=" << column << "\nLayer=" << layer
                << "\nAltitude=" << elevation << "m" << elevation_note(elevation) << "\nJulday=" << dayOfYear << "\nLanduse Code=" << code
                << "\nTStart=" << TStart << "[end-entry]";
        }
        throw failure;
    }
}
double LanduseType::RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                    int row, int column) const {
    return RootDepthAtDay(log, DayOfYear(day, month, year), layer, row, column, elevation);
}

double LanduseType::VegetationStartDayAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                            double elevation) const {
    const int start = StartVegetationPeriodForBalance;
    const int stop = StopVegetationPeriodForBalance;
    if (start == 0) return 0.0;
    if (FixpointCount < 1) return -1.0;
    if (multipleStartTimes && (method == 5 || method == 6)) {
        const double* list = multipleStartTimes[layer][row][column];
        const int k = PerCellInterval(list, dayOfYear) - 1;
        if (k < start || (k >= stop && stop >= start) || dayOfYear < list[k]) return -1.0;
        return dayOfYear;
    }
    const Interval interval = LocateDay(log, dayOfYear, CellStartDay(layer, row, column), elevation);
    const int i = interval.index;
    if (i < start || (i >= stop && stop >= start) || interval.to <= 0 || interval.to > interval.day) return -1.0;
    return interval.day;
}

double LanduseType::VegetationStopDayAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                           double elevation) const {
    const int stop = StopVegetationPeriodForBalance;
    if (stop == 0) return 0.0;
    if (FixpointCount < 1) return -1.0;
    if (multipleStartTimes && (method == 5 || method == 6)) {
        const double* list = multipleStartTimes[layer][row][column];
        if (dayOfYear < list[1]) return -1.0;
        const int k = PerCellInterval(list, dayOfYear) - 1;
        return k == stop && dayOfYear == list[k] ? dayOfYear : -1.0;
    }
    const Interval interval = LocateDay(log, dayOfYear, CellStartDay(layer, row, column), elevation);
    return interval.index == stop && interval.to == interval.day ? interval.day : -1.0;
}

double LanduseType::VegetationStartDayAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                             double elevation, int row, int column) const {
    return VegetationStartDayAtDay(log, DayOfYear(day, month, year), layer, row, column, elevation);
}

double LanduseType::VegetationStopDayAtDate(DiagnosticsLog& log, int day, int month, int year, int layer,
                                            double elevation, int row, int column) const {
    return VegetationStopDayAtDay(log, DayOfYear(day, month, year), layer, row, column, elevation);
}

double LanduseType::NFactorAtDay(DiagnosticsLog&, int dayOfYear) const {
    const int n = FixpointCount;
    if (n < 1 || n_factor.size() <= static_cast<std::size_t>(n)) return -9999.9;
    int i = 1;
    while (i <= n && !(JulDays[static_cast<std::size_t>(i)] < 0 || JulDays[static_cast<std::size_t>(i)] >= dayOfYear))
        ++i;
    double day = dayOfYear;
    if (i > n) {
        i = 1;
        day -= 366;
    }
    const std::size_t at = static_cast<std::size_t>(i);
    const double from = JulDays[at - 1];
    const double to = JulDays[at];
    if (to == from) return n_factor[at - 1];
    return interpolate(n_factor[at - 1], n_factor[at], from, to, day);
}

double LanduseType::NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const {
    return NFactorAtDay(log, DayOfYear(day, month, year));
}

void LanduseType::InitDynamicStart(int day, int month, int year) {
    if (method != 3 && method != 4 && method != 6) return;
    const int dayOfYear = DayOfYear(day, month, year);
    UseDP1Scheme = true;
    if (ShiftsDynamicStart() && maxStartJDforDP1 < dayOfYear)
        TStart = maxStartJDforDP1 - JulDays[static_cast<std::size_t>(DynamicStartFixpoint) + 1];
}
