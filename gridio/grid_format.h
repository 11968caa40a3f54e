#pragma once
// Kinds of grid and stack files, the 12-value header they share, the running
// statistics of its values 7 to 12, recognition of a file from its first
// bytes and the checks a header must pass before anything is allocated.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "core/model_types.h"

enum class GridFileFormat { Unknown, Netcdf, Ascii, BinaryDouble, BinarySingle, Gif };
enum class StackFileFormat { Unknown, Netcdf, Ascii, BinaryDouble, BinarySingle };

const char* format_name(GridFileFormat format);

// netCDF first, then ASCII, then binary double or single: the output switches.
GridFileFormat choose_grid_format(bool ascii, bool doublePrecision, bool netcdf);
StackFileFormat choose_stack_format(bool ascii, bool doublePrecision, bool netcdf);

// The header of binary grid and stack files and the object's header record:
// 12 values in file order. Binary files store all of them, ncols and nrows
// too, as reals of the file's precision.
struct BinaryGridHeader {
    double ncols = 0.0;
    double nrows = 0.0;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = 0.0;
    double count = 0.0;      // stacks: 0
    double minimum = 0.0;    // stacks: 0
    double maximum = 0.0;    // stacks: 0
    double sum = 0.0;        // stacks: 0
    double mean = 0.0;       // stacks: 0
    double deviation = 0.0;  // stacks: the highest level index

    static constexpr int kValues = 12;
    double* values() { return &ncols; }
    const double* values() const { return &ncols; }
    void SetGeometry(const ModelDomain& domain);
};
static_assert(sizeof(BinaryGridHeader) == BinaryGridHeader::kValues * sizeof(double),
              "the header is written and read as 12 packed doubles");

struct GridStatistics {
    double count = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    double sum = 0.0;
    double mean = kNodata;
    double deviation = kNodata;
};

// One row's share of the statistics. Rows summed apart, by any thread, and
// added in row order give the same totals, to the bit, as one serial pass.
struct RowStatistics {
    double weightSum = 0.0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    long nonFinite = 0;  // NaN and infinite cells, which the sums leave out or cannot hold
};

// Weighted statistics of the values above threshold + 1. Minimum and maximum
// start at the first value taken, whatever its weight.
struct RunningStatistics {
    double weightSum = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    double sum = 0.0;
    double sumOfSquares = 0.0;
    double threshold = kNodata;
    bool started = false;
    long nonFinite = 0;  // rows with a NaN or infinite cell

    void Reset(double nodataThreshold);
    void Add(double value, double weight) {
        if (!(value > threshold + 1.0)) return;
        weightSum += weight;
        sum += value * weight;
        sumOfSquares += value * value * weight;
        if (!started) {
            minimum = maximum = value;
            started = true;
        } else if (value < minimum) {
            minimum = value;
        } else if (value > maximum) {
            maximum = value;
        }
    }
    // Columns first..last of a row, weighted when weights is given. Local
    // accumulators keep the loop free of stores through the row pointer.
    void AddRow(const double* values, long first, long last, const double* weights) {
        AddRowSums(SumRow(values, first, last, weights));
    }
    RowStatistics SumRow(const double* values, long first, long last, const double* weights) const;
    void AddRowSums(const RowStatistics& row);
    GridStatistics Get() const;
};

void store_statistics(BinaryGridHeader& header, const GridStatistics& s);

// Recognition from the first bytes of a file; `bytes` holds `count` of them
// (at most 96 are looked at), what the file lacks counts as zero bytes.
GridFileFormat recognise_grid_format(const unsigned char* bytes, std::size_t count);
// A stack too short for 12 doubles may still be single precision.
StackFileFormat recognise_stack_format(const unsigned char* bytes, std::size_t count);
constexpr std::size_t kRecognitionBytes = 96;

// Reads up to kRecognitionBytes from the start of the file and rewinds it.
std::size_t read_recognition_bytes(std::FILE* file, unsigned char* bytes);

// Empty when the header can be trusted for a file of fileSize bytes whose
// values start at dataOffset; otherwise what is wrong with it. levels is the
// number of values per cell (1 for grids).
std::string check_header(const BinaryGridHeader& header, GridFileFormat format, std::uint64_t fileSize,
                         std::uint64_t dataOffset, double levels = 1.0);
// A stack file must hold at least the values its header announces.
std::string check_stack_header(const BinaryGridHeader& header, StackFileFormat format, std::uint64_t fileSize,
                               std::uint64_t dataOffset);

// Floors the header's corners in place and tells whether the file lies on the
// model grid: same whole-number corners and counts, same cell size, a nodata
// value not above the model's.
bool matches_model_grid(BinaryGridHeader& header, const ModelDomain& domain);

// Size of an open file in bytes, or -1.
std::int64_t file_size(std::FILE* file);
