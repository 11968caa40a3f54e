#include "framework/chain_windows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "core/calendar.h"
#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/text_functions.h"
#include "framework/grid_table.h"
#include "framework/running_state.h"
#include "framework/state_block.h"
#include "gridio/zonalstatistic.h"

namespace {

constexpr const char* kStatisticsBlock = "[statistics_open_rows]";
constexpr const char* kGridsBlock = "[grid_output_periods]";
constexpr const char* kRowLabel = "mode, steps per row, zones, steps in the open row of ";
constexpr const char* kGridLabel = "tens, minimum, maximum, steps of the period, extremes started of ";
// A period's step count: a century of minute steps.
constexpr long kMostPeriodSteps = 100000000;
// Rows and columns of a grid no entry of this run takes, passed over line by line.
constexpr long kMostGridLines = 100000000;

long long minutes_of(const StepDate& d) { return (days_from_civil(d.year, d.month, d.day) * 24 + d.hour) * 60 + d.minute; }

std::string date_text(const StepDate& d) {
    return std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " " +
           std::to_string(d.hour) + ":" + (d.minute < 10 ? "0" : "") + std::to_string(d.minute);
}

void write_seam(RunningStateWriter& out, const StepDate& end, long step) {
    out.Numbers({static_cast<double>(end.year), static_cast<double>(end.month), static_cast<double>(end.day),
                 static_cast<double>(end.hour), static_cast<double>(end.minute), static_cast<double>(step)},
                "end of the run: year, month, day, hour, minute; model step in minutes");
}

// Whether the step of date `d` closes a grid's period of the kind (the tens
// digit's: 0 the run, 1 a year, 2 a month, 3 a day) as the grid output
// decides it: its end, `shiftHours` after its date, falls on midnight.
bool closes_period(const StepDate& d, int kind, double shiftHours) {
    const bool midnight =
        static_cast<double>(d.hour) * 60.0 + std::trunc(static_cast<double>(d.minute) + 60.0 * shiftHours) == 1440.0;
    if (kind == 0 || !midnight) return false;
    if (kind == 1) return d.month == 12 && d.day == 31;
    if (kind == 2) return d.day == days_from_civil(d.year, d.month + 1, 1) - days_from_civil(d.year, d.month, 1);
    return true;
}

// The steps of the period open after the step of `end`, counted back to the
// step that closed the one before (0: `end` closed a period); -1 when no step
// of a period's length before closes one (a run over the whole chain, or
// steps whose end never falls on midnight): then no count is too long. A step
// stamped at midnight bears the stamp the run's data give it: 24:00 of the
// day before with `midnightAt24`, else 0:00 (where the grid output closes
// no day when it ends on its stamp).
long steps_since_period_began(const StepDate& end, long step, double shiftHours, int kind, bool midnightAt24) {
    if (kind == 0 || step <= 0) return -1;
    if (closes_period(end, kind, shiftHours)) return 0;
    const long long longest = kind == 3 ? 1440 : kind == 2 ? 31 * 1440 : 366 * 1440;
    const long long last = minutes_of(end);
    for (long long n = 1; n <= longest / step + 1; ++n) {
        const long long m = last - n * step;
        const long long days = m >= 0 ? m / 1440 : -((-m + 1439) / 1440);
        const long long minutes = m - days * 1440;
        const bool at24 = midnightAt24 && minutes == 0;
        const CivilDate c = civil_from_days(at24 ? days - 1 : days);
        StepDate d;
        d.year = static_cast<long>(c.year);
        d.month = static_cast<long>(c.month);
        d.day = static_cast<long>(c.day);
        d.hour = at24 ? 24 : static_cast<long>(minutes / 60);
        d.minute = static_cast<long>(minutes % 60);
        if (closes_period(d, kind, shiftHours)) return static_cast<long>(n);
    }
    return -1;
}

// The label's text after `prefix`; empty when the label is another.
std::string label_key(const std::string& label, const char* prefix) {
    const std::string p(prefix);
    return label.compare(0, p.size(), p) == 0 ? label.substr(p.size()) : std::string();
}

std::vector<double> read_sums(RunningStateReader& in, const char* what, size_t n, double low, double high) {
    std::vector<double> sums(n);
    for (double& v : sums) v = in.Number(what, low, high);
    in.EndLine();
    return sums;
}

// A grid of the block that no entry of this run takes: its lines are passed over.
void skip_grid(RunningStateReader& in, const char* what) {
    const std::string rows = std::string("rows and columns of ") + what;
    const long first = in.Whole(rows.c_str(), 0, kMostGridLines);
    const long last = in.Whole(rows.c_str(), first - 1, kMostGridLines);
    in.Whole(rows.c_str(), 0, kMostGridLines);
    in.EndLine();
    // Each of its lines ends in the grid's label: a count beyond them is not passed over in silence.
    const long line = in.Line();
    for (long r = first; r <= last; ++r)
        if (in.Label() != what)
            in.Refuse(rows.c_str(), std::to_string(last - first + 1) + " rows", line,
                      "are more than the lines of the grid that follow");
}

bool carries_period(const GridEntry& e) { return e.tens >= 1 && e.tens <= 8 && e.accumulator; }

bool carried(const GridEntry& e) {
    return e.grid && e.gridName && (carries_period(e) || e.minimum || e.maximum);
}

RunningGrid grid_of(const GridEntry& e, double** rows) { return {rows, e.firstRow, e.lastRow, e.columns}; }

// Whether an older run wrote the block, before the steps at which each cell
// held a value followed each period sum. Its sums took a nodata value in as
// an amount and its minima were lowered to it; which steps of a cell did so
// the file does not tell, so no count fits them. The entries are read up to
// the first period sum.
bool older_grid_periods(DiagnosticsLog& log, const char* directory, const std::string& name) {
    RunningStateReader in(log, directory, name, kGridsBlock, "", false);
    in.PassLine();  // the end of the run that wrote it
    const long count = in.Whole("grids", 0, 1000000);
    in.EndLine();
    for (long i = 0; i < count; ++i) {
        const long tens = in.Whole("tens digit", 0, 8);
        const long minimum = in.Whole("minimum flag", 0, 1);
        const long maximum = in.Whole("maximum flag", 0, 1);
        in.Label();
        if (tens != 0) {
            skip_grid(in, "period sum");
            return in.Label() != "rows and columns of steps with a value";
        }
        if (minimum == 1) skip_grid(in, "minimum");
        if (maximum == 1) skip_grid(in, "maximum");
    }
    return false;
}

// The line of the statistics block that says when the run that wrote the
// file ended and with which step; returns the step in minutes.
long read_writer_end(RunningStateReader& seam, StepDate& end) {
    end.year = seam.Whole("year of the end of the run", 1, 9999);
    end.month = seam.Whole("month of the end of the run", 1, 12);
    end.day = seam.Whole("day of the end of the run", 1, 31);
    end.hour = seam.Whole("hour of the end of the run", 0, 24);
    end.minute = seam.Whole("minute of the end of the run", 0, 59);
    return seam.Whole("model step in minutes", 1, 527040);
}

}  // namespace

bool continues_writer(DiagnosticsLog& log, RunningStateReader& seam, const RunClock& run, const char* block,
                      const char* what, StepDate* ended) {
    StepDate end;
    const long written = read_writer_end(seam, end);
    seam.EndLine();
    if (ended) *ended = end;
    if (written == run.stepMinutes && minutes_of(run.start) - minutes_of(end) == run.stepMinutes) return true;
    log_entry(log, "INFO: the block ", block, " of the state file ", seam.Path(), " was written by a run that ended ",
              date_text(end), " with steps of ", written, " minutes; this run starts ", date_text(run.start),
              " with steps of ", run.stepMinutes, " minutes, so it does not continue that run: ", what);
    return false;
}

bool continues_writer(DiagnosticsLog& log, const char* directory, const std::string& name, const RunClock& run,
                      const char* block, const char* what, StepDate* ended) {
    RunningStateReader seam(log, directory, name, kStatisticsBlock, "", false);
    if (!seam.Found()) {
        log_entry(log, "INFO: the state file ", seam.Path(), " holds no block ", kStatisticsBlock,
                  ", which records when the run that wrote it ended, so the block ", block,
                  " may be of another hour: ", what);
        return false;
    }
    return continues_writer(log, seam, run, block, what, ended);
}

void refuse_state_of_another_step(DiagnosticsLog& log, const char* directory, const std::string& name,
                                  long stepMinutes, const std::string& module) {
    std::string path = name;
    prepend_directory(directory, path);
    std::error_code unreadable;
    // A missing file is the module's to report.
    if (name.empty() || !std::filesystem::is_regular_file(path, unreadable)) return;
    RunningStateReader seam(log, directory, name, kStatisticsBlock, "", false);
    if (!seam.Found()) return;
    StepDate end;
    const long written = read_writer_end(seam, end);
    if (written == stepMinutes) return;
    fail(log, 71, "the state file ", seam.Path(), " was written by a run with steps of ", written,
         " minutes (it ended ", date_text(end), "); this run has steps of ", stepMinutes, " minutes, and ", module,
         " counts its state in steps: start the run from a state written with steps of ", stepMinutes,
         " minutes, or without reading the state file");
}

ChainWindows::ChainWindows(DiagnosticsLog& log, const StepDate& start, const StepDate& end, long stepMinutes,
                           double minToIntEndHours)
    : log_(log), start_(start), end_(end), step_(stepMinutes), shiftHours_(minToIntEndHours) {}

void ChainWindows::Capture(GridTable* table) {
    RunningStateWriter rows(kStatisticsBlock);
    write_seam(rows, end_, step_);
    std::vector<zonalstatistic*> open;
    for (zonalstatistic* s : zonalstatistic::LiveStatistics(log_))
        if (s->HasOpenRow()) open.push_back(s);
    rows.Numbers({static_cast<double>(open.size())}, "statistics");
    for (const zonalstatistic* s : open) {
        const zonalstatistic::OpenRow row = s->GetOpenRow();
        rows.Numbers({static_cast<double>(s->mode()), static_cast<double>(s->stepsPerRow()),
                      static_cast<double>(s->zoneCount()), static_cast<double>(row.steps)},
                     (kRowLabel + s->fileName()).c_str());
        std::vector<double> codes;
        for (int k = 0; k <= s->zoneCount(); ++k) codes.push_back(s->zoneCode(k));
        rows.Numbers(codes, "zone codes");
        rows.Numbers(row.weight, "weight sums");
        rows.Numbers(row.value, "value sums");
        rows.Numbers(row.area, "area sums");
    }
    blocks_.clear();
    blocks_.push_back(std::move(rows));

    RunningStateWriter grids(kGridsBlock);
    write_seam(grids, end_, step_);
    std::vector<const GridEntry*> entries;
    if (table)
        for (long i = 1; i < table->size(); ++i)
            if (carried((*table)[i])) entries.push_back(&(*table)[i]);
    grids.Numbers({static_cast<double>(entries.size())}, "grids");
    for (const GridEntry* e : entries) {
        const bool period = carries_period(*e);
        grids.Numbers({period ? static_cast<double>(e->tens) : 0.0, e->minimum ? 1.0 : 0.0, e->maximum ? 1.0 : 0.0,
                       e->stepCount, static_cast<double>(e->extremesStarted)},
                      (kGridLabel + *e->gridName).c_str());
        if (period) grids.Grid(grid_of(*e, e->accumulator), "period sum");
        if (period) grids.Grid(grid_of(*e, e->validSteps), "steps with a value");
        if (e->minimum) grids.Grid(grid_of(*e, e->minimum), "minimum");
        if (e->maximum) grids.Grid(grid_of(*e, e->maximum), "maximum");
    }
    blocks_.push_back(std::move(grids));
}

ErrorCode ChainWindows::Write(const char* directory, const std::string& name, const std::string& module,
                              const StepDate& date) {
    if (name.empty()) return 0;
    for (RunningStateWriter& block : blocks_)
        if (const ErrorCode e = block.Write(log_, directory, name, module, date)) return e;
    return 0;
}

void ChainWindows::Read(const char* directory, const std::string& name, int readFlag, GridTable* table) {
    if (name.empty() || !reads_state_file(readFlag)) return;
    {
        RunningStateReader in(log_, directory, name, kStatisticsBlock, "every statistic");
        StepDate seam;
        if (in.Found() && continues_writer(log_, in, {start_, step_}, kStatisticsBlock,
                                           "the statistics' rows start afresh", &seam)) {
            const long count = in.Whole("statistics", 0, 1000000);
            in.EndLine();
            const std::vector<zonalstatistic*> live = zonalstatistic::LiveStatistics(log_);
            std::vector<const zonalstatistic*> found;
            for (long i = 0; i < count; ++i) {
                const long mode = in.Whole("mode", 1, INT_MAX / 1000);
                const long steps = in.Whole("steps per row", 2, 999);
                const long zones = in.Whole("zones", 0, INT_MAX - 1);
                const long held = in.Whole("steps in the open row", 0, steps - 1);
                const long line = in.Line();
                const std::string key = label_key(in.EndLabel(), kRowLabel);
                const auto match = std::find_if(live.begin(), live.end(), [&](const zonalstatistic* s) {
                    return !key.empty() && s->fileName() == key && s->HasOpenRow();
                });
                // Switched off or renamed, or of other zones: its four lines are passed over.
                if (match == live.end() || (*match)->zoneCount() != zones) {
                    for (int k = 0; k < 4; ++k) in.PassLine();
                }
                if (match == live.end()) continue;
                found.push_back(*match);
                zonalstatistic& s = **match;
                bool same = s.zoneCount() == zones;
                if (same) {
                    const size_t n = static_cast<size_t>(zones) + 1;
                    zonalstatistic::OpenRow row;
                    row.steps = static_cast<int>(held);
                    // Each step adds at most a sum over the cells (weights and areas not
                    // below 0) and their values within any grid's.
                    const double most = static_cast<double>(held) * kStateSumLimit;
                    const std::vector<double> codes = read_sums(in, "zone code", n, -kAnyFinite, kAnyFinite);
                    row.weight = read_sums(in, "weight sum", n, 0.0, most);
                    row.value = read_sums(in, "value sum", n, -most * kStateGridValueLimit, most * kStateGridValueLimit);
                    row.area = read_sums(in, "area sum", n, 0.0, most);
                    same = s.mode() == mode && s.stepsPerRow() == steps;
                    for (int k = 0; same && k <= s.zoneCount(); ++k)
                        same = s.zoneCode(k) == codes[static_cast<size_t>(k)];
                    if (same) s.ContinueOpenRow(row);
                }
                if (!same) {
                    log_entry(log_, "INFO: the open row of the statistic ", key, " in the block ", kStatisticsBlock,
                              " of ", in.Path(), " (line ", line, ") has another statcode or other zones than the "
                              "statistic of this run: its rows start afresh");
                }
            }
            in.EndBlock("statistics");
            // Switched on (or given rows of more than one step) since the run
            // that wrote the block: nothing of its row was kept.
            for (const zonalstatistic* s : live)
                if (s->HasOpenRow() && std::find(found.begin(), found.end(), s) == found.end())
                    log_entry(log_, "INFO: the statistic ", s->fileName(), " has no open row in the block ",
                              kStatisticsBlock, " of the state file ", in.Path(),
                              ": the run that wrote it kept none for it (it was switched off or had another "
                              "statcode), so its rows start afresh");
        }
    }
    if (!table) return;
    RunningStateReader in(log_, directory, name, kGridsBlock, "every grid output");
    StepDate seam;
    if (!in.Found() || !continues_writer(log_, in, {start_, step_}, kGridsBlock,
                                         "the grids' periods and extremes start afresh", &seam))
        return;
    if (older_grid_periods(log_, directory, name)) {
        log_entry(log_, "INFO: the block ", kGridsBlock, " of the state file ", in.Path(),
                  " was written by an older run, which added nodata values into its period sums as amounts and kept "
                  "no steps with a value beside them: the grids' periods and extremes start afresh");
        return;
    }
    const long count = in.Whole("grids", 0, 1000000);
    in.EndLine();
    // Data stamped at the end of their steps date midnight 24:00; a run
    // whose dates show 0:00 dates it so.
    const auto at_zero = [](const StepDate& d) { return d.hour == 0 && d.minute == 0; };
    const bool midnightAt24 = !at_zero(seam) && !at_zero(start_) && !at_zero(end_);
    std::vector<const GridEntry*> found;
    for (long i = 0; i < count; ++i) {
        const long tens = in.Whole("tens digit", 0, 8);
        const long minimum = in.Whole("minimum flag", 0, 1);
        const long maximum = in.Whole("maximum flag", 0, 1);
        // A period counts the steps since it began: none when the last step
        // closed it, else at least the last step.
        const long since = tens == 0 ? -1 : steps_since_period_began(seam, step_, shiftHours_, (tens - 1) % 4, midnightAt24);
        const long fewest = tens == 0 || since == 0 ? 0 : 1;
        const long steps = in.Whole("steps of the period", fewest, since < 0 ? kMostPeriodSteps : since);
        const long started = in.Whole("extremes started", 0, 1);
        const long line = in.Line();
        const std::string key = label_key(in.EndLabel(), kGridLabel);
        GridEntry* entry = nullptr;
        for (long k = 1; k < table->size() && !entry; ++k) {
            GridEntry& e = (*table)[k];
            if (!key.empty() && carried(e) && *e.gridName == key) entry = &e;
        }
        if (entry) found.push_back(entry);
        const bool same = entry && (carries_period(*entry) ? entry->tens : 0) == tens &&
                          (entry->minimum != nullptr) == (minimum == 1) && (entry->maximum != nullptr) == (maximum == 1);
        if (entry && !same)
            log_entry(log_, "INFO: the period of the grid ", key, " in the block ", kGridsBlock, " of ", in.Path(),
                      " (line ", line, ") was kept for another write code: its periods and extremes start afresh");
        const std::pair<bool, double** GridEntry::*> parts[] = {{tens != 0, &GridEntry::accumulator},
                                                                {tens != 0, &GridEntry::validSteps},
                                                                {minimum == 1, &GridEntry::minimum},
                                                                {maximum == 1, &GridEntry::maximum}};
        const char* names[] = {"period sum", "steps with a value", "minimum", "maximum"};
        // A cell outside the catchment holds the nodata value, whatever the count.
        const double most = static_cast<double>(std::max(steps, 1L)) * kStateGridValueLimit;
        const double lows[] = {-most, 0.0, -kAnyFinite, -kAnyFinite};
        const double highs[] = {most, static_cast<double>(steps), kAnyFinite, kAnyFinite};
        for (int p = 0; p < 4; ++p) {
            if (!parts[p].first) continue;
            if (same)
                in.Grid(grid_of(*entry, entry->*(parts[p].second)), names[p], lows[p], highs[p]);
            else
                skip_grid(in, names[p]);
        }
        if (same) {
            entry->stepCount = static_cast<double>(steps);
            entry->extremesStarted = static_cast<int>(started);
        }
    }
    in.EndBlock("grids");
    // Switched on (or given a period or extremes) since the run that wrote the block.
    for (long k = 1; k < table->size(); ++k) {
        const GridEntry& e = (*table)[k];
        if (carried(e) && std::find(found.begin(), found.end(), &e) == found.end())
            log_entry(log_, "INFO: the grid ", *e.gridName, " has no period in the block ", kGridsBlock,
                      " of the state file ", in.Path(),
                      ": the run that wrote it kept none for it (its write code wrote no period sum, mean or "
                      "extremes), so its periods and extremes start afresh");
    }
}
