#include "gridio/grid_writer.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/file_open.h"
#include "core/parallel.h"
#include "core/signals.h"
#include "gridio/grid_buffer.h"
#include "gridio/number_format.h"
#include "gridio/output_files.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "binary grids are written in the host's byte order");

void grid_write_error(DiagnosticsLog& log, const std::string& path, int error) {
    fail(log, 18, "write error ", path, " ! (", 18, "): ", system_reason(error));
}

namespace {

// Said where a folder of the grid's name is missing, which the name alone
// does not show: below the output folder, a relative name needs its own
// folders there too, and the set-up's grids take their inputs' names.
std::string missing_folder_text(const GridWriteContext& c, const std::string& path) {
    const std::string folder = missing_folder(path);
    if (folder.empty()) return {};
    std::string text = " The folder " + folder + " does not exist";
    const std::string& below = c.directory;
    if (!below.empty() && folder.size() > below.size() && path.compare(0, below.size(), below) == 0)
        text += " (the name " + path.substr(below.size()) + " is relative, so it is written below the output folder " +
                below + "; the set-up's grids take their input's relative name)";
    return text + ".";
}

[[noreturn]] void creating_failed(const GridWriteContext& c, const std::string& path, const char* mode) {
    const std::string reason = open_failure_reason();
    fail(c.log, 26, "error creating ", path, " for writing in ", mode, " mode: ", reason, ".",
         missing_folder_text(c, path));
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

// A ring of formatted rows between the formatting threads and the writer.
// Kept by the calling thread from grid to grid: no allocation, zero fill or
// fresh pages per step once a grid of the size has been written.
struct AsciiRing {
    std::unique_ptr<char[]> text;
    std::size_t capacity = 0;
    long slots = 0;
    std::unique_ptr<std::atomic<long>[]> rowIn;  // the row a slot holds, once formatted
    std::vector<std::size_t> lengths;
    std::vector<RowStatistics> sums;
    std::vector<unsigned char> summed;

    void reserve(std::size_t bytes, long rows) {
        if (capacity < bytes) {
            text.reset(new char[bytes]);  // no value-initialisation: every byte written is formatted first
            capacity = bytes;
        }
        if (slots < rows) {
            rowIn.reset(new std::atomic<long>[static_cast<std::size_t>(rows)]);
            lengths.resize(static_cast<std::size_t>(rows));
            sums.resize(static_cast<std::size_t>(rows));
            summed.resize(static_cast<std::size_t>(rows));
            slots = rows;
        }
        for (long k = 0; k < rows; ++k) rowIn[k].store(0, std::memory_order_relaxed);
    }
};

// Text in flight: room for many rows per thread, so that a thread descheduled
// on a busy machine holds up only its own rows, not the team.
constexpr std::size_t kAsciiRingBytes = std::size_t{8} << 20;

void write_ascii(const GridWriteContext& c, const std::string& path, double** grid, GridWriteMode mode,
                 RunningStatistics& stats) {
    DiagnosticsLog& log = c.log;
    FileHandle file(open_file_to_write(log, path, "w"));
    if (!file) creating_failed(c, path, "text");

    const ModelDomain& d = c.domain;
    const char* format = "ncols\t%d\nnrows\t%d\nxllcorner\t%lf\nyllcorner\t%lf\ncellsize\t%lf\nnodata_value\t%lf\n";
    const int length = std::snprintf(nullptr, 0, format, d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize,
                                     d.nodata);
    std::string head(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(head.data(), head.size(), format, d.ncols, d.nrows, d.xllcorner, d.yllcorner, d.cellsize, d.nodata);
    head.pop_back();
    if (std::fwrite(head.data(), 1, head.size(), file.get()) != head.size()) grid_write_error(log, path);

    const long nrows = d.nrows;
    const long ncols = d.ncols;
    const std::size_t lineCapacity = static_cast<std::size_t>(ncols) * (kFormattedGSize + 1) + 1;
    const bool team = worth_threads(nrows * ncols);
    const long threads = team ? omp_get_max_threads() : 1;
    const long byMemory = std::max(static_cast<long>(kAsciiRingBytes / lineCapacity), std::min(4 * threads, 64L));
    const long slots = std::min(byMemory, std::max(nrows, 1L));
    // The calling thread's ring; the team works in it through this reference.
    static thread_local AsciiRing callerRing;
    AsciiRing& ring = callerRing;
    ring.reserve(lineCapacity * static_cast<std::size_t>(slots), slots);

    char nodataText[kFormattedGSize];
    const char* const nodataEnd =
        mode == GridWriteMode::Domain ? format_g(nodataText, d.nodata) : std::copy_n("-9999", 5, nodataText);

    auto format_row = [&](long i) {
        const std::size_t slot = static_cast<std::size_t>((i - 1) % slots);
        char* const start = ring.text.get() + lineCapacity * slot;
        char* p = start;
        double* row = grid[i];
        if (row) {
            if (mode == GridWriteMode::Domain) clear_outside_domain(c, i, row);
            for (long j = 1; j <= ncols; ++j) {
                if (j > 1) *p++ = '\t';
                p = format_g(p, row[j]);
            }
            const StatisticsSpan span = statistics_span(c, i, mode);
            ring.sums[slot] = stats.SumRow(row, span.first, span.last, span.weights);
        } else {
            for (long j = 1; j <= ncols; ++j) {
                if (j > 1) *p++ = '\t';
                p = std::copy(static_cast<const char*>(nodataText), nodataEnd, p);
            }
        }
        ring.summed[slot] = row ? 1 : 0;
        *p++ = '\n';
        ring.lengths[slot] = static_cast<std::size_t>(p - start);
        ring.rowIn[slot].store(i, std::memory_order_release);
    };

    // Rows are taken in order from `next`; a row may be formatted once the row
    // `slots` before it is out. One thread writes the rows in order, adding
    // each row's statistics as it goes, and formats rows itself while the next
    // one to write is not ready. No barrier: nobody waits for a whole block.
    std::atomic<long> next{1};
    std::atomic<long> written{0};
    std::atomic<bool> failed{false};
    int writeError = 0;
    auto take_row = [&](bool wait) {
        long i = next.load(std::memory_order_relaxed);
        for (int idle = 0;; ++idle) {
            if (i > nrows || failed.load(std::memory_order_relaxed)) return 0L;
            if (i - written.load(std::memory_order_acquire) > slots) {
                if (!wait) return 0L;
                // The disk is the bottleneck: leave the cores to others.
                if (idle < 64)
                    std::this_thread::yield();
                else
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                i = next.load(std::memory_order_relaxed);
                continue;
            }
            if (next.compare_exchange_weak(i, i + 1, std::memory_order_relaxed)) return i;
        }
    };
    // The calling thread writes the rows in order; team threads only format.
    auto write_rows = [&] {
        for (long r = 1; r <= nrows; ++r) {
            const std::size_t slot = static_cast<std::size_t>((r - 1) % slots);
            while (ring.rowIn[slot].load(std::memory_order_acquire) != r) {
                if (const long i = take_row(false)) format_row(i);
                else std::this_thread::yield();
            }
            if (ring.summed[slot]) stats.AddRowSums(ring.sums[slot]);
            const std::size_t n = ring.lengths[slot];
            if (std::fwrite(ring.text.get() + lineCapacity * slot, 1, n, file.get()) != n) {
                // Taken now: the team's waits may set errno before the report.
                writeError = errno;
                failed.store(true);
                break;
            }
            written.store(r, std::memory_order_release);
        }
    };
    // No region at all on one thread: even one its if-clause keeps on one
    // thread makes a system call to the idle team.
    if (team) {
#pragma omp parallel
        {
            if (omp_get_thread_num() == 0)
                write_rows();
            else
                while (const long i = take_row(true)) format_row(i);
        }
    } else {
        write_rows();
    }
    if (failed.load()) grid_write_error(log, path, writeError);
    if (!close_file(file)) fail(log, 27, "error closing ", path, ": ", system_reason());
}

void write_binary(const GridWriteContext& c, const std::string& path, double** grid, bool doublePrecision,
                  GridWriteMode mode, BinaryGridHeader& header, RunningStatistics& stats) {
    DiagnosticsLog& log = c.log;
    FileHandle file(open_file_to_write(log, path, "wb"));
    if (!file) creating_failed(c, path, "binary");
    std::FILE* f = file.get();

    const long ncols = c.domain.ncols;
    const double nodata = c.domain.nodata;
    auto write_values = [&](const double* values, long count) {
        if (doublePrecision) {
            if (std::fwrite(values, sizeof(double), static_cast<std::size_t>(count), f) !=
                static_cast<std::size_t>(count))
                grid_write_error(log, path);
            return;
        }
        float narrow[BinaryGridHeader::kValues];
        for (long k = 0; k < count; ++k) narrow[k] = static_cast<float>(values[k]);
        if (std::fwrite(narrow, sizeof(float), static_cast<std::size_t>(count), f) != static_cast<std::size_t>(count))
            grid_write_error(log, path);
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
        if (written != count) grid_write_error(log, path);
    }

    store_statistics(header, stats.Get());
    // Values 7 to 12 were written as zeros; now that the body is out they are known.
    const long offset = 6L * (doublePrecision ? 8 : 4);
    if (std::fseek(f, offset, SEEK_SET) != 0) grid_write_error(log, path);
    write_values(header.values() + 6, 6);
    if (!close_file(file)) fail(log, 27, "error closing ", path, ": ", system_reason());
}

// A grid that holds NaN or infinity ends the run: the written file must
// not pass for a result. The cell is sought only then.
void stop_on_non_finite(const GridWriteContext& c, const std::string& path, double** grid) {
    for (long i = 1; i <= c.domain.nrows; ++i) {
        if (!grid[i]) continue;
        for (long j = 1; j <= c.domain.ncols; ++j)
            if (!std::isfinite(grid[i][j]))
                fail(c.log, 199, c.writer.empty() ? std::string("a grid") : c.writer, " holds a non-finite value (",
                     grid[i][j], ") in the cell at row ", i, ", column ", j, " of ", path,
                     "; the run stops at its first non-finite output");
    }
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
        // Nodata outside the domain, as in the other formats.
        if (mode == GridWriteMode::Domain)
            for (long i = 1; i <= c.domain.nrows; ++i)
                if (grid[i]) clear_outside_domain(c, i, grid[i]);
        c.netcdfWriter(path, grid);
        // No statistics pass here to look at: a pass of its own.
        stop_on_non_finite(c, path, grid);
        return;
    case GridFileFormat::Ascii:
        write_ascii(c, path, grid, mode, stats);
        store_statistics(header, stats.Get());
        if (stats.nonFinite) stop_on_non_finite(c, path, grid);
        return;
    case GridFileFormat::BinaryDouble:
    case GridFileFormat::BinarySingle:
        write_binary(c, path, grid, format == GridFileFormat::BinaryDouble, mode, header, stats);
        if (stats.nonFinite) stop_on_non_finite(c, path, grid);
        return;
    default:
        fail(c.log, 26, "cannot write grids as ", format_name(format), ": ", path);
    }
}
