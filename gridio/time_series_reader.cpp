#include "gridio/time_series_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "core/file_open.h"
#include "core/table_rows.h"
#include "gridio/output_files.h"

namespace {

bool is_field_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// A leading '+' is accepted as the stream readers accept it.
std::string_view without_plus(std::string_view token) {
    if (token.size() > 1 && token[0] == '+' && token[1] != '-' && token[1] != '+') token.remove_prefix(1);
    return token;
}

bool parse_integer(std::string_view token, std::int64_t& value) {
    token = without_plus(token);
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end;
}

// Plain decimal numbers only: "nan" and "inf" would poison every sum downstream.
bool parse_value(std::string_view token, double& value) {
    token = without_plus(token);
    if (token.empty()) return false;
    size_t first = token[0] == '-' ? 1 : 0;
    if (first >= token.size() || !(is_digit(token[first]) || token[first] == '.')) return false;
    const char* end = token.data() + token.size();
    auto [ptr, ec] = std::from_chars(token.data(), end, value);
    return ec == std::errc() && ptr == end && std::isfinite(value);
}

const char* const kDateFieldNames[] = {"year", "month", "day", "hour", "minute"};

std::string date_text(const TimeSeriesRow& row) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld.%lld.%lld %lld:%02lld", static_cast<long long>(row.day),
                  static_cast<long long>(row.month), static_cast<long long>(row.year), static_cast<long long>(row.hour),
                  static_cast<long long>(row.minute));
    return text;
}
// Hour 24 is the stamp of a daily value.
const std::int64_t kDateFieldRange[][2] = {
    {-9999999, 9999999}, {1, 12}, {1, 31}, {0, 24}, {0, 59}};

}  // namespace

// Whitespace-separated tokens of a file from a byte offset on, read in blocks;
// knows the byte offset just past the last token and the line it is on.
class TimeSeriesReader::Scanner {
public:
    Scanner(std::FILE* file, long long start, long long line)
        : file_(file), buffer_(1 << 16), base_(start), line_(line) {}

    // The next token (valid until the next call); false at the end of the file.
    bool Next(std::string_view& token) {
        for (;;) {
            while (pos_ < len_ && is_field_blank(buffer_[pos_])) {
                if (buffer_[pos_] == '\n') ++line_;
                ++pos_;
            }
            if (pos_ < len_) break;
            if (!Read(len_)) return false;
        }
        size_t end = pos_;
        for (;;) {
            while (end < len_ && !is_field_blank(buffer_[end])) ++end;
            if (end < len_) break;
            size_t keep = end - pos_;
            bool more = Read(pos_);
            end = keep;
            if (!more) break;  // the token ends with the file
        }
        token = std::string_view(buffer_.data() + pos_, end - pos_);
        pos_ = end;
        return true;
    }

    long long Position() const { return base_ + static_cast<long long>(pos_); }
    long long Line() const { return line_; }

private:
    // Drops the bytes before `from`, then reads more behind what is kept.
    bool Read(size_t from) {
        len_ -= from;
        if (len_ > 0) std::copy(buffer_.begin() + from, buffer_.begin() + from + len_, buffer_.begin());
        base_ += static_cast<long long>(from);
        pos_ = 0;
        if (len_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);  // a token longer than the block
        size_t got = std::fread(buffer_.data() + len_, 1, buffer_.size() - len_, file_);
        len_ += got;
        return got > 0;
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    size_t pos_ = 0;
    size_t len_ = 0;
    long long base_;
    long long line_;
};

bool declares_minute_column(const std::string& line) {
    for (const char* key : {"YY", "MM", "DD", "HH"})
        if (line.find(key) == std::string::npos) return false;
    size_t p = 0;
    for (int i = 0; i < 4; ++i) {
        p = line.find_first_not_of("YMDH", p);
        if (p == std::string::npos) return false;
        p = line.find_first_not_of(" \t", p);
        if (p == std::string::npos) return false;
    }
    return line.compare(p, 2, "mm") == 0 && p + 2 < line.size() && (line[p + 2] == ' ' || line[p + 2] == '\t');
}

TimeSeriesReader::TimeSeriesReader(const std::string& path, long bufferBytes) { ReadHeader(path, bufferBytes); }

std::FILE* TimeSeriesReader::openFile() const {
    return log_ ? open_input_file(*log_, path_, "the input table " + path_) : open_for_reading(path_);
}

int TimeSeriesReader::ReadHeader(const std::string& path, long bufferBytes, DiagnosticsLog* log) {
    if (state_ != kEmpty) return state_;
    path_ = path;
    bufferBytes_ = bufferBytes;
    log_ = log;
    // Closed before the first fill opens the file again.
    std::FILE* file = openFile();
    if (!file) {
        state_ = kCannotOpen;
        openFailure_ = open_failure_reason();
        message_ = "cannot open " + path + ": " + openFailure_;
        return kCannotOpen;
    }
    auto stream = std::make_unique<InputFileStream>(file);
    InputFileStream& in = *stream;
    // Header lines may be of any length: the title and area lines of a
    // statistics file grow with its number of zones.
    int headerLines = 0;
    if (!is_digit(in.peek())) {
        std::string line;
        for (;;) {
            if (!std::getline(in, line)) {
                state_ = kReadError;
                message_ = "no data row after " + std::to_string(headerLines) + " header lines in " + path;
                return kReadError;
            }
            if (declares_minute_column(line)) hasMinuteColumn_ = true;
            ++headerLines;
            if (is_digit(in.peek())) break;
        }
    }
    readPosition_ = static_cast<long long>(in.tellg());
    readLine_ = headerLines + 1;
    if (!in.good() || readPosition_ < 0) {
        state_ = kReadError;
        message_ = "cannot position at the first data row of " + path;
        throw 202;
    }

    // The value count is what follows the date on the first data row.
    long long dateField = 0;
    for (int i = 0; i < (hasMinuteColumn_ ? 5 : 4); ++i) in >> dateField;
    std::string rest;
    if (in.fail() || !std::getline(in, rest)) {
        state_ = kReadError;
        message_ = "cannot read the first data row (line " + std::to_string(readLine_) + ") of " + path;
        throw 201;
    }
    std::istringstream fields(rest);
    std::string token;
    double value = 0.0;
    columnCount_ = 0;
    while (fields >> token && parse_value(token, value)) ++columnCount_;
    if (columnCount_ == 0) {
        state_ = kReadError;
        message_ = "data row 1 (line " + std::to_string(readLine_) + ") of " + path + ": no value after the date";
        return kReadError;
    }

    in.clear();
    in.seekg(0, std::ios::end);
    fileEnd_ = static_cast<long long>(in.tellg());
    stream.reset();

    long capacity = bufferBytes / (columnCount_ * 8L + 16L);
    // A budget too small for one row would end the series silently.
    allocateRows(capacity < 1 ? 1 : capacity);
    rowCount_ = capacity_;
    state_ = kMoreInFile;
    FillBuffer();
    return headerLines;
}

void TimeSeriesReader::allocateRows(long capacity) {
    capacity_ = capacity;
    values_.assign(static_cast<size_t>(capacity) * static_cast<size_t>(columnCount_), 0.0);
    rows_.assign(static_cast<size_t>(capacity), TimeSeriesRow{});
    for (long r = 0; r < capacity; ++r) rows_[r].values = values_.data() + r * static_cast<long>(columnCount_);
}

// 1: a row was read; 0: only blanks are left; -1: the row is malformed (message set).
int TimeSeriesReader::readRow(Scanner& scanner, TimeSeriesRow& row, long index) {
    std::string_view token;
    auto failure = [&](const std::string& what) {
        message_ = "data row " + std::to_string(rowsBefore_ + index + 1) + " (line " + std::to_string(scanner.Line()) +
                   ") of " + path_ + ": " + what;
        return -1;
    };
    std::int64_t* date[] = {&row.year, &row.month, &row.day, &row.hour, &row.minute};
    const int dateFields = hasMinuteColumn_ ? 5 : 4;
    row.minute = 0;
    long long rowLine = 0;
    for (int i = 0; i < dateFields; ++i) {
        if (!scanner.Next(token)) {
            if (i == 0) return 0;
            return failure("the file ends inside the row");
        }
        if (i == 0) rowLine = scanner.Line();
        if (!parse_integer(token, *date[i]))
            return failure(std::string(kDateFieldNames[i]) + " \"" + std::string(token) + "\" is not a whole number");
        if (*date[i] < kDateFieldRange[i][0] || *date[i] > kDateFieldRange[i][1])
            return failure(std::string(kDateFieldNames[i]) + " " + std::to_string(*date[i]) + " is outside " +
                           std::to_string(kDateFieldRange[i][0]) + " ... " + std::to_string(kDateFieldRange[i][1]));
    }
    for (int c = 0; c < columnCount_; ++c) {
        if (!scanner.Next(token)) return failure("the file ends inside the row");
        if (!parse_value(token, row.values[c]))
            return failure("value " + std::to_string(c + 1) + " \"" + std::string(token) + "\" is not a number");
    }
    row.line = rowLine;
    // The rows are a stream of numbers: where a line breaks does not matter.
    // A row short of a value, or one with a value more, shifts the fields of
    // the rows after it, whose dates then leave their ranges or their order.
    // Dates ascend: rows out of order, or a row given twice, would shift
    // every later value by a step. A year below 1000 is one of the 1900s, as
    // every user of the tables takes it. Hour 24 stands for the end of its
    // day in some tables and for its start in those of the routing's own
    // dating (the step of hour 0 as hour 24 of its day): a row comes after
    // the row before it when it does so by either reading.
    const double year = static_cast<double>(row.year < 1000 ? row.year + 1900 : row.year);
    auto key_of = [&](double hour) {
        return (((year * 13.0 + static_cast<double>(row.month)) * 32.0 + static_cast<double>(row.day)) * 25.0 +
                hour) *
                   60.0 +
               static_cast<double>(row.minute);
    };
    const double atEnd = key_of(static_cast<double>(row.hour));
    const double atStart = row.hour == 24 ? key_of(0.0) : atEnd;
    if (hasPrevious_ && !(atEnd > previousKey_ || atStart > previousStartKey_)) {
        TableRows rows(message_, kReadError, path_);
        rows.AtLine(rowLine);
        try {
            rows.Follows("the date", previousKey_, previousDate_, static_cast<long>(previousLine_), atEnd,
                         date_text(row));
        } catch (int) {
            return -1;
        }
    }
    hasPrevious_ = true;
    previousKey_ = atEnd;
    previousStartKey_ = atStart;
    previousLine_ = rowLine;
    previousDate_ = date_text(row);
    return 1;
}

void TimeSeriesReader::FillBuffer() {
    currentRow_ = 0;
    rowCount_ = 0;
    std::FILE* file = openFile();
    if (!file) {
        state_ = kReadError;
        message_ = "cannot open " + path_ + " again to read on: " + open_failure_reason();
        return;
    }
    if (fseeko(file, static_cast<off_t>(readPosition_), SEEK_SET) != 0) {
        std::fclose(file);
        state_ = kReadError;
        message_ = "cannot position in " + path_ + " at byte " + std::to_string(readPosition_);
        return;
    }
    Scanner scanner(file, readPosition_, readLine_);
    long n = 0;
    while (n < capacity_) {
        if (fileEnd_ - scanner.Position() < 10) {
            state_ = kFileEnded;
            break;
        }
        int got = readRow(scanner, rows_[n], n);
        if (got == 0) {
            state_ = kFileEnded;
            break;
        }
        if (got < 0) {
            state_ = kReadError;
            break;
        }
        ++n;
    }
    if (n == capacity_) state_ = kMoreInFile;
    rowCount_ = n;
    readPosition_ = scanner.Position();
    readLine_ = scanner.Line();
    rowsBefore_ += n;
    std::fclose(file);
}

void TimeSeriesReader::Refill() {
    if (state_ == kMoreInFile) FillBuffer();
}

void TimeSeriesReader::NextRow() {
    if (currentRow_ < rowCount_ - 1) {
        ++currentRow_;
        return;
    }
    if (state_ == kMoreInFile) {
        FillBuffer();
        if (rowCount_ > 0) return;
    }
    currentRow_ = rowCount_;
    // A read error stays visible; the caller must not take it for the end.
    if (state_ == kMoreInFile || state_ == kFileEnded) state_ = kExhausted;
}

void TimeSeriesReader::SetRow(long n) {
    if (n >= -1 && n <= rowCount_) currentRow_ = n;
}

void TimeSeriesReader::MoveRow(long d) { SetRow(currentRow_ + d); }

void TimeSeriesReader::GetDate(int& year, int& month, int& day, int& hour, int& minute) const {
    if (currentRow_ < 0 || currentRow_ >= rowCount_) {
        year = month = day = hour = minute = 0;
        return;
    }
    const TimeSeriesRow& row = rows_[currentRow_];
    year = static_cast<int>(row.year);
    month = static_cast<int>(row.month);
    day = static_cast<int>(row.day);
    hour = static_cast<int>(row.hour);
    minute = static_cast<int>(row.minute);
}

long long TimeSeriesReader::CurrentLine() const {
    if (currentRow_ < 0 || currentRow_ >= rowCount_) return 0;
    return rows_[currentRow_].line;
}

double TimeSeriesReader::GetValue(int column) const {
    if (column < 0 || column >= columnCount_ || currentRow_ < 0 || currentRow_ >= rowCount_) return -9999.0;
    return rows_[currentRow_].values[column];
}

void TimeSeriesReader::FreeBuffer() {
    std::vector<TimeSeriesRow>().swap(rows_);
    std::vector<double>().swap(values_);
    capacity_ = 0;
    rowCount_ = 0;
    currentRow_ = -1;
}
