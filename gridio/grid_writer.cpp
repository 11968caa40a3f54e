#include "gridio/grid_writer.h"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "framework/core/error.h"
#include "framework/core/signals.h"
#include "gridio/grid_buffer.h"
#include "gridio/number_format.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary grids are written in the host's byte order");

namespace {

[[noreturn]] void write_error(DiagnosticsLog& log, const std::string& path) {
    fail(log, 18, "write error ", path, " ! (", 18, ")");
}

// Columns of row i that the statistics cover, and whether they are weighted.
struct StatisticsSpan {
    long first = 1;
    long last = 0;
    const double* weights = nullptr;
};

StatisticsSpan statistics_span(const GridWriteContext& c, long i, GridWriteMode mode) {
    const long ncols = c.domain.ncols;
    const double* weights = c.relCellArea ? c.relCellArea[i] : nullptr;
    StatisticsSpan s;
    if (!c.validColumns) {
        s.last = ncols;
        if (mode == GridWriteMode::Domain) s.weights = weights;
        return s;
    }
    const ValidColumnRange& range = c.validColumns[i];
    if (range.last >= 1) {
        s.first = std::max(range.first, 1L);
        s.last = std::min(range.last, ncols);
        s.weights = weights;
    } else if (mode == GridWriteMode::Plain) {
        s.last = ncols;
    }
    return s;
}

void add_row(RunningStatistics& stats, const double* row, const StatisticsSpan& s) {
    stats.AddRow(row, s.first, s.last, s.weights);
}

// Sets the cells outside the row's valid columns to nodata.
void clear_outside_domain(const GridWriteContext& c, long i, double* row) {
    if (!c.validColumns) return;
    const long ncols = c.domain.ncols;
    const double nodata = c.domain.nodata;
    const ValidColumnRange& range = c.validColumns[i];
    if (range.last < 1) {
        std::fill(row + 1, row + ncols + 1, nodata);
        return;
    }
    const long first = std::clamp(range.first, 1L, ncols + 1);
    const long last = std::clamp(range.last, 0L, ncols);
    std::fill(row + 1, row + first, nodata);
    if (last < ncols) std::fill(row + last + 1, row + ncols + 1, nodata);
}

void write_ascii(const GridWriteContext& c, const std::string& path, double** grid, GridWriteMode mode,
                 RunningStatistics& stats) {
    DiagnosticsLog& log = c.log;
    FileHandle file(std::fopen(path.c_str(), "w"));
    if (!file) fail(log, 26, "error creating ", path, " for writing in text mode.");

    const ModelDomain& d = c.domain;
    const char* format = "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n";
    const int length = std::snprintf(nullptr, 0, format, d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize,
                                     d.nodata);
    std::string head(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize, d.nodata);
    head.pop_back();
    if (std::fwrite(head.data(), 1, head.size(), file.get()) != head.size()) write_error(log, path);

    // Rows are formatted a block at a time in parallel, then written in order.
    const long ncols = d.ncols;
    const std::size_t lineCapacity = static_cast<std::size_t>(ncols) * (kFormattedGSize + 1) + 1;
    const long threads = omp_get_max_threads();
    const long byMemory = std::max(1L, static_cast<long>((std::size_t{32} << 20) / lineCapacity));
    const long blockRows = std::max(1L, std::min({threads * 16, byMemory, static_cast<long>(d.nrows)}));
    std::vector<char> text(lineCapacity * static_cast<std::size_t>(blockRows));
    std::vector<std::size_t> lengths(static_cast<std::size_t>(blockRows));

    for (long b = 1; b <= d.nrows; b += blockRows) {
        const long e = std::min<long>(d.nrows, b + blockRows - 1);
#pragma omp parallel for schedule(dynamic, 1) if (threads > 1 && e > b)
        for (long i = b; i <= e; ++i) {
            char* const start = text.data() + lineCapacity * static_cast<std::size_t>(i - b);
            char* p = start;
            double* row = grid[i];
            if (row) {
                if (mode == GridWriteMode::Domain) clear_outside_domain(c, i, row);
                for (long j = 1; j <= ncols; ++j) {
                    if (j > 1) *p++ = '\t';
                    p = format_g(p, row[j]);
                }
            } else {
                char nodataText[kFormattedGSize];
                const char* nodataEnd = mode == GridWriteMode::Domain ? format_g(nodataText, d.nodata)
                                                                       : std::copy_n("-9999", 5, nodataText);
                for (long j = 1; j <= ncols; ++j) {
                    if (j > 1) *p++ = '\t';
                    p = std::copy(static_cast<const char*>(nodataText), nodataEnd, p);
                }
            }
            *p++ = '\n';
            lengths[static_cast<std::size_t>(i - b)] = static_cast<std::size_t>(p - start);
        }
        for (long i = b; i <= e; ++i) {
            if (grid[i]) add_row(stats, grid[i], statistics_span(c, i, mode));
            const char* start = text.data() + lineCapacity * static_cast<std::size_t>(i - b);
            const std::size_t n = lengths[static_cast<std::size_t>(i - b)];
            if (std::fwrite(start, 1, n, file.get()) != n) write_error(log, path);
        }
    }
    if (!close_file(file)) fail(log, 27, "error closing ", path);
}

void write_binary(const GridWriteContext& c, const std::string& path, double** grid, bool doublePrecision,
                  GridWriteMode mode, BinaryGridHeader& header, RunningStatistics& stats) {
    DiagnosticsLog& log = c.log;
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) fail(log, 26, "error creating ", path, " for writing in binary mode.");
    std::FILE* f = file.get();

    const long ncols = c.domain.ncols;
    const double nodata = c.domain.nodata;
    auto write_values = [&](const double* values, long count) {
        if (doublePrecision) {
            if (std::fwrite(values, sizeof(double), static_cast<std::size_t>(count), f) !=
                static_cast<std::size_t>(count))
                write_error(log, path);
            return;
        }
        float narrow[BinaryGridHeader::kValues];
        for (long k = 0; k < count; ++k) narrow[k] = static_cast<float>(values[k]);
        if (std::fwrite(narrow, sizeof(float), static_cast<std::size_t>(count), f) != static_cast<std::size_t>(count))
            write_error(log, path);
    };
    write_values(header.values(), BinaryGridHeader::kValues);

    std::vector<float> floatRow(doublePrecision ? 0 : static_cast<std::size_t>(ncols) + 1);
    const std::vector<double> nodataRow(static_cast<std::size_t>(ncols) + 1, nodata);
    const std::size_t count = static_cast<std::size_t>(ncols);
    for (long i = 1; i <= c.domain.nrows; ++i) {
        double* row = grid[i];
        const double* out = nodataRow.data();
        if (row) {
            if (mode == GridWriteMode::Domain) clear_outside_domain(c, i, row);
            add_row(stats, row, statistics_span(c, i, mode));
            out = row;
        }
        std::size_t written;
        if (doublePrecision) {
            written = std::fwrite(out + 1, sizeof(double), count, f);
        } else {
            for (long j = 1; j <= ncols; ++j) floatRow[j] = static_cast<float>(out[j]);
            written = std::fwrite(floatRow.data() + 1, sizeof(float), count, f);
        }
        if (written != count) write_error(log, path);
    }

    store_statistics(header, stats.Get());
    // Values 7 to 12 were written as zeros; now that the body is out they are known.
    const long offset = 6L * (doublePrecision ? 8 : 4);
    if (std::fseek(f, offset, SEEK_SET) != 0) write_error(log, path);
    write_values(header.values() + 6, 6);
    if (!close_file(file)) fail(log, 27, "error closing ", path);
}

}  // namespace

void write_grid_file(const GridWriteContext& c, const std::string& fileName, double** grid, GridFileFormat format,
                     BinaryGridHeader& header, GridWriteMode mode) {
    SigintPause pause(SigintPause::After::Rearm);
    const std::string path = path_with_directory(c.directory, fileName);

    header.SetGeometry(c.domain);
    store_statistics(header, GridStatistics{0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    RunningStatistics stats;
    stats.Reset(c.domain.nodata);

    switch (format) {
    case GridFileFormat::Netcdf:
        if (!c.netcdfWriter) fail(c.log, 26, "no netCDF writer for ", path);
        c.netcdfWriter(path, grid);
        return;
    case GridFileFormat::Ascii:
        write_ascii(c, path, grid, mode, stats);
        store_statistics(header, stats.Get());
        return;
    case GridFileFormat::BinaryDouble:
    case GridFileFormat::BinarySingle:
        write_binary(c, path, grid, format == GridFileFormat::BinaryDouble, mode, header, stats);
        return;
    default:
        fail(c.log, 26, "cannot write grids as ", format_name(format), ": ", path);
    }
}
