/*
 * Recognises grid and stack files from their first bytes and checks a header's counts, geometry
 * and implied data length against the file size. It also accumulates weighted statistics row by
 * row. SumRow gathers one row into local sums without touching the accumulator, AddRowSums folds
 * rows in the order given, and Get turns the totals into count, mean and sample deviation.
 */
#include "gridio/grid_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Larger counts cannot be a grid of this model (its sizes are ints).
constexpr double kMaxDimension = 2147483647.0;

// The first four bytes as the text a C string would give: up to the first zero.
std::string leading_text(const unsigned char* bytes, std::size_t count, std::size_t length) {
    std::string text;
    // Stops at the first zero byte, at count or at length characters, so a zero among the first
    // bytes shortens the text and defeats the tests that follow.
    for (std::size_t k = 0; k < length && k < count && bytes[k] != 0; ++k) text += static_cast<char>(bytes[k]);
    return text;
}

bool is_netcdf_text(const std::string& text) {
    // Needs at least three characters: "CDF" at the start, or "HDF" in characters two to four once
    // four are present.
    return text.size() > 2 && (text.compare(0, 3, "CDF") == 0 || (text.size() >= 4 && text.compare(1, 3, "HDF") == 0));
}

double double_at(const unsigned char* bytes, std::size_t count, std::size_t index) {
    double v = 0.0;
    // Reads the index-th double only when it lies wholly within count bytes, else 0; index 5 is
    // the nodata field of the header, bytes 40 to 47 for doubles.
    if ((index + 1) * sizeof(double) <= count) std::memcpy(&v, bytes + index * sizeof(double), sizeof v);
    return v;
}

float float_at(const unsigned char* bytes, std::size_t count, std::size_t index) {
    float v = 0.0f;
    if ((index + 1) * sizeof(float) <= count) std::memcpy(&v, bytes + index * sizeof(float), sizeof v);
    return v;
}

std::string check_counts(const BinaryGridHeader& h) {
    if (!(h.ncols >= 1.0) || h.ncols > kMaxDimension) return "ncols out of range";
    if (!(h.nrows >= 1.0) || h.nrows > kMaxDimension) return "nrows out of range";
    if (!std::isfinite(h.cellsize) || !(h.cellsize > 0.0)) return "cellsize not positive";
    if (!std::isfinite(h.xllcorner) || !std::isfinite(h.yllcorner)) return "corner not a number";
    return {};
}

std::string check_length(double cells, GridFileFormat format, std::uint64_t fileSize, std::uint64_t dataOffset) {
    // A data offset at or past the end leaves 0 bytes available instead of wrapping the unsigned
    // difference.
    const double available = fileSize > dataOffset ? static_cast<double>(fileSize - dataOffset) : 0.0;
    double needed = 0.0;
    switch (format) {
    case GridFileFormat::Ascii:
        needed = 2.0 * cells - 1.0;  // each value one character at least, blanks between
        break;
    case GridFileFormat::BinaryDouble:
        needed = cells * sizeof(double);
        break;
    case GridFileFormat::BinarySingle:
        needed = cells * sizeof(float);
        break;
    // netCDF, GIF and unknown formats get no length check.
    default:
        return {};
    }
    if (available < needed) return "file shorter than its header says";
    return {};
}

}  // namespace

const char* format_name(GridFileFormat format) {
    switch (format) {
    case GridFileFormat::Netcdf: return "netCDF";
    case GridFileFormat::Ascii: return "ASCII";
    case GridFileFormat::BinaryDouble: return "binary double";
    case GridFileFormat::BinarySingle: return "binary single";
    case GridFileFormat::Gif: return "GIF";
    default: return "unknown";
    }
}

GridFileFormat choose_grid_format(bool ascii, bool doublePrecision, bool netcdf) {
    if (netcdf) return GridFileFormat::Netcdf;
    if (ascii) return GridFileFormat::Ascii;
    return doublePrecision ? GridFileFormat::BinaryDouble : GridFileFormat::BinarySingle;
}

StackFileFormat choose_stack_format(bool ascii, bool doublePrecision, bool netcdf) {
    if (netcdf) return StackFileFormat::Netcdf;
    if (ascii) return StackFileFormat::Ascii;
    return doublePrecision ? StackFileFormat::BinaryDouble : StackFileFormat::BinarySingle;
}

void BinaryGridHeader::SetGeometry(const ModelDomain& d) {
    ncols = d.ncols;
    nrows = d.nrows;
    xllcorner = d.xllcorner;
    yllcorner = d.yllcorner;
    cellsize = d.cellsize;
    nodata = d.nodata;
}

void RunningStatistics::Reset(double nodataThreshold) {
    *this = RunningStatistics();
    threshold = nodataThreshold;
}

RowStatistics RunningStatistics::SumRow(const double* values, long first, long last, const double* weights) const {
    // Only values above threshold + 1 count: with threshold -9999 a value must exceed -9998, so
    // nodata and anything near it is skipped.
    const double limit = threshold + 1.0;
    RowStatistics r;
    double w = 0.0, s = 0.0, sq = 0.0;
    double lo = r.minimum;
    double hi = r.maximum;
    long outside = 0;
    for (long j = first; j <= last; ++j) {
        const double v = values[j];
        if (!(v > limit)) {
            // NaN and -inf fail both tests; nodata passes the second.
            outside += !(v >= -std::numeric_limits<double>::max());
            continue;
        }
        // A null weights pointer weighs each accepted cell 1, so weightSum is then the cell count.
        const double g = weights ? weights[j] : 1.0;
        w += g;
        s += v * g;
        sq += v * v * g;
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    r.weightSum = w;
    r.sum = s;
    r.sumOfSquares = sq;
    r.minimum = lo;
    r.maximum = hi;
    // +inf passes the limit and enters the sums, so it is noticed through the maximum and adds one
    // per row however many cells held it.
    r.nonFinite = outside + (hi == std::numeric_limits<double>::infinity() ? 1 : 0);
    return r;
}

void RunningStatistics::AddRowSums(const RowStatistics& row) {
    nonFinite += row.nonFinite;
    if (!(row.minimum <= row.maximum)) return;  // nothing accepted in this row
    weightSum += row.weightSum;
    sum += row.sum;
    sumOfSquares += row.sumOfSquares;
    // The first contributing row replaces the zero minimum and maximum rather than being compared
    // with them.
    if (!started) {
        minimum = row.minimum;
        maximum = row.maximum;
        started = true;
    } else {
        minimum = std::min(minimum, row.minimum);
        maximum = std::max(maximum, row.maximum);
    }
}

GridStatistics RunningStatistics::Get() const {
    GridStatistics s;
    s.count = weightSum;
    s.minimum = minimum;
    s.maximum = maximum;
    s.sum = sum;
    s.mean = weightSum > 0.0 ? sum / weightSum : kNodata;
    // Deviation is the sample one, dividing by weightSum - 1, and needs weightSum above 2; a
    // variance that comes out negative is stored as is, and zero gives 0.
    if (weightSum > 2.0) {
        const double v = (sumOfSquares - sum * sum / weightSum) / (weightSum - 1.0);
        s.deviation = v > 0.0 ? std::sqrt(v) : v;
    } else {
        s.deviation = kNodata;
    }
    return s;
}

void store_statistics(BinaryGridHeader& h, const GridStatistics& s) {
    h.count = s.count;
    h.minimum = s.minimum;
    h.maximum = s.maximum;
    h.sum = s.sum;
    h.mean = s.mean;
    h.deviation = s.deviation;
}

// Tests run in this order, so a file whose sixth header value reads -9999 as a double or float is
// taken as binary even when it starts with GIF8; a double match wins over a float one.
GridFileFormat recognise_grid_format(const unsigned char* bytes, std::size_t count) {
    const std::string text = leading_text(bytes, count, 4);
    if (is_netcdf_text(text)) return GridFileFormat::Netcdf;
    if (text == "ncol" || text == "NCOL") return GridFileFormat::Ascii;
    if (double_at(bytes, count, 5) == -9999.0) return GridFileFormat::BinaryDouble;
    if (float_at(bytes, count, 5) == -9999.0f) return GridFileFormat::BinarySingle;
    if (text == "GIF8") return GridFileFormat::Gif;
    return GridFileFormat::Unknown;
}

StackFileFormat recognise_stack_format(const unsigned char* bytes, std::size_t count) {
    if (is_netcdf_text(leading_text(bytes, count, 4))) return StackFileFormat::Netcdf;
    if (leading_text(bytes, count, 5) == "stack") return StackFileFormat::Ascii;
    // The double test needs all 96 bytes of a 12-double header, so a shorter stack can only match
    // single precision, whose nodata float lies at bytes 20 to 23.
    if (count >= 12 * sizeof(double) && double_at(bytes, count, 5) == -9999.0) return StackFileFormat::BinaryDouble;
    if (float_at(bytes, count, 5) == -9999.0f) return StackFileFormat::BinarySingle;
    return StackFileFormat::Unknown;
}

std::size_t read_recognition_bytes(std::FILE* file, unsigned char* bytes) {
    // Zeroing first makes the bytes a short file lacks read as zero, as the recognisers assume.
    std::memset(bytes, 0, kRecognitionBytes);
    const std::size_t n = std::fread(bytes, 1, kRecognitionBytes, file);
    // Clears the end-of-file or error flag a short read leaves, so the rewound file reads
    // normally.
    std::clearerr(file);
    std::fseek(file, 0, SEEK_SET);
    return n;
}

std::string check_header(const BinaryGridHeader& h, GridFileFormat format, std::uint64_t fileSize,
                         std::uint64_t dataOffset, double levels) {
    std::string problem = check_counts(h);
    if (!problem.empty()) return problem;
    // Fractional counts are floored: ncols 10.7 and nrows 5 give 50 cells per level.
    const double cells = std::floor(h.ncols) * std::floor(h.nrows) * levels;
    return check_length(cells, format, fileSize, dataOffset);
}

std::string check_stack_header(const BinaryGridHeader& h, StackFileFormat format, std::uint64_t fileSize,
                               std::uint64_t dataOffset) {
    std::string problem = check_counts(h);
    if (!problem.empty()) return problem;
    // deviation holds the highest level index, so 3 means 4 levels; NaN and negatives are
    // rejected.
    if (!(h.deviation >= 0.0) || h.deviation > kMaxDimension) return "number of levels out of range";
    const double cells = std::floor(h.ncols) * std::floor(h.nrows) * (std::floor(h.deviation) + 1.0);
    // A netCDF stack stays Unknown and so skips the length check.
    GridFileFormat asGrid = GridFileFormat::Unknown;
    if (format == StackFileFormat::Ascii) asGrid = GridFileFormat::Ascii;
    if (format == StackFileFormat::BinaryDouble) asGrid = GridFileFormat::BinaryDouble;
    if (format == StackFileFormat::BinarySingle) asGrid = GridFileFormat::BinarySingle;
    return check_length(cells, asGrid, fileSize, dataOffset);
}

bool matches_model_grid(BinaryGridHeader& h, const ModelDomain& d) {
    // The floored corners stay in the caller's header, whether or not the grids match.
    h.xllcorner = std::floor(h.xllcorner);
    h.yllcorner = std::floor(h.yllcorner);
    return std::floor(h.ncols) == d.ncols && std::floor(h.nrows) == d.nrows &&
           std::floor(d.xllcorner) == h.xllcorner && std::floor(d.yllcorner) == h.yllcorner &&
           h.cellsize == d.cellsize && h.nodata <= d.nodata;
}

std::int64_t file_size(std::FILE* file) {
    struct stat st;
    if (fstat(fileno(file), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}
