#pragma once
// Reader of date-stamped text tables (observed discharge, inflows, reservoir
// series, and our own statistics files in routing-only mode).
//
// Format: header lines until the first line that starts with a digit; a header
// line holding "YY", "MM", "DD" and "HH" followed by the token "mm" declares a
// minute column. Rows: year month day hour [minute] value..., the value count
// taken from the first row; after it the rows are a stream of numbers, where
// the lines break does not matter, each row dated after the row before it (a
// year below 1000 counting as one of the 1900s, as the users take it).
//
// The table is never held whole: rows come in fills of a byte budget, the file
// being opened for each fill only. The reader logs nothing; its users look at
// state() and write the messages, taking message() for the details.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class DiagnosticsLog;

struct TimeSeriesRow {
    std::int64_t year = 0;  // as written: users turn 98 into 1998
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;
    std::int64_t minute = 0;   // 0 without a minute column
    double* values = nullptr;  // columnCount values
    std::int64_t line = 0;     // of the file, for messages
};

class TimeSeriesReader {
public:
    // States.
    static constexpr int kEmpty = 0;       // nothing read yet
    static constexpr int kMoreInFile = 1;  // rows buffered, the file goes on
    static constexpr int kFileEnded = 2;   // rows buffered, the file has ended
    static constexpr int kCannotOpen = 3;
    static constexpr int kExhausted = 4;  // past the last row of the table
    static constexpr int kReadError = 5;  // header scan failed or a row is malformed

    TimeSeriesReader() = default;
    // Reads the header and the first fill; state() tells the outcome. Throws
    // the int 202 or 201 when the first data row cannot be taken in.
    TimeSeriesReader(const std::string& path, long bufferBytes);
    ~TimeSeriesReader() = default;
    TimeSeriesReader(const TimeSeriesReader&) = delete;
    TimeSeriesReader& operator=(const TimeSeriesReader&) = delete;

    // Only in state 0. Returns the number of header lines, or 3 / 5 (and the
    // same state) when the file cannot be opened or has no data row. With the
    // run's log every open of the file, the fills too, is one of the run's
    // claimed reads (gridio/output_files.h); without, a reader driven alone.
    // A file another run writes at this moment stops the run at its open
    // (17, thrown in state 0): no state of the reader, a caller lets it go on.
    int ReadHeader(const std::string& path, long bufferBytes, DiagnosticsLog* log = nullptr);
    void FillBuffer();
    void Refill();
    void NextRow();
    void SetRow(long n);
    void MoveRow(long d);
    void GetDate(int& year, int& month, int& day, int& hour, int& minute) const;
    // -9999 outside 0 .. columnCount - 1 (and when no row is current).
    double GetValue(int column) const;
    // The file's line of the current row (0 when no row is current).
    long long CurrentLine() const;
    void FreeBuffer();

    int state() const { return state_; }
    long currentRow() const { return currentRow_; }
    long rowCount() const { return rowCount_; }
    int columnCount() const { return columnCount_; }
    bool hasMinuteColumn() const { return hasMinuteColumn_; }
    long long fileEnd() const { return fileEnd_; }
    long long readPosition() const { return readPosition_; }
    const std::string& path() const { return path_; }
    // What went wrong in states 3 and 5 (file, data row and line), else empty.
    const std::string& message() const { return message_; }
    // Why the file could not be opened in state 3, in the system's words.
    const std::string& openFailure() const { return openFailure_; }

private:
    class Scanner;
    int readRow(Scanner& scanner, TimeSeriesRow& row, long index);
    void allocateRows(long capacity);
    std::FILE* openFile() const;

    std::string path_;
    DiagnosticsLog* log_ = nullptr;
    long bufferBytes_ = 0;
    std::vector<TimeSeriesRow> rows_;
    std::vector<double> values_;  // every row's values, one block
    long capacity_ = 0;
    long currentRow_ = -1;
    long rowCount_ = 0;
    int columnCount_ = 0;
    bool hasMinuteColumn_ = false;
    long long fileEnd_ = 0;
    long long readPosition_ = 0;
    long long readLine_ = 1;    // line number at readPosition_, for messages
    long long rowsBefore_ = 0;  // data rows of the fills before the current one
    int state_ = kEmpty;
    std::string message_;
    std::string openFailure_;
    // The date and line of the last row read, which the next must come after.
    bool hasPrevious_ = false;
    double previousKey_ = 0.0;       // hour 24 as the end of its day
    double previousStartKey_ = 0.0;  // hour 24 as its start
    long long previousLine_ = 0;
    std::string previousDate_;
};

// True when a header line declares a minute column: with "YY", "MM", "DD" and
// "HH" in it, and after four times skipping a run of those letters and then a
// run of blanks and tabs, the rest is the token "mm" followed by a blank or tab.
bool declares_minute_column(const std::string& line);
