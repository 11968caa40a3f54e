#include "tables/irrigation_table.h"

#include <cstdio>

#include "core/control_lines.h"
#include "core/control_scan.h"
#include "core/error.h"
#include "core/table_rows.h"
#include "framework/table_source.h"
#include "tables/entry_text.h"

namespace {

constexpr std::size_t kMaxNameLength = 50;
constexpr std::size_t kMaxNumberText = 400;
// More events than days in many years: a row can mean no more.
constexpr long kMaxEvents = 100000;

const char* const kHelpLines[] = {
    "there are 4 possible ways to define irrigation rules:",
    "two schedule variants:",
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"",
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"",
    " where MM and DD are Month and day, XX is the first irrigation amount ",
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),",
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)",
    " and AA is a repeat counter (only in the secound format).",
    " The model recognises both formats by the different formats by analysing the",
    " key-words \"starting from\", \"to\" and \"times\"",
    " note: there may be defined multiple irrigation schemes in one row,",
    " but they have to be of the same type (1. or 2.) ",
    " and they have to be seperated by a semicolon (;)",
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided",
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided",
};

// Walks a schedule text: keywords are searched from the current position on,
// numbers are read behind them after any blanks.
class ScheduleReader {
public:
    ScheduleReader(DiagnosticsLog& log, const std::string& text, const int* daysPerMonth, int entry,
                   const std::string& place)
        : log_(log), text_(text), days_(daysPerMonth), entry_(entry), place_(place) {}

    [[noreturn]] void help() const { print_irrigation_help(log_, entry_, place_); }
    bool ahead(const char* word) const { return text_.find(word, at_) != std::string::npos; }
    // Moves behind the next `word`; the help when there is none.
    void pass(const char* word) {
        const std::size_t found = text_.find(word, at_);
        if (found == std::string::npos) help();
        at_ = found + std::char_traits<char>::length(word);
    }
    long integer() {
        skip_blanks();
        long value = 0;
        if (!entry_text::scan_int(text_, at_, value) || value < -2147483647L || value > 2147483647L) help();
        return value;
    }
    double number() {
        skip_blanks();
        double value = 0.0;
        if (!entry_text::scan_number(text_, at_, value)) help();
        return value;
    }
    std::size_t position() const { return at_; }
    void jump(std::size_t at) { at_ = at; }
    int month_length(long month) const {
        const int length = days_[month];
        return length < 1 ? 1 : length;
    }
    int year_length() const {
        int sum = 0;
        for (long m = 1; m <= 12; ++m) sum += month_length(m);
        return sum;
    }

private:
    void skip_blanks() {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t')) ++at_;
    }
    DiagnosticsLog& log_;
    const std::string& text_;
    const int* days_;
    int entry_;
    const std::string& place_;
    std::size_t at_ = 0;
};

long next_month(long month) { return month % 12 + 1; }

}  // namespace

void print_irrigation_help(DiagnosticsLog& log, int entry, const std::string& place) {
    log << "FATAL: " << place << "irrigation description for irrigation type " << entry << " is wrong ";
    for (const char* line : kHelpLines) log << line << "\n";
    log << "[end-entry]";
    throw ErrorCode{29};
}

void build_irrigation_schedule(DiagnosticsLog& log, const std::string& schedule, const int* daysPerMonth, int entry,
                               IrrigationType& type, const std::string& place) {
    ScheduleReader in(log, schedule, daysPerMonth, entry, place);
    if (!in.ahead("starting from")) in.help();
    type.month.assign(1, 0);
    type.day.assign(1, 0);
    type.amount.assign(1, 0.0);
    auto add = [&](long month, long day) {
        if (static_cast<long>(type.month.size()) > kMaxEvents) in.help();
        type.month.push_back(month);
        type.day.push_back(day);
        type.amount.push_back(0.0);
    };
    auto clamp = [&](long& month, long& day) {
        month = month < 1 ? 1 : month > 12 ? 12 : month;
        const long length = in.month_length(month);
        day = day < 1 ? 1 : day > length ? length : day;
    };
    while (in.ahead("starting from")) {
        if (!in.ahead("to") && !in.ahead("times")) in.help();
        in.pass("starting from");
        long month = in.integer();
        long day = in.integer();
        clamp(month, day);
        in.pass("with");
        const double first = in.number();
        const std::size_t s = type.month.size();  // the scheme's first event
        if (in.ahead("to")) {
            in.pass("to");
            long endMonth = in.integer();
            long endDay = in.integer();
            clamp(endMonth, endDay);
            in.pass("with");
            const double last = in.number();
            in.pass("every");
            const long interval = in.integer();
            if (interval < 1) in.help();
            add(month, day);
            // A date past the end is no event, also when an interval longer
            // than a month would carry it over the whole end month.
            while (!(type.month.back() == endMonth && type.day.back() > endDay)) {
                long m = type.month.back();
                long d = type.day.back() + interval;
                if (m == endMonth && d > endDay) break;
                bool past = false;
                while (d > in.month_length(m)) {
                    if (m == endMonth) {
                        past = true;
                        break;
                    }
                    d -= in.month_length(m);
                    m = next_month(m);
                }
                if (past || (m == endMonth && d > endDay)) break;
                add(m, d);
            }
            const std::size_t j = type.month.size() - 1;
            for (std::size_t i = s; i <= j; ++i) {
                if (i == j)
                    type.amount[i] = last;
                else if (i == s)
                    type.amount[i] = first;
                else
                    type.amount[i] = last * static_cast<double>(i - s) / static_cast<double>(j - s) +
                                     first * static_cast<double>(j - i) / static_cast<double>(j - s);
            }
        } else if (in.ahead("times")) {
            in.pass("mm");
            const long times = in.integer();
            in.pass("every");
            const long interval = in.integer();
            if (times < 1 || times > kMaxEvents || interval < 1) in.help();
            const long year = in.year_length();
            add(month, day);
            for (long e = 1; e < times; ++e) {
                long m = type.month.back();
                long d = type.day.back() + interval;
                // Whole years bring the date back to its month.
                if (d > year + 31) d -= (d - 32) / year * year;
                while (d > in.month_length(m)) {
                    d -= in.month_length(m);
                    m = next_month(m);
                }
                add(m, d);
            }
            for (std::size_t i = s; i < type.month.size(); ++i) type.amount[i] = first;
        } else {
            log_entry(log, "FATAL: ", place, "none of the keywords \"to\" or \"times\" could be found!\n");
            in.help();
        }
    }
    type.tabcnt = static_cast<std::int32_t>(type.month.size() - 1);
}

namespace {

// More than ten metres of water a day is no irrigation (mm/day).
constexpr double kMostDailyAmount = 1.0e4;
// Suctions in m: oven-dry soil holds its water at about 1e5 m (pF 7).
constexpr double kMostSuction = 1.0e5;
// The longest each month can be (29 February of a leap year).
constexpr long kLongestMonth[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// The table section's values, word by word.
class TableReader {
public:
    explicit TableReader(std::FILE* file) : file_(file) {}

    bool word(std::string& out, std::size_t maxLength = kMaxNumberText) {
        return scan_word(file_, out, maxLength) == WordScan::Ok;
    }
    bool integer(long& value) {
        std::string w;
        int v = 0;
        if (!word(w) || !entry_text::parse_int(w, v)) return false;
        value = v;
        return true;
    }
    bool integer(std::int32_t& value) {
        long v = 0;
        if (!integer(v)) return false;
        value = static_cast<std::int32_t>(v);
        return true;
    }
    bool number(double& value) {
        std::string w;
        return word(w) && entry_text::parse_number(w, value);
    }
    // The rest of the current line; false when it is longer than a line piece.
    bool rest_of_line(std::string& out) {
        read_line_rest(file_, out);
        if (out.size() < kControlLinePiece) return true;
        const int next = std::getc(file_);
        return next == '\n' || next == EOF;
    }

    long position() const { return std::ftell(file_); }
    // Messages name the line the reading stands on, or that of `at`.
    void here(TableRows& rows) const { rows.AtPosition(file_, position()); }
    void at(TableRows& rows, long at) const { rows.AtPosition(file_, at); }

private:
    std::FILE* file_;
};

// Water from no source, or an amount no field can take, is refused where it
// is read.
void check_amount(TableRows& rows, int i, double amount) {
    if (!(amount >= 0.0 && amount <= kMostDailyAmount))
        rows.Fail("irrigation code ", i, " has amount ", amount, " mm/day; it must lie between 0 and ",
                  kMostDailyAmount, "\n");
}

// A row's fields as its method defines them; rows stands on the row's first line.
void check_row(TableRows& rows, int i, const IrrigationType& type) {
    const std::string entry = "irrigation code " + std::to_string(i) + ": ";
    if (type.method > 0 && type.origin != 1 && type.origin != 2)
        rows.Fail("irrigation code ", i, " has origin ", type.origin,
                  "; it must be 1 (groundwater) or 2 (surface water)\n");
    // The ratio of real to potential evapotranspiration lies from 0 to 1: a
    // limit above it starts the irrigation at every step, one below 0 never.
    if (type.method == 4 && !(type.min_ETR_ETP >= 0.0 && type.min_ETR_ETP <= 1.0))
        rows.Warn(entry, "min(ETR/ETP) = ", type.min_ETR_ETP, " lies outside 0 to 1: the irrigation starts ",
                  type.min_ETR_ETP > 1.0 ? "whenever the root zone is below its wet limit" : "never");
    // Only the demand by suction works with the suctions; the other methods
    // carry them as read.
    if (type.method != 3) {
        for (std::size_t r = 1; r < type.amount.size(); ++r) check_amount(rows, i, type.amount[r]);
        return;
    }
    rows.Within(type.psi_dry, 0.0, kMostSuction, entry + "psi_dry (m)");
    rows.Within(type.psi_wet, 0.0, kMostSuction, entry + "psi_wet (m)");
    // Started below the dry limit, the soil is filled up to the wet one; a wet
    // limit drier than the dry one (the two swapped?) gives water only below it.
    if (type.psi_wet > type.psi_dry)
        rows.Warn(entry, "psi_wet = ", type.psi_wet, " m lies above psi_dry = ", type.psi_dry,
                  " m: the soil is filled up to the wet limit once it falls below the dry one, so it is watered only "
                  "while drier than the wet limit");
    for (std::size_t r = 1; r < type.amount.size(); ++r) check_amount(rows, i, type.amount[r]);
}

void read_row(DiagnosticsLog& log, TableRows& rows, TableReader& in, int i, const int* daysPerMonth,
              IrrigationType& type) {
    auto failure = [&](const char* what) {
        in.here(rows);
        rows.Fail("for irrigation code ", i, what);
    };
    const long start = in.position();  // on the row's first line
    if (!in.integer(type.code) || !in.word(type.name, kMaxNameLength) || !in.integer(type.method) ||
        !in.integer(type.origin))
        failure(": code, name, method, or origin could not be read correctly\n");
    if (type.method == 4) {
        if (!in.number(type.min_ETR_ETP)) failure(": min(ETR/ETP) could not be read correctly\n");
        type.psi_dry = 20.0;
        type.psi_wet = 3.45;
    } else if (!in.number(type.psi_dry) || !in.number(type.psi_wet)) {
        failure(": psi_dry or psi_wet could not be read correctly\n");
    }
    if (type.method == 1) {
        long count = 0;
        if (!in.integer(count) || count < 0) failure(": tabcnt could not be read correctly\n");
        type.month.assign(1, 0);
        type.day.assign(1, 0);
        type.amount.assign(1, 0.0);
        // Grown as read: the file, not its count, bounds the lists.
        for (long r = 1; r <= count; ++r) {
            long month = 0, day = 0;
            double amount = 0.0;
            if (!in.integer(month) || !in.integer(day) || !in.number(amount)) {
                in.here(rows);
                rows.Fail("for irrigation code ", i, " month[", r, "] or day[", r, "] or amount[", r,
                          "] could not be read\n");
            }
            in.here(rows);
            // Kept as written, but a date no year has is never met: said, as its water never comes.
            if (month < 1 || month > 12 || day < 1 || day > kLongestMonth[month])
                rows.Warn("irrigation code ", i, ": the event ", r, " on day ", day,
                          " of month ", month, " is met in no year; its ", amount, " mm/day are never given");
            check_amount(rows, i, amount);
            type.month.push_back(month);
            type.day.push_back(day);
            type.amount.push_back(amount);
        }
        type.tabcnt = static_cast<std::int32_t>(count);
    } else if (type.method == 2) {
        std::string schedule;
        in.at(rows, start);
        const std::string place = rows.Place();
        if (!in.rest_of_line(schedule)) print_irrigation_help(log, i, place);
        build_irrigation_schedule(log, schedule, daysPerMonth, i, type, place);
    }
    in.at(rows, start);
    check_row(rows, i, type);
}

}  // namespace

std::unique_ptr<IrrigationTable> read_irrigation_table(TableSource reader, int modelVariant, int& irrigationSwitch) {
    irrigationSwitch = 0;
    if (modelVariant < 2) return nullptr;
    reader.SeekSection("[irrigation]", true);
    int on = 0;
    reader.ReadValue(on, "irrigation switch in [irrigation] ");
    irrigationSwitch = on;
    if (irrigationSwitch == 0) return nullptr;
    reader.SeekSection("[irrigation_table]", true);

    DiagnosticsLog& log = reader.log();
    TableReader in(reader.file());
    TableRows rows(log, 29, reader.path(), "[irrigation_table]");
    long count = 0;
    if (!in.integer(count) || count < 0) {
        in.here(rows);
        rows.Fail("for [irrigation_table]: the number of irrigation types could not be read correctly\n");
    }
    auto table = std::make_unique<IrrigationTable>();
    table->entries.emplace_back();
    table->entries[0].code = static_cast<std::int32_t>(count);
    for (int i = 1; i <= count; ++i) {
        table->entries.emplace_back();
        skip_space(reader.file());
        const long start = in.position();
        read_row(log, rows, in, i, reader.daysPerMonth(), table->entries.back());
        rows.AtPosition(reader.file(), start);
        rows.Once("the irrigation code", std::to_string(table->entries.back().code));
    }
    // Rows after the count are not read: a lowered count switches them off.
    skip_rest_of_line(reader.file());
    long first = -1;
    const int extra = TableRows::FurtherRows(reader.file(), first);
    if (extra > 0) {
        rows.AtPosition(reader.file(), first);
        rows.NotRead("irrigation types", count, extra, "a cell of a type they hold stops the run");
    }
    return table;
}
