/*
 * Writes model grids as netCDF-4 layers. The first write to a file creates it, replacing any file
 * of that name, with "x" and "y" coordinates, a record axis ("time" if dated, else "t"), optional
 * "lat" and "lon" and the data variable. Later writes append a record to a variable already
 * written or add a new variable. The choice rests on lists of created files and written variables
 * kept in the writer, not on what is on disk. Georeference and latitude and longitude arrays are
 * set beforehand, library exceptions become error 26, and the array pointers are cleared after
 * each layer.
 */
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <netcdf>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/file_open.h"
#include "gridio/netcdf_error.h"
#include "gridio/netcdf_grid.h"
#include "gridio/output_files.h"

using namespace netCDF;

namespace {

constexpr int kDeflateLevel = 3;
// Set as the units of the "time" variable; the stored values are netcdf_time_value minutes.
constexpr const char* kTimeUnits = "minutes since 1970-01-01 01:00:00.0 +0100";

// The library reports a missing name as a null object; turn that into its own error.
NcDim require_dim(const NcFile& f, const std::string& name) {
    NcDim d = f.getDim(name);
    if (d.isNull()) netcdf_detail::raise(NC_EBADDIM);
    return d;
}

NcVar require_var(const NcFile& f, const std::string& name) {
    NcVar v = f.getVar(name);
    if (v.isNull()) netcdf_detail::raise(NC_ENOTVAR);
    return v;
}

// Deflate at level 3 without the shuffle filter, which needs a netCDF-4 file.
void compress(const NcVar& v) { v.setCompression(false, true, kDeflateLevel); }

// The coordinates carry the data's nodata as their missing and fill values.
void coordinate_attributes(const NcVar& v, const char* standardName, const char* axis, double nodata) {
    v.putAtt("standard_name", standardName);
    v.putAtt("units", "m");
    v.putAtt("axis", axis);
    v.putAtt("missing_value", ncDouble, nodata);
    v.putAtt("_FillValue", ncDouble, nodata);
}

// The data variable: (record, x, y), one chunk per layer, so that appending a
// layer touches one chunk and nothing else.
NcVar define_data_variable(NcFile& f, bool useDouble, const std::string& name, const NcDim& record,
                           const NcDim& dx, const NcDim& dy, double nodata, double cellsize) {
    // For float output the nodata attributes are narrowed to float, matching what the stored
    // values hold.
    const NcType& type = useDouble ? static_cast<const NcType&>(ncDouble) : static_cast<const NcType&>(ncFloat);
    NcVar v = f.addVar(name, type, std::vector<NcDim>{record, dx, dy});
    // Example: a grid of 200 columns and 100 rows gets chunks of 1 x 200 x 100, one whole layer.
    std::vector<size_t> chunks{1, dx.getSize(), dy.getSize()};
    v.setChunking(NcVar::nc_CHUNKED, chunks);
    compress(v);
    if (useDouble) {
        v.putAtt("missing_value", ncDouble, nodata);
        v.putAtt("_FillValue", ncDouble, nodata);
    } else {
        v.putAtt("missing_value", ncFloat, static_cast<float>(nodata));
        v.putAtt("_FillValue", ncFloat, static_cast<float>(nodata));
    }
    // This attribute is what tells the reader the coordinates are corners, and it gives the reader
    // the cell size.
    v.putAtt("default_cellsize", ncDouble, cellsize);
    return v;
}

// values must hold ncols * nrows numbers, x outer and y inner, that is, column by column.
void put_record(const NcVar& recordVar, const NcVar& data, size_t position, double recordValue, const void* values,
                bool useDouble, int nrows, int ncols) {
    recordVar.putVar(std::vector<size_t>{position}, std::vector<size_t>{1}, &recordValue);
    std::vector<size_t> start{position, 0, 0};
    std::vector<size_t> count{1, static_cast<size_t>(ncols), static_cast<size_t>(nrows)};
    if (useDouble)
        data.putVar(start, count, static_cast<const double*>(values));
    else
        data.putVar(start, count, static_cast<const float*>(values));
}

// The reader treats a dimension named "time" as a time axis, and "t" only as records.
const char* record_name(bool dated) { return dated ? "time" : "t"; }

}  // namespace

NetcdfGridWriter::NetcdfGridWriter(DiagnosticsLog& log) : log(log) {}
NetcdfGridWriter::~NetcdfGridWriter() = default;

// Used only by the next CreateFile. Appended layers and added variables keep the file's
// coordinates.
void NetcdfGridWriter::SetGeoreference(double x, double y, double cs) {
    xllcorner = x;
    yllcorner = y;
    cellsize = cs;
}

// Origin 0, 0 with cell size 1.
void NetcdfGridWriter::ResetGeoreference() { SetGeoreference(0.0, 0.0, 1.0); }

// The pointer is borrowed: WriteLayer clears it after its call but leaves latitudeOn set.
void NetcdfGridWriter::SetLatitudeValues(const double* values) {
    latitudeOn = true;
    latitudes = values;
}

void NetcdfGridWriter::SetLongitudeValues(const double* values) {
    longitudeOn = true;
    longitudes = values;
}

// Linear scans that compare names exactly as given.
bool NetcdfGridWriter::HasFile(const std::string& file) const {
    for (const auto& f : createdFiles)
        if (f == file) return true;
    return false;
}

bool NetcdfGridWriter::HasVariable(const std::string& file, const std::string& variable) const {
    for (std::size_t k = 0; k < writtenFiles.size(); ++k)
        if (writtenFiles[k] == file && writtenVariables[k] == variable) return true;
    return false;
}

void NetcdfGridWriter::RememberFile(const std::string& file) { createdFiles.push_back(file); }

void NetcdfGridWriter::RememberVariable(const std::string& file, const std::string& variable) {
    writtenFiles.push_back(file);
    writtenVariables.push_back(variable);
}

// Drops the file and every variable recorded for it, walking backwards so erasing keeps the
// remaining indices valid. The next write then creates the file anew.
void NetcdfGridWriter::ForgetFile(const std::string& file) {
    createdFiles.erase(std::remove(createdFiles.begin(), createdFiles.end(), file), createdFiles.end());
    for (std::size_t k = writtenFiles.size(); k-- > 0;) {
        if (writtenFiles[k] != file) continue;
        writtenFiles.erase(writtenFiles.begin() + static_cast<std::ptrdiff_t>(k));
        writtenVariables.erase(writtenVariables.begin() + static_cast<std::ptrdiff_t>(k));
    }
}

void NetcdfGridWriter::WriteLayer(bool useDouble, const double* doubleValues, const float* floatValues,
                                  const std::string& file, const std::string& variable, double nodata,
                                  double layerCellsize, int nrows, int ncols, int year, int month, int day, int hour,
                                  int minute) {
    // The -1 defaults make the layer undated, so the record axis is "t" and the record value comes
    // from its position.
    const bool dated = netcdf_dated(year, month, day, hour, minute);
    const double timeValue = dated ? netcdf_time_value(year, month, day, hour, minute) : 0.0;
    const void* values = useDouble ? static_cast<const void*>(doubleValues) : static_cast<const void*>(floatValues);
    // The latitude and longitude arrays are borrowed for this call only; a
    // later file without new ones gets the variables but no stale values.
    struct Forget {
        const double*& lat;
        const double*& lon;
        // Runs on every exit from WriteLayer, by return or by throw.
        ~Forget() { lat = lon = nullptr; }
    } forget{latitudes, longitudes};
    try {
        // An empty grid or a null value array raises NC_EEDGE, which is reported like a library
        // error.
        if (nrows < 1 || ncols < 1 || !values)
            netcdf_detail::raise(NC_EEDGE);
        // The library writes through a link at the name: the claim refuses one
        // before the library opens the file, which a new file's is begun by here.
        if (HasFile(file)) claim_write(log, file);
        if (!HasFile(file)) {
            // The file is created empty and closed at once. If open_file_to_write returns null,
            // nothing is closed and CreateFile still runs.
            if (std::FILE* begun = open_file_to_write(log, file, "wb")) std::fclose(begun);
            // The records are made before the library writes, so they stay even when CreateFile
            // throws.
            RememberFile(file);
            RememberVariable(file, variable);
            CreateFile(useDouble, values, file, variable, nodata, layerCellsize, nrows, ncols, dated, timeValue);
        } else if (HasVariable(file, variable)) {
            // Appends at the current length of the record axis.
            AppendLayer(useDouble, values, file, variable, nrows, ncols, dated, timeValue);
        } else {
            RememberVariable(file, variable);
            AddVariable(useDouble, values, file, variable, nodata, layerCellsize, nrows, ncols, dated, timeValue);
        }
    } catch (const exceptions::NcException& e) {
        // When missing_folder names a folder, the message adds it.
        const std::string folder = missing_folder(file);
        fail(log, 26, "error creating ", file, " for writing in netCDF: ", netcdf_detail::message(e),
             folder.empty() ? "" : "; the folder " + folder + " does not exist");
    }
}

void NetcdfGridWriter::CreateFile(bool useDouble, const void* values, const std::string& file,
                                  const std::string& variable, double nodata, double layerCellsize, int nrows,
                                  int ncols, bool dated, double timeValue) {
    // replace overwrites any existing file; the nc4 format allows the chunking and compression set
    // below.
    NcFile f(file, NcFile::replace, NcFile::nc4);
    NcDim dx = f.addDim("x", static_cast<size_t>(ncols));
    NcDim dy = f.addDim("y", static_cast<size_t>(nrows));
    // No size is given, so the record dimension is unlimited and layers can be appended.
    NcDim record = f.addDim(record_name(dated));

    std::vector<double> coords(static_cast<size_t>(ncols));
    // Example: with xllcorner 500 and cell size 10, three columns get x = 500, 510 and 520.
    for (int i = 0; i < ncols; ++i) coords[static_cast<size_t>(i)] = xllcorner + i * cellsize;
    NcVar vx = f.addVar("x", ncDouble, dx);
    coordinate_attributes(vx, "projection_x_coordinate", "X", nodata);
    compress(vx);
    vx.putVar(coords.data());

    coords.assign(static_cast<size_t>(nrows), 0.0);
    // y falls from north. Example: with yllcorner 0, cell size 10 and 3 rows, y = 20, 10, 0, so
    // the reader keeps the row order and takes 0 as yllcorner.
    for (int j = 0; j < nrows; ++j) coords[static_cast<size_t>(j)] = yllcorner + (nrows - 1 - j) * cellsize;
    NcVar vy = f.addVar("y", ncDouble, dy);
    coordinate_attributes(vy, "projection_y_coordinate", "Y", nodata);
    compress(vy);
    vy.putVar(coords.data());

    NcVar recordVar = f.addVar(record_name(dated), ncDouble, record);
    if (dated) {
        recordVar.putAtt("standard_name", "time");
        recordVar.putAtt("long_name", "time");
        recordVar.putAtt("axis", "T");
        recordVar.putAtt("units", kTimeUnits);
    }
    NcVar lat, lon;
    if (latitudeOn) {
        lat = f.addVar("lat", ncDouble, std::vector<NcDim>{dx, dy});
        lat.putAtt("units", "degrees north");
        compress(lat);
    }
    if (longitudeOn) {
        lon = f.addVar("lon", ncDouble, std::vector<NcDim>{dx, dy});
        lon.putAtt("units", "degrees east");
        compress(lon);
    }
    NcVar data = define_data_variable(f, useDouble, variable, record, dx, dy, nodata, layerCellsize);
    // lat and lon need ncols * nrows values in the same column-by-column order.
    if (latitudeOn && latitudes) lat.putVar(latitudes);
    if (longitudeOn && longitudes) lon.putVar(longitudes);
    put_record(recordVar, data, 0, dated ? timeValue : 0.0, values, useDouble, nrows, ncols);
    f.close();
}

void NetcdfGridWriter::AppendLayer(bool useDouble, const void* values, const std::string& file,
                                   const std::string& variable, int nrows, int ncols, bool dated, double timeValue) {
    NcFile f(file, NcFile::write);
    // A dated layer written into a file created undated, or the reverse, finds no such dimension
    // and raises NC_EBADDIM.
    NcDim record = require_dim(f, record_name(dated));
    const size_t n = record.getSize();
    NcVar recordVar = require_var(f, record_name(dated));
    NcVar data = require_var(f, variable);
    // n is the current record count, so the layer goes at the end. Undated layers take n as their
    // record value: the third gets 2.
    put_record(recordVar, data, n, dated ? timeValue : static_cast<double>(n), values, useDouble, nrows, ncols);
    f.close();
}

void NetcdfGridWriter::AddVariable(bool useDouble, const void* values, const std::string& file,
                                   const std::string& variable, double nodata, double layerCellsize, int nrows,
                                   int ncols, bool dated, double timeValue) {
    NcFile f(file, NcFile::write);
    NcDim record = require_dim(f, record_name(dated));
    // x and y come from the file, so the grid must match its size; the current georeference is not
    // applied.
    NcDim dx = require_dim(f, "x");
    NcDim dy = require_dim(f, "y");
    NcVar data = define_data_variable(f, useDouble, variable, record, dx, dy, nodata, layerCellsize);
    NcVar recordVar = require_var(f, record_name(dated));
    // The new variable starts at record 0 and overwrites the record value already at position 0
    // with this layer's value.
    put_record(recordVar, data, 0, dated ? timeValue : 0.0, values, useDouble, nrows, ncols);
    f.close();
}
