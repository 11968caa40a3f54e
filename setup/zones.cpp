// The model grid from the zone grid's header, and the zone tables.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/file_open.h"
#include "core/signals.h"
#include "core/text_functions.h"
#include "gridio/grid_format.h"
#include "gridio/output_files.h"
#include "setup/code_ranking.h"
#include "setup/defaultini.h"

namespace {

constexpr int kLargestZoneCode = 32767;
constexpr int kMaxZones = 16000;

}  // namespace

// Opens the file of grid table entry 1 and tells its format from its first bytes. Text starting
// with "ncol" is read as six keyword-value pairs. Otherwise the header is read as 12 doubles when
// the sixth double is -9999, or as 12 floats when the sixth float is -9999. The header is then
// checked against the file size.
void defaultini::ReadBasisGridHeader(int& ncols, int& nrows, double& xllcorner, double& yllcorner, double& cellsize,
                                     double& nodata) {
    SigintPause pause(SigintPause::After::RestoreDefault);
    // The same name the grid itself is read from.
    const std::string name = (*gridTable)[1].fileName.value_or("");
    std::string path = name;
    prepend_directory(initialStateDirectory, path);

    std::FILE* file = open_input_file(*log, path, "the input grid " + name, "rb");
    if (!file) fail(*log, 21, "error opening ", path, ": ", open_failure_reason());
    // Closer holds a reference to file, so it closes the file when fail throws. The normal path
    // sets file to null after its own fclose, so the file is not closed twice.
    struct Closer {
        std::FILE*& f;
        ~Closer() {
            if (f) std::fclose(f);
        }
    } closer{file};

    BinaryGridHeader header;
    double* h = header.values();
    GridFileFormat format = GridFileFormat::Unknown;
    // Five zeroed bytes, so the four bytes read form a terminated string for strcmp.
    char start[5] = {};
    const size_t got = std::fread(start, 1, 4, file);
    if (got == 4 && std::strcmp(start, "ncol") == 0) {
        format = GridFileFormat::Ascii;
        std::rewind(file);
        // "%*s%lf" skips the keyword and reads its value, so "ncols 200" gives 200. Each of the
        // six pairs must be read or the call fails.
        for (int i = 0; i < 6; ++i)
            if (std::fscanf(file, "%*s%lf", &h[i]) != 1) fail(*log, 22, "error reading ", path);
    } else {
        std::rewind(file);
        double d[12] = {};
        const size_t doubles = std::fread(d, sizeof(double), 12, file);
        // At least six doubles are needed to test the sixth. A file that passes this test but
        // holds fewer than 12 doubles fails instead of falling through to the float test.
        if (doubles >= 6 && d[5] == -9999.0) {
            if (doubles < 12) fail(*log, 22, "error reading double value from the header of ", path);
            format = GridFileFormat::BinaryDouble;
            for (int i = 0; i < 12; ++i) h[i] = d[i];
        } else {
            std::clearerr(file);
            std::rewind(file);
            float f[6] = {};
            const size_t floats = std::fread(f, sizeof(float), 6, file);
            if (floats == 6 && f[5] == -9999.0f) {
                format = GridFileFormat::BinarySingle;
                std::rewind(file);
                // The floats are read one by one so that a failure can name the value's number;
                // each float is widened to double.
                for (int i = 0; i < 12; ++i) {
                    float value = 0.0f;
                    if (std::fread(&value, sizeof(float), 1, file) != 1)
                        fail(*log, 22, "error reading double value #", i + 1, " from the header of ", path);
                    h[i] = value;
                }
            } else {
                fail(*log, 22, "could not recognise file format (ascii, float or double) for ", path);
            }
        }
    }

    // Every grid of the run gets this size: refuse what cannot be a grid of this file.
    const long offset = std::ftell(file);
    const std::string problem = check_header(header, format, static_cast<std::uint64_t>(file_size(file)),
                                             static_cast<std::uint64_t>(offset < 0 ? 0 : offset));
    if (!problem.empty()) fail(*log, 22, "invalid header in ", path, ": ", problem);

    const int closed = std::fclose(file);
    file = nullptr;
    // The file is closed explicitly so that a failed close is reported with code 23.
    if (closed != 0) fail(*log, 23, "error closing grid ", path);

    // floor drops any fraction stored in the header, so 200.0 gives 200.
    ncols = static_cast<int>(std::floor(header.ncols));
    nrows = static_cast<int>(std::floor(header.nrows));
    xllcorner = header.xllcorner;
    yllcorner = header.yllcorner;
    cellsize = header.cellsize;
    nodata = header.nodata;
}

// Runs only on process 0. Finds each row's range of data columns, ranks the zone codes, sums cells
// and weights per zone and derives the relative areas. The results are then moved into members
// that the raw pointers address.
void defaultini::RankZones(GridTable* table, double** cellWeights, int ncols, int nrows, double nodata) {
    if (processNumber != 0) return;
    const std::string fileName = (*table)[1].fileName.value_or("");
    double** zone = (*table)[1].grid;
    log_entry(*log, "ranking zones from ", fileName, " for ", moduleName);

    std::vector<ValidColumnRange> ranges(static_cast<size_t>(nrows) + 1);
    ranges[0].first = ranges[0].last = 0;
    for (int r = 1; r <= nrows; ++r) {
        ValidColumnRange& range = ranges[static_cast<size_t>(r)];
        range.first = 0;
        // A row without data keeps first 0 and last -1, so loops over its columns do not run. With
        // data in columns 3 to 7, the range is 3 to 7, and nodata gaps inside it are skipped
        // later.
        range.last = -1;
        for (int c = 1; c <= ncols; ++c) {
            if (zone[r][c] == nodata) continue;
            if (range.first == 0) range.first = c;
            range.last = c;
        }
    }

    CodeLimits limits;
    limits.lowest = 0;
    limits.highest = kLargestZoneCode;
    limits.maxCount = kMaxZones;
    // Codes outside 0 to 32767 fail with code 3, and more than 16000 distinct codes fail with code
    // 4.
    limits.badCode = [&] {
        fail(*log, 3, "invalid zone code in ", fileName, "!\n (codes has to be between 0 and ", kLargestZoneCode,
             ")!");
    };
    limits.tooMany = [&] { fail(*log, 4, "too much zones in ", fileName, ", (max. ", kMaxZones, ")!"); };
    CodeRanking ranking =
        rank_codes(zone, nrows, ncols, [&](int r, int c) { return zone[r][c] != nodata; }, limits);

    const int n = ranking.count;
    std::vector<ZoneRecord> table_(static_cast<size_t>(n) + 1);
    for (int k = 1; k <= n; ++k) table_[static_cast<size_t>(k)].code = ranking.codes[static_cast<size_t>(k)];
    for (int r = 1; r <= nrows; ++r) {
        for (long c = ranges[static_cast<size_t>(r)].first; c <= ranges[static_cast<size_t>(r)].last; ++c) {
            const double v = zone[r][c];
            if (v == nodata) continue;
            // The zone value is truncated to its code, and the index maps that code to its record.
            ZoneRecord& z = table_[static_cast<size_t>(ranking.index[static_cast<size_t>(std::trunc(v))])];
            // Without cell weights each cell counts 1, so weightSum and areaSum equal the cell
            // count.
            const double w = cellWeights ? cellWeights[r][c] : 1.0;
            z.valueSum += 1.0;
            z.weightSum += w;
            z.areaSum += w;
        }
    }
    double total = 0.0;
    for (int k = 1; k <= n; ++k) total += table_[static_cast<size_t>(k)].weightSum;
    // No zones, or a weight total of 0, stops the run with code 7.
    if (n == 0 || total == 0.0) fail(*log, 7, "all cells in the zone grid ", fileName, " are NODATA!");
    // The shares sum to 1: weights 30 and 10 give 0.75 and 0.25.
    for (int k = 1; k <= n; ++k) table_[static_cast<size_t>(k)].relativeArea = table_[static_cast<size_t>(k)].weightSum / total;
    // Record 0 keeps the total weight times the cell area divided by 1000000: 2500 cells of size
    // 100 give 25.
    table_[0].relativeArea = total * domain.cellsize * domain.cellsize / 1000000.0;

    // The vectors are moved in first, and the raw pointers are set afterwards so that they address
    // the members' final buffers.
    zoneTable = std::move(table_);
    zoneCodeIndex = std::move(ranking.index);
    columnRanges = std::move(ranges);
    zones = zoneTable.data();
    zoneIndex = zoneCodeIndex.data();
    validColumns = columnRanges.data();
    zoneCount = n;
    largestZoneCode = ranking.largest;
}

// Nulls the raw pointers alongside clearing the vectors, so that no pointer refers to released
// storage; the region tables are released the same way.
void defaultini::ReleaseZoneTables() {
    zones = nullptr;
    zoneIndex = nullptr;
    validColumns = nullptr;
    zoneTable.clear();
    zoneCodeIndex.clear();
    columnRanges.clear();
    regions = nullptr;
    regionIndex = nullptr;
    regionTable.clear();
    regionCodeIndex.clear();
}
