/*
 * Writes text files in large checked pieces and buffers dated rows of reservoir or abstraction
 * tables. TextFileWriter collects text in buffer_, writes all of it once more than 64 KiB is
 * pending, and writes the rest at Finish. It records in ok_ whether any fwrite fell short.
 * BufferedRowWriter holds rows of five date columns plus values as doubles, and its Flush formats
 * each row into a TextFileWriter opened with "a+", so every flush adds to the file. Start must
 * come first, and callers flush when Full, because Append does not check the capacity.
 */
#include "framework/text_writer.h"

#include "core/error.h"
#include "core/file_open.h"
#include "core/signals.h"
#include "gridio/output_files.h"

namespace {

// Pieces of this size keep the buffer small without many small writes.
constexpr std::size_t kPieceBytes = 65536;

}  // namespace

TextFileWriter::~TextFileWriter() {
    if (file_) std::fclose(file_);
}

bool TextFileWriter::Open(DiagnosticsLog& log, const std::string& path, const char* mode) {
    // Reopening drops the pending text and any earlier write failure without a report.
    if (file_) std::fclose(file_);
    buffer_.clear();
    ok_ = true;
    file_ = open_output_file(log, path, mode);
    return file_ != nullptr;
}

void TextFileWriter::Append(std::string_view text) {
    buffer_.append(text);
    WritePending(false);
}

void TextFileWriter::WritePending(bool all) {
    // Without all, the buffer is written only once it exceeds kPieceBytes, so Append writes in
    // pieces of just over 64 KiB.
    if (!file_ || buffer_.empty() || (!all && buffer_.size() <= kPieceBytes)) return;
    // fwrite is evaluated first, so the text is written even after an earlier failure. Once ok_ is
    // false it stays false, and the buffer is emptied either way.
    ok_ = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size() && ok_;
    buffer_.clear();
}

bool TextFileWriter::Finish() {
    if (!file_) return false;
    WritePending(true);
    const bool closed = std::fclose(file_) == 0;
    // Nulling file_ keeps the destructor from closing the file again.
    file_ = nullptr;
    return closed && ok_;
}

void BufferedRowWriter::Start(const std::string& fileName, int valueCount, bool subHourly) {
    fileName_ = fileName;
    valueCount_ = valueCount;
    subHourly_ = subHourly;
    const long width = 5 + valueCount;
    // Each column is counted as 8 bytes. With 3 values a row is 8 columns or 64 bytes, so 2097152
    // / 64 = 32768 rows fit. A row larger than the buffer gets a capacity of 1.
    capacity_ = width * 8 > kBufferBytes ? 1 : kBufferBytes / (width * 8);
    cells_.assign(static_cast<std::size_t>(capacity_ * width), 0.0);
    rows_ = 0;
}

void BufferedRowWriter::Append(const StepDate& date, const double* values) {
    const long width = 5 + valueCount_;
    double* row = cells_.data() + rows_ * width;
    row[0] = static_cast<double>(date.year);
    row[1] = static_cast<double>(date.month);
    row[2] = static_cast<double>(date.day);
    row[3] = static_cast<double>(date.hour);
    row[4] = static_cast<double>(date.minute);
    for (int c = 0; c < valueCount_; ++c) row[5 + c] = values[c];
    ++rows_;
}

void BufferedRowWriter::Flush(DiagnosticsLog& log) {
    if (rows_ == 0) return;
    SigintPause pause;
    log_entry(log, "flushing to disk: ", fileName_, " (", kBufferBytes, " buffersize)");
    TextFileWriter out;
    if (!out.Open(log, fileName_, "a+"))
        fail(log, 65, "error opening reservoir file ", fileName_, ": ", open_failure_reason());
    const long width = 5 + valueCount_;
    char number[64];
    for (long i = 0; i < rows_; ++i) {
        const double* row = cells_.data() + i * width;
        // Date columns are printed with no decimals, and the minute follows only in sub-hourly
        // files.
        std::snprintf(number, sizeof number, "%2.0lf\t%2.0lf\t%2.0lf\t%2.0lf", row[0], row[1], row[2], row[3]);
        std::string& text = out.buffer();
        text += number;
        if (subHourly_) {
            std::snprintf(number, sizeof number, "\t%2.0lf", row[4]);
            text += number;
        }
        for (int c = 0; c < valueCount_; ++c) {
            std::snprintf(number, sizeof number, "\t%lg", row[5 + c]);
            text += number;
        }
        // Appending the newline also gives WritePending its chance to write a full piece.
        out.Append("\n");
    }
    if (!out.Finish()) fail(log, 65, "error writing reservoir file ", fileName_, ": ", system_reason());
    // Rows are dropped only after the file was written and closed successfully.
    rows_ = 0;
}
