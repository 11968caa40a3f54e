/*
 * Writes and reads stack files, where each cell of rows 1..nrows and columns 1..ncols holds the
 * values of levels 0..levels, one after the other. write_stack_file builds the path, hands netCDF
 * to the caller's hook, and otherwise fills the header and passes it to the ASCII or binary
 * writer. read_stack_file sniffs the format from the first bytes and hands netCDF to its hook.
 * Otherwise it parses the header, checks it against the file size and the model domain, allocates
 * the stack and reads every value.
 */
#include "gridio/stack_files.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_open.h"
#include "core/memory_handling.h"
#include "core/signals.h"
#include "gridio/grid_buffer.h"
#include "gridio/number_format.h"
#include "gridio/output_files.h"
#include "gridio/text_scanner.h"

namespace {

// Keeps the message lines short: for n = 35 and a 50-character path it returns characters 15 to
// 49, and shorter text comes back whole.
std::string last_characters(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

// Writes twelve name and value header lines from the header's values, then one value per line. The
// cells go in row order with their levels consecutive, and a null row gives the nodata text for
// every value.
void write_ascii_stack(const GridWriteContext& c, const std::string& path, std::FILE* f, double*** stack,
                       int levels, const BinaryGridHeader& h) {
    const double* v = h.values();
    const char* format =
        "stack_ncols\t%lf\nnrows\t%lf\nxll\t%lf\nyll\t%lf\ncs\t%lf\nnodata\t%lf\ncnt\t%lf\nmin\t%lf\nmax\t%lf\nsum\t%lf\n"
        "average\t%lf\nnumlevels\t%lf\n";
    // A first snprintf with a null buffer only measures the text. The string gets room for the
    // terminator, and pop_back then drops it so that only the text is written.
    const int length = std::snprintf(nullptr, 0, format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
                                     v[10], v[11]);
    std::string head(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9], v[10],
                  v[11]);
    head.pop_back();
    if (std::fwrite(head.data(), 1, head.size(), f) != head.size()) grid_write_error(c.log, path);

    const long ncols = c.domain.ncols;
    // Each value reserves kFormattedGSize characters plus one for its newline. For example, ncols
    // = 100 and levels = 2 give 300 values per row.
    const std::size_t perRow = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(levels + 1);
    std::vector<char> text(perRow * (kFormattedGSize + 1));
    char nodataText[kFormattedGSize];
    // Nodata is formatted once and copied for every value of a null row.
    const char* nodataEnd = format_g(nodataText, c.domain.nodata);
    for (long i = 1; i <= c.domain.nrows; ++i) {
        char* p = text.data();
        double** row = stack[i];
        for (long j = 1; j <= ncols; ++j) {
            for (int k = 0; k <= levels; ++k) {
                p = row ? format_g(p, row[j][k]) : std::copy(static_cast<const char*>(nodataText), nodataEnd, p);
                *p++ = '\n';
            }
        }
        const std::size_t n = static_cast<std::size_t>(p - text.data());
        if (std::fwrite(text.data(), 1, n, f) != n) grid_write_error(c.log, path);
    }
}

// Writes the header values cast to Value, then each row as one block of ncols*(levels+1) values.
// Level k of column j sits at (j-1)*depth+k; with depth 3, column 2 fills indices 3 to 5. A null
// row becomes a block of nodata.
template <typename Value>
void write_binary_stack(const GridWriteContext& c, const std::string& path, std::FILE* f, double*** stack,
                        int levels, const BinaryGridHeader& h) {
    Value head[BinaryGridHeader::kValues];
    for (int k = 0; k < BinaryGridHeader::kValues; ++k) head[k] = static_cast<Value>(h.values()[k]);
    if (std::fwrite(head, sizeof(Value), BinaryGridHeader::kValues, f) != BinaryGridHeader::kValues)
        grid_write_error(c.log, path);

    const long ncols = c.domain.ncols;
    const std::size_t depth = static_cast<std::size_t>(levels) + 1;
    std::vector<Value> buffer(static_cast<std::size_t>(ncols) * depth);
    for (long i = 1; i <= c.domain.nrows; ++i) {
        double** row = stack[i];
        if (row) {
            for (long j = 1; j <= ncols; ++j) {
                const double* cell = row[j];
                Value* out = buffer.data() + static_cast<std::size_t>(j - 1) * depth;
                for (std::size_t k = 0; k < depth; ++k) out[k] = static_cast<Value>(cell[k]);
            }
        } else {
            std::fill(buffer.begin(), buffer.end(), static_cast<Value>(c.domain.nodata));
        }
        if (std::fwrite(buffer.data(), sizeof(Value), buffer.size(), f) != buffer.size()) grid_write_error(c.log, path);
    }
}

}  // namespace

// A netCDF write goes to the hook alone and leaves header unfilled. A missing hook, or an unknown
// format, stops with 26 before any file is opened.
void write_stack_file(const GridWriteContext& c, const std::string& fileName, double*** stack, int levels,
                      StackFileFormat format, BinaryGridHeader& header, const NetcdfStackWriteHook& netcdfWriter) {
    SigintPause pause(SigintPause::After::Rearm);
    DiagnosticsLog& log = c.log;
    const std::string path = path_with_directory(c.directory, fileName);
    if (format == StackFileFormat::Netcdf) {
        if (!netcdfWriter) fail(log, 26, "no netCDF writer for ", path);
        netcdfWriter(path, stack, levels);
        return;
    }
    if (format == StackFileFormat::Unknown) fail(log, 26, "cannot write a stack of unknown format: ", path);

    // ASCII is opened in text mode ("w"), both binary precisions in "wb".
    FileHandle file(open_file_to_write(log, path, format == StackFileFormat::Ascii ? "w" : "wb"));
    if (!file) {
        const std::string reason = open_failure_reason();
        const std::string folder = missing_folder(path);
        // The message names the first missing folder when there is one, ahead of the system's
        // reason.
        fail(log, 26, "error opening ", path, folder.empty() ? "" : ": the folder " + folder + " does not exist", ": ",
             reason);
    }
    // The header is filled before the writers run, because they take its values for the head of
    // the file. The sixth statistic carries the level count.
    header.SetGeometry(c.domain);
    store_statistics(header, GridStatistics{0.0, 0.0, 0.0, 0.0, 0.0, static_cast<double>(levels)});

    if (format == StackFileFormat::Ascii)
        write_ascii_stack(c, path, file.get(), stack, levels, header);
    else if (format == StackFileFormat::BinaryDouble)
        write_binary_stack<double>(c, path, file.get(), stack, levels, header);
    else
        write_binary_stack<float>(c, path, file.get(), stack, levels, header);
    // A failed close stops with 27, apart from the write errors that grid_write_error reports.
    if (!close_file(file)) fail(log, 27, "error closing ", path);
}

// Open failures stop with 21, format and reading errors with 22, a geometry mismatch with 24 and a
// failed close with 23.
int read_stack_file(const GridReadContext& c, const std::string& fileName, double***& stack,
                    BinaryGridHeader& header, const NetcdfStackReadHook& netcdfReader) {
    SigintPause pause(SigintPause::After::RestoreDefault);
    DiagnosticsLog& log = c.log;
    const ModelDomain& d = c.domain;
    const std::string path = path_with_directory(c.directory, fileName);

    FileHandle file(open_input_file(log, path, "the input stack " + fileName));
    if (!file) fail(log, 21, "error opening ", path, ": ", open_failure_reason());
    log_entry(log, "reading ", path, " for ", c.moduleName, "...");

    unsigned char first[kRecognitionBytes];
    // The format is chosen from these bytes alone, before anything else is read.
    const std::size_t got = read_recognition_bytes(file.get(), first);
    const StackFileFormat format = recognise_stack_format(first, got);
    if (format == StackFileFormat::Netcdf) {
        // The file is closed before the hook, which opens the path itself. header stays unfilled
        // on this path.
        close_file(file);
        if (!netcdfReader) fail(log, 22, "no reader for the netCDF stack ", path);
        const int levels = netcdfReader(path, stack);
        note_input_grid(path, fileName, stack);
        return levels;
    }
    // Checked after the netCDF branch, so any other file needs at least a single-precision
    // header's worth of bytes.
    if (got < BinaryGridHeader::kValues * sizeof(float)) fail(log, 22, "error reading from ", path);
    if (format == StackFileFormat::Unknown) {
        fail(log, 22, "Error: could not recognize file format (ascii, single float or double float) for stack ",
             path);
    }

    double* v = header.values();
    std::optional<TextScanner> scanner;
    std::uint64_t dataOffset = 0;
    if (format == StackFileFormat::Ascii) {
        scanner.emplace(file.get());
        std::string word;
        // Each header entry is a word and then a number; the word itself is not compared with any
        // name. Offset afterwards marks where the values begin.
        for (int n = 1; n <= BinaryGridHeader::kValues; ++n) {
            if (!scanner->Word(word) || !scanner->Number(v[n - 1]))
                fail(log, 22, "error reading ascii value #", n, " from ", path);
        }
        dataOffset = scanner->Offset();
    } else if (format == StackFileFormat::BinaryDouble) {
        std::memcpy(v, first, BinaryGridHeader::kValues * sizeof(double));
        dataOffset = BinaryGridHeader::kValues * sizeof(double);
    } else {
        float values[BinaryGridHeader::kValues];
        std::memcpy(values, first, sizeof values);
        std::copy(values, values + BinaryGridHeader::kValues, v);
        dataOffset = BinaryGridHeader::kValues * sizeof(float);
    }
    const std::int64_t size = file_size(file.get());
    // An unknown size (negative) reaches the check as 0.
    const std::string problem =
        check_stack_header(header, format, size < 0 ? 0 : static_cast<std::uint64_t>(size), dataOffset);
    if (!problem.empty()) fail(log, 22, "error in the header of ", path, " (", problem, ")");

    // Rows and columns are compared after flooring. The corners are floored on both sides, so
    // 1000.4 and 1000.9 match. Cellsize and nodata must be equal exactly.
    const bool matching = std::floor(header.ncols) == d.ncols && std::floor(header.nrows) == d.nrows &&
                          std::floor(header.xllcorner) == std::floor(d.xllcorner) &&
                          std::floor(header.yllcorner) == std::floor(d.yllcorner) && header.cellsize == d.cellsize &&
                          header.nodata == d.nodata;
    if (!matching) {
        // Each pair of lines shows the domain's value first, then the file's.
        fail(log, 24, path, " has not the specified grid measures (in ", c.moduleName, ")\n",
             last_characters(c.zoneGridFileName, 35), " ", last_characters(path, 35), "\n", d.ncols, " ",
             header.ncols, "\n", d.nrows, " ", header.nrows, "\n", d.xllcorner, " ", header.xllcorner, "\n",
             d.yllcorner, " ", header.yllcorner, "\n", d.cellsize, " ", header.cellsize, "\n", d.nodata, " ",
             header.nodata);
    }

    // The highest level index comes from the header's deviation field, floored; 2.0 gives levels 2
    // and a depth of 3.
    const int levels = static_cast<int>(std::floor(header.deviation));
    const long nrows = d.nrows;
    const long ncols = d.ncols;
    const std::size_t depth = static_cast<std::size_t>(levels) + 1;
    const std::size_t perRow = static_cast<std::size_t>(ncols) * depth;
    stack = c.allocator.matrix_3d(1, nrows, 1, ncols, levels, nrows);
    // The stack is recorded as an input grid before its values are read.
    note_input_grid(path, fileName, stack);

    // The ASCII values are read with the same scanner, carrying on right after the header.
    if (format == StackFileFormat::Ascii) {
        for (long i = 1; i <= nrows; ++i) {
            for (long j = 1; j <= ncols; ++j) {
                double* cell = stack[i][j];
                for (int k = 0; k <= levels; ++k) {
                    if (!scanner->Number(cell[k]))
                        fail(log, 22, "error reading ascii stack ", path, "at row ", i, ", column ", j,
                             ", level ", k);
                }
            }
        }
    } else if (std::fseek(file.get(), static_cast<long>(dataOffset), SEEK_SET) != 0) {
        fail(log, 22, "error reading from ", path);
    } else if (format == StackFileFormat::BinaryDouble) {
        // The cells of a row lie one after the other in one block.
        for (long i = 1; i <= nrows; ++i) {
            if (std::fread(stack[i][1], sizeof(double), perRow, file.get()) != perRow)
                fail(log, 22, "error reading double stack ", path, "at row ", i);
        }
    } else {
        // Single-precision rows go through a buffer and are widened into the row's contiguous
        // double block.
        std::vector<float> buffer(perRow);
        for (long i = 1; i <= nrows; ++i) {
            if (std::fread(buffer.data(), sizeof(float), perRow, file.get()) != perRow)
                fail(log, 22, "error reading float stack ", path, "at row ", i);
            std::copy(buffer.begin(), buffer.end(), stack[i][1]);
        }
    }
    // Bytes past the last level only give a warning. For example, a 48-byte header and 2 float
    // rows of 6 values use 96 bytes, so a 100-byte file warns of 4.
    if (format != StackFileFormat::Ascii && size >= 0) {
        const std::uint64_t valueSize = format == StackFileFormat::BinaryDouble ? sizeof(double) : sizeof(float);
        const std::uint64_t used = dataOffset + static_cast<std::uint64_t>(nrows) * perRow * valueSize;
        const std::uint64_t total = static_cast<std::uint64_t>(size);
        if (total > used) log_entry(log, "WARNING: ", path, ": ", total - used, " bytes after the last level left unread");
    }
    if (!close_file(file)) fail(log, 23, "error closing stack (3) ", path);
    return levels;
}
