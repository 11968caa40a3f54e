/*
 * Reads a grid file in ASCII, single or double binary form onto the model grid, hands netCDF
 * layers and GIF pictures to reader hooks from the context, and can fill nodata holes afterwards.
 * read_grid_file opens the file with retries, recognises the format from its first bytes and reads
 * the header. A header that matches the model geometry lets rows go straight into the target grid.
 * Any other header sends the rows into a buffer of the file's size, which ResampleGrid then maps
 * onto the model grid. A grid the reader allocates is handed out only after every step, hole
 * filling included, has passed; any error ends the read through fail with a numeric code.
 */
#include "gridio/grid_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/file_open.h"
#include "core/memory_handling.h"
#include "core/parallel.h"
#include "core/signals.h"
#include "gridio/output_files.h"
#include "gridio/resample.h"
#include "gridio/text_scanner.h"

namespace {

constexpr int kOpenRetries = 5;
constexpr int kRetryWaitMs = 200;
constexpr int kHoleSearchRows = 10;

// State of a cell during hole filling.
enum : unsigned char { kPlain = 0, kCandidate = 1, kFilled = 2, kTooBig = 3 };

void read_header(DiagnosticsLog& log, const std::string& path, GridFileFormat format, std::FILE* f,
                 std::optional<TextScanner>& scanner, BinaryGridHeader& h, std::uint64_t& dataOffset) {
    // Zero first: the ASCII branch sets only the first six values and the netCDF and GIF cases set
    // none, so the remaining values read as zero.
    double* v = h.values();
    std::fill(v, v + BinaryGridHeader::kValues, 0.0);
    switch (format) {
    case GridFileFormat::Ascii: {
        scanner.emplace(f);
        std::string word;
        for (int n = 1; n <= 6; ++n) {
            // The keyword before each number is read but not compared, so the six values are taken
            // by position, whatever their labels say.
            if (!scanner->Word(word) || !scanner->Number(v[n - 1]))
                fail(log, 22, "error reading ascii value #", n, " from ", path);
        }
        // The scanner's position after the six pairs, which check_header weighs against the file
        // size.
        dataOffset = scanner->Offset();
        break;
    }
    case GridFileFormat::BinaryDouble:
        if (std::fread(v, sizeof(double), BinaryGridHeader::kValues, f) != BinaryGridHeader::kValues)
            fail(log, 22, "error reading double value from the header of ", path);
        // Binary headers span all kValues values, so the rows start right after them.
        dataOffset = BinaryGridHeader::kValues * sizeof(double);
        break;
    case GridFileFormat::BinarySingle:
        for (int n = 1; n <= BinaryGridHeader::kValues; ++n) {
            float value;
            if (std::fread(&value, sizeof value, 1, f) != 1)
                fail(log, 22, "error reading double value #", n, " from the header of ", path);
            v[n - 1] = value;
        }
        dataOffset = BinaryGridHeader::kValues * sizeof(float);
        break;
    default:
        dataOffset = 0;
        break;
    }
}

// Reads nrows x ncols values of a binary file into rows 1..nrows, one read
// per row; single values through a row buffer that stays in the cache.
bool read_binary_rows(std::FILE* f, bool doublePrecision, double** rows, long nrows, long ncols) {
    // Rows are addressed from column 1, hence the rows[i] + 1 targets; a short read of any row
    // returns false.
    const std::size_t count = static_cast<std::size_t>(ncols);
    if (doublePrecision) {
        for (long i = 1; i <= nrows; ++i)
            if (std::fread(rows[i] + 1, sizeof(double), count, f) != count) return false;
        return true;
    }
    std::vector<float> buffer(count);
    for (long i = 1; i <= nrows; ++i) {
        if (std::fread(buffer.data(), sizeof(float), count, f) != count) return false;
        double* row = rows[i] + 1;
        for (std::size_t j = 0; j < count; ++j) row[j] = buffer[j];
    }
    return true;
}

// Reads nrows x ncols ASCII values into rows 1..nrows; 0 or the failing (row, col).
bool read_ascii_rows(TextScanner& scanner, double** rows, long nrows, long ncols, long& badRow, long& badCol) {
    for (long i = 1; i <= nrows; ++i) {
        double* row = rows[i];
        for (long j = 1; j <= ncols; ++j) {
            // Stops at the first value that does not parse and reports its 1-based row and column,
            // e.g. (3, 17).
            if (!scanner.Number(row[j])) {
                badRow = i;
                badCol = j;
                return false;
            }
        }
    }
    return true;
}

// The first cell of the search triangles around (i, j) that is not nodata.
bool find_neighbour(double** grid, long i, long j, long nrows, long ncols, double nodata, double& value) {
    // Ring k spans rows i-k to i+k; row i-k+t is searched from column j-t to j+t, clipped to the
    // grid. For a hole at (5,5), ring 1 checks (4,5), then (5,4..6), then (6,3..7). The first
    // non-nodata cell found wins, and after ten rings the search gives up.
    for (long k = 1; k <= kHoleSearchRows; ++k) {
        for (long t = 0; t <= 2 * k; ++t) {
            const long r = i - k + t;
            if (r < 1 || r > nrows) continue;
            const double* row = grid[r];
            const long c1 = std::min(j + t, ncols);
            for (long c = std::max(j - t, 1L); c <= c1; ++c) {
                if (row[c] != nodata) {
                    value = row[c];
                    return true;
                }
            }
        }
    }
    return false;
}

// Once per file and process: a grid re-read every step would say it every step.
void warn_resampled(DiagnosticsLog& log, const std::string& path, const BinaryGridHeader& h, const ModelDomain& d) {
    // Function statics shared by every caller in the process; the lock covers only the set, and
    // the log entry is written outside it.
    static std::mutex guard;
    static std::set<std::string> told;
    {
        std::lock_guard<std::mutex> lock(guard);
        // insert reports false for a path already warned about, so each path gets at most one
        // warning.
        if (!told.insert(path).second) return;
    }
    log_entry(log, "WARNING: grid ", path, " (ncols ", h.ncols, ", nrows ", h.nrows, ", xllcorner ", h.xllcorner,
              ", yllcorner ", h.yllcorner, ", cellsize ", h.cellsize, ", NODATA_value ", h.nodata,
              ") does not match the model grid (ncols ", d.ncols, ", nrows ", d.nrows, ", xllcorner ", d.xllcorner,
              ", yllcorner ", d.yllcorner, ", cellsize ", d.cellsize, ", NODATA_value ", d.nodata,
              "): it is resampled onto the model grid");
}

}  // namespace

FileHandle open_with_retries(DiagnosticsLog& log, const std::string& path, const std::string& what) {
    // Tries run at retriesLeft 5 down to 0, so a file that stays missing is opened six times with
    // five waits of 200 ms.
    for (int retriesLeft = kOpenRetries;; --retriesLeft) {
        // A file another run writes at this moment stops the run here (17), before any retry.
        if (std::FILE* f = open_input_file(log, path, what)) return FileHandle(f);
        const std::string reason = open_failure_reason();
        // After the sixth failed try the run stops with 21 and the last reason.
        if (retriesLeft == 0) fail(log, 21, "still error opening ", path, " - no retry: ", reason);
        log_entry(log, "FATAL: error opening ", path, ". Will try again in ", kRetryWaitMs,
                  " ms... (retriesleft = ", retriesLeft, "): ", reason);
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryWaitMs));
    }
}

namespace {

// A grid the reader allocates is the reader's until the whole read
// succeeded: a read that stops frees it and hands out nothing.
class AllocatedGrid {
public:
    // Construction allocates rows 1..nrows by 1..ncols; the destructor frees them unless Release
    // handed them out first.
    AllocatedGrid(memory_handling& allocator, long nrows, long ncols)
        : allocator_(allocator), rows_(allocator.matrix(1, nrows, 1, ncols, nrows)), nrows_(nrows), ncols_(ncols) {}
    ~AllocatedGrid() {
        if (rows_) allocator_.free_matrix(rows_, 1, nrows_, 1, ncols_);
    }
    // Copies are deleted because a copy would free the same matrix a second time.
    AllocatedGrid(const AllocatedGrid&) = delete;
    AllocatedGrid& operator=(const AllocatedGrid&) = delete;
    double** rows() const { return rows_; }
    // Nulls the member, so the destructor leaves the handed-out grid alone.
    double** Release() { return std::exchange(rows_, nullptr); }

private:
    memory_handling& allocator_;
    double** rows_;
    long nrows_, ncols_;
};

}  // namespace

void read_grid_file(const GridReadContext& c, const std::string& fileName, double**& target,
                    const GridReadOptions& options, BinaryGridHeader& header) {
    // Lives until the function returns, so the SIGINT pause also covers hole filling.
    SigintPause pause(SigintPause::After::Rearm);
    DiagnosticsLog& log = c.log;
    const ModelDomain& d = c.domain;

    // A netCDF layer address "file<variable>index" opens as its file name.
    const std::size_t bracket = fileName.find('<', 1);
    const bool isAddress = bracket != std::string::npos;
    std::string path = path_with_directory(c.directory, isAddress ? fileName.substr(0, bracket) : fileName);

    FileHandle file = open_with_retries(log, path, "the input grid " + (isAddress ? fileName.substr(0, bracket) : fileName));
    const std::string noted = path;
    unsigned char first[kRecognitionBytes];
    const std::size_t got = read_recognition_bytes(file.get(), first);
    const GridFileFormat format = recognise_grid_format(first, got);
    if (format == GridFileFormat::Unknown)
        fail(log, 22, "could not recognise file format (neither ascii, nor single, double, or GIF) for ", path);
    if (options.verbose) log_entry(log, "reading ", path, " for ", c.moduleName, "...");

    std::optional<TextScanner> scanner;
    std::uint64_t dataOffset = 0;
    read_header(log, path, format, file.get(), scanner, header, dataOffset);
    // Only these three formats have a header and rows read here. netCDF and GIF take the model
    // geometry, so matches_model_grid holds for them and the hook fills the grid.
    const bool fromFile = format == GridFileFormat::Ascii || format == GridFileFormat::BinaryDouble ||
                          format == GridFileFormat::BinarySingle;
    if (fromFile) {
        const std::int64_t size = file_size(file.get());
        // A negative size from file_size is passed to check_header as 0.
        const std::string problem =
            check_header(header, format, size < 0 ? 0 : static_cast<std::uint64_t>(size), dataOffset);
        if (!problem.empty()) fail(log, 22, "error in the header of ", path, " (", problem, ")");
    } else {
        header.SetGeometry(d);
    }
    // From here on, the messages and the hook see the whole layer address.
    if (isAddress) path = path_with_directory(c.directory, fileName);
    const bool matching = matches_model_grid(header, d);
    // A foreign geometry must give finite positions on the model grid before anything is read or
    // allocated.
    if (fromFile && !matching &&
        !ResamplePositionsAreFinite(header.xllcorner, header.yllcorner, header.cellsize, d.xllcorner, d.yllcorner,
                                    d.cellsize, d.ncols, d.nrows))
        fail(log, 22, "error in the header of ", path, " (", kUnmappableGeometry, ")");

    // The target always has the model's size, whatever size the file has.
    const long nrows = d.nrows;
    const long ncols = d.ncols;
    std::optional<AllocatedGrid> allocated;
    // A fresh grid starts as all nodata, so cells that resampling does not reach stay nodata.
    if (options.allocate) {
        allocated.emplace(c.allocator, nrows, ncols);
        double** const rows = allocated->rows();
#pragma omp parallel for schedule(static) if (worth_threads(nrows * ncols))
        for (long i = 1; i <= nrows; ++i) std::fill(rows[i] + 1, rows[i] + ncols + 1, d.nodata);
    } else if (!target) {
        fail(log, 22, "error reading grid ", path, " no memory allocated (pointer given to function is NULL)");
    }
    double** const grid = allocated ? allocated->rows() : target;
    note_input_grid(noted, isAddress ? fileName.substr(0, bracket) : fileName, grid);

    const bool doublePrecision = format == GridFileFormat::BinaryDouble;
    if (fromFile && matching) {
        // Matching geometry: values go straight into the target grid, row after row in file order.
        if (format == GridFileFormat::Ascii) {
            long row = 0, col = 0;
            if (!read_ascii_rows(*scanner, grid, nrows, ncols, row, col))
                fail(log, 22, "error reading ascii grid ", path, " in ASCII-Format in row ", row, ", col ", col);
        } else if (!read_binary_rows(file.get(), doublePrecision, grid, nrows, ncols)) {
            fail(log, 22, "error reading double grid ", path);
        }
    } else if (fromFile) {
        // Other geometry: the file's rows are read in full into a buffer of its own size, then
        // mapped onto the model grid through sourceMask.
        warn_resampled(log, path, header, d);
        const long sourceRows = static_cast<long>(header.nrows);
        const long sourceCols = static_cast<long>(header.ncols);
        GridBuffer source(sourceRows, sourceCols);
        if (format == GridFileFormat::Ascii) {
            long row = 0, col = 0;
            if (!read_ascii_rows(*scanner, source.rows(), sourceRows, sourceCols, row, col))
                fail(log, 22, "error reading ascii grid ", path, " in ASCII-Format in row ", row, ", col ", col);
        } else if (!read_binary_rows(file.get(), doublePrecision, source.rows(), sourceRows, sourceCols)) {
            fail(log, 22, "error reading (irregular) float  grid ", path);
        }
        ResampleGrid(source.rows(), 1, sourceCols, 1, sourceRows, header.xllcorner, header.yllcorner, header.cellsize,
                     d.xllcorner, d.yllcorner, d.cellsize, grid, 1, ncols, 1, nrows, c.sourceMask);
    }
    // Closed before any hook runs, and a failed close stops with 23; the hook gets only the path.
    if (!close_file(file)) fail(log, 23, "error closing grid ", path);

    if (!fromFile) {
        // netCDF goes to netcdfReader; the only other non-file format, GIF, goes to gifReader. An
        // empty hook stops with 22.
        const ForeignGridReadHook& reader = format == GridFileFormat::Netcdf ? c.netcdfReader : c.gifReader;
        if (!reader) fail(log, 22, "no reader for the ", format_name(format), " file ", path);
        reader(path, grid, options.byDate);
    }

    if (options.fillMode != HoleFill::None) {
        if (options.verbose) log_entry(log, "... ", path, " checking nodata values and replace");
        fill_grid_holes(c, path, grid, header.nodata, options.fillMode, options.fillValue, options.reportHoles);
    }
    // Reached only once every step has passed; until now, target is untouched.
    if (allocated) target = allocated->Release();
}

void fill_grid_holes(const GridReadContext& c, const std::string& path, double** grid, double fileNodata,
                     HoleFill mode, double fillValue, bool report) {
    DiagnosticsLog& log = c.log;
    // The model log must open before any work, and failure stops with 5.
    ModelLogFile modelLog(log, c.modelLogName, true);
    if (!modelLog) fail(log, 5, "error opening log file ", c.modelLogName, ": ", open_failure_reason());

    const long nrows = c.domain.nrows;
    const long ncols = c.domain.ncols;
    const double nodata = c.domain.nodata;
    // One extra column per row, plus an unused row 0, so the state array takes the grid's 1-based
    // indices directly.
    const std::size_t stride = static_cast<std::size_t>(ncols) + 1;
    // Results are built in work while grid keeps the values as read; holes are searched for in
    // grid, so a filled hole never feeds another.
    GridBuffer workGrid(nrows, ncols);
    double** work = workGrid.rows();
    std::vector<unsigned char> state(static_cast<std::size_t>(nrows + 1) * stride, kPlain);

#pragma omp parallel for schedule(static) if (worth_threads(nrows * ncols))
    for (long i = 1; i <= nrows; ++i) {
        double* row = grid[i];
        double* w = work[i];
        unsigned char* s = state.data() + static_cast<std::size_t>(i) * stride;
        for (long j = 1; j <= ncols; ++j) {
            // Comparison is exact: each file-nodata cell becomes model nodata in both grids and is
            // marked as a candidate.
            if (row[j] == fileNodata) {
                row[j] = w[j] = nodata;
                s[j] = kCandidate;
            } else {
                w[j] = row[j];
            }
        }
    }

    // Fills read the grid, never the work grid: each hole takes a value from the file.
    const bool search = mode == HoleFill::FromNeighbours && report;
#pragma omp parallel for schedule(dynamic, 8) if (worth_threads(nrows * ncols))
    // Rows with holes may each run a search of up to ten rings, so rows are handed out in small
    // dynamic chunks. grid is not written in this pass, so the order of rows does not change the
    // results.
    for (long i = 1; i <= nrows; ++i) {
        const double* zone = c.zoneGrid ? c.zoneGrid[i] : nullptr;
        double* w = work[i];
        unsigned char* s = state.data() + static_cast<std::size_t>(i) * stride;
        for (long j = 1; j <= ncols; ++j) {
            // With no zone grid every cell is inside; with one, only cells whose zone value is not
            // nodata are.
            const bool inside = !zone || zone[j] != nodata;
            if (s[j] == kPlain) {
                // A valid value outside the zone is cleared in work; candidates outside the zone
                // stay unfilled nodata and are not counted.
                if (!inside) w[j] = nodata;
            } else if (inside) {
                if (!search) {
                    w[j] = fillValue;
                    s[j] = kFilled;
                } else {
                    // find_neighbour writes w[j] only when it finds a value; otherwise the cell
                    // keeps nodata and is marked too big.
                    s[j] = find_neighbour(grid, i, j, nrows, ncols, nodata, w[j]) ? kFilled : kTooBig;
                }
            }
        }
    }

    // Serial and row-major, so the first too-big hole in row order is the one reported: it goes to
    // the model log first, then ends the run with 25.
    long count = 0;
    for (long i = 1; i <= nrows; ++i) {
        const unsigned char* s = state.data() + static_cast<std::size_t>(i) * stride;
        for (long j = 1; j <= ncols; ++j) {
            // Both filled and too-big cells count, but only filled ones reach the final count,
            // since a too-big one stops the run.
            if (s[j] < kFilled) continue;
            ++count;
            if (s[j] == kTooBig) {
                std::fprintf(modelLog.get(), "In %s is a too big hole at x/y = %ld/%ld\n!\n", path.c_str(), j, i);
                modelLog.Close();
                fail(log, 25, "In ", path, " is a too big hole at x/y = ", j, "/", i, "!");
            }
            // Per-hole lines are written only when holes were searched, not when the fill value
            // was taken.
            if (search) {
                log_entry(log, "DEBUG: ", "y: ", i, " x: ", j, "in ", path, ": ", nodata, " replaced by ", work[i][j]);
                std::fprintf(modelLog.get(), "y: %ld x: %ld  in %s %lf replaced by %lf!\n", i, j, path.c_str(), nodata,
                             work[i][j]);
            }
        }
    }
    // work is copied back only when some hole was filled; with no holes, grid keeps its values,
    // including any outside the zone.
    if (count > 0) {
        log_entry(log, "DEBUG: In ", path, ": ", count, " nodata values replaced!");
        std::fprintf(modelLog.get(), "in %s: %ld nodata values replaced!\n\n", path.c_str(), count);
#pragma omp parallel for schedule(static) if (worth_threads(nrows * ncols))
        for (long i = 1; i <= nrows; ++i) std::copy(work[i] + 1, work[i] + ncols + 1, grid[i] + 1);
    }
    if (!modelLog.Close()) fail(log, 5, "error opening log file ", c.modelLogName, ": ", open_failure_reason());
}
