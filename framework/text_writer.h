#pragma once
// Text files written in large pieces with every write checked.
//
// TextFileWriter: open, Append (or append_format into buffer()), Finish; the
// result says whether every fwrite and the close succeeded, the caller
// reports with its own text and code.
//
// BufferedRowWriter: the table files of abstractions and reservoirs, rows of
// a date and values kept in memory and appended to the file when the buffer is
// full or at the end ("%2.0lf" date columns, "\t%lg" values).
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/model_types.h"

class DiagnosticsLog;

class TextFileWriter {
public:
    TextFileWriter() = default;
    ~TextFileWriter();  // closes an unfinished file without a report
    TextFileWriter(const TextFileWriter&) = delete;
    TextFileWriter& operator=(const TextFileWriter&) = delete;

    // A result opened with `mode` ("w", "wt", "a", "a+") by open_output_file;
    // false when the file cannot be opened.
    bool Open(DiagnosticsLog& log, const std::string& path, const char* mode);
    bool is_open() const { return file_ != nullptr; }
    void Append(std::string_view text);
    // The pending text, for append_format; written once it passes the piece size.
    std::string& buffer() { return buffer_; }
    // Writes what is pending and closes; true when every write and the close succeeded.
    bool Finish();

private:
    void WritePending(bool all);

    std::FILE* file_ = nullptr;
    std::string buffer_;
    bool ok_ = true;
};

class BufferedRowWriter {
public:
    // Bytes of rows held before they go to the file (and in the flush message).
    static constexpr long kBufferBytes = 2097152;

    // Rows of `valueCount` values after the date; the minute column is
    // written for sub-hourly files only. Drops rows still held.
    void Start(const std::string& fileName, int valueCount, bool subHourly);
    bool Full() const { return rows_ >= capacity_; }
    long rows() const { return rows_; }
    void Append(const StepDate& date, const double* values);
    // Appends the rows held to the file ("a+") and empties the buffer; logs
    // "flushing to disk: <file> (<bytes> buffersize)"; stops with 65
    // ("error opening reservoir file " / "error writing reservoir file ").
    // Nothing to do without rows.
    void Flush(DiagnosticsLog& log);

private:
    std::string fileName_;
    int valueCount_ = 0;
    bool subHourly_ = false;
    long capacity_ = 0;
    long rows_ = 0;
    std::vector<double> cells_;  // rows of 5 date columns and the values
};
