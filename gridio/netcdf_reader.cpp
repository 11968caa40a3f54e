/*
 * Reads single grid layers from netCDF files and keeps each opened file, with its dimensions, time
 * axis, coordinates and variable metadata, cached in the reader. ReadLayer parses a
 * "file<variable>index" address and opens the file through Open. It picks the record by index or
 * by a date matched on the time axis, chooses the variable, derives corners and cell size from "x"
 * and "y", and reads one record column by column. Library calls run under a Deadline that reports
 * 26 when they stall, and classic files refuse reads larger than the file. GetTimeStamp turns a
 * record's time value back into a date text.
 */
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <netcdf>
#include <string>
#include <vector>

#include "core/calendar.h"
#include "core/deadline.h"
#include "core/error.h"
#include "core/parallel.h"
#include "gridio/netcdf_error.h"
#include "gridio/netcdf_grid.h"
#include "gridio/netcdf_header_check.h"
#include "gridio/output_files.h"

using namespace netCDF;

// What the reader learnt about a variable; files are read-only, so it holds
// for as long as the file stays open.
struct NetcdfGridReader::VariableInfo {
    NcVar var;
    bool isDouble = false;
    int dimCount = 0;
    std::string dim1;  // names of dimensions 1 and 2 (0 is the record)
    std::string dim2;
    // Length of dimension 0, the variable's own record count; ReadLayer checks the index against
    // it.
    std::size_t recordLength = 0;
    // Values are unpacked as value * scale + offset, which stays the identity unless the
    // attributes set them.
    double scale = 1.0;
    double offset = 0.0;
    bool hasNodata = false;
    double nodata = 0.0;
    bool hasCellsize = false;
    double cellsize = 0.0;
};

struct NetcdfGridReader::OpenFile {
    std::string path;  // as the caller named it, for the messages
    std::unique_ptr<NcFile> file;
    // Classic files store every value uncompressed, so no read can be larger
    // than the file; their record count is trusted nowhere else.
    bool classic = false;
    // File size in bytes, or 0 when it cannot be read; on a classic file, 0 makes check_fits
    // refuse any read that is not empty.
    double bytes = 0.0;
    // Dimensions, by the substring rules of the reader.
    bool hasNcols = false, hasNrows = false, hasRecords = false, hasTimeAxis = false;
    int ncols = 0, nrows = 0, recordCount = 0;
    // The "time" values, read once; rising axes are searched from the last hit.
    bool timeLoaded = false;
    bool timeRising = false;
    std::vector<double> times;
    // Index of the last date found, where FindDate starts on a rising axis.
    std::size_t lastHit = 0;
    // Coordinates, read once.
    bool coordsLoaded = false;
    bool hasY = false, hasX = false;
    std::vector<double> y;
    // Only the first x value is kept, the western corner; y keeps all its values because its order
    // decides the flipping.
    double x0 = 0.0;
    // Guessed variable for reads that name none.
    bool guessed = false;
    std::string guess;
    // Set when the guess is the first non-coordinate variable; every read through such a guess
    // then logs the address hint.
    bool guessIsFallback = false;
    std::map<std::string, VariableInfo> variables;
};

namespace {

// Names the fallback guess skips. They are compared exactly, unlike the substring rules for
// dimensions.
constexpr const char* kExcluded[] = {"x", "y", "t", "lat", "lon", "crs", "time"};

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A damaged record count would have the library read (and us allocate) far past the end of a classic file.
void check_fits(bool classic, double fileBytes, double values, const NcVar& var, const std::string& what) {
    // Example: 1000 records of 100 x 100 floats claim 40,000,000 bytes, so a 1 MB classic file
    // refuses them. The product is a double, so huge counts still compare instead of wrapping.
    if (classic && values * static_cast<double>(var.getType().getSize()) > fileBytes)
        netcdf_detail::raise(what + " holds more values than the file can store");
}

struct Address {
    std::string file;
    std::string variable;
    bool namesVariable = false;
    int index = -1;
};

// "file<variable>index": only the first '<' and '>' count, a '<' at the start
// is no separator, at most 10 characters of index.
Address parse_address(const std::string& address, int callerIndex) {
    Address a;
    a.file = address;
    const std::size_t lt = address.find('<');
    const std::size_t gt = address.find('>');
    // Example: "temp.nc<tair>12" gives file "temp.nc", variable "tair" and index 12, and
    // "temp.nc<tair>" keeps index -1. "<tair>3", or a '>' before the '<', leaves the whole text as
    // the file name.
    if (lt != std::string::npos && lt > 0 && gt != std::string::npos && gt > lt) {
        a.file = address.substr(0, lt);
        a.variable = address.substr(lt + 1, gt - lt - 1);
        a.namesVariable = true;
        const std::string text = address.substr(gt + 1, 10);
        if (!text.empty()) {
            const char* first = text.data();
            const char* last = text.data() + text.size();
            // from_chars refuses a leading '+', so it is skipped here. "12x" or a lone "+" raises.
            if (*first == '+') ++first;
            auto [end, ec] = std::from_chars(first, last, a.index);
            if (ec != std::errc() || end != last || first == last)
                netcdf_detail::raise("invalid layer index \"" + text + "\" in " + address);
        }
    }
    // Without an index, or with -1, the address takes the caller's index. If both are -1, the
    // record is left to be found by date.
    if (a.index == -1 && callerIndex >= 0) a.index = callerIndex;
    return a;
}

double attribute_value(const NcVarAtt& att) {
    // Only the first value counts. An empty attribute raises a type error instead of yielding
    // nothing.
    const std::size_t n = att.getAttLength();
    if (n == 0) netcdf_detail::raise(NC_EBADTYPE);
    std::vector<double> values(n);
    att.getValues(values.data());
    return values[0];
}

// By name alone: NcGroup::getVar asks every variable for its name, and netCDF
// then reads every variable's metadata, a damaged one's too. The lookup reads
// nothing from the file; a name it refuses (not UTF-8, say) is not there.
NcVar find_variable(const NcFile& file, const std::string& name) {
    int id = 0;
    // A null NcVar signals absence to every caller here.
    if (nc_inq_varid(file.getId(), name.c_str(), &id) != NC_NOERR) return NcVar();
    return NcVar(file, id);
}

constexpr double kDefaultReadLimit = 60.0;
// The read limit defaults to 60 s and is capped at 365 days.
constexpr double kLongestReadLimit = 86400.0 * 365;

std::atomic<double>& read_limit() {
    // A function-local atomic, shared by every reader and thread.
    static std::atomic<double> limit{kDefaultReadLimit};
    return limit;
}

// Builds the text the Deadline reports. file points at the path string given in within_read_limit.
std::string stalled_read(const void* file) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", read_limit().load());
    return "exception occured when reading from netCDF file " + *static_cast<const std::string*>(file) +
           ". Internal message is: the netCDF library did not finish reading within " + seconds +
           " s; the file may be damaged";
}

// Armed around every stretch of library calls on a file, and only there: the
// watchdog writes to the log, which the reader's own entries must not meet.
Deadline within_read_limit(DiagnosticsLog& log, const std::string& file) {
    // The limit is truncated to whole milliseconds for the Deadline, which carries code 26.
    const auto limit = std::chrono::duration<double>(read_limit().load());
    return Deadline(log, 26, std::chrono::duration_cast<std::chrono::milliseconds>(limit), &stalled_read, &file);
}

std::size_t element_count(const NcVar& v) {
    // The product of all dimension sizes, or 1 for a scalar variable.
    std::size_t n = 1;
    for (const NcDim& d : v.getDims()) n *= d.getSize();
    return n;
}

}  // namespace

double netcdf_read_limit() { return read_limit().load(); }
void set_netcdf_read_limit(double seconds) {
    // Zero, negative or NaN (the comparison is false) restores the 60 s default.
    read_limit().store(seconds > 0.0 ? std::min(seconds, kLongestReadLimit) : kDefaultReadLimit);
}

NetcdfGridReader::NetcdfGridReader(DiagnosticsLog& log) : log(log) {}
NetcdfGridReader::~NetcdfGridReader() = default;

NetcdfGridReader::OpenFile& NetcdfGridReader::Open(const std::string& file) {
    // Each file stays open in openFiles, keyed by the name exactly as given, so two spellings of
    // one path are opened twice.
    auto it = openFiles.find(file);
    if (it != openFiles.end()) return *it->second;
    if (openFiles.size() >= kMaxOpenFiles)
        fail(log, 1100, "more than ", "1000",
             " different netCDF files can not be hold open at the same time. If you read time series of input "
             "grids from netCDF, please put all the single nc files into one large file or into some groups of "
             "files");
    claim_input_read(log, file, "the netCDF input file " + file);
    // Before the library sees a classic header it could crash on.
    const std::string problem = netcdf_classic_header_problem(file);
    if (!problem.empty()) netcdf_detail::raise(problem);
    auto of = std::make_unique<OpenFile>();
    of->path = file;
    // The deadline covers opening the file and scanning its dimensions.
    const Deadline bound = within_read_limit(log, file);
    of->file = std::make_unique<NcFile>(file, NcFile::read);
    int format = 0;
    // Classic, 64-bit offset and CDF5 files get the size checks; netCDF-4 files, which may be
    // compressed, do not. A failed format query leaves classic false.
    if (nc_inq_format(of->file->getId(), &format) == NC_NOERR)
        of->classic = format == NC_FORMAT_CLASSIC || format == NC_FORMAT_64BIT_OFFSET || format == NC_FORMAT_CDF5;
    std::error_code ec;
    of->bytes = static_cast<double>(std::filesystem::file_size(file, ec));
    if (ec) of->bytes = 0.0;
    // Roles are assigned by substring, in this order: a name with "x" gives the columns, else one
    // with "y" the rows, else one with "time" the records and a time axis, else one with "t" the
    // records alone. Example: "xt" counts as columns. Within a role, the last name in map order
    // wins.
    for (const auto& [name, dim] : of->file->getDims()) {
        const std::size_t length = dim.getSize();
        // Longer dimensions are refused so that every size fits an int.
        if (length > static_cast<std::size_t>(std::numeric_limits<int>::max()))
            netcdf_detail::raise("dimension \"" + name + "\" of " + std::to_string(length) +
                                 " is longer than a grid can be");
        const int size = static_cast<int>(length);
        if (contains(name, "x")) {
            of->ncols = size;
            of->hasNcols = true;
        } else if (contains(name, "y")) {
            of->nrows = size;
            of->hasNrows = true;
        } else if (contains(name, "time")) {
            of->recordCount = size;
            of->hasRecords = true;
            of->hasTimeAxis = true;
        } else if (contains(name, "t")) {
            of->recordCount = size;
            of->hasRecords = true;
        }
    }
    return *openFiles.emplace(file, std::move(of)).first->second;
}

const std::vector<double>& NetcdfGridReader::TimeAxis(OpenFile& of) {
    if (!of.timeLoaded) {
        const Deadline bound = within_read_limit(log, of.path);
        // Looked up by the exact name "time", whichever dimension set hasTimeAxis.
        NcVar t = find_variable(*of.file, "time");
        if (t.isNull()) netcdf_detail::raise(NC_ENOTVAR);
        check_fits(of.classic, of.bytes, static_cast<double>(element_count(t)), t, "the variable \"time\"");
        std::vector<double> values(element_count(t));
        if (!values.empty()) t.getVar(values.data());
        // Rising means strictly increasing. Equal neighbours or a NaN send every search down the
        // linear path, while empty or one-value axes count as rising.
        of.timeRising = std::adjacent_find(values.begin(), values.end(),
                                           [](double a, double b) { return !(a < b); }) == values.end();
        of.times = std::move(values);
        of.timeLoaded = true;
    }
    return of.times;
}

namespace {

// Type, dimensions and attributes of a variable that exists.
void read_metadata(NetcdfGridReader::VariableInfo& vi) {
    const NcVar& v = vi.var;
    vi.isDouble = v.getType().getId() == NC_DOUBLE;
    vi.dimCount = v.getDimCount();
    // Only a three-dimensional variable passes ReadLayer. With fewer dimensions, recordLength
    // stays 0 and the names stay empty.
    if (vi.dimCount >= 3) {
        vi.recordLength = v.getDim(0).getSize();
        vi.dim1 = v.getDim(1).getName();
        vi.dim2 = v.getDim(2).getName();
    }
    // Byte-wise name order: "missing_value" comes after "_FillValue" and wins.
    for (const auto& [attName, att] : v.getAtts()) {
        // Names match by substring, so any attribute containing "scale_factor" counts.
        if (contains(attName, "scale_factor")) {
            vi.scale = attribute_value(att);
        } else if (contains(attName, "add_offset")) {
            vi.offset = attribute_value(att);
        } else if (contains(attName, "missing_value") || contains(attName, "_FillValue")) {
            vi.nodata = attribute_value(att);
            vi.hasNodata = true;
        } else if (contains(attName, "default_cellsize")) {
            vi.cellsize = attribute_value(att);
            vi.hasCellsize = true;
        }
    }
}

}  // namespace

const NetcdfGridReader::VariableInfo& NetcdfGridReader::Variable(OpenFile& of, const std::string& name,
                                                                 const std::string& file) {
    // Metadata is cached per file and name. A variable that is absent is not cached and is
    // reported with 26.
    auto it = of.variables.find(name);
    if (it != of.variables.end()) return it->second;
    VariableInfo vi;
    {
        const Deadline bound = within_read_limit(log, file);
        vi.var = find_variable(*of.file, name);
        if (!vi.var.isNull()) read_metadata(vi);
    }
    if (vi.var.isNull())
        fail(log, 26, "cannot find variable ", "\"", name, "\"", " in file ", "\"", file, "\"",
             " for reading from netCDF.");
    return of.variables.emplace(name, std::move(vi)).first->second;
}

void NetcdfGridReader::ReadLayer(std::vector<double>& layer, const std::string& address, NetcdfLayerInfo& info,
                                 int layerIndex, int year, int month, int day, int hour, int minute) {
    // wanted is in the same minutes the writer stores. It is 0 for an undated request and is used
    // only when the file has a time axis and no index.
    const double wanted =
        netcdf_dated(year, month, day, hour, minute) ? netcdf_time_value(year, month, day, hour, minute) : 0.0;
    // file starts as the whole address, so a parse error still names something.
    std::string file = address;
    try {
        const Address a = parse_address(address, layerIndex);
        file = a.file;
        OpenFile& of = Open(file);
        currentFile = &of;
        // hasTimeAxis is remembered per reader; GetTimeStamp checks this value, not that of the
        // file it is given.
        hasTimeAxis = of.hasTimeAxis;
        // Counts reach info only when the file has such dimensions; otherwise info keeps the
        // caller's values.
        if (of.hasNcols) info.ncols = of.ncols;
        if (of.hasNrows) info.nrows = of.nrows;
        if (of.hasRecords) info.recordCount = of.recordCount;

        int index = a.index;
        // A date absent from the axis leaves index -1, which the range check below rejects with
        // NC_EINVALCOORDS.
        if (of.hasTimeAxis && index == -1) FindDate(of, wanted, index);
        const std::string name = VariableToRead(of, file, a.namesVariable, a.variable, index);
        const VariableInfo& vi = Variable(of, name, file);

        // A cell size of -1 means unknown until default_cellsize or the y spacing sets it. Only
        // that attribute marks the coordinates as corners.
        info.cellsize = -1.0;
        if (vi.hasNodata) info.nodata = vi.nodata;
        if (vi.hasCellsize) info.cellsize = vi.cellsize;
        info.cornerCoordinates = vi.hasCellsize;
        bool flipped = true;
        ReadGeoreference(of, file, info, flipped);

        // This is checked after the georeference, so a file without "x" and "y" dimensions reports
        // that problem first.
        if (vi.dimCount != 3) netcdf_detail::raise("variable " + name + " needs three dimensions (record, x, y)");
        // Example: a variable with 5 records accepts indices 0 to 4.
        if (index < 0 || static_cast<std::size_t>(index) >= vi.recordLength) netcdf_detail::raise(NC_EINVALCOORDS);
        ReadValues(of, vi, name, index, flipped, layer);
        info.variable = name;
    } catch (const exceptions::NcException& e) {
        fail(log, 26, "exception occured when reading from netCDF file ", file, ". Internal message is: ",
             netcdf_detail::message(e));
    }
}

// Rising axes are searched from the last hit, as steps usually ask for the next record.
void NetcdfGridReader::FindDate(OpenFile& of, double wanted, int& index) {
    const std::vector<double>& t = TimeAxis(of);
    // found stays at t.size() when nothing matches, which leaves index and lastHit unchanged.
    std::size_t found = t.size();
    if (of.timeRising) {
        const std::size_t h = of.lastHit;
        // Example: with t = {0, 60, 120} and lastHit 1, asking for 120 hits t[2] without a binary
        // search.
        if (h < t.size() && t[h] == wanted)
            found = h;
        else if (h + 1 < t.size() && t[h + 1] == wanted)
            found = h + 1;
        else {
            auto pos = std::lower_bound(t.begin(), t.end(), wanted);
            if (pos != t.end() && *pos == wanted) found = static_cast<std::size_t>(pos - t.begin());
        }
    } else {
        // Axes that do not rise take the first exact match.
        found = static_cast<std::size_t>(std::find(t.begin(), t.end(), wanted) - t.begin());
    }
    if (found < t.size()) {
        of.lastHit = found;
        index = static_cast<int>(found);
    }
}

// The addressed variable; else the one named like the file, without its
// dots, or the first that is no coordinate, guessed once per file.
std::string NetcdfGridReader::VariableToRead(OpenFile& of, const std::string& file, bool named,
                                             const std::string& variable, int index) {
    // A named variable counts only once the index is known. With the index still negative, the
    // guess is used and the record check in ReadLayer fails anyway.
    if (index >= 0 && named) return variable;
    if (!of.guessed) {
        const Deadline bound = within_read_limit(log, file);
        // Example: for "data/tair.nc" the candidates are "tair", then "tairnc".
        std::string first = netcdf_variable_name(file);
        std::string second = netcdf_dotless_name(file);
        if (!find_variable(*of.file, first).isNull()) {
            of.guess = first;
        } else if (!find_variable(*of.file, second).isNull()) {
            of.guess = second;
        } else {
            of.guess = second;  // named in the message when nothing else is there
            // getVars returns a map ordered by name, so the first non-coordinate name in byte
            // order wins.
            for (const auto& [varName, var] : of.file->getVars()) {
                if (std::find(std::begin(kExcluded), std::end(kExcluded), varName) != std::end(kExcluded)) continue;
                of.guess = varName;
                of.guessIsFallback = true;
                break;
            }
        }
        of.guessed = true;
    }
    // The hint is logged on every read that uses the fallback, not just the first.
    if (of.guessIsFallback)
        log_entry(log,
                  "INFO: netcdf input file names should be provided as filename<varname>timestep (example: "
                  "\"temperature.nc<tair>12\").");
    return of.guess;
}

// Corners and cell size from the coordinate variables "x" and "y" (read once
// per file); rows are flipped unless "y" falls from north to south.
void NetcdfGridReader::ReadGeoreference(OpenFile& of, const std::string& file, NetcdfLayerInfo& info,
                                        bool& flipped) {
    // Both dimensions from Open must be present with at least one cell each.
    if (!of.hasNcols || !of.hasNrows || of.ncols < 1 || of.nrows < 1)
        netcdf_detail::raise("no dimensions with \"x\" and \"y\" in their names");
    const int ncols = of.ncols;
    const int nrows = of.nrows;
    if (!of.coordsLoaded) {
        const Deadline bound = within_read_limit(log, file);
        NcVar vy = find_variable(*of.file, "y");
        NcVar vx = find_variable(*of.file, "x");
        // The binding reads as many start entries as the variable has dimensions.
        if ((!vy.isNull() && vy.getDimCount() != 1) || (!vx.isNull() && vx.getDimCount() != 1))
            netcdf_detail::raise("the coordinate variables \"x\" and \"y\" must have one dimension");
        if (!vy.isNull()) {
            // Only the first nrows values are read, and check_fits weighs that count against the
            // file size.
            check_fits(of.classic, of.bytes, nrows, vy, "the variable \"y\"");
            of.y.resize(static_cast<std::size_t>(nrows));
            vy.getVar(std::vector<size_t>{0}, std::vector<size_t>{static_cast<size_t>(nrows)}, of.y.data());
            of.hasY = true;
        }
        if (!vx.isNull()) {
            check_fits(of.classic, of.bytes, ncols, vx, "the variable \"x\"");
            std::vector<double> x(static_cast<std::size_t>(ncols));
            vx.getVar(std::vector<size_t>{0}, std::vector<size_t>{static_cast<size_t>(ncols)}, x.data());
            of.x0 = x[0];
            of.hasX = true;
        }
        of.coordsLoaded = true;
    }
    // Without a "y" variable the rows stay flipped and yllcorner keeps the caller's value.
    flipped = true;
    if (of.hasY) {
        const std::vector<double>& y = of.y;
        // A single row shows no spacing, so its y value is the corner and the cell size falls back
        // to 10 unless default_cellsize gave one.
        if (nrows == 1) {
            info.yllcorner = y[0];
            if (info.cellsize < 0) info.cellsize = 10.0;
            flipped = false;
        } else {
            // Example: y = {100, 110, 120} rises, so rows flip, yllcorner is 100 and the cell size
            // is 10. y = {120, 110, 100} keeps the row order, and yllcorner is the last value,
            // 100.
            flipped = !(y[1] < y[0]);
            info.yllcorner = flipped ? y[0] : y[static_cast<std::size_t>(nrows) - 1];
            if (info.cellsize < 0) info.cellsize = std::fabs(y[1] - y[0]);
        }
    }
    if (of.hasX) info.xllcorner = of.x0;
    // A zero from the attribute, or from two equal leading y values, is refused.
    if (info.cellsize == 0.0) netcdf_detail::raise("cell size 0 in \"" + file + "\"");
}

// Record index of the variable, unpacked, missing values recognised on the
// stored value before scaling, column by column from the west.
void NetcdfGridReader::ReadValues(OpenFile& of, const VariableInfo& vi, const std::string& name, int index,
                                  bool flipped, std::vector<double>& layer) {
    const int ncols = of.ncols;
    const int nrows = of.nrows;
    // A dim1 of "x" means the storage is (record, x, y); a dim2 of "x" means (record, y, x). The
    // names are compared exactly. With neither, the values are placed column by column and never
    // flipped.
    const bool columnsOuter = vi.dim1 == "x";
    const bool rowsOuter = vi.dim2 == "x";
    const std::size_t cells = static_cast<std::size_t>(ncols) * static_cast<std::size_t>(nrows);
    if (cells > kMaxLayerCells)
        netcdf_detail::raise("layer of " + std::to_string(ncols) + " x " + std::to_string(nrows) +
                             " cells (dimensions \"" + vi.dim1 + "\", \"" + vi.dim2 + "\") is larger than " +
                             std::to_string(kMaxLayerCells) + " cells");
    // Stack readers allocate every record the file names before they read them.
    const double records = std::max({1.0, static_cast<double>(vi.recordLength),
                                     of.hasRecords ? static_cast<double>(of.recordCount) : 0.0});
    // Example: 200 x 100 float cells with 365 records claim 29,200,000 bytes, so a smaller classic
    // file is refused before any read.
    check_fits(of.classic, of.bytes, static_cast<double>(cells) * records, vi.var, "variable " + name);
    // Reads one record: a slab of 1 x dim1 x dim2 that starts at index.
    std::vector<size_t> start{static_cast<size_t>(index), 0, 0};
    std::vector<size_t> count{1, static_cast<size_t>(columnsOuter ? ncols : nrows),
                              static_cast<size_t>(columnsOuter ? nrows : ncols)};
    // Column c of layer occupies cells c*nrows up to c*nrows + nrows - 1, north first.
    layer.resize(cells);
    const double scale = vi.scale;
    const double offset = vi.offset;
    const bool hasNodata = vi.hasNodata;
    const double nodata = vi.nodata;
    // Position in the slab of the value that goes to NetcdfLayerArray cell (column c, row i from north).
    auto source = [&](long c, long i) -> std::size_t {
        // Example: when flipped with 3 rows, the north row i = 0 comes from stored row 2.
        const long r = flipped ? nrows - 1 - i : i;
        if (rowsOuter) return static_cast<std::size_t>(r) * ncols + c;
        if (columnsOuter) return static_cast<std::size_t>(c) * nrows + r;
        return static_cast<std::size_t>(c) * nrows + i;
    };
    // Values are read in their stored type, so the nodata test sees the exact stored value before
    // any scaling.
    if (vi.isDouble) {
        doubleBuffer.resize(cells);
        {
            const Deadline bound = within_read_limit(log, of.path);
            vi.var.getVar(start, count, doubleBuffer.data());
        }
        const double* raw = doubleBuffer.data();
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(cells)))
        // Each iteration writes one whole column, so threads never share output cells; the buffers
        // are only read.
        for (long c = 0; c < ncols; ++c) {
            double* out = layer.data() + static_cast<std::size_t>(c) * nrows;
            for (long i = 0; i < nrows; ++i) {
                const double v = raw[source(c, i)];
                // Missing values keep the raw nodata, unscaled. Example: with scale 0.1 and offset
                // 273, a stored 20 becomes 275.
                out[i] = hasNodata && v == nodata ? nodata : v * scale + offset;
            }
        }
    } else {
        floatBuffer.resize(cells);
        {
            const Deadline bound = within_read_limit(log, of.path);
            vi.var.getVar(start, count, floatBuffer.data());
        }
        const float* raw = floatBuffer.data();
        // nodata is narrowed to float so that it equals the stored float; the output still
        // receives the double value.
        const float nodataAsStored = static_cast<float>(nodata);
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(cells)))
        for (long c = 0; c < ncols; ++c) {
            double* out = layer.data() + static_cast<std::size_t>(c) * nrows;
            for (long i = 0; i < nrows; ++i) {
                const float v = raw[source(c, i)];
                out[i] = hasNodata && v == nodataAsStored ? nodata : static_cast<double>(v) * scale + offset;
            }
        }
    }
}

std::string NetcdfGridReader::GetTimeStamp(const std::string& file, int layerIndex) {
    // Without a time axis from the last ReadLayer, the stamp is empty.
    if (!hasTimeAxis) return std::string();
    double minutes = 0.0;
    try {
        OpenFile& of = Open(file);
        currentFile = &of;
        const std::vector<double>& t = TimeAxis(of);
        // The index must lie on the axis; otherwise the error is reported with 26 like any read
        // error.
        if (layerIndex < 0 || static_cast<std::size_t>(layerIndex) >= t.size()) netcdf_detail::raise(NC_EINVALCOORDS);
        minutes = t[static_cast<std::size_t>(layerIndex)];
    } catch (const exceptions::NcException& e) {
        fail(log, 26, "exception occured when reading from netCDF file ", file, ". Internal message is: ",
             netcdf_detail::message(e));
    }
    const double seconds = minutes * 60.0;
    constexpr double kLast = 32535215999.0;  // 3000-12-31 23:59:59
    // Negative, NaN or later values stop with 1101.
    if (!(seconds >= 0.0 && seconds <= kLast))
        fail(log, 1101, "actual time value in netCDF is invalid (either before 1970-01-01 or after 3000-12-31)");
    // Example: 1530 minutes give 91,800 s, which is day 1, hour 1 (5,400 s left) and minute 30.
    // Seconds are dropped and ":00" is written.
    const long long s = static_cast<long long>(seconds);
    const CivilDate date = civil_from_days(s / 86400);
    const int hour = static_cast<int>(s % 86400 / 3600);
    const int min = static_cast<int>(s % 3600 / 60);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", static_cast<int>(date.year),
                  static_cast<int>(date.month), static_cast<int>(date.day), hour, min);
    return text;
}
