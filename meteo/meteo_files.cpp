// Station files, grid lists and regression files: header analysis, the
// search for the start date and the block-wise reading of records.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"
#include "core/file_open.h"
#include "core/table_rows.h"
#include "gridio/grid_buffer.h"
#include "gridio/output_files.h"
#include "gridio/zonalstatistic.h"
#include "meteo/meteointerpol.h"

namespace {

// Every reader of a meteorological file opens it through here in text mode. A null result goes
// back to the caller, and each caller stops with code 49 when it gets one.
std::FILE* open_meteo_file(DiagnosticsLog& log, const std::string& path) {
    return open_input_file(log, path, "the meteorological input file " + path, "r");
}

// A file read in one go: closed on every way out; closed on purpose, a failed
// close stops with 50.
class InputFile {
public:
    // The stream may be null after a failed open, and callers test for that through the FILE*
    // conversion before reading.
    InputFile(DiagnosticsLog& log, const std::string& path) : file_(open_meteo_file(log, path)) {}
    ~InputFile() {
        if (file_) std::fclose(file_);
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // The conversion lets an InputFile go straight to fread, fseek and TextBlocks, and lets a
    // failed open be tested with !in.
    operator FILE*() const { return file_; }
    void Close(DiagnosticsLog& log, const std::string& path) {
        // file_ is cleared before fclose, so the destructor never closes the stream a second time,
        // whether the close succeeds or fails.
        FILE* done = file_;
        file_ = nullptr;
        if (std::fclose(done) != 0) fail(log, 50, "error closing ", path);
    }

private:
    FILE* file_;
};

// 2 MiB, the block size of TextBlocks.
constexpr size_t kReadBlock = 2097152;
// A binary regression record is four 8-byte date fields (32 bytes) followed by 88 bytes of values.
constexpr size_t kBinaryRecordBytes = 120;

// Tests the six whitespace characters directly, so splitting words does not depend on the current
// locale.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

// Lines of a text file from a given offset, read in blocks of 2 MiB (or, for
// what is left of a shorter file, one block of its size: a station file of a
// few rows need not pay for 2 MiB).
class TextBlocks {
public:
    // The constructor measures the rest of the file and leaves the stream at offset; reading
    // starts there.
    TextBlocks(FILE* file, long offset, long lineNumber) : file_(file), offset_(offset), line_(lineNumber) {
        std::fseek(file_, 0, SEEK_END);
        const long end = std::ftell(file_);
        std::fseek(file_, offset_, SEEK_SET);
        // The block is one byte larger than what is left. For example, 500 bytes left give a
        // 501-byte block, so the first fread returns all 500 and the next returns 0. A larger
        // rest, or an end that ftell could not report (a negative rest), keeps the 2 MiB block.
        const long rest = end - offset_ + 1;
        size_ = rest > 0 && static_cast<unsigned long>(rest) < kReadBlock ? static_cast<size_t>(rest) : kReadBlock;
        block_.reset(new char[size_]);
    }
    // The next line without its line feed; false at the end of the file.
    bool Line(std::string_view& line) {
        // Marks where the returned line begins. WordLine calls Line again for each blank line, so
        // lineStart ends up at the start of the word line it returns.
        lineStart_ = offset_;
        carry_.clear();
        for (;;) {
            // A refill happens only once the block is used up. At the end of the file, a partial
            // line already collected in carry_ is still handed out.
            if (pos_ == len_ && !Refill()) {
                if (carry_.empty()) return false;
                ++line_;  // a last line without its line feed
                line = carry_;
                return true;
            }
            const char* begin = block_.get() + pos_;
            const void* nl = std::memchr(begin, '\n', len_ - pos_);
            // No line feed is left in the block, so the rest goes into carry_ and reading goes on
            // with the next block. A line split across two blocks comes back whole.
            if (!nl) {
                carry_.append(begin, len_ - pos_);
                offset_ += static_cast<long>(len_ - pos_);
                pos_ = len_;
                continue;
            }
            const size_t n = static_cast<size_t>(static_cast<const char*>(nl) - begin);
            // offset_ moves past the line feed, so it always names the first byte not yet handed
            // out. A reader reopened there starts at the next line.
            offset_ += static_cast<long>(n + 1);
            pos_ += n + 1;
            ++line_;
            // The view points into block_ or into carry_ and stays valid only until the next call.
            if (carry_.empty()) {
                line = std::string_view(begin, n);
            } else {
                carry_.append(begin, n);
                line = carry_;
            }
            return true;
        }
    }
    // The next line holding a word (blank lines are skipped, as a scan of numbers does).
    bool WordLine(std::string_view& line) {
        // A line counts as soon as it holds one non-space character. The blank lines skipped are
        // still counted in lineNumber.
        while (Line(line))
            for (char c : line)
                if (!is_space(c)) return true;
        return false;
    }
    long offset() const { return offset_; }
    long lineStart() const { return lineStart_; }
    long lineNumber() const { return line_; }

private:
    bool Refill() {
        // pos_ and len_ mark the filled part of block_. A short read at the end of the file is
        // kept; only a read of 0 bytes ends the file.
        len_ = std::fread(block_.get(), 1, size_, file_);
        pos_ = 0;
        return len_ > 0;
    }
    FILE* file_;
    std::unique_ptr<char[]> block_;
    // The constructor replaces this with the size fitted to the rest of the file.
    size_t size_ = kReadBlock;
    size_t pos_ = 0, len_ = 0;
    std::string carry_;
    // Byte offset in the file of the next character not yet handed out.
    long offset_;
    long lineStart_ = 0;
    // Number of the last line handed out. It starts from the caller's count, so a reader resumed
    // in the middle of a file keeps the file's own line numbers.
    long line_;
};

class Words {
public:
    explicit Words(std::string_view text) : rest_(text) {}
    // Skips leading whitespace and returns the next run of non-space characters. When no word is
    // left, rest_ is emptied so that every later call returns false at once.
    bool Next(std::string_view& word) {
        size_t b = 0;
        while (b < rest_.size() && is_space(rest_[b])) ++b;
        size_t e = b;
        while (e < rest_.size() && !is_space(rest_[e])) ++e;
        if (e == b) {
            rest_ = {};
            return false;
        }
        word = rest_.substr(b, e - b);
        rest_ = rest_.substr(e);
        return true;
    }

private:
    std::string_view rest_;
};

// from_chars takes no leading '+', so one is removed first. The whole word must be used, so "12a"
// and an empty word are refused.
bool whole_long(std::string_view w, long& v) {
    if (!w.empty() && w[0] == '+') w.remove_prefix(1);
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    return ec == std::errc() && p == w.data() + w.size();
}

// One leading '+' is allowed, but not a second sign after it. from_chars also reads "nan" and
// "inf"; each caller decides what to do with those.
bool whole_double(std::string_view w, double& v) {
    if (!w.empty() && w[0] == '+') {
        w.remove_prefix(1);
        if (!w.empty() && (w[0] == '+' || w[0] == '-')) return false;
    }
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec == std::errc::result_out_of_range && p == w.data() + w.size()) {
        v = std::strtod(std::string(w).c_str(), nullptr);  // overflow to +-inf, underflow to 0
        return true;
    }
    return ec == std::errc() && p == w.data() + w.size();
}

// "%2ld" pads to two places with a space: 5 gives " 5" and 12 gives "12".
std::string two_wide(long v) {
    std::string s;
    append_format(s, "%2ld", v);
    return s;
}

// Minutes from one record date to the next (hour 24 is the next day's 0).
long long meteo_step_minutes(const StepDate& from, const StepDate& to) {
    // days_from_civil turns the date into a day count, so one minute scale runs across month and
    // year ends. For example, hour 24 of 31 December and 0:00 of 1 January of the next year give
    // the same minute.
    auto minutes = [](const StepDate& d) {
        return days_from_civil(d.year, d.month, d.day) * 1440 + d.hour * 60LL + d.minute;
    };
    return minutes(to) - minutes(from);
}

std::string shown_date(const StepDate& d) {
    std::string s;
    append_format(s, "%ld.%ld.%ld %ld:%02ld", d.day, d.month, d.year, d.hour, d.minute);
    return s;
}

// Rows come in the order of their dates: one out of order, or given twice,
// would give a step the weather of another. A record of a binary file is
// named by its number.
void check_record_order(DiagnosticsLog& log, const std::string& file, const StepDate& before, long beforeLine,
                        const StepDate& date, long line, bool binary = false) {
    // The same date given twice also fails, because only a strictly later date returns early.
    auto minutes = [](const StepDate& d) {
        return static_cast<double>(days_from_civil(d.year, d.month, d.day) * 1440 + d.hour * 60LL + d.minute);
    };
    if (minutes(date) > minutes(before)) return;
    // Code 51 is the exit code this file uses for faulty data rows.
    TableRows rows(log, 51, file);
    // A binary file has no lines, so its record is named by number and the message states both
    // dates.
    if (binary) {
        rows.Naming("record " + std::to_string(line));
        rows.Fail("the date ", shown_date(date), " does not come after ", shown_date(before), " of record ",
                  beforeLine, ": the records must ascend");
    }
    // A text row is named by its line, and Follows reports the earlier date together with the line
    // it came from.
    rows.AtLine(line);
    rows.Follows("the date", minutes(before), shown_date(before), beforeLine, minutes(date), shown_date(date));
}

// A data row of station values: the date, the further columns and one value
// per station; what follows the last value up to the line end is skipped.
long row_words(std::string_view text) {
    // Counts every word of the row, including the date columns and anything after the last value.
    Words words(text);
    std::string_view w;
    long count = 0;
    while (words.Next(w)) ++count;
    return count;
}

// A row short of a value would take the missing value from nowhere.
void check_row_shape(DiagnosticsLog& log, const std::string& file, long line, long count, int lead, int stations) {
    // Extra words pass this check and are left to warn_trailing_words. For example, 4 date
    // columns, a minute column and 2 further columns give lead 7, and with 5 stations a row needs
    // at least 12 words.
    if (count >= lead + stations) return;
    TableRows rows(log, 51, file);
    rows.AtLine(line);
    rows.Fields(static_cast<std::size_t>(count), static_cast<std::size_t>(lead + stations),
                "words (" + std::to_string(lead) + " date and further columns, one value per station)");
}

// Words after a row's values are skipped; a value too many, or a station
// missing from the header, looks the same, so the first such row of a file
// is named.
void warn_trailing_words(DiagnosticsLog& log, const std::string& file, long line, std::string_view text, long taken,
                         const std::string& what, bool& warned) {
    // The flag belongs to one file, so only the first row of that file with extra words is
    // reported.
    if (warned) return;
    Words words(text);
    std::string_view w;
    // Skips the words the row uses; whatever is left over is extra.
    for (long i = 0; i < taken; ++i) words.Next(w);
    if (!words.Next(w)) return;
    std::string rest(w);
    long more = 1;
    // All extra words are counted, but only the first four are quoted. Six extra words are
    // reported as 6 words, the first four and " ...".
    while (words.Next(w)) {
        if (++more <= 4) rest += " " + std::string(w);
    }
    if (more > 4) rest += " ...";
    warned = true;
    TableRows rows(log, 51, file);
    rows.AtLine(line);
    rows.Warn(more, more == 1 ? " word" : " words", " after ", what, " skipped: \"",
              rest, "\" (so are the words after the values of the file's further rows, not named again)");
}

// "nan" reads as a number that no station measured: taken as missing, as a
// value beyond the nodata bound is, but it may stand for a value lost on the
// way (a sum of nothing, a failed conversion). Named once a file and station:
// a station off for months would fill the log.
void warn_nan_value(DiagnosticsLog& log, const std::string& file, long line, int station, std::string_view word,
                    std::vector<char>& warned) {
    // The flag vector grows on demand up to the station's index. One entry per station means each
    // station's first NaN is reported and its later ones are not.
    const std::size_t at = static_cast<std::size_t>(station);
    if (warned.size() <= at) warned.resize(at + 1, 0);
    if (warned[at]) return;
    warned[at] = 1;
    TableRows rows(log, 51, file);
    rows.AtLine(line);
    rows.Warn("station ", station, " holds \"", std::string(word), "\": taken as missing (so are its further such "
              "values in this file, not named again)");
}

}  // namespace

// The date of a data row; a field that is no number stops the run.
struct RowDate {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Dates beyond this bound in any field could not be ordered without overflow.
constexpr long kDateFieldBound = 1000000000L;

// A date field must be a whole number between -1e9 and 1e9.
static bool date_field(std::string_view w, long& v) {
    return whole_long(w, v) && v >= -kDateFieldBound && v <= kDateFieldBound;
}

// Reads year, month, day, hour and, when there is a minute column, the minute; otherwise the
// minute is 0. Returns false as soon as a date word is missing or out of range.
static bool parse_row_date(Words& words, bool withMinute, int skip, RowDate& d) {
    std::string_view w;
    long* fields[5] = {&d.year, &d.month, &d.day, &d.hour, &d.minute};
    const int count = withMinute ? 5 : 4;
    d.minute = 0;
    for (int i = 0; i < count; ++i)
        if (!words.Next(w) || !date_field(w, *fields[i])) return false;
    // The further columns are passed over without being read or checked; the station values follow
    // them.
    for (int i = 0; i < skip; ++i) words.Next(w);
    return true;
}

// ------------------------------------------------------------- station files

void meteointerpol::AnalyseStationFile(int f) {
    const std::string& file = stationFileNames[f];
    log_entry(*log, "analyzing station data for interpolator ", name, " from ", file, " ...");
    // Analysis happens once per file, before any start date is sought.
    InputFile in(*log, file);
    if (!in) fail(*log, 49, "\nerror opening ", file, ": ", open_failure_reason());

    TextBlocks lines(in, 0, 0);
    std::string_view view;
    std::string header[4];
    for (int l = 0; l < 4; ++l)
        if (lines.Line(view)) header[l] = std::string(view);

    const int k = additionalColumns[f];
    std::string_view rest = header[1];
    auto drop_while = [&rest](auto pred) {
        size_t i = 0;
        while (i < rest.size() && pred(rest[i])) ++i;
        rest.remove_prefix(i);
    };
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    for (int i = 0; i < 4; ++i) {
        drop_while([](char c) { return c == 'Y' || c == 'M' || c == 'D' || c == 'H'; });
        drop_while(blank);
    }
    // A minute column needs "mm" followed by a blank, so the rows then carry a fifth date field.
    minuteColumn[f] = rest.size() >= 3 && rest[0] == 'm' && rest[1] == 'm' && blank(rest[2]);
    if (minuteColumn[f]) drop_while([&blank](char c) { return c == 'm' || blank(c); });
    for (int i = 0; i < k; ++i) {
        drop_while([&blank](char c) { return !blank(c); });
        drop_while(blank);
    }
    int n = 0;
    // The count stops at the end of the line or at a carriage return, so a line ending in CR LF
    // adds no station.
    while (!rest.empty() && rest[0] != ' ' && rest[0] != '\t' && rest[0] != '\r' && rest[0] != '\n') {
        ++n;
        drop_while([](char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; });
        drop_while(blank);
    }
    stationCount[f] = n;

    // Station 1 always exists, so that a file without stations reads as invalid.
    const size_t size = static_cast<size_t>(n > 0 ? n : 1) + 1;
    const double invalid = -nodataValue - 1.0;
    // Index 0 is never used; stations run from 1 to n. The value -N - 1 lies one below the valid
    // range -N to N, so every test of v >= -N or v > -N refuses it. For example, N = 9999 gives
    // -10000.
    stationAltitude[f].assign(size, 0.0);
    stationX[f].assign(size, 0.0);
    stationY[f].assign(size, 0.0);
    stationDistance[f].assign(size, 0.0);
    stationValues[f].assign(size, invalid);
    // The NaN flags start over with each analysis, one per station.
    nanWarned[f].assign(size, 0);
    log_entry(*log, " (", n, ") Stationen ");

    std::vector<double>* rows[3] = {&stationAltitude[f], &stationX[f], &stationY[f]};
    static const char* const kWhat[3] = {"the altitude", "the x coordinate", "the y coordinate"};
    // Counts the words before the first station column: four date columns, the minute column if
    // there is one, and the further columns.
    const int lead = 4 + (minuteColumn[f] ? 1 : 0) + k;
    TableRows header_rows(*log, 49, file);
    for (int l = 1; l <= 3; ++l) {
        Words words(header[l]);
        std::string_view w;
        header_rows.AtLine(l + 1);
        for (int i = 0; i < lead + n; ++i) {
            if (!words.Next(w))
                fail(*log, 49, "error reading station file ", file, ": line ", l + 1, " holds ", i,
                     " words, expected ", lead + n, " (", lead, " heading words and ", n, " stations)");
            if (i < lead) continue;
            const std::string what = std::string(kWhat[l - 1]) + " of station " + std::to_string(i - lead + 1);
            double v = 0.0;
            // A word that is no number gives 0; a number with text glued to
            // it, nan or inf has no meaning and stops the run.
            const std::string word(w);
            char* end = nullptr;
            // strtod only tests whether the word begins with a number. If it does, Number takes
            // the whole word.
            std::strtod(word.c_str(), &end);
            if (end == word.c_str()) {
                log_entry(*log, "WARNING: ", header_rows.Place(), what, " \"", word, "\" is no number: taken as 0");
            } else {
                v = header_rows.Number(w, what);
            }
            (*rows[l - 1])[static_cast<size_t>(i - lead + 1)] = v;
        }
        if (words.Next(w))
            header_rows.Fail("the line holds more than the ", lead + n, " words of line 2 (", lead,
                             " heading words and ", n, " stations): \"", std::string(w), "\"");
    }
    // The file is closed explicitly, so a failed close stops the run with 50 instead of going
    // unnoticed in the destructor.
    in.Close(*log, file);
}

// Scans the data rows from the top until it reaches the row of the start date, checking every row
// it passes. It saves that row's position and the offset after it, so FillStationBuffer can resume
// from there.
void meteointerpol::SeekStationStart(int f) {
    const std::string& file = stationFileNames[f];
    const StepDate& s = startDate;
    log_entry(*log, "looking for starting date ", two_wide(s.day), ".", two_wide(s.month), ".", s.year, " ",
              two_wide(s.hour), ":", two_wide(s.minute), " for ", name, " in ", file);
    InputFile in(*log, file);
    if (!in) fail(*log, 49, "\nerror opening file ", file, ": ", open_failure_reason());

    const int n = stationCount[f];
    const double N = nodataValue;
    const double invalid = -N - 1.0;
    // The values are cleared first, so no value from an earlier seek survives into the start row.
    for (int i = 1; i <= n; ++i) stationValues[f][static_cast<size_t>(i)] = invalid;

    TextBlocks lines(in, 0, 0);
    std::string_view line;
    for (int l = 0; l < 5; ++l) lines.Line(line);
    bool found = false;
    StepDate& d = recordDate[f];
    const int lead = 4 + (minuteColumn[f] ? 1 : 0) + additionalColumns[f];
    long previousLine = 0;
    while (lines.WordLine(line)) {
        Words words(line);
        RowDate r;
        // Every row's date must parse, including rows long before the start date.
        if (!parse_row_date(words, minuteColumn[f], additionalColumns[f], r))
            fail(*log, 51, "file ", file, ", line ", lines.lineNumber(), ": the date columns hold no valid numbers");
        check_row_shape(*log, file, lines.lineNumber(), row_words(line), lead, n);
        // Two-digit years are read as 19xx: 95 becomes 1995.
        if (r.year < 100) r.year += 1900;
        const StepDate before = d;
        d = StepDate{r.minute, r.hour, r.day, r.month, r.year};
        // The first row gets no order check, because previousLine is still 0 and there is no row
        // before it.
        if (previousLine > 0) check_record_order(*log, file, before, previousLine, d, lines.lineNumber());
        previousLine = lines.lineNumber();
        // Writes one progress dot to the log for each row of day 1 at 0:00, or with an hour above
        // 23.
        if (r.day == 1 && (r.hour > 23 || (r.hour == 0 && r.minute == 0))) *log << ".";
        if (d.year == s.year && d.month == s.month && d.day == s.day && d.hour == s.hour && d.minute == s.minute) {
            // Only the start row is checked for trailing words here; FillStationBuffer checks the
            // rows after it.
            warn_trailing_words(*log, file, lines.lineNumber(), line, lead + n,
                                "the value of station " + std::to_string(n) + " (the last)",
                                trailingWordsWarned[f]);
            // startRowLine is one less than the row's number, so a reader reopened at
            // startRowOffset with that count numbers the row correctly.
            startRowOffset[f] = lines.lineStart();
            startRowLine[f] = lines.lineNumber() - 1;
            recordLine[f] = lines.lineNumber();
            recordPastEnd[f] = false;
            // The start row has no earlier record, so it has no gap to measure.
            recordGap[f] = kNoGap;
            std::string_view w;
            for (int i = 1; i <= n; ++i) {
                double v = 0.0;
                const bool got = words.Next(w);
                if (!got || !whole_double(w, v)) {
                    log_entry(*log, "WARNING: ", file, ", ", d.day, ".", d.month, ".", d.year, " ", d.hour, ":",
                              d.minute, ": station column ", i, " holds no number; taken as missing");
                    v = invalid;
                } else if (std::isnan(v)) {
                    warn_nan_value(*log, file, lines.lineNumber(), i, w, nanWarned[f]);
                }
                // The range test also turns NaN into the invalid value, because every comparison
                // with NaN is false. With N = 9999, the value 9999 is kept, while -10000, 12000
                // and nan all become -10000.
                stationValues[f][static_cast<size_t>(i)] = (v >= -N && v <= N) ? v : invalid;
            }
            found = true;
            break;
        }
    }
    if (!found)
        fail(*log, 51, "\nfile ", file, " dosnt contain date ", two_wide(s.day), ".", two_wide(s.month), ".", s.year,
             ", ", two_wide(s.hour), ":", two_wide(s.minute), "(feof)!");
    // The first step has no earlier grid to keep: without a valid value every
    // cell would get the missing-data value, which the limits make plausible.
    {
        const double* v = stationValues[f].data();
        // A file with no stations passes this check; otherwise one value of -N or more is enough.
        bool valid = n == 0;
        for (int i = 1; i <= n && !valid; ++i) valid = v[i] >= -N;
        if (!valid)
            fail(*log, 51, "file ", file, ", line ", recordLine[f], ": the start row of ", name, " (",
                 two_wide(s.day), ".", two_wide(s.month), ".", s.year, ", ", two_wide(s.hour), ":",
                 two_wide(s.minute), ") holds no valid station value");
    }
    uniformRecord[f] = 0;
    log_entry(*log, "");
    // This is the offset just after the start row, so the first buffer fill begins with the next
    // row.
    nextReadOffset[f] = lines.offset();
    nextReadLine[f] = lines.lineNumber();
    in.Close(*log, file);
}

// Reopens the file at the saved offset and fills up to bufferCapacity slots, one row per slot,
// starting at slot 1. A slot whose date fields are all 0 marks the end of the file.
void meteointerpol::FillStationBuffer(int f) {
    const std::string& file = stationFileNames[f];
    InputFile in(*log, file);
    if (!in) fail(*log, 49, "\nerror opening file ", file, ": ", open_failure_reason());

    const int n = stationCount[f];
    const double N = nodataValue;
    const double invalid = -N - 1.0;
    TextBlocks lines(in, nextReadOffset[f], nextReadLine[f]);
    std::string_view line;
    long index = 0;
    while (index < bufferCapacity[f]) {
        // The slot is made ready before it is written.
        GrowStationBuffer(f, ++index);
        StationRecord& rec = recordBuffer[f][static_cast<size_t>(index)];
        rec.words = -1;
        // The end marker sets the date fields to 0 and keeps the line count reached, so
        // NextStationRecord can tell it apart from a real row.
        if (!lines.WordLine(line)) {
            rec.year = rec.month = rec.day = rec.hour = rec.minute = 0;  // end marker
            rec.line = lines.lineNumber();
            break;
        }
        rec.line = lines.lineNumber();
        Words words(line);
        RowDate r;
        if (!parse_row_date(words, minuteColumn[f], additionalColumns[f], r))
            fail(*log, 51, "file ", file, ", line ", lines.lineNumber(), ": the date columns hold no valid numbers");
        // Refused when the record is taken, as its date is.
        const int lead = 4 + (minuteColumn[f] ? 1 : 0) + additionalColumns[f];
        const long rowWords = row_words(line);
        // Only a short row keeps its word count; a full row stores -1. NextStationRecord runs the
        // shape check when it takes the record.
        rec.words = rowWords < lead + n ? rowWords : -1;
        if (rowWords > lead + n)
            warn_trailing_words(*log, file, lines.lineNumber(), line, lead + n,
                                "the value of station " + std::to_string(n) + " (the last)",
                                trailingWordsWarned[f]);
        rec.year = r.year;
        rec.month = r.month;
        rec.day = r.day;
        rec.hour = r.hour;
        rec.minute = r.minute;
        std::string_view w;
        for (int i = 1; i <= n; ++i) {
            double v = 0.0;
            if (!words.Next(w) || !whole_double(w, v)) {
                // The 1900 is added only for the message. rec.year stays as written, and
                // NextStationRecord adds 1900 itself.
                const long year = r.year < 100 ? r.year + 1900 : r.year;
                log_entry(*log, "WARNING: ", file, ", ", r.day, ".", r.month, ".", year,
                          " ", r.hour, ":", r.minute, ": station column ", i, " holds no number; taken as missing");
                v = invalid;
            } else if (std::isnan(v)) {
                warn_nan_value(*log, file, lines.lineNumber(), i, w, nanWarned[f]);
            }
            rec.values[i] = (v >= -N && v <= N) ? v : invalid;
        }
    }
    // When the file ended within this fill, the end marker's slot is included in the count.
    bufferCount[f] = index;
    bufferIndex[f] = 1;
    nextReadOffset[f] = lines.offset();
    nextReadLine[f] = lines.lineNumber();
    in.Close(*log, file);
}

// Makes the next buffered row the current record, taking its date and values and updating the
// order check, the gap and the uniform flag.
void meteointerpol::NextStationRecord(int f) {
    // The end test uses the date of the record already taken, so no row is read once that date
    // reaches the end of the run.
    if (MinuteIndex(recordDate[f]) >= endMinuteIndex) {
        endOfData = 1;
        return;
    }
    // When the buffer is used up, it is refilled from the offset saved by the last fill or by the
    // seek.
    if (bufferIndex[f] > bufferCount[f]) FillStationBuffer(f);
    const StationRecord& rec = recordBuffer[f][static_cast<size_t>(bufferIndex[f])];
    StepDate& d = recordDate[f];
    const StepDate before = d;
    const long beforeLine = recordLine[f];
    d = StepDate{rec.minute, rec.hour, rec.day, rec.month, rec.year};
    recordLine[f] = rec.line;
    // At the end marker, recordDate becomes all zeros and recordLine becomes the last line number
    // counted.
    if (rec.year == 0 && rec.month == 0 && rec.day == 0) {
        recordPastEnd[f] = true;
        endOfData = 1;
        return;
    }
    if (d.year < 100) d.year += 1900;
    if (rec.words >= 0)
        check_row_shape(*log, stationFileNames[f], rec.line, rec.words,
                        4 + (minuteColumn[f] ? 1 : 0) + additionalColumns[f], stationCount[f]);
    // rewound is cleared right after, so only the first record after a rewind skips the order
    // check and gets no gap.
    if (!rewound[f]) check_record_order(*log, stationFileNames[f], before, beforeLine, d, rec.line);
    // For example, rows at 10:00 and 10:30 of the same day give a gap of 30 minutes.
    recordGap[f] = rewound[f] ? kNoGap : meteo_step_minutes(before, d);
    rewound[f] = false;
    const int n = stationCount[f];
    double* values = stationValues[f].data();
    for (int i = 1; i <= n; ++i) values[i] = rec.values[i];
    DecideUniform(f);
    // The index moves on last, so the next call reads the following slot or triggers a refill.
    ++bufferIndex[f];
}

// A record counts as uniform when every valid value is the same, or when the file has no station.
// With no valid value at all, lo and hi both stay at the invalid value, so the record also counts
// as uniform. For example, 3, invalid, 3 gives 1, and 3, 4 gives 0.
void meteointerpol::DecideUniform(int f) {
    const int n = stationCount[f];
    const double* values = stationValues[f].data();
    const double from = -nodataValue;
    double first = -nodataValue - 1.0;
    for (int i = 1; i <= n; ++i)
        if (values[i] >= from) {
            first = values[i];
            break;
        }
    double lo = first, hi = first;
    for (int i = 1; i <= n; ++i)
        if (values[i] >= from) {
            if (values[i] < lo) lo = values[i];
            if (values[i] > hi) hi = values[i];
        }
    uniformRecord[f] = (n == 0 || lo == hi) ? 1 : 0;
}

// ---------------------------------------------------------------- grid list

namespace {

// The grid files of the rows after the start row, up to the first row at or
// after the end of the run (a netCDF layer address by its file: one file may
// hold the layers of every row). A row the steps will refuse ends the look
// ahead: the step that reaches it says why.
std::set<std::string> grids_listed_ahead(TextBlocks& lines, bool minuteColumn, int additionalColumns,
                                         long endMinuteIndex) {
    std::set<std::string> names;
    std::string_view line;
    while (lines.WordLine(line)) {
        Words words(line);
        RowDate r;
        std::string_view w;
        // Stops at the first row whose date fails or that names no grid, leaving that row to the
        // step that reaches it.
        if (!parse_row_date(words, minuteColumn, additionalColumns, r) || !words.Next(w)) break;
        // The name is cut at the first '<' after its first character, so a leading '<' stays part
        // of the name. Names differing only after the cut are noted once, since the set holds each
        // file once.
        names.emplace(w.substr(0, w.find('<', 1)));
        if (r.year < 100) r.year += 1900;
        // The first row at or after the end is still listed before the scan stops.
        if (MinuteIndex(r.year, r.month, r.day, r.hour, r.minute) >= endMinuteIndex) break;
    }
    return names;
}

}  // namespace

// Finds the row of the start date in the grid list, checking date order on the way. It takes that
// row's grid name, saves the position for NextGridListRecord, then notes every grid the run will
// read.
void meteointerpol::SeekGridListStart() {
    const std::string& file = stationFileNames[0];
    const StepDate& s = startDate;
    log_entry(*log, "looking for starting date ", s.day, ".", s.month, ".", s.year, " for ", name, " in ", file);
    InputFile in(*log, file);
    if (!in) fail(*log, 49, "\nerror opening file ", file, ": ", open_failure_reason());
    TextBlocks lines(in, 0, 0);
    std::string_view line;
    for (int l = 0; l < 5; ++l) lines.Line(line);
    bool found = false;
    StepDate& d = recordDate[0];
    long previousLine = 0;
    while (lines.WordLine(line)) {
        Words words(line);
        RowDate r;
        if (!parse_row_date(words, minuteColumn[0], additionalColumns[0], r))
            fail(*log, 51, "file ", file, ", line ", lines.lineNumber(), ": the date columns hold no valid numbers");
        if (r.year < 100) r.year += 1900;
        const StepDate before = d;
        d = StepDate{r.minute, r.hour, r.day, r.month, r.year};
        if (previousLine > 0) check_record_order(*log, file, before, previousLine, d, lines.lineNumber());
        previousLine = lines.lineNumber();
        if (r.day == 1 && (r.hour > 23 || (r.hour == 0 && r.minute == 0))) *log << ".";
        if (d.year == s.year && d.month == s.month && d.day == s.day && d.hour == s.hour && d.minute == s.minute) {
            std::string_view w;
            if (!words.Next(w)) fail(*log, 51, "file ", file, ", line ", lines.lineNumber(), ": no grid file name");
            gridFileName[0] = std::string(w);
            startRowOffset[0] = lines.lineStart();
            startRowLine[0] = lines.lineNumber() - 1;
            found = true;
            break;
        }
    }
    if (!found)
        fail(*log, 51, "\nfile ", file, " dosnt contain date ", s.day, ".", s.month, ".", s.year, ", hour ", s.hour,
             "(feof)!");
    log_entry(*log, "");
    // The offset and line must be saved before the look-ahead, because the look-ahead reads on
    // with the same TextBlocks and moves its offset.
    nextReadOffset[0] = lines.offset();
    nextReadLine[0] = lines.lineNumber();
    // The grids of the steps are read at their steps: claimed now, before the first.
    for (const std::string& grid : grids_listed_ahead(lines, minuteColumn[0], additionalColumns[0], endMinuteIndex))
        NoteLaterGrid(grid);
    NoteLaterGrid(gridFileName[0]);
    in.Close(*log, file);
}

// As the grid reader will open it: in the initial-state directory, a netCDF
// layer address by its file.
void meteointerpol::NoteLaterGrid(const std::string& name) {
    // The name "-9999" is passed over and not noted as a grid.
    if (name == "-9999") return;
    // The name is cut the same way as in grids_listed_ahead, so each file is noted once whatever
    // layer is addressed.
    const std::string file = name.substr(0, name.find('<', 1));
    note_input_grid(path_with_directory(initialStateDirectory ? initialStateDirectory : "", file), file, nullptr);
}

// The list stays open from step to step; a row is read with plain stdio.
void meteointerpol::NextGridListRecord() {
    auto close_list = [this] {
        if (gridListFile) std::fclose(gridListFile);
        gridListFile = nullptr;
    };
    if (MinuteIndex(recordDate[0]) >= endMinuteIndex) {
        endOfData = 1;
        close_list();
        return;
    }
    if (endOfData) return;
    const std::string& file = stationFileNames[0];
    // The first row read after the file is opened (at the start, or again
    // after a rewind) has no row before it here.
    const long beforeLine = gridListFile ? gridListLine : 0;
    const StepDate before = recordDate[0];
    if (!gridListFile) {
        gridListFile = open_meteo_file(*log, file);
        if (!gridListFile) fail(*log, 49, "\nerror opening file ", file, ": ", open_failure_reason());
        // Reading resumes at the offset and line saved by SeekGridListStart, or by whatever set
        // nextReadOffset last.
        std::fseek(gridListFile, nextReadOffset[0], SEEK_SET);
        gridListLine = nextReadLine[0];
    }
    std::string line;
    bool any = false;
    for (;;) {
        line.clear();
        int c;
        bool got = false;
        // Reads one character at a time up to the line feed. A last line without a line feed still
        // counts, because got is already set.
        while ((c = std::getc(gridListFile)) != EOF) {
            got = true;
            if (c == '\n') break;
            line.push_back(static_cast<char>(c));
        }
        // With nothing left to read and no word line found, the list has ended and is closed.
        if (!got) break;
        ++gridListLine;
        bool word = false;
        for (char ch : line) word = word || !is_space(ch);
        if (word) {
            any = true;
            break;
        }
    }
    if (!any) {
        endOfData = 1;
        close_list();
        return;
    }
    Words words(line);
    RowDate r;
    if (!parse_row_date(words, minuteColumn[0], additionalColumns[0], r))
        fail(*log, 51, "file ", file, ", line ", gridListLine, ": the date columns hold no valid numbers");
    std::string_view w;
    if (!words.Next(w)) fail(*log, 51, "file ", file, ", line ", gridListLine, ": no grid file name");
    if (r.year < 100) r.year += 1900;
    recordDate[0] = StepDate{r.minute, r.hour, r.day, r.month, r.year};
    if (beforeLine > 0) check_record_order(*log, file, before, beforeLine, recordDate[0], gridListLine);
    gridFileName[0] = std::string(w);
}

// ---------------------------------------------------------- regression files

namespace {

// One record of a regression file at the reader's position; false at the end.
struct RegressionSource {
    // file is the open stream and text chooses the reader. lines is used only for text files and
    // binaryOffset only for binary files, where it holds the offset of the next record.
    FILE* file;
    bool text;
    TextBlocks* lines;
    long binaryOffset;
    bool* trailingWarned;

    // start receives the offset where the record begins and after the offset just past it; callers
    // resume from after. after changes only when a record is read.
    bool Next(meteointerpol& m, const std::string& name, RegressionRecord& rec, long& start, long& after) {
        const double invalid = -m.nodataValue - 1.0;
        if (!text) {
            unsigned char raw[kBinaryRecordBytes];
            start = binaryOffset;
            // A short read, meaning a partial record at the end of the file, ends the file just as
            // an empty read does.
            if (std::fread(raw, 1, kBinaryRecordBytes, file) != kBinaryRecordBytes) return false;
            binaryOffset += static_cast<long>(kBinaryRecordBytes);
            after = binaryOffset;
            int64_t date[4];
            // The date fields are copied as native 64-bit integers and checked against the same
            // bound as date_field before being narrowed to long.
            std::memcpy(date, raw, sizeof date);
            for (int64_t field : date)
                if (field < -kDateFieldBound || field > kDateFieldBound)
                    fail(*m.log, 51, "file ", name, ", record ", start / static_cast<long>(kBinaryRecordBytes) + 1,
                         ": the date holds no valid numbers");
            rec.year = static_cast<long>(date[0]);
            rec.month = static_cast<long>(date[1]);
            rec.day = static_cast<long>(date[2]);
            rec.hour = static_cast<long>(date[3]);
            rec.minute = 0;
            // Records are numbered from 1: the record at offset 240 is record 3.
            rec.line = start / static_cast<long>(kBinaryRecordBytes) + 1;
            // The 88 bytes after the date land in values[1] onward as doubles; values[0] is left
            // untouched.
            std::memcpy(rec.values + 1, raw + 32, 88);
            return true;
        }
        std::string_view line;
        if (!lines->WordLine(line)) return false;
        start = lines->lineStart();
        after = lines->offset();
        rec.line = lines->lineNumber();
        Words words(line);
        std::string_view w;
        long* fields[4] = {&rec.year, &rec.month, &rec.day, &rec.hour};
        for (long* field : fields)
            if (!words.Next(w) || !date_field(w, *field))
                fail(*m.log, 51, "file ", name, ", line ", lines->lineNumber(),
                     ": the date columns hold no valid numbers");
        // Regression records carry no minute, so the minute is always 0.
        rec.minute = 0;
        // Eleven values, each one a number or taken as missing; what follows
        // them up to the line end is skipped.
        {
            constexpr std::size_t wanted = 4 + meteointerpol::kRegressionValues;
            const std::size_t n = static_cast<std::size_t>(row_words(line));
            TableRows rows(*m.log, 51, name);
            rows.AtLine(lines->lineNumber());
            // A row short of the 15 words goes to Fields, which reports it under code 51.
            if (n < wanted) rows.Fields(n, wanted, "words (4 date columns and 11 values)");
            // Extra words are reported once per file, through the flag the source was given.
            if (n > wanted)
                warn_trailing_words(*m.log, name, lines->lineNumber(), line, static_cast<long>(wanted),
                                    "the 11th value", *trailingWarned);
        }
        for (int i = 1; i <= meteointerpol::kRegressionValues; ++i) {
            double v = 0.0;
            // "nan" is no number either: only a1 is checked before use, and a NaN gradient would fill the grid.
            if (!words.Next(w) || !whole_double(w, v) || std::isnan(v)) {
                log_entry(*m.log, "WARNING: ", name, ", ", rec.day, ".", rec.month, ".", rec.year, " ", rec.hour,
                          ": regression value ", i, " holds no number; taken as missing");
                v = invalid;
            }
            rec.values[i] = v;
        }
        return true;
    }
};

}  // namespace

// Finds the record of the start date in a regression file, text or binary. It loads its values
// into the set and saves the offsets and the previous date that FillRegressionBuffer and
// NextRegressionRecord continue from.
void meteointerpol::SeekRegressionStart(int r) {
    const std::string& file = regressionFileNames[r];
    const StepDate& s = startDate;
    log_entry(*log, "looking for starting date ", s.day, ".", s.month, ".", s.year, " for ", name, " in ", file);
    InputFile in(*log, file);
    if (!in) fail(*log, 49, "\nerror opening file ", file, ": ", open_failure_reason());

    char head[5] = {};
    const size_t got = std::fread(head, 1, 5, in);
    // A text file is recognised by four fixed characters at positions 0, 1, 3 and 4; position 2 is
    // not compared. Anything else, including a file shorter than five bytes, is read as binary
    // records.
    regressionTextMode[r] = got == 5 && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o';
    long headerEnd = 0;
    long headerLines = 0;
    if (regressionTextMode[r]) {
        TextBlocks probe(in, 0, 0);
        std::string_view line;
        probe.Line(line);
        headerEnd = probe.offset();
        headerLines = 1;
    }
    // The probe read moved the stream. Binary reading restarts at 0, so the five probed bytes are
    // read again as part of the first record.
    std::fseek(in, headerEnd, SEEK_SET);
    TextBlocks lines(in, headerEnd, headerLines);
    RegressionSource source{in, regressionTextMode[r], &lines, 0, &regressionTrailingWarned[r]};

    currentDate.hour = currentDate.day = currentDate.month = currentDate.year = 0;
    RegressionRecord rec;
    bool found = false;
    long start = headerEnd, after = headerEnd;
    long previousLine = 0;
    StepDate previous;
    while (source.Next(*this, file, rec, start, after)) {
        // Years below 1000 get 1900 added: 95 becomes 1995 and 105 becomes 2005.
        if (rec.year < 1000) rec.year += 1900;
        const StepDate date{0, rec.hour, rec.day, rec.month, rec.year};
        if (previousLine > 0)
            check_record_order(*log, file, previous, previousLine, date, rec.line, !regressionTextMode[r]);
        previous = date;
        previousLine = rec.line;
        currentDate.year = rec.year;
        currentDate.month = rec.month;
        currentDate.day = rec.day;
        currentDate.hour = rec.hour;
        // The values are copied for every record, so on a match the set already holds the start
        // record's values.
        for (int i = 1; i <= kRegressionValues; ++i) regressionParameters[r][i] = rec.values[i];
        if (rec.day == 1 && (rec.hour > 23 || rec.hour == 0)) *log << ".";
        // The date is compared without minutes, because records carry none.
        if (rec.day == s.day && rec.hour == s.hour && rec.month == s.month && rec.year == s.year) {
            found = true;
            break;
        }
    }
    log_entry(*log, "");
    if (!found)
        fail(*log, 51, "\nEOF reached: ", file, ", date ", s.day, ".", s.month, ".", s.year, ", ", s.hour,
             ". h not found!");
    // start is the start record's own offset; the buffer fill begins from after, the record that
    // follows it.
    regressionStartOffset[r] = start;
    regressionNextOffset[r] = after;
    // The start record becomes the previous record, so the first record NextRegressionRecord takes
    // is checked against it.
    regressionPrevious[r] = previous;
    regressionPreviousLine[r] = previousLine;
    regressionStartLine[r] = regressionTextMode[r] ? lines.lineNumber() - 1 : 0;
    regressionNextLine[r] = regressionTextMode[r] ? lines.lineNumber() : 0;
    in.Close(*log, file);
}

void meteointerpol::FillRegressionBuffer(int r) {
    const std::string& file = regressionFileNames[r];
    InputFile in(*log, file);
    if (!in) {
        const std::string reason = open_failure_reason();
        if (regressionTextMode[r]) fail(*log, 49, "\nerror opening file ", file, ": ", reason);
        fail(*log, 49, "error opening regression file ", file, " in binary mode: ", reason);
    }
    std::fseek(in, regressionNextOffset[r], SEEK_SET);
    TextBlocks lines(in, regressionNextOffset[r], regressionNextLine[r]);
    RegressionSource source{in, regressionTextMode[r], &lines, regressionNextOffset[r], &regressionTrailingWarned[r]};
    long index = 0;
    long start = regressionNextOffset[r], after = regressionNextOffset[r];
    // Fills at most kRegressionBlockRecords records, in slots from 1. The buffer grows only as the
    // fill reaches a slot, doubling plus one (0, 1, 3, 7, 15 …) and capped at the block plus slot
    // 0.
    while (index < kRegressionBlockRecords) {
        // Records are made as the fill reaches them (at most the block).
        if (static_cast<size_t>(++index) >= regressionBuffer[r].size())
            regressionBuffer[r].resize(std::min<size_t>(kRegressionBlockRecords + 1, 2 * regressionBuffer[r].size() + 1),
                                       RegressionRecord{});
        RegressionRecord& rec = regressionBuffer[r][static_cast<size_t>(index)];
        // At the end of the file, this slot becomes an end marker with all date fields 0.
        if (!source.Next(*this, file, rec, start, after)) {
            rec.year = rec.month = rec.day = rec.hour = rec.minute = 0;
            break;
        }
    }
    regressionBufferCount[r] = index;
    regressionBufferIndex[r] = 1;
    // after moves only when a record is read, so the next fill starts right after the last record
    // read and never beyond the end of the file.
    regressionNextOffset[r] = after;
    regressionNextLine[r] = regressionTextMode[r] ? lines.lineNumber() : 0;
    in.Close(*log, file);
}

void meteointerpol::NextRegressionRecord(int r) {
    // Only regression set 1 under method kRegression ends the run by date. Its date takes the end
    // date's minute, because the records carry no minute.
    if (method == kRegression && r == 1) {
        StepDate d = currentDate;
        d.minute = endDate.minute;
        if (MinuteIndex(d) >= endMinuteIndex) {
            endOfData = 1;
            return;
        }
    }
    if (endOfData) return;
    // When the buffer is used up, it is refilled from regressionNextOffset.
    if (regressionBufferIndex[r] > regressionBufferCount[r]) FillRegressionBuffer(r);
    const RegressionRecord& rec = regressionBuffer[r][static_cast<size_t>(regressionBufferIndex[r])];
    currentDate = StepDate{0, rec.hour, rec.day, rec.month, rec.year};
    if (rec.year == 0 && rec.month == 0 && rec.day == 0) {
        endOfData = 1;
        return;
    }
    // The values are taken before the year is corrected; the order check then compares full years
    // on both sides.
    for (int i = 1; i <= kRegressionValues; ++i) regressionParameters[r][i] = rec.values[i];
    if (currentDate.year <= 999) currentDate.year += 1900;
    if (regressionPreviousLine[r] > 0)
        check_record_order(*log, regressionFileNames[r], regressionPrevious[r], regressionPreviousLine[r], currentDate,
                           rec.line, !regressionTextMode[r]);
    regressionPrevious[r] = currentDate;
    regressionPreviousLine[r] = rec.line;
    ++regressionBufferIndex[r];
}
