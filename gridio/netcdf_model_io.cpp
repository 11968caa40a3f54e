/*
 * Moves grids between the model and netCDF layers. Reading goes through read_netcdf_grid_layer,
 * which turns the reader's column-major layer into a 1-based ForeignLayer, maps the file's nodata
 * to the model's and shifts cell centres to lower-left corners. Callers then copy the layer cell
 * for cell, resample it onto the model grid, or refuse it when a state grid or stack lies on
 * another grid. Writing turns model rows into the writer's column-major arrays of doubles or
 * floats, setting up latitude and longitude arrays before each layer. Mismatches stop the run
 * through fail with code 22 or 24.
 */
#include "gridio/netcdf_model_io.h"

#include <cmath>
#include <vector>

#include "core/error.h"
#include "core/parallel.h"
#include "gridio/resample.h"

namespace {

// Layers of soil, snow or depth profiles; far more is a damaged record dimension.
constexpr int kMaxStackLevels = 4096;

// Keeps the tail of long paths for the stack message: last_chars("abcdef", 3) gives "def", and
// text no longer than n comes back whole.
std::string last_chars(const std::string& text, std::size_t n) {
    return text.size() <= n ? text : text.substr(text.size() - n);
}

}  // namespace

// With byDate the layer is found by the step's date (index -1); otherwise layer 0 is read with all
// date parts -1. An index in the address overrides either choice.
ForeignLayer read_netcdf_grid_layer(NetcdfGridReader& reader, const std::string& address, bool byDate,
                                    const StepDate& date, double modelNodata, NetcdfLayerInfo* infoOut) {
    NetcdfLayerInfo info;
    std::vector<double> values;
    if (byDate)
        reader.ReadLayer(values, address, info, -1, static_cast<int>(date.year), static_cast<int>(date.month),
                         static_cast<int>(date.day), static_cast<int>(date.hour), static_cast<int>(date.minute));
    else
        reader.ReadLayer(values, address, info, 0, -1, -1, -1, -1, -1);

    const int nrows = info.nrows;
    const int ncols = info.ncols;
    ForeignLayer layer(nrows, ncols);
    double** rows = layer.rows();
    const double nodata = info.nodata;
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(nrows) * ncols))
    for (int i = 1; i <= nrows; ++i) {
        double* row = rows[i];
        for (int j = 1; j <= ncols; ++j) {
            // Element (j - 1) * nrows + (i - 1): with nrows 3, cell (2,1) is element 1 and cell
            // (1,2) is element 3.
            const double v = values[static_cast<std::size_t>(j - 1) * nrows + (i - 1)];
            // Only exact equality with the file's nodata maps to modelNodata; every other value,
            // NaN included, passes through.
            row[j] = v == nodata ? modelNodata : v;
        }
    }
    // Files from elsewhere give cell centres, so half a cell moves them to the corner: a centre at
    // x 105 with cellsize 10 gives xllcorner 100. This program's own files already hold corners
    // and get no shift.
    const double half = info.cornerCoordinates ? 0.0 : info.cellsize / 2.0;
    layer.xllcorner = info.xllcorner - half;
    layer.yllcorner = info.yllcorner - half;
    layer.cellsize = info.cellsize;
    // infoOut gets the georeference as ReadLayer reported it, before the half-cell shift.
    if (infoOut) *infoOut = info;
    return layer;
}

void copy_netcdf_layer(DiagnosticsLog& log, const std::string& path, const ForeignLayer& layer,
                       const ModelDomain& domain, double** grid, double* const* mask) {
    // Only the cell counts are compared here, not the georeference, so a layer of the right size
    // is copied as it stands.
    if (layer.ncols() != domain.ncols || layer.nrows() != domain.nrows)
        fail(log, 22, "error assigning cell values from a netCDF file to Tarnu grids from file ", path,
             ". number of columns (", layer.ncols(), ") and/or rows (", layer.nrows(),
             ") in nc-file not matching those in Tarnu (", domain.ncols, " and ", domain.nrows,
             " resp.).\n If the error occurs in interpolation method 9, please define xllcorner, yllcorner and "
             "cellsize in the x-, y- and z header rows of the input file for interpolation");
    const double* const* src = layer.rows();
    const double nodata = domain.nodata;
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(domain.nrows) * domain.ncols))
    for (int i = 1; i <= domain.nrows; ++i) {
        const double* from = src[i];
        double* to = grid[i];
        const double* m = mask ? mask[i] : nullptr;
        // A cell that is nodata in the mask becomes nodata; with a null mask every cell is copied.
        for (int j = 1; j <= domain.ncols; ++j) to[j] = m && m[j] == nodata ? nodata : from[j];
    }
}

void read_netcdf_grid(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                      const ModelDomain& domain, double** grid, bool byDate, const StepDate& date,
                      const SourceGeometry& source, double** zoneGrid) {
    ForeignLayer layer = read_netcdf_grid_layer(reader, path, byDate, date, domain.nodata);
    // Without a source geometry the layer must match the model's size, and the source mask, or
    // else the zone grid, decides which cells stay nodata.
    if (!source.IsSet()) {
        copy_netcdf_layer(log, path, layer, domain, grid, source.mask ? source.mask : zoneGrid);
        return;
    }
    // Stops with code 22, before any resampling, when ResamplePositionsAreFinite rejects the pair
    // of geometries.
    if (!ResamplePositionsAreFinite(layer.xllcorner, layer.yllcorner, layer.cellsize, domain.xllcorner,
                                    domain.yllcorner, domain.cellsize, domain.ncols, domain.nrows))
        fail(log, 22, "error in the geometry of ", path, " (", kUnmappableGeometry, ")");
    // Row and column ranges go in 1-based with inclusive ends for both the layer and the model
    // grid.
    ResampleGrid(layer.rows(), 1, layer.ncols(), 1, layer.nrows(), layer.xllcorner, layer.yllcorner, layer.cellsize,
                 domain.xllcorner, domain.yllcorner, domain.cellsize, grid, 1, domain.ncols, 1, domain.nrows,
                 source.mask);
}

namespace {

// Whether a layer lies on the model's grid. The reader takes the corner's
// coordinates as whole numbers: the corner agrees to the metre.
bool on_model_grid(const NetcdfLayerInfo& info, const ModelDomain& domain) {
    // floor compares the corners to the whole unit: xllcorner 100.7 matches 100.2 but not 99.9.
    // The cell counts and the cellsize must match exactly.
    return info.ncols == domain.ncols && info.nrows == domain.nrows &&
           std::floor(info.xllcorner) == std::floor(domain.xllcorner) &&
           std::floor(info.yllcorner) == std::floor(domain.yllcorner) && info.cellsize == domain.cellsize;
}

std::string variable_address(const std::string& path, const std::string& variable) {
    // "state.nc" with variable "x" gives "state.nc<x>", the address form ReadLayer takes; an empty
    // variable leaves the path unchanged.
    return variable.empty() ? path : path + "<" + variable + ">";
}

}  // namespace

void read_netcdf_state_grid(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                            const ModelDomain& domain, double** grid, double* const* mask) {
    NetcdfLayerInfo info;
    // Reads layer 0, undated, of the variable named after the path's base name.
    const ForeignLayer layer = read_netcdf_grid_layer(reader, variable_address(path, netcdf_variable_name(path)), false,
                                                      StepDate{}, domain.nodata, &info);
    // Unlike copy_netcdf_layer, this also checks the corner and the cellsize, so a grid of the
    // right size from another place is refused with code 24.
    if (!on_model_grid(info, domain))
        fail(log, 24, "error reading the state grid ", path, ": it lies on another grid (ncols ", info.ncols,
             ", nrows ", info.nrows, ", xllcorner ", info.xllcorner, ", yllcorner ", info.yllcorner, ", cellsize ",
             info.cellsize, ") than the model (ncols ", domain.ncols, ", nrows ", domain.nrows, ", xllcorner ",
             domain.xllcorner, ", yllcorner ", domain.yllcorner, ", cellsize ", domain.cellsize,
             "): it is the state of another place, not of this model");
    copy_netcdf_layer(log, path, layer, domain, grid, mask);
}

namespace {

// A grid (or one level of a stack) in NetcdfLayerArray order; null rows give nodata.
template <typename T, typename Cell>
void to_layer_array(std::vector<T>& out, const ModelDomain& d, Cell cell) {
    // Sizes the output to ncols * nrows. Every value comes from the cell callback, so null rows
    // and stack levels are handled by the lambda passed in.
    out.resize(static_cast<std::size_t>(d.ncols) * d.nrows);
    for (int i = 1; i <= d.nrows; ++i)
        for (int j = 1; j <= d.ncols; ++j)
            out[static_cast<std::size_t>(j - 1) * d.nrows + (i - 1)] = static_cast<T>(cell(i, j));
}

struct LayerBuffers {
    // Lives in the caller across each WriteLayer, because the writer borrows the latitude and
    // longitude arrays until the next WriteLayer returns.
    std::vector<double> doubles, latitude, longitude;
    std::vector<float> floats;
};

// Must run before each WriteLayer, since the borrowed latitude and longitude arrays are good only
// until a WriteLayer returns. The georeference set here applies to files created afterwards.
void prepare(NetcdfGridWriter& writer, LayerBuffers& b, const ModelDomain& d, const NetcdfGridOutput& output) {
    writer.SetGeoreference(d.xllcorner, d.yllcorner, d.cellsize);
    auto from = [&d](double** g) {
        return [g, &d](int i, int j) { return g[i] ? g[i][j] : d.nodata; };
    };
    if (output.latitude) {
        to_layer_array(b.latitude, d, from(output.latitude));
        writer.SetLatitudeValues(b.latitude.data());
    }
    if (output.longitude) {
        to_layer_array(b.longitude, d, from(output.longitude));
        writer.SetLongitudeValues(b.longitude.data());
    }
}

template <typename Cell>
void write_layer(NetcdfGridWriter& writer, LayerBuffers& b, const std::string& path, const ModelDomain& d,
                 const NetcdfGridOutput& output, Cell cell, int year, int month, int day, int hour, int minute) {
    if (output.useDouble)
        to_layer_array(b.doubles, d, cell);
    else
        to_layer_array(b.floats, d, cell);
    // Both pointers are passed; the writer uses only the one useDouble selects, and the other
    // vector stays empty.
    writer.WriteLayer(output.useDouble, b.doubles.data(), b.floats.data(), netcdf_file_name(path),
                      netcdf_variable_name(path), d.nodata, d.cellsize, d.nrows, d.ncols, year, month, day, hour,
                      minute);
}

}  // namespace

void write_netcdf_grid(NetcdfGridWriter& writer, const std::string& path, double** grid, const ModelDomain& domain,
                       const NetcdfGridOutput& output, int year, int month, int day, int hour, int minute) {
    LayerBuffers b;
    prepare(writer, b, domain, output);
    const double nodata = domain.nodata;
    // Null rows of grid are written as nodata.
    write_layer(writer, b, path, domain, output, [&](int i, int j) { return grid[i] ? grid[i][j] : nodata; }, year,
                month, day, hour, minute);
}

void write_netcdf_stack(NetcdfGridWriter& writer, const std::string& path, double*** stack, int levels,
                        const ModelDomain& domain, const NetcdfGridOutput& output) {
    LayerBuffers b;
    // A stack's file holds its levels, as the other formats do: written
    // again, it is replaced, not appended to.
    writer.ForgetFile(netcdf_file_name(path));
    // Levels 0 to levels inclusive, each undated: the first creates the file afresh after
    // ForgetFile, and each later one is appended as the next record.
    for (int k = 0; k <= levels; ++k) {
        // Runs again for every level because the latitude and longitude arrays are borrowed only
        // until each WriteLayer returns.
        prepare(writer, b, domain, output);
        const double nodata = domain.nodata;
        write_layer(writer, b, path, domain, output,
                    [&](int i, int j) { return stack[i] ? stack[i][j][k] : nodata; }, -1, -1, -1, -1, -1);
    }
}

int read_netcdf_stack(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                      const ModelDomain& domain, const std::string& moduleName, const std::string& zoneGridFile,
                      const std::function<double***(int n)>& allocate, const std::string& variable) {
    NetcdfLayerInfo info;
    std::vector<double> values;
    const std::string address = variable_address(path, variable);
    // Layer 0 is read first to learn the geometry and recordCount before anything is allocated.
    reader.ReadLayer(values, address, info, 0, -1, -1, -1, -1, -1);
    if (!on_model_grid(info, domain))
        fail(log, 24, "\nError: ", path, " has not the specified stack measures (in ", moduleName, ")\n",
             last_chars(zoneGridFile, 125), " <--vs.--> ", last_chars(path, 125),
             "\n expected ncols: ", domain.ncols, " <-> read from stack: ", info.ncols,
             "\n expected nrows: ", domain.nrows, " <-> read from stack: ", info.nrows,
             "\n expected xll:   ", domain.xllcorner, " <-> read from stack: ", info.xllcorner,
             "\n expected yll:   ", domain.yllcorner, " <-> read from stack: ", info.yllcorner,
             "\n expected cs:", domain.cellsize, " <-> read from stack: ", info.cellsize,
             "\n expected levels:", info.recordCount - 1, " <-> read from stack: ", info.recordCount,
             "\n\n netCDF stacks that are not meteorologic input data must still match the model domain "
             "structure as given by the first grid and the soil table");
    // The levels are the records the file names; the library would hand out
    // as many as a damaged or hostile netCDF-4 file claims.
    const double stackValues = static_cast<double>(info.recordCount) * domain.ncols * domain.nrows;
    // Computed in double so that count * ncols * nrows cannot overflow: 4096 levels of 1000 x 1000
    // cells give about 4.1e9 values, above 2^28 (about 2.7e8), and stop the run.
    if (info.recordCount < 1 || info.recordCount > kMaxStackLevels ||
        stackValues > static_cast<double>(NetcdfGridReader::kMaxLayerCells))
        fail(log, 24, "\nError: ", path, " has not the specified stack measures (in ", moduleName, ")\n",
             " its record dimension gives ", info.recordCount, " levels of ", domain.ncols, " x ", domain.nrows,
             " cells; a stack has 1 to ", kMaxStackLevels, " levels and at most ", NetcdfGridReader::kMaxLayerCells,
             " values");
    // n is the highest level index: a file with 3 records gives levels 0 to 2, and 2 is returned.
    const int n = info.recordCount - 1;
    double*** stack = allocate(n);
    const int nrows = domain.nrows;
    const int ncols = domain.ncols;
    for (int k = 0; k <= n; ++k) {
        // Layer 0 is already in values from the check above; each later level is read by its index
        // into the same vector.
        if (k > 0) reader.ReadLayer(values, address, info, k, -1, -1, -1, -1, -1);
        // Nodata is taken again for each layer, as ReadLayer reports it on every read.
        const double layerNodata = info.nodata;
        const double nodata = domain.nodata;
#pragma omp parallel for schedule(static) if (worth_threads(static_cast<long>(nrows) * ncols))
        for (int i = 1; i <= nrows; ++i) {
            double** row = stack[i];
            for (int j = 1; j <= ncols; ++j) {
                const double v = values[static_cast<std::size_t>(j - 1) * nrows + (i - 1)];
                // Stacks are indexed [row][column][level], the same order write_netcdf_stack reads
                // them in.
                row[j][k] = v == layerNodata ? nodata : v;
            }
        }
    }
    return n;
}
