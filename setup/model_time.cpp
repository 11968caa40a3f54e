/*
 * Reads the [model_time] section into the start and end StepDate, then checks and normalises them.
 * When modelTimeStep is 0 the legacy positional values are read without minutes; otherwise
 * ModelTimeKeyScan fills the dates from key = value lines and every key must appear. The checks
 * then run in a fixed order: field range, calendar dates, normalisation against daysPerMonth, a
 * warning for any day that was moved, and a stop when the start lies after the end. The calendar
 * check runs before normalisation, so clamping cannot hide a bad month or day.
 */
#include "setup/model_time.h"

#include <climits>
#include <cstdio>
#include <string>

#include "core/error.h"
#include "core/key_use.h"
#include "setup/control_scan.h"
#include "setup/defaultini.h"

// The order is binding: field() maps indices 0 to 4 to the start date and 5 to 9 to the end date,
// each as minute, hour, day, month, year.
const char* const kModelTimeKeys[kModelTimeKeyCount] = {"startminute", "starthour", "startday", "startmonth",
                                                        "startyear",   "endminute", "endhour",  "endday",
                                                        "endmonth",    "endyear"};

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
}  // namespace

LeadingNumber read_leading_long(const std::string& text, long& value) {
    std::size_t at = 0;
    while (at < text.size() && is_space(text[at])) ++at;
    // Text of only white space returns here without touching value, so the caller's earlier value
    // survives.
    if (at == text.size()) return LeadingNumber::Empty;
    bool negative = false;
    // A sign alone, as in "-" or "+x", falls through to NotNumber below.
    if (text[at] == '+' || text[at] == '-') negative = text[at++] == '-';
    if (at == text.size() || text[at] < '0' || text[at] > '9') {
        value = 0;
        return LeadingNumber::NotNumber;
    }
    unsigned long long magnitude = 0;
    // A negative number may reach LONG_MAX + 1, the magnitude of LONG_MIN.
    const unsigned long long limit = negative ? static_cast<unsigned long long>(LONG_MAX) + 1ULL : LONG_MAX;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        magnitude = magnitude * 10 + static_cast<unsigned long long>(text[at] - '0');
        if (magnitude > limit) magnitude = limit;
    }
    // A magnitude of LONG_MAX + 1 cannot be negated as a long, so it maps straight to LONG_MIN.
    value = negative ? (magnitude > static_cast<unsigned long long>(LONG_MAX) ? LONG_MIN : -static_cast<long>(magnitude))
                     : static_cast<long>(magnitude);
    return LeadingNumber::Number;
}

// Gregorian rule: 1996 and 2000 are leap years, 1900 is not.
bool is_leap_year(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

bool is_blank_line(const std::string& line) {
    for (char c : line)
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
    return true;
}

// Example: key 7 picks end_, and 7 % 5 = 2 gives its day.
long& ModelTimeKeyScan::field(int key) {
    StepDate& d = key < 5 ? start_ : end_;
    switch (key % 5) {
        case 0: return d.minute;
        case 1: return d.hour;
        case 2: return d.day;
        case 3: return d.month;
        default: return d.year;
    }
}

bool ModelTimeKeyScan::ApplyLine(DiagnosticsLog& log, const std::string& line) {
    std::string text = line;
    bool any = false;
    for (int key = 0; key < kModelTimeKeyCount; ++key) {
        // This is a substring match anywhere in the line. After the first match the text is cut
        // past '=', so any later keys are looked for only in the value part.
        if (text.find(kModelTimeKeys[key]) == std::string::npos) continue;
        const std::size_t equals = text.find('=');
        // Without '=' the value is read from the line itself. "startyear 2000" then begins with a
        // letter, so it reads as 0 and draws the warning.
        if (equals != std::string::npos) text.erase(0, equals + 1);
        if (read_leading_long(text, field(key)) == LeadingNumber::NotNumber) {
            std::size_t from = 0, to = text.size();
            while (from < to && is_space(text[from])) ++from;
            while (to > from && is_space(text[to - 1])) --to;
            const std::string shown = text.substr(from, to - from);
            log_entry(log, "WARNING: value of ", kModelTimeKeys[key], " in section [model_time] is not a number (",
                      shown, "); it is read as 0");
        }
        // A key given again overwrites the earlier value; it stays marked as found.
        found_[key] = true;
        any = true;
    }
    return any;
}

bool ModelTimeKeyScan::AllFound() const {
    for (bool f : found_)
        if (!f) return false;
    return true;
}

void check_model_time_range(DiagnosticsLog& log, const StepDate& start, const StepDate& end) {
    // Labels of the legacy form; the minutes, which it lacks, by their keys.
    const struct {
        long value;
        const char* label;
    } fields[] = {{start.minute, "startminute in "},  {start.hour, "starting hour in "}, {start.day, "starting day in "},
                  {start.month, "starting month in "}, {start.year, "starting year in "}, {end.minute, "endminute in "},
                  {end.hour, "end hour in "},     {end.day, "and day in "},        {end.month, "end month in "},
                  {end.year, "end year in "}};
    // Each bound is ±kModelTimeFieldLimit inclusive; the first field beyond it stops the run.
    for (const auto& f : fields)
        if (f.value > kModelTimeFieldLimit || f.value < -kModelTimeFieldLimit)
            fail(log, 17, "error in control file, ", f.label, "[model_time]: ", f.value, " is out of range!");
}

// Start is checked before end, so when both are wrong only the start is reported.
void check_calendar_dates(DiagnosticsLog& log, const StepDate& start, const StepDate& end) {
    const struct {
        const StepDate& date;
        const char* which;
    } dates[] = {{start, "start"}, {end, "end"}};
    for (const auto& d : dates) {
        const char* wrong = nullptr;
        if (d.date.month < 1 || d.date.month > 12) {
            wrong = "month";
        } else if (d.date.day < 1 || d.date.day > 31) {
            wrong = "day";
        } else {
            // 29 February passes in any year: the run takes the February of its end year and shortens it.
            static const int days[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            // Example: 31.4 meets days[4] = 30 and is reported as a wrong day; 30.2 meets 29.
            if (d.date.day > days[d.date.month]) wrong = "day";
        }
        if (wrong)
            fail(log, 17, "error in control file, section [model_time]: the ", d.which, " ", wrong, " of ",
                 d.date.day, ".", d.date.month, ".", d.date.year, " is not a date of the calendar");
    }
}

void normalise_model_time(StepDate& start, StepDate& end, int daysPerMonth[13]) {
    // Two-digit and smaller years are taken as 1900-based: 99 becomes 1999, 0 becomes 1900.
    if (start.year <= 999) start.year += 1900;
    if (end.year <= 999) end.year += 1900;
    if (start.month < 1) start.month = 1;
    if (start.month > 12) start.month = 12;
    if (end.month < 1) end.month = 1;
    if (end.month > 12) end.month = 12;
    // One February for the whole run, that of the end year.
    daysPerMonth[2] = is_leap_year(end.year) ? 29 : 28;
    if (end.day < 1) end.day = 1;
    // The end day is clamped only after daysPerMonth[2] is set, so a February date sees the run's
    // February.
    if (end.day > daysPerMonth[end.month]) end.day = daysPerMonth[end.month];
    if (start.day < 1) start.day = 1;
    if (start.day > daysPerMonth[start.month]) start.day = daysPerMonth[start.month];
}

void log_missing_model_time_keys(DiagnosticsLog& log) {
    log_entry(log, "ERROR: one or more values of start and end time couldn't be read in section [", "[model_time]",
              "]\n",
              "when using the optional parameter timestep in section [output_interval], the start and end "
              "date/time must be provided in the new format of key = value pairs like this:\n",
              "[model_time]", "\n", "startminute = $startminute\n", "starthour = $starthour\n",
              "startday = $startday\n", "startmonth = $startmonth\n", "startyear = $startyear\n",
              "endminute = $endminute\n", "endhour = $endhour\n", "endday = $endday\n", "endmonth = $endmonth\n",
              "endyear = $endyear\n", "\n(or, of course, by using the actual values without using variables)");
}

// ---------------------------------------------------------------- defaultini

void defaultini::ReadModelTime() {
    SeekSection("[model_time]", true);
    // The legacy form has no minutes, so the minute fields keep whatever they held before.
    if (modelTimeStep == 0) {
        ReadControlValue(controlFile, startDate.hour, "starting hour in ");
        ReadControlValue(controlFile, startDate.day, "starting day in ");
        ReadControlValue(controlFile, startDate.month, "starting month in ");
        ReadControlValue(controlFile, startDate.year, "starting year in ");
        ReadControlValue(controlFile, endDate.hour, "end hour in ");
        ReadControlValue(controlFile, endDate.day, "and day in ");
        ReadControlValue(controlFile, endDate.month, "end month in ");
        ReadControlValue(controlFile, endDate.year, "end year in ");
    } else {
        ModelTimeKeyScan scan(startDate, endDate);
        std::string line;
        bool atEnd = false;
        // A last line without a line feed is looked at too.
        long start = std::ftell(controlFile);
        bool inSection = true;  // the keys may run on under another header; its own items are its own
        while (read_control_line(controlFile, line, atEnd)) {
            line = drop_leading_blanks(line);
            // The first blank line ends the key = value form.
            if (is_blank_line(line)) break;
            // Once a header line is seen, lines after it are still scanned for keys, but lines
            // without one draw no warning here.
            inSection = inSection && line[0] != '[';
            if (!scan.ApplyLine(*log, line) && inSection) {
                KeyUse keys;
                for (const char* key : kModelTimeKeys) keys.Accept(key);
                warn_unasked_keys(*log, keys, line, {controlFilePath, "[model_time]", 0, controlFile, start});
            }
            if (atEnd) break;
            start = std::ftell(controlFile);
        }
        if (!scan.AllFound()) {
            log_missing_model_time_keys(*log);
            // The log entry is written before the throw, so the user sees which form is expected.
            throw ErrorCode{1301};
        }
    }
    check_model_time_range(*log, startDate, endDate);
    check_calendar_dates(*log, startDate, endDate);
    // These copies keep the dates as read, so a day changed by normalisation can be found and
    // reported.
    const StepDate asWritten[2] = {startDate, endDate};
    normalise_model_time(startDate, endDate, daysPerMonth);
    // The run keeps one February, its end year's: a 29 February beyond it is
    // moved to the 28th, which the user must hear of.
    const StepDate* moved[2] = {&startDate, &endDate};
    for (int k = 0; k < 2; ++k) {
        // Only a changed day is reported; years raised by 1900 pass without a warning.
        if (moved[k]->day == asWritten[k].day) continue;
        const auto date = [](const StepDate& d) {
            return std::to_string(d.day) + "." + std::to_string(d.month) + "." + std::to_string(d.year);
        };
        log_entry(*log, "WARNING: control file ", controlFilePath, ", section [model_time]: the ",
                  k == 0 ? "start" : "end", " date ", date(asWritten[k]), " lies beyond the ", daysPerMonth[2],
                  " days of February in the run's end year ", endDate.year, ": the run ",
                  k == 0 ? "starts" : "ends", " on ", date(*moved[k]));
    }
    // A run that ends before it starts would leave every output with its head lines alone.
    if (MinuteIndex(startDate) > MinuteIndex(endDate)) {
        auto text = [](const StepDate& d) {
            char out[96];
            // Hour and minute are zero-padded, as in 1.1.2000 06:05.
            std::snprintf(out, sizeof out, "%ld.%ld.%ld %02ld:%02ld", d.day, d.month, d.year, d.hour, d.minute);
            return std::string(out);
        };
        fail(*log, 17, "error in control file ", controlFilePath, ", section [model_time]: the start date (",
             text(startDate), ") lies after the end date (", text(endDate), ")");
    }
}
