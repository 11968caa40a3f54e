/*
 * Reads one water abstraction from its element of the routing description and works out, step by
 * step, how much of a channel's flow it takes. ReadElement picks the mode from the word after the
 * first '=' and reads that mode's parameters. For the file-driven modes it opens the input table
 * on the start date, and it creates the output table when WritesOutput holds. ReadRuleSection then
 * loads the rule table for the rule modes. SetContext has to run first, because the log, area
 * values, dt and tracer count it stores are used by the reading and computing calls.
 * ComputeAbstraction takes from the available flow, and EvaluateTimedRule serves reservoirs,
 * keeping its fixpoint and window decision per date.
 */
#include "routing/AL_class.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/file_open.h"
#include "core/table_rows.h"
#include "framework/tracer_types.h"
#include "gridio/time_series_reader.h"
#include "routing/routing_text.h"
#include "routing/routing_common.h"
#include "gridio/output_files.h"

using routing_common::full_year;
using routing_common::has_row;
using routing_common::in_hour_window;
using routing_common::kFileNameLength;

namespace {

// A mode word longer than this is compared uncut, so it matches none of the entries in kModes.
constexpr std::size_t kModeWordLength = 99;

struct ModeWord {
    const char* word;
    int mode;
};
// Maps each accepted mode word to its mode code. A word matching none of them leaves mode
// unchanged.
constexpr ModeWord kModes[] = {
    {"intern", kIntern},
    {"extern", kExtern},
    {"from_file", kFromFile},
    {"intern_with_rule", kInternWithRule},
    {"extern_with_rule", kExternWithRule},
    {"intern_with_rule_from_reservoir", kInternWithRuleFromReservoir},
    {"intern_from_file_from_reservoir", kInternFromFileFromReservoir},
};

// Keeps the text before the first ')', or the whole word if there is none. For example, "extern)"
// becomes "extern".
std::string cut_at_parenthesis(const std::string& word) { return word.substr(0, word.find(')')); }

}  // namespace

AL_class::AL_class() = default;
AL_class::~AL_class() = default;

// Stores the run context used by reading, output and unit conversion. It also sizes the per-tracer
// buffer and decides whether output rows carry a minute column.
void AL_class::SetContext(DiagnosticsLog* log, TracerDefinition* tracers, int tracerCount, int tgCode,
                          double areaValue, double areaDivisor, double dt, double hourShift,
                          const char* outputDirectory) {
    this->log = log;
    this->tracers = tracers;
    this->tracerCount = tracerCount;
    this->tgCode = tgCode;
    this->areaValue = areaValue;
    this->areaDivisor = areaDivisor;
    this->dt = dt;
    this->hourShift = hourShift;
    this->outputDirectory = outputDirectory;
    // Slot 0 plus one slot per tracer, all starting at zero.
    currentAbstraction.assign(static_cast<size_t>(tracerCount) + 1, 0.0);
    // Below 60, the output header and rows gain a minute column.
    subHourly = dt < 60.0;
}

void AL_class::ReadElement(const std::string& text, std::size_t pos, std::size_t end, const StepDate& start) {
    using namespace routing_text;
    // Searches for the items stay within the element's own text.
    const std::string element = text.substr(0, std::min(end, text.size()));
    // Reports an item that the element lacks, through fail with code 44.
    auto missing = [&](const char* item) {
        fail(*log, 44, place_, "abstraction ", number, ": no ", item,
             " found in its element of the routing description");
    };
    // Reads the next word as a file name, drops any ')' tail, and rejects names longer than
    // kFileNameLength.
    auto word_after = [&](std::size_t& p, const char* item, std::string& word) {
        if (!read_word(element, p, word)) missing(item);
        word = cut_at_parenthesis(word);
        if (word.size() > kFileNameLength)
            fail(*log, 44, place_, "abstraction ", number, ": the ", item, " is longer than ", kFileNameLength,
                 " characters");
    };
    // Moves p just past the next occurrence of what. Any text before it, such as a key name, is
    // skipped.
    auto past = [&](std::size_t& p, const char* what, const char* item) {
        const std::size_t at = element.find(what, p);
        if (at == npos) missing(item);
        p = at + std::strlen(what);
    };

    std::size_t p = pos;
    std::string word;
    // Only the first '=' after pos names the mode. Without one, word stays empty and no mode
    // matches.
    const std::size_t eq = element.find('=', p);
    if (eq != npos) {
        p = eq + 1;
        if (read_word(element, p, word) && word.size() <= kModeWordLength) word = cut_at_parenthesis(word);
    }
    for (const ModeWord& m : kModes)
        if (eq != npos && word == m.word) mode = m.mode;
    // Mode 0 means neither this element nor an earlier state gave a known mode word.
    if (mode == 0) fail(*log, 44, place_, "the modus \"", word, "\" is not supported for abstraction ", number);

    long column = 0;
    switch (mode) {
        case kExtern:
        case kExternWithRule:
            word_after(p, "output file name", outputFile);
            break;
        // The expected layout is: input_file = name, then anything up to '=', a column number,
        // then anything up to '=', and the output file name.
        case kFromFile:
            past(p, "input_file", "\"input_file\"");
            past(p, "=", "\"=\" after \"input_file\"");
            word_after(p, "input_file name", inputFile);
            past(p, "=", "column after the input_file");
            if (!read_long(element, p, column)) missing("column number after the input_file");
            past(p, "=", "output file after the column");
            word_after(p, "output file name", outputFile);
            break;
        // Here the column number follows the file name directly, with no '='.
        // replaced_Abstractions = { ... } then lists numbers until the first token that is not an
        // integer.
        case kInternFromFileFromReservoir: {
            past(p, "externalAbstractionFile", "\"externalAbstractionFile\"");
            past(p, "=", "\"=\" after \"externalAbstractionFile\"");
            word_after(p, "externalAbstractionFile name", inputFile);
            if (!read_long(element, p, column)) missing("column number after the externalAbstractionFile");
            past(p, "replaced_Abstractions", "\"replaced_Abstractions\"");
            past(p, "=", "\"=\" after \"replaced_Abstractions\"");
            past(p, "{", "\"{\" after \"replaced_Abstractions\"");
            long n = 0;
            while (read_long(element, p, n)) replacedAbstractions.push_back(static_cast<int>(n));
            break;
        }
        default:
            break;
    }
    // The order is minimum flow, fraction, maximum abstraction, and then an optional unit word.
    if (mode == kIntern || mode == kExtern) {
        double values[3] = {};
        for (double& v : values)
            if (!read_double(element, p, v)) missing("minimum flow, fraction and maximum abstraction");
        minimumFlow = values[0];
        fraction = values[1];
        maximumAbstraction = values[2];
        std::string unit;
        if (read_word(element, p, unit)) unit = cut_at_parenthesis(unit.substr(0, kModeWordLength));
        // Only a unit word containing m^3/s, m3/s or m3s converts the two flow limits to mm over
        // Area() and dt. Otherwise they are kept as written.
        if (unit.find("m^3/s") != npos || unit.find("m3/s") != npos || unit.find("m3s") != npos) {
            minimumFlow = CubicMetresToMm(minimumFlow, Area(), dt);
            maximumAbstraction = CubicMetresToMm(maximumAbstraction, Area(), dt);
        }
    }

    if (mode == kFromFile || mode == kInternFromFileFromReservoir) {
        // The column is 1-based and is used as inputColumn - 1 when values are read.
        if (column < 1 || column > 1000000)
            fail(*log, 44, place_, "abstraction ", number, ": column ", column, " of ", inputFile,
                 " is not a value column");
        inputColumn = static_cast<int>(column);
        OpenInputTable(start);
    }
    if (WritesOutput()) CreateOutputFile();
}

// Reads the table header and leaves the reader on the row whose date equals start. The first call
// of AdvanceInputRow then moves on from there.
void AL_class::OpenInputTable(const StepDate& start) {
    inputReader = std::make_unique<TimeSeriesReader>();
    TimeSeriesReader& reader = *inputReader;
    // An ErrorCode from the header read is rethrown only for an empty table. For any other
    // failure, the reader's state decides which message follows.
    try {
        reader.ReadHeader(inputFile, routing_common::kSeriesBufferBytes, log);
    } catch (ErrorCode) {
        // the reader's state tells what failed; a file another run writes (17) is none of its states
        if (reader.state() == TimeSeriesReader::kEmpty) throw;
    }
    if (reader.state() == TimeSeriesReader::kCannotOpen)
        fail(*log, 37, "error opening ", inputFile, " for abstraction ", number, ": ", reader.openFailure());
    auto read_error = [&]() {
        fail(*log, 38, "error reading ", inputFile, " for abstraction ", number, " at row ", reader.currentRow() + 1,
             ": ", reader.message());
    };
    // A read error counts only when no row was obtained at all.
    if (reader.state() == TimeSeriesReader::kReadError && !has_row(reader)) read_error();
    if (reader.columnCount() < inputColumn)
        fail(*log, 38, "there is no column ", inputColumn, " in ", inputFile, " for abstraction ", number, " (",
             reader.columnCount(), " value columns)");
    // The reader starts before the first row, so the first NextRow yields row 0.
    reader.SetRow(-1);
    // Years pass through full_year before being compared, and the minute must match as well. If
    // the rows run out, a pending read error is reported ahead of the not-found message.
    for (;;) {
        reader.NextRow();
        if (!has_row(reader)) {
            if (reader.state() == TimeSeriesReader::kReadError) read_error();
            fail(*log, 38, "starting date ", start.day, ".", start.month, ".", start.year, ", ", start.hour,
                 ". h in ", inputFile, " not found.");
        }
        int y, m, d, h, mi;
        reader.GetDate(y, m, d, h, mi);
        if (full_year(y) == start.year && m == start.month && d == start.day && h == start.hour && mi == start.minute)
            break;
    }
}

void AL_class::CreateOutputFile() {
    // Relative names are prefixed with outputDirectory as given, with no separator added. Names
    // starting with '/' or '~' are kept as they are.
    if (outputDirectory && !outputFile.empty() && outputFile[0] != '/' && outputFile[0] != '~')
        outputFile = std::string(outputDirectory) + outputFile;
    if (outputFile.size() > kFileNameLength)
        fail(*log, 44, place_, "abstraction ", number, ": the output file name is longer than ", kFileNameLength,
             " characters");
    std::string line = subHourly ? "YY\tMM\tDD\tHH\tmm\tm^3/s" : "YY\tMM\tDD\tHH\tm^3/s";
    // Tracer names start at index 1. Without tracer definitions, the columns are left blank.
    for (int r = 1; r <= tracerCount; ++r) line += "\t" + (tracers ? tracers[r].name : std::string());
    line += "\n";
    // The column line is written twice, once above and once below the abstraction_<number> title
    // line.
    const std::string header = line + "abstraction_" + std::to_string(number) + "\n" + line;
    claim_output_file(*log, outputFile, "the table of abstraction " + std::to_string(number) + " (AL)");
    std::FILE* f = open_output_file(*log, outputFile, "w");
    // A failure to open, write or close is reported the same way, as code 37 with the open failure
    // reason.
    bool written = f && std::fwrite(header.data(), 1, header.size(), f) == header.size();
    if (f && std::fclose(f) != 0) written = false;
    if (!written)
        fail(*log, 37, "error opening ", outputFile, " for abstraction ", number, ": ", open_failure_reason());
    // Each buffered row holds the abstraction plus one value per tracer.
    rows_.Start(outputFile, tracerCount + 1, subHourly);
}

void AL_class::AppendOutputRow(long year, long month, long day, long hour, long minute, const double* values) {
    if (!WritesOutput()) return;
    // A full buffer is written out before the new row is added, so no row is dropped.
    if (rows_.Full()) rows_.Flush(*log);
    rows_.Append(StepDate{minute, hour, day, month, year}, values);
}

// A positive flag writes the buffered rows now.
void AL_class::FlushIfBuffered(int flag) {
    if (WritesOutput() && flag > 0) rows_.Flush(*log);
}

void AL_class::ReadRuleSection(std::FILE* file, const std::string& path) {
    // Only the three rule modes have a rule section.
    if (mode != kInternWithRule && mode != kExternWithRule && mode != kInternWithRuleFromReservoir) return;
    const std::string section = "[abstraction_rule_abstraction_" + std::to_string(number) + "]";
    abstraction_rules::seek_section(file, section, *log);
    TableRows rows(*log, 29, path.empty() ? std::string("the control file") : path, section);
    int m = 0;
    // The first line must give at least one table row, taken from its first number, together with
    // a nonempty day list.
    std::vector<int> days;
    if (!abstraction_rules::read_first_line(file, rows, m, days) || days.empty() || m < 1)
        rows.Fail("line 1 must give at least one table row (its first number), found ", m);
    abstraction_rules::read_table(file, rows, m, days, rule);
}

void AL_class::AdvanceInputRow() {
    TimeSeriesReader& reader = *inputReader;
    // The reader advances only when another row is buffered or more rows remain in the file.
    if (reader.currentRow() + 1 < reader.rowCount() || reader.state() == TimeSeriesReader::kMoreInFile)
        reader.NextRow();
    if (reader.state() == TimeSeriesReader::kReadError)
        fail(*log, 38, "error reading ", inputFile, " for abstraction ", number, " at row ", reader.currentRow() + 1,
             ": ", reader.message());
    // Past the end, the reader goes back to the last row, so its value is reused for the remaining
    // steps.
    if (!has_row(reader)) reader.SetRow(reader.rowCount() - 1);
}

// Sets the target gauge used by the rule caps. Both columns must be above 0 for a cap to apply.
void AL_class::SetTarget(int column, int tributaryColumn, double areaValue, double areaDivisor, double area) {
    targetColumn = column;
    targetTributaryColumn = tributaryColumn;
    targetAreaValue = areaValue;
    targetAreaDivisor = areaDivisor;
    targetArea = area;
}

// Takes from the flow still available after earlier abstractions. available is the flow Q and
// taken is the amount S already withdrawn, both in mm. The new amount is added to taken and
// returned.
double AL_class::ComputeAbstraction(double** flows, double& taken, double& available, long year, long month,
                                    long day, long hour, long minute) {
    lastRequest.year = year;
    lastRequest.month = month;
    lastRequest.day = day;
    lastRequest.hour = hour;
    const double Q = available;
    const double S = taken;
    double a = 0.0;
    switch (mode) {
        case kIntern:
        case kExtern: {
            const double rest = Q - S;
            if (rest >= minimumFlow) {
                // For example, Q=10, S=2, minimum 3 and fraction 0.9 give a=6.3. That would leave
                // 1.7 below the minimum, so a becomes 8-3=5, and a maximum of 4 then lowers it to
                // 4.
                a = (Q - minimumFlow) * fraction;
                if (rest - a < minimumFlow) a = rest - minimumFlow;
                a = std::max(a, 0.0);
            }
            // The maximum also applies when the rest is below the minimum flow, where a stays 0.
            a = std::min(maximumAbstraction, a);
            break;
        }
        case kFromFile: {
            TimeSeriesReader& reader = *inputReader;
            // The reader sits on the step's row. Its value is read in m3/s and then converted to
            // mm.
            const double value = reader.GetValue(inputColumn - 1);
            // A value below 0 returns water to the outlet (a return flow); a
            // sign slipped, or a missing value's mark, would too: said once.
            if (value < 0.0 && !returnFlowNamed_) {
                returnFlowNamed_ = true;
                log_entry(*log, "WARNING: ", inputFile, ", line ", reader.CurrentLine(), ": abstraction ", number,
                          " takes ", value, " m3/s of column ", inputColumn,
                          ": a value below 0 is taken as water returned to the outlet (later ones are not named)");
            }
            const double v = CubicMetresToMm(value, Area(), dt);
            a = std::min(Q - S, v);
            // The initial passes (year 0) take no row.
            if (year >= 1) AdvanceInputRow();
            break;
        }
        case kInternWithRule:
        case kExternWithRule:
            a = std::min(Q - S, EvaluateRule(flows, year, month, day, hour, minute, MmToCubicMetres(Q, Area(), dt)));
            break;
        // The reservoir modes take nothing here, so a stays 0.
        default:
            break;
    }
    // Never more than what is left (a negative minimum flow would take it), and
    // never water given back but a table's return flow.
    const double left = std::max(Q - S, 0.0);
    // The negated comparisons also replace a NaN, with left here and with 0 in the next line.
    if (!(a <= left)) a = left;
    if (mode != kFromFile && !(a >= 0.0)) a = 0.0;
    taken = S + a;
    return a;
}

// Returns the rule amount in mm for flow x in m3/s. It clears timedValid_, so the next timed
// request recomputes its fixpoint.
double AL_class::EvaluateRule(double** flows, long year, long month, long day, long hour, long minute, double x) {
    lastRequest = StepDate{minute, hour, day, month, year};
    timedValid_ = false;
    int j = 1;
    double w = 1.0;
    // j and w select the rule's fixpoint for the day of the year and its weight.
    abstraction_rules::fixpoint_weight(rule, abstraction_rules::day_of_year(month, day), j, w);
    double value = abstraction_rules::table_value(rule, j, w, x);
    // Caps the amount so that the target flow stays within the fixpoint's cap. For example, a cap
    // of 20, a flow of 15 and a value of 8 give 5. A flow of 25 or more gives 0.
    if (targetColumn > 0 && targetTributaryColumn > 0 && flows) {
        const double q = MmToCubicMetres(flows[0][targetTributaryColumn], targetArea, dt);
        const double cap = rule.targetCap[j];
        if (value + q > cap) value = std::max(cap - q, 0.0);
    }
    return CubicMetresToMm(value, Area(), dt);
}

// Returns the reservoir's rule amount for x at this date, or 0 outside the weekday and hour
// window. The amount is the table value as it stands, with no mm conversion.
double AL_class::EvaluateTimedRule(double*** channelBuffer, long year, long month, long day, long hour, long minute,
                                   double x) {
    const StepDate date{minute, hour, day, month, year};
    // A reservoir asks once per internal step with the same date: the
    // fixpoint and the window are the date's.
    if (!timedValid_ || date.minute != lastRequest.minute || date.hour != lastRequest.hour ||
        date.day != lastRequest.day || date.month != lastRequest.month || date.year != lastRequest.year) {
        // A changed date, or a cleared flag, recomputes the fixpoint, its weight and the window.
        lastRequest = date;
        timedValid_ = true;
        timedActive_ = false;
        // With no fixpoints, the date stays cached as inactive, so repeated requests return 0.
        if (rule.fixpointCount < 1) return 0.0;
        abstraction_rules::fixpoint_weight(rule, abstraction_rules::day_of_year(month, day), timedFixpoint_,
                                           timedWeight_);
        // A month of 0 or less leaves the rule inactive.
        if (month > 0) {
            // The hour is shifted back by the whole hours of hourShift. The minute counts only for
            // sub-hourly steps.
            const int wd = abstraction_rules::weekday(year, month, day,
                                                      hour - static_cast<long>(std::trunc(hourShift)),
                                                      subHourly ? minute : 0);
            const int j = timedFixpoint_;
            // Weekday wd selects bit 1<<wd of the fixpoint's mask. For example, wd 2 tests the
            // value 4.
            timedActive_ = (rule.weekdayMask[j] & (1u << wd)) != 0 &&
                           in_hour_window(hour, rule.startHour[j], rule.stopHour[j]);
        }
    }
    if (!timedActive_) return 0.0;
    const int j = timedFixpoint_;
    double value = abstraction_rules::table_value(rule, j, timedWeight_, x);
    if (targetColumn > 0 && targetTributaryColumn > 0 && channelBuffer && channelBuffer[0] &&
        channelBuffer[0][targetTributaryColumn]) {
        // The target flow is taken as it stands from slot 1 of the target column's channel buffer.
        const double q = channelBuffer[0][targetTributaryColumn][1];
        const double cap = rule.targetCap[j];
        if (value + q > cap) value = std::max(cap - q, 0.0);
    }
    return value;
}
