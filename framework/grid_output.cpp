// Output of the registered grids and stacks by their write code: the grid
// itself (units digit), period sums and means (tens), run extremes (hundreds)
// and vegetation-period sums (thousands), under names made from the entry's
// file names and the step date.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "framework/modelobject.h"
#include "gridio/grid_buffer.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"
#include "gridio/setup_grids.h"
#include "gridio/zonalstatistic.h"

namespace {

// "dir/" stays in front; the name part is the base text up to its first ".".
struct OutputName {
    std::string directory;
    std::string base;
    int n = 0;

    OutputName(const std::string& fileName, size_t maxPart = std::string::npos) {
        const size_t slash = fileName.rfind('/');
        directory = slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
        base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
        if (base.find('.') == std::string::npos || base[0] == '.') base += '.';
        n = static_cast<int>(std::min(base.find('.'), maxPart));
    }
    const char* text() const { return base.c_str(); }
};

// The name a result grid is written under now: the working name until the
// run ends normally (output_files.h). The netCDF writer completes a name
// with ".nc", so the working name follows the completed one
// ("<name>.nc.unfinished": the writer adds nothing to it, and no "*.nc"
// listing takes it for a finished file).
std::string own_path(const modelobject& o, const std::string& name) {
    const std::string path = path_with_directory(o.outputDirectory ? o.outputDirectory : "", name);
    return o.writeNetcdf ? netcdf_file_name(path) : path;
}
std::string result_name(const modelobject& o, const std::string& name) {
    const std::string path = path_with_directory(o.outputDirectory ? o.outputDirectory : "", name);
    return name + output_file_name(own_path(o, name)).substr(path.size());
}

// An entry's outputs as the claims and the messages name them.
std::string output_entry(const GridEntry& e) {
    // The set-up's own grids are those of [standard_grids] and [variable_grids].
    return "the grid \"" + e.gridName.value_or(std::string()) + "\"" +
           (e.owner == "defaults" ? std::string(" of the set-up") : " of [" + e.owner + "]");
}

// The grids the set-up writes once from its inputs: the internal grids
// (WrittenOnceScope) and the ".filled" copy of write code 8 of its own grids.
bool written_once_by_setup(const GridEntry& e, bool filledCopy) {
    return filledCopy ? e.owner == "defaults" : written_once_now();
}

// The Gregorian calendar: month ends fall where the calendar has them.
int days_in_month(long year, long month) {
    static const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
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

    long first(long i) const { return columns ? std::max(columns[i].first, 1L) : 1; }
    long last(long i) const { return columns ? std::min(columns[i].last, ncols) : ncols; }
    bool valid(long i, long j) const {
        if (zone && !(zone[i] && zone[i][j] > nodata)) return false;
        return !region || (region[i] && region[i][j] == process);
    }
    // f(i, j, valid) for every cell of the rows' valid columns, rows in parallel.
    template <typename F>
    void each(F&& f) const {
        const long cells = (lastRow - firstRow + 1) * ncols;
        for_each_row(firstRow, lastRow, cells, [&](long i) {
            const long j1 = last(i);
            for (long j = first(i); j <= j1; ++j) f(i, j, valid(i, j));
        });
    }
};

// The directory, then the pattern filled with the name part and up to four numbers.
std::string formatted_name(const OutputName& name, const char* pattern, long a = 0, long b = 0, long c = 0,
                           long d = 0) {
    std::string text;
    append_format(text, pattern, name.n, name.text(), a, b, c, d);
    return name.directory + text;
}

struct StepClock {
    const StepDate& date;
    bool midnight;
    bool endReached;

    explicit StepClock(const modelobject& o)
        : date(o.currentDate),
          // In doubles: a shift of any size (min_to_int_end is not range-checked) must not overflow.
          midnight(static_cast<double>(o.currentDate.hour) * 60.0 +
                       std::trunc(static_cast<double>(o.currentDate.minute) + 60.0 * o.minToIntEndHours) ==
                   1440.0),
          endReached(MinuteIndex(o.currentDate) >= o.endMinuteIndex) {}
    bool monthEnd() const { return midnight && date.day == days_in_month(date.year, date.month); }
    bool yearEnd() const { return midnight && date.month == 12 && date.day == 31; }
};

// Counts repeats of the same date in the entry, for the "_001" suffixes.
long next_date_counter(GridEntry& e, const StepDate& d) {
    const long now[5] = {d.year, d.month, d.day, d.hour, d.minute};
    if (std::equal(now, now + 5, e.lastDatedWrite)) return ++e.datedNameCounter;
    std::copy(now, now + 5, e.lastDatedWrite);
    return e.datedNameCounter = 0;
}

// One call of WriteGridOutput for one entry: a step per digit of its write
// code, in the order the outputs depend on each other.
struct GridOutputStep {
    GridOutputStep(modelobject& o, GridEntry& e, const OutputCells& cells)
        : o(o), e(e), cells(cells), clock(o), grid(e.grid), nodata(o.domain.nodata) {}

    // A stack is summed and tracked by its first level.
    void TakeFirstLevel() {
        if (!(e.stack && e.levelCount >= 1 && (e.tens || e.minimumFlag || e.maximumFlag))) return;
        double*** stack = e.stack;
        double** g = grid;
        cells.each([&](long i, long j, bool valid) {
            if (valid && stack[i]) g[i][j] = stack[i][j][1];
        });
    }

    // After the run's sum was written, a later step begins it anew.
    void RestartRunTotal() {
        if (!e.runTotalWritten) return;
        e.runTotalWritten = false;
        e.stepCount = 0.0;
        if (e.accumulator) StartPeriodAfresh();
    }

    // Tens digit: the sum of the period over the steps at which the cell
    // holds a value, and how many they are. A nodata value is no amount: it
    // is passed over, not added.
    void Accumulate() {
        if (!(e.tens && e.accumulator)) return;
        double** acc = e.accumulator;
        double** held = e.validSteps;
        double** g = grid;
        const double nd = nodata;
        cells.each([&](long i, long j, bool valid) {
            if (!valid) {
                acc[i][j] = nd;
            } else if (g[i][j] != nd) {
                acc[i][j] = g[i][j] + acc[i][j];
                held[i][j] += 1.0;
            }
        });
    }

    // Hundreds digit: the cell minimum and maximum of the run.
    void TrackExtremes() {
        if (!(e.minimum || e.maximum)) return;
        double** lo = e.minimum;
        double** hi = e.maximum;
        double** g = grid;
        const double nd = nodata;
        if (!e.extremesStarted) {
            cells.each([&](long i, long j, bool valid) {
                const double v = valid ? g[i][j] : nd;
                if (lo) lo[i][j] = v;
                if (hi) hi[i][j] = v;
            });
            e.extremesStarted = 1;
            return;
        }
        // A cell that held nodata so far takes its first value.
        cells.each([&](long i, long j, bool valid) {
            const double v = g[i][j];
            if (!valid || v == nd) return;
            if (lo && (v < lo[i][j] || lo[i][j] == nd)) lo[i][j] = v;
            if (hi && (v > hi[i][j] || hi[i][j] == nd)) hi[i][j] = v;
        });
    }

    // Thousands digit: sum (1) or mean (2) over the vegetation period of the grid's land-use layer.
    void VegetationPeriod() {
        if (!(e.thousands && e.vegetationGrid)) return;
        double** veg = e.vegetationGrid;
        double** held = e.vegetationHeld;
        double** gaps = e.vegetationGaps;
        double** g = grid;
        const double nd = nodata;
        if (!e.vegetationStart) FindVegetationGrids();
        double** start = e.vegetationStart;
        double** stop = e.vegetationStop;
        double** duration = e.vegetationDuration;
        // A nodata value is no amount: it is counted apart. A cell that held
        // no value yet may hold the nodata a write left in it.
        cells.each([&](long i, long j, bool valid) {
            if (!(valid && start[i][j] >= 0.0 && stop[i][j] <= 0.0)) return;
            if (g[i][j] == nd) {
                gaps[i][j] += 1.0;
            } else {
                veg[i][j] = (held[i][j] > 0.0 ? veg[i][j] : 0.0) + g[i][j];
                held[i][j] += 1.0;
            }
        });
        if (e.vegetationWrite == 1) {
            e.vegetationWrite = 0;
            // Nodata where every step of the period held nodata; a mean
            // divides by the period's steps less those.
            const bool mean = e.thousands == 2;
            cells.each([&](long i, long j, bool valid) {
                if (!valid) return;
                const double steps = duration[i][j] - gaps[i][j];
                if (held[i][j] == 0.0 && gaps[i][j] > 0.0)
                    veg[i][j] = nd;
                else if (mean)
                    veg[i][j] = steps > 0.0 ? veg[i][j] / steps : nd;
            });
            const char* pattern = e.thousands == 2 ? "%.*s_%04ld_vegper.mit" : "%.*s_%04ld_vegper.sum";
            const std::string name = formatted_name(OutputName(e.vegetationFileName), pattern, clock.date.year);
            o.WriteDomainGrid(result_name(o, name), veg, o.writeAscii, o.writeDouble, o.writeNetcdf);
        }
        if (e.vegetationReset == 1) {
            StartVegetationPeriod();
            e.vegetationReset = 0;
        }
    }

    // Units digit: the grid itself, plain, dated, or both.
    void WriteByUnits() {
        switch (e.units) {
        case 1: WritePlain(); break;
        case 2: WriteDated(); break;
        case 3:
            if (clock.endReached) WritePlain();
            break;
        case 4:
            if (clock.midnight) WritePlain();
            break;
        case 5:
            if (clock.midnight) WriteDated();
            break;
        case 6:
            if (clock.monthEnd()) WriteDated();
            break;
        case 7:
            if (clock.yearEnd()) WriteDated();
            break;
        case 8:
            e.units = 0;
            WriteStamped(OutputFileName() + ".filled", written_once_by_setup(e, true));
            if (clock.endReached) WriteFinal();
            break;
        default: break;
        }
    }

    // Hundreds digit at the end of the run.
    void WriteExtremes() {
        if (!clock.endReached) return;
        if (e.minimumFlag && e.minimum)
            o.WriteDomainGrid(result_name(o, formatted_name(OutputName(e.minimumFileName), "%.*s.min")), e.minimum,
                              o.writeAscii, o.writeDouble, o.writeNetcdf);
        if (e.maximumFlag && e.maximum)
            o.WriteDomainGrid(result_name(o, formatted_name(OutputName(e.maximumFileName), "%.*s.max")), e.maximum,
                              o.writeAscii, o.writeDouble, o.writeNetcdf);
    }

    // Tens digit at the end of its period: 1-4 sums, 5-8 means, over the run,
    // the year, the month or the day; then the period starts again.
    void WritePeriodTotal() {
        if (e.tens < 1 || e.tens > 8 || !e.accumulator) return;
        const bool mean = e.tens >= 5;
        const std::string name = PeriodFileName(mean);
        if (name.empty()) return;
        if ((e.tens - 1) % 4 == 0) {
            // The run's sum is written and kept until a later step: the next
            // run of a chain goes on from it (chain_windows.h); a spin-up's
            // next pass starts it afresh (RestartRunTotal).
            WriteRunTotal(name, mean);
            e.runTotalWritten = true;
            return;
        }
        // The period starts again after the write: its sums become the result in place.
        PeriodResult(e.accumulator, mean);
        o.WriteDomainGrid(result_name(o, name), e.accumulator, o.writeAscii, o.writeDouble, o.writeNetcdf);
        e.stepCount = 0.0;
        StartPeriodAfresh();
    }

private:
    // The sum, or the mean over the steps that held a value; nodata where no step did.
    void PeriodResult(double** out, bool mean) {
        double** acc = e.accumulator;
        double** held = e.validSteps;
        const double nd = nodata;
        cells.each([&](long i, long j, bool valid) {
            if (!valid) return;
            const double n = held[i][j];
            out[i][j] = n > 0.0 ? (mean ? acc[i][j] / n : acc[i][j]) : nd;
        });
    }

    void StartPeriodAfresh() {
        double** acc = e.accumulator;
        double** held = e.validSteps;
        cells.each([&](long i, long j, bool valid) {
            if (valid) acc[i][j] = held[i][j] = 0.0;
        });
    }

    void WriteRunTotal(const std::string& name, bool mean) {
        double** acc = e.accumulator;
        const long first = e.firstRow, last = e.lastRow, ncols = e.columns;
        double** out = o.matrix(first, last, 1, ncols, o.domain.nrows);
        for (long i = first; i <= last; ++i) std::copy(acc[i] + 1, acc[i] + ncols + 1, out[i] + 1);
        PeriodResult(out, mean);
        o.WriteDomainGrid(result_name(o, name), out, o.writeAscii, o.writeDouble, o.writeNetcdf);
        o.free_matrix(out, first, last, 1, ncols);
    }

    // The grids of the vegetation period of the land-use layer the output
    // name gives ("..._Layer_<n>.<ext>", layer 1 without it), found once.
    void FindVegetationGrids() {
        const std::string out = OutputFileName();
        std::string layer = "1";
        const size_t at = out.find("_Layer_");
        if (at != std::string::npos) {
            const size_t from = at + 7;
            const size_t dot = out.find('.', from);
            layer = out.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
        }
        const auto rows_of = [&](const std::string& name) {
            double** rows = (*o.gridTable)[o.RequireGrid(name)].grid;
            if (!rows) fail(*o.log, 33, name, " has no grid data in memory (needed within ", o.moduleName, ")");
            return rows;
        };
        e.vegetationStart = rows_of("VegetationStart" + layer);
        e.vegetationStop = rows_of("VegetationStop" + layer);
        e.vegetationDuration = rows_of("VegetationDuration" + layer);
        StartVegetationPeriod();
    }

    void StartVegetationPeriod() {
        double** veg = e.vegetationGrid;
        double** held = e.vegetationHeld;
        double** gaps = e.vegetationGaps;
        const double nd = nodata;
        cells.each([&](long i, long j, bool valid) {
            veg[i][j] = valid ? 0.0 : nd;
            held[i][j] = gaps[i][j] = 0.0;
        });
    }

    std::string OutputFileName() const { return e.outname ? *e.outname : e.fileName.value_or(std::string()); }

    // `once`: a grid the set-up writes once from its inputs, which beside the
    // inputs takes its name at once, shared by the runs reading them.
    void WriteStamped(const std::string& name, bool once = false) {
        const StepDate& d = clock.date;
        const auto write = [&](const std::string& as) {
            o.WriteGrid(as, grid, o.writeAscii, o.writeDouble, o.writeNetcdf, o.minToIntEndHours,
                        static_cast<int>(d.year), static_cast<int>(d.month), static_cast<int>(d.day),
                        static_cast<int>(d.hour), static_cast<int>(d.minute));
        };
        if (once) {
            SetupGridWrite shared(*o.log, o.outputDirectory ? o.outputDirectory : "", name, own_path(o, name),
                                  output_entry(e));
            if (shared.Shared()) {
                write(shared.WriterName());
                // Settled, the scratch file is gone: a later write of the name begins a new one.
                if (o.netcdfWriter) o.netcdfWriter->ForgetFile(shared.ScratchPath());
                shared.Settle();
                return;
            }
        }
        write(result_name(o, name));
    }
    // The stack of an entry that is grid and stack is written under the
    // entry's file name at the same steps (WriteStackOutput): the grid is not
    // written there as well, where it would come first in a netCDF stack.
    bool StackTakesPlainName() const {
        return e.stack && e.units >= 1 && e.units <= 5 && OutputFileName() == e.fileName.value_or(std::string());
    }
    void WritePlain() {
        if (!StackTakesPlainName()) WriteStamped(OutputFileName(), written_once_by_setup(e, false));
    }
    // The copy under the plain name at the end carries no date.
    void WriteFinal() {
        if (StackTakesPlainName()) return;
        o.WriteGrid(result_name(o, OutputFileName()), grid, o.writeAscii, o.writeDouble, o.writeNetcdf, 0.0, -1, -1, -1,
                    -1, -1);
    }
    void WriteDated() {
        const StepDate& d = clock.date;
        const OutputName name(OutputFileName());
        const long counter = next_date_counter(e, d);
        std::string dated;
        if (o.writeNetcdf) {
            append_format(dated, "%.*s_%s", name.n, name.text(), "timeseries");
        } else {
            append_format(dated, "%.*s_%04ld%02ld%02ld.%02ld%02ld", name.n, name.text(), d.year, d.month, d.day,
                          d.hour, d.minute);
            if (counter > 0) append_format(dated, "_%.03ld", counter);
        }
        WriteStamped(name.directory + dated);
        if (clock.endReached) WriteFinal();
    }

    std::string PeriodFileName(bool mean) const {
        const StepDate& d = clock.date;
        const OutputName base(e.accumulatorFileName);
        switch ((e.tens - 1) % 4) {
        case 0:
            if (clock.endReached) return formatted_name(base, mean ? "%.*s.mit" : "%.*s.sum");
            break;
        case 1:
            if (clock.yearEnd()) return formatted_name(base, mean ? "%.*s_%04ld00.mit" : "%.*s_%04ld00.sum", d.year);
            break;
        case 2:
            if (clock.monthEnd())
                return formatted_name(base, mean ? "%.*s_%04ld%02ld.mit" : "%.*s_%04ld%02ld.sum", d.year, d.month);
            break;
        default:
            if (clock.midnight)
                return formatted_name(base, mean ? "%.*s_%04ld%02ld.%02ldm" : "%.*s_%04ld%02ld.%02lds", d.year % 100,
                                      d.month, d.day);
            break;
        }
        return std::string();
    }

    modelobject& o;
    GridEntry& e;
    const OutputCells& cells;
    const StepClock clock;
    double** grid;
    double nodata;
};

// The names an entry's write code writes under, as the writers above build
// them; a dated or period output stands for all its dates with a name that
// shows where the date goes ("out/snow_<date>.<time>"), and where one date is
// written again in a step (the sub-steps of a module), with its count
// ("out/snow_<date>.<time>_<count>"). Beside each, the memory written where
// the output is the grid or stack itself.
struct PlannedOutput {
    std::string name;
    const void* model;
    bool once = false;  // written once by the set-up from its inputs
};
std::vector<PlannedOutput> planned_output_names(const GridEntry& e, bool netcdf) {
    std::vector<PlannedOutput> names;
    const auto dated = [](const std::string& fileName, size_t maxPart, const char* date) {
        const OutputName name(fileName, maxPart);
        return name.directory + name.base.substr(0, static_cast<size_t>(name.n)) + date;
    };
    const std::string plain = e.outname ? *e.outname : e.fileName.value_or(std::string());
    if (e.stack) {
        const std::string fileName = e.fileName.value_or(std::string());
        if (e.units >= 1 && e.units <= 5) names.push_back({fileName, e.stack});
        // A second stack of the same hour takes its count after the hour.
        if (e.units == 2 || e.units == 5)
            for (const char* date : {"_<date>.<hour>", "_<date>.<hour>_<count>"})
                names.push_back({dated(fileName, 4, date), nullptr});
    }
    if (e.grid) {
        if (e.units >= 1 && e.units <= 7) names.push_back({plain, e.grid});
        if (e.units >= 2 && e.units <= 7 && e.units != 3 && e.units != 4) {
            names.push_back({netcdf ? dated(plain, std::string::npos, "_timeseries")
                                    : dated(plain, std::string::npos, "_<date>.<time>"),
                             nullptr});
            if (!netcdf) names.push_back({dated(plain, std::string::npos, "_<date>.<time>_<count>"), nullptr});
        }
        if (e.units == 8) {
            names.push_back({plain + ".filled", nullptr, written_once_by_setup(e, true)});
            names.push_back({plain, e.grid});  // when the first step is the last
        }
    }
    if (!e.grid) return names;
    if (e.tens >= 1 && e.tens <= 8 && e.accumulator) {
        const bool mean = e.tens >= 5;
        const char* periods[4][2] = {{".sum", ".mit"},
                                     {"_<year>00.sum", "_<year>00.mit"},
                                     {"_<year><month>.sum", "_<year><month>.mit"},
                                     {"_<yy><month>.<day>s", "_<yy><month>.<day>m"}};
        names.push_back(
            {dated(e.accumulatorFileName, std::string::npos, periods[(e.tens - 1) % 4][mean ? 1 : 0]), nullptr});
    }
    if (e.minimumFlag && e.minimum) names.push_back({dated(e.minimumFileName, std::string::npos, ".min"), nullptr});
    if (e.maximumFlag && e.maximum) names.push_back({dated(e.maximumFileName, std::string::npos, ".max"), nullptr});
    if (e.thousands && e.vegetationGrid)
        names.push_back({dated(e.vegetationFileName, std::string::npos,
                               e.thousands == 2 ? "_<year>_vegper.mit" : "_<year>_vegper.sum"),
                         nullptr});
    return names;
}

}  // namespace

void modelobject::ClaimGridOutputs() {
    if (!gridTable) return;
    const std::string directory = outputDirectory ? outputDirectory : "";
    for (int index = 1; index < kGridTableLimit; ++index) {
        const GridEntry& e = (*gridTable)[index];
        if (!e.HasGridName()) continue;
        const std::string entry = output_entry(e);
        for (const PlannedOutput& o : planned_output_names(e, writeNetcdf)) {
            const std::string path = own_path(*this, o.name);
            if (!(o.once && claim_setup_grid_beside_inputs(*log, directory, o.name, path)))
                claim_result_grid(*log, path, entry, o.model);
        }
    }
}

std::string modelobject::WorkingGridName(const std::string& name) const { return result_name(*this, name); }

std::string modelobject::ResultGridPath(const std::string& name) const { return own_path(*this, name); }

void modelobject::WriteGridOutput(int index, int regionMask, int suppressPeriods) {
    if (index < 1 || index > kGridTableLimit || !gridTable) return;
    GridEntry& e = (*gridTable)[index];
    if (!e.units && !e.tens && !e.minimumFlag && !e.maximumFlag && !e.thousands) return;
    if (!e.grid) return;

    // Looked up until the set-up has made them.
    if (!mpiRegions && FindGrid("MPIRegions", false) > 0)
        mpiRegions = (*gridTable)[RequireGrid("MPIRegions")].grid;
    if (!mpiHelper && FindGrid("MPIHelper", false) > 0) mpiHelper = (*gridTable)[RequireGrid("MPIHelper")].grid;

    OutputCells cells;
    cells.firstRow = std::max(e.firstRow, 1L);
    cells.lastRow = std::min(e.lastRow, static_cast<long>(domain.nrows));
    cells.ncols = domain.ncols;
    cells.columns = validColumns;
    cells.zone = (*gridTable)[1].grid;
    cells.region = regionMask ? mpiRegions : nullptr;
    cells.nodata = domain.nodata;
    cells.process = processNumber;

    // Two modules may write one grid in the same step (the unsaturated zone
    // and the groundwater both write "baseflow"): the step counts once in the
    // sums and means, or the second write would add it again and, at a
    // period's end, overwrite the period's file with that step alone; and the
    // grid is written once, by the first, or the step would come twice in its
    // dated files and each module's netCDF writer would begin the time
    // series anew.
    const long now = MinuteIndex(currentDate);
    const bool counted = e.lastCountedStep == now;
    const bool writtenByAnother = counted && e.lastCountedWriter != this;
    if (!suppressPeriods && !counted) {
        e.lastCountedStep = now;
        e.lastCountedWriter = this;
    }
    GridOutputStep step(*this, e, cells);
    step.TakeFirstLevel();
    if (!counted) {
        step.RestartRunTotal();
        e.stepCount += 1.0;
        step.Accumulate();
        step.VegetationPeriod();
    }
    step.TrackExtremes();
    if (!writtenByAnother) step.WriteByUnits();
    if (suppressPeriods || counted) return;
    step.WriteExtremes();
    step.WritePeriodTotal();
}

void modelobject::WriteStackOutput(int index) {
    if (index < 1 || index > kGridTableLimit || !gridTable) return;
    GridEntry& e = (*gridTable)[index];
    if (!e.units && !e.tens) return;
    if (!e.stack) return;
    const StepClock clock(*this);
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
        const OutputName base(fileName, 4);
        const long counter = next_date_counter(e, d);
        name = formatted_name(base, "%.*s_%04ld%02ld%02ld.%03ld", d.year, d.month, d.day, d.hour);
        if (counter > 0) append_format(name, "_%.03ld", counter);
    }
    WriteStack(result_name(*this, name), e.stack, e.levelCount, writeAscii, writeDouble, writeNetcdf);
    if ((e.units == 2 || e.units == 5) && clock.endReached)
        WriteStack(result_name(*this, fileName), e.stack, e.levelCount, writeAscii, writeDouble, writeNetcdf);
}
