// Output of the registered grids and stacks by their write code: the grid
// itself (units digit), period sums and means (tens), run extremes (hundreds)
// and vegetation-period sums (thousands), under names made from the entry's
// file names and the step date.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "framework/core/parallel.h"
#include "framework/model/modelobject.h"
#include "gridio/zonalstatistic.h"

namespace {

// "dir/" stays in front; the name part is the base text up to its first ".".
struct OutputName {
    std::string directory;
    std::string base;
    // The printf precision for the name part: how many leading characters of base are printed.
    int n = 0;

    // For example, "out/rain.asc" gives directory "out/", base "rain.asc" and n 4, and "rain"
    // becomes "rain." with n 4; maxPart caps n, so with 4, "precip.asc" yields "prec".
    OutputName(const std::string& fileName, size_t maxPart = std::string::npos) {
        const size_t slash = fileName.rfind('/');
        directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
        base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
        // An empty base has no dot, so the first test decides and base[0] is not read; a leading
        // dot gets one appended and n becomes 0.
        if (base.find('.') == std::string::npos || base[0] == '.') base += '.';
        n = static_cast<int>(std::min(base.find('.'), maxPart));
    }
    const char* text() const { return base.c_str(); }
};

// The Gregorian calendar: month ends fall where the calendar has them.
int days_in_month(long year, long month) {
    // Slot 0 is padding so the month indexes directly; February's 28 is raised to 29 below in leap
    // years.
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    // Divisible by 4 but not by 100, unless by 400: 1900 is not a leap year, 2000 is.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month];
}

// The cells whose values enter accumulators, extremes and vegetation sums.
struct OutputCells {
    long firstRow = 1;
    long lastRow = 0;
    long ncols = 0;
    const ValidColumnRange* columns = nullptr;
    double** zone = nullptr;
    double** region = nullptr;  // null: no region check
    double nodata = kNodata;
    double process = 0.0;

    // Clamps a row's valid column range to 1..ncols; without a range table the whole row is used.
    long first(long i) const { return columns ? std::max(columns[i].first, 1L) : 1; }
    long last(long i) const { return columns ? std::min(columns[i].last, ncols) : ncols; }
    bool valid(long i, long j) const {
        // A cell counts only if entry 1's grid exists there with a value above nodata; a null row
        // fails too.
        if (zone && !(zone[i] && zone[i][j] > nodata)) return false;
        // With a region grid, the cell must also carry this process's number.
        return !region || (region[i] && region[i][j] == process);
    }
    // f(i, j, valid) for every cell of the rows' valid columns, rows in parallel.
    template <typename F>
    void each(F&& f) const {
        // The cell count only decides whether threads are worth starting; rows go to threads in
        // static blocks.
        const long cells = (lastRow - firstRow + 1) * ncols;
#pragma omp parallel for schedule(static) if (worth_threads(cells))
        for (long i = firstRow; i <= lastRow; ++i) {
            const long j1 = last(i);
            for (long j = first(i); j <= j1; ++j) f(i, j, valid(i, j));
        }
    }
};

// The directory, then the pattern filled with the name part and up to four numbers.
std::string formatted_name(const OutputName& name, const char* pattern, long a = 0, long b = 0, long c = 0,
                           long d = 0) {
    std::string text;
    // The "%.*s" in each pattern takes n and the base text, so only the name part before the first
    // dot is printed.
    append_format(text, pattern, name.n, name.text(), a, b, c, d);
    return name.directory + text;
}

struct StepClock {
    const StepDate& date;
    bool midnight;
    bool endReached;

    // The step ends a day when hour*60 + trunc(minute + 60*shift) is exactly 1440: hour 23, minute
    // 0 and a shift of 1.0 give 1380 + 60 = 1440.
    explicit StepClock(const modelobject& o)
        : date(o.currentDate),
          // In doubles: a shift of any size (min_to_int_end is not range-checked) must not overflow.
          midnight(static_cast<double>(o.currentDate.hour) * 60.0 +
                       std::trunc(static_cast<double>(o.currentDate.minute) + 60.0 * o.minToIntEndHours) ==
                   1440.0),
          endReached(MinuteIndex(o.currentDate) >= o.endMinuteIndex) {}
    // The month's last day, at the step that closes it.
    bool monthEnd() const { return midnight && date.day == days_in_month(date.year, date.month); }
    bool yearEnd() const { return midnight && date.month == 12 && date.day == 31; }
};

// Counts repeats of the same date in the entry, for the "_001" suffixes.
long next_date_counter(GridEntry& e, const StepDate& d) {
    const long now[5] = {d.year, d.month, d.day, d.hour, d.minute};
    // A repeated date bumps the counter, so the second write at one date gets 1 and a "_001"
    // suffix.
    if (std::equal(now, now + 5, e.lastDatedWrite)) return ++e.datedNameCounter;
    std::copy(now, now + 5, e.lastDatedWrite);
    // A new date is remembered and restarts the counter at 0, which adds no suffix.
    return e.datedNameCounter = 0;
}

}  // namespace

void modelobject::WriteGridOutput(int index, int regionMask, int suppressPeriods) {
    // Indices 1..1000 pass here, and no entry without a grid is written.
    if (index < 1 || index > kGridTableLimit || !gridTable) return;
    GridEntry& e = (*gridTable)[index];
    // An entry with no write-code digit set produces no output and keeps no sums.
    if (!e.units && !e.tens && !e.minimumFlag && !e.maximumFlag && !e.thousands) return;
    if (!e.grid) return;

    // Looked up until the set-up has made them.
    if (!mpiRegions && FindGrid("MPIRegions", false) > 0)
        mpiRegions = (*gridTable)[RequireGrid("MPIRegions")].grid;
    if (!mpiHelper && FindGrid("MPIHelper", false) > 0) mpiHelper = (*gridTable)[RequireGrid("MPIHelper")].grid;

    OutputCells cells;
    // Rows are clamped to both the entry's allocation and the domain.
    cells.firstRow = std::max(e.firstRow, 1L);
    cells.lastRow = std::min(e.lastRow, static_cast<long>(domain.nrows));
    cells.ncols = domain.ncols;
    cells.columns = validColumns;
    cells.zone = (*gridTable)[1].grid;
    // regionMask 0 drops the region test, so every zone-valid cell counts.
    cells.region = regionMask ? mpiRegions : nullptr;
    cells.nodata = domain.nodata;
    cells.process = processNumber;
    const double nodata = domain.nodata;
    double** grid = e.grid;
    const StepClock clock(*this);
    const StepDate& d = currentDate;

    // Counted on every call that gets this far; the period mean divides by it and a period write
    // resets it to 0.
    e.stepCount += 1.0;

    // For a stack with sums or extremes, level 1 of each valid cell is first copied into the grid,
    // so everything below sees that level.
    if (e.stack && e.levelCount >= 1 && (e.tens || e.minimumFlag || e.maximumFlag)) {
        double*** stack = e.stack;
        cells.each([&](long i, long j, bool valid) {
            if (valid && stack[i]) grid[i][j] = stack[i][j][1];
        });
    }

    if (e.tens && e.accumulator) {
        double** acc = e.accumulator;
        // Invalid cells are set to nodata at each step rather than keeping an old sum.
        cells.each([&](long i, long j, bool valid) { acc[i][j] = valid ? grid[i][j] + acc[i][j] : nodata; });
    }

    if (e.minimum || e.maximum) {
        double** lo = e.minimum;
        double** hi = e.maximum;
        // The first call seeds both extremes with the grid (nodata outside valid cells); later
        // calls only compare valid cells.
        if (!e.extremesStarted) {
            cells.each([&](long i, long j, bool valid) {
                const double v = valid ? grid[i][j] : nodata;
                if (lo) lo[i][j] = v;
                if (hi) hi[i][j] = v;
            });
            e.extremesStarted = 1;
        } else {
            cells.each([&](long i, long j, bool valid) {
                if (!valid) return;
                if (lo && grid[i][j] < lo[i][j]) lo[i][j] = grid[i][j];
                if (hi && grid[i][j] > hi[i][j]) hi[i][j] = grid[i][j];
            });
        }
    }

    if (e.thousands && e.vegetationGrid) {
        double** veg = e.vegetationGrid;
        // On first use the layer's three vegetation grids are looked up once and the sum is
        // zeroed.
        if (!e.vegetationStart) {
            // The land-use layer of the grid: "..._Layer_<n>.<ext>", layer 1 without it.
            const std::string& out = e.outname ? *e.outname : e.fileName.value_or(std::string());
            std::string layer = "1";
            const size_t at = out.find("_Layer_");
            // For "lai_Layer_3.asc" the text between "_Layer_" and the next dot is "3", so
            // "VegetationStart3" and the others are required.
            if (at != std::string::npos) {
                const size_t from = at + 7;
                const size_t dot = out.find('.', from);
                layer = out.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
            }
            const auto rows_of = [&](const std::string& name) {
                double** rows = (*gridTable)[RequireGrid(name)].grid;
                // A registered name whose grid pointer is still null stops the run with error 33.
                if (!rows) fail(*log, 33, name, " has no grid data in memory (needed within ", moduleName, ")");
                return rows;
            };
            e.vegetationStart = rows_of("VegetationStart" + layer);
            e.vegetationStop = rows_of("VegetationStop" + layer);
            e.vegetationDuration = rows_of("VegetationDuration" + layer);
            cells.each([&](long i, long j, bool valid) { veg[i][j] = valid ? 0.0 : nodata; });
        }
        double** start = e.vegetationStart;
        double** stop = e.vegetationStop;
        double** duration = e.vegetationDuration;
        cells.each([&](long i, long j, bool valid) {
            // A cell adds the step's value only while its start value is at least 0 and its stop
            // value at most 0, and never a nodata value.
            if (valid && start[i][j] >= 0.0 && stop[i][j] <= 0.0 && grid[i][j] != nodata) veg[i][j] += grid[i][j];
        });
        // The year's vegetation period is complete at its end and at the end of the run.
        if (clock.yearEnd() || clock.endReached) e.vegetationWrite = e.vegetationReset = 1;
        if (e.vegetationWrite == 1) {
            e.vegetationWrite = 0;
            // Thousands digit 2 turns the sum into a mean over the duration grid; a duration of 0
            // or less gives nodata.
            if (e.thousands == 2) {
                cells.each([&](long i, long j, bool valid) {
                    if (valid) veg[i][j] = duration[i][j] > 0.0 ? veg[i][j] / duration[i][j] : nodata;
                });
            }
            // For example, vegetationFileName "out/lai.asc" gives "out/lai_<year>_vegper.sum", the
            // year printed with four digits.
            const char* pattern = e.thousands == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum";
            WriteDomainGrid(formatted_name(OutputName(e.vegetationFileName), pattern, d.year), veg, writeAscii,
                            writeDouble, writeNetcdf);
        }
        // The sum restarts after each write, so each year's file holds only that year.
        if (e.vegetationReset == 1) {
            cells.each([&](long i, long j, bool valid) { veg[i][j] = valid ? 0.0 : nodata; });
            e.vegetationReset = 0;
        }
    }

    // The grid itself.
    const std::string outname = e.outname ? *e.outname : e.fileName.value_or(std::string());
    const int y = static_cast<int>(d.year), mo = static_cast<int>(d.month), dd = static_cast<int>(d.day),
              h = static_cast<int>(d.hour), mi = static_cast<int>(d.minute);
    const auto write_plain = [&] {
        WriteGrid(outname, grid, writeAscii, writeDouble, writeNetcdf, minToIntEndHours, y, mo, dd, h, mi);
    };
    // The copy under the plain name at the end carries no date.
    const auto write_final = [&] {
        // Date fields of -1 and a shift of 0 mark this copy as undated.
        WriteGrid(outname, grid, writeAscii, writeDouble, writeNetcdf, 0.0, -1, -1, -1, -1, -1);
    };
    const auto write_dated = [&] {
        // Non-NetCDF output from "out/rain.asc" becomes "out/rain_<YYYYMMDD>.<HHMM>"; NetCDF uses
        // the single name "rain_timeseries" at every step.
        const OutputName name(outname);
        const long counter = next_date_counter(e, d);
        std::string dated;
        if (writeNetcdf) {
            append_format(dated, "%.*s_%s", name.n, name.text(), "timeseries");
        } else {
            append_format(dated, "%.*s_%04ld%02ld%02ld.%02ld%02ld", name.n, name.text(), d.year, d.month, d.day,
                          d.hour, d.minute);
            // Precision 3 pads with zeros: counter 1 gives "_001".
            if (counter > 0) append_format(dated, "_%.03ld", counter);
        }
        WriteGrid(name.directory + dated, grid, writeAscii, writeDouble, writeNetcdf, minToIntEndHours, y, mo, dd, h,
                  mi);
        if (clock.endReached) write_final();
    };
    // Units 1 writes every step and 2 every step with a date; 3 writes at the run's end; 4 and 5
    // write at midnight, plain and dated; 6 and 7 write dated at month and year end; 8 writes
    // once.
    switch (e.units) {
    case 1: write_plain(); break;
    case 2: write_dated(); break;
    case 3:
        if (clock.endReached) write_plain();
        break;
    case 4:
        if (clock.midnight) write_plain();
        break;
    case 5:
        if (clock.midnight) write_dated();
        break;
    case 6:
        if (clock.monthEnd()) write_dated();
        break;
    case 7:
        if (clock.yearEnd()) write_dated();
        break;
    case 8:
        // Clearing the digit makes the ".filled" copy a one-time write.
        e.units = 0;
        WriteGrid(outname + ".filled", grid, writeAscii, writeDouble, writeNetcdf, minToIntEndHours, y, mo, dd, h,
                  mi);
        if (clock.endReached) write_final();
        break;
    default: break;
    }

    // Sums and extremes were still updated above; only their files are held back.
    if (suppressPeriods) return;

    // Extremes cover the whole run, so they are written once, at its end.
    if (clock.endReached) {
        if (e.minimumFlag && e.minimum)
            WriteDomainGrid(formatted_name(OutputName(e.minimumFileName), "%.*s.min"), e.minimum, writeAscii,
                            writeDouble, writeNetcdf);
        if (e.maximumFlag && e.maximum)
            WriteDomainGrid(formatted_name(OutputName(e.maximumFileName), "%.*s.max"), e.maximum, writeAscii,
                            writeDouble, writeNetcdf);
    }

    // Tens 1 to 4 write sums and 5 to 8 means; (tens-1)%4 picks the period: 0 run, 1 year, 2
    // month, 3 day.
    if (e.tens < 1 || e.tens > 8 || !e.accumulator) return;
    // For example, tens 7 gives a mean with (7-1)%4 = 2, a monthly ".mit" file.
    const bool mean = e.tens >= 5;
    const OutputName base(e.accumulatorFileName);
    std::string name;
    switch ((e.tens - 1) % 4) {
    case 0:
        if (clock.endReached) name = formatted_name(base, mean ? "%.*s.mit" : "%.*s.sum");
        break;
    case 1:
        if (clock.yearEnd()) name = formatted_name(base, mean ? "%.*s_%04ld00.mit" : "%.*s_%04ld00.sum", d.year);
        break;
    case 2:
        if (clock.monthEnd())
            name = formatted_name(base, mean ? "%.*s_%04ld%02ld.mit" : "%.*s_%04ld%02ld.sum", d.year, d.month);
        break;
    default:
        if (clock.midnight)
            name = formatted_name(base, mean ? "%.*s_%04ld%02ld.%02ldm" : "%.*s_%04ld%02ld.%02lds", d.year % 100,
                                  d.month, d.day);
        break;
    }
    // No period ended at this step, so the accumulator keeps summing.
    if (name.empty()) return;
    double** acc = e.accumulator;
    // Means divide valid cells by the step count kept since the last period write.
    if (mean) {
        const double steps = e.stepCount;
        cells.each([&](long i, long j, bool valid) {
            if (valid) acc[i][j] /= steps;
        });
    }
    WriteDomainGrid(name, acc, writeAscii, writeDouble, writeNetcdf);
    // Count and sums restart for the next period; invalid cells keep the nodata set at
    // accumulation.
    e.stepCount = 0.0;
    cells.each([&](long i, long j, bool valid) {
        if (valid) acc[i][j] = 0.0;
    });
}

void modelobject::WriteStackOutput(int index) {
    if (index < 1 || index > kGridTableLimit || !gridTable) return;
    GridEntry& e = (*gridTable)[index];
    // An entry with only a tens digit passes here but is turned away by the switch, which returns
    // when units is 0.
    if (!e.units && !e.tens) return;
    if (!e.stack) return;
    const StepClock clock(*this);
    // Stacks know only units 1 to 5, with the grid meanings; 6 and up are never written.
    switch (e.units) {
    case 3:
        if (!clock.endReached) return;
        break;
    case 1:
    case 2: break;
    case 4:
    case 5:
        if (!clock.midnight) return;
        break;
    default: return;
    }
    const std::string fileName = e.fileName.value_or(std::string());
    std::string name = fileName;
    if (e.units == 2 || e.units == 5) {
        const StepDate& d = currentDate;
        // The stack's name part is cut to at most four characters: "precip.asc" gives "prec".
        const OutputName base(fileName, 4);
        const long counter = next_date_counter(e, d);
        // The hour is printed with three digits: hour 6 gives "006".
        name = formatted_name(base, "%.*s_%04ld%02ld%02ld.%03ld", d.year, d.month, d.day, d.hour);
        if (counter > 0) append_format(name, "_%.03ld", counter);
    }
    WriteStack(name, e.stack, e.levelCount, writeAscii, writeDouble, writeNetcdf);
    // Dated stacks also leave an undated copy under the plain file name at the run's end.
    if ((e.units == 2 || e.units == 5) && clock.endReached)
        WriteStack(fileName, e.stack, e.levelCount, writeAscii, writeDouble, writeNetcdf);
}
