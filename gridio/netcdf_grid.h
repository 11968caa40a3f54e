#pragma once
// netCDF grids, stacks and time series. A layer passes between these classes
// and their callers as a NetcdfLayerArray: ncols × nrows values, column by
// column from the west, each column from north to south; cell (row i, column j),
// both from 1, is element (j - 1) * nrows + (i - 1).
//
// Every module owns one writer and one reader. The writer creates a file at
// the first write of a name in the run and appends a record at every later
// one; the reader keeps the files it opened until it is destroyed.
#include <map>
#include <memory>
#include <string>
#include <vector>

class DiagnosticsLog;
namespace netCDF {
class NcFile;
}

// Name of the netCDF file for an output path: ".nc" appended unless the path holds ".nc" already.
std::string netcdf_file_name(const std::string& path);
// Variable name for a path: base name cut before the first '.', then before
// "_timeseries", without '_' and '-' ("out/snow_cover-1.grd" -> "snowcover1").
std::string netcdf_variable_name(const std::string& path);
// Base name without any '.' ("temp.nc" -> "tempnc").
std::string netcdf_dotless_name(const std::string& path);
// Minutes since 1970-01-01 00:00, the date taken as UTC (hour 24 is the next day's 0).
double netcdf_time_value(int year, int month, int day, int hour, int minute);
// True when all five parts are set (year, month, day >= 1; hour, minute >= 0).
bool netcdf_dated(int year, int month, int day, int hour, int minute);

class NetcdfGridWriter {
public:
    explicit NetcdfGridWriter(DiagnosticsLog& log);
    ~NetcdfGridWriter();
    NetcdfGridWriter(const NetcdfGridWriter&) = delete;
    NetcdfGridWriter& operator=(const NetcdfGridWriter&) = delete;

    // Georeference of the "x" and "y" variables of files created afterwards.
    void SetGeoreference(double xllcorner, double yllcorner, double cellsize);
    void ResetGeoreference();
    // Adds "lat" / "lon" to files created afterwards; the array is borrowed
    // until the next WriteLayer returns.
    void SetLatitudeValues(const double* values);
    void SetLongitudeValues(const double* values);

    // Writes one layer (doubleValues when useDouble, else floatValues). Dated
    // when year, month, day >= 1 and hour, minute >= 0; -1 in all five for
    // an undated layer. Throws 26 when the library fails.
    void WriteLayer(bool useDouble, const double* doubleValues, const float* floatValues, const std::string& file,
                    const std::string& variable, double nodata, double cellsize, int nrows, int ncols, int year,
                    int month, int day, int hour, int minute);

    bool HasFile(const std::string& file) const;
    bool HasVariable(const std::string& file, const std::string& variable) const;
    void RememberFile(const std::string& file);
    void RememberVariable(const std::string& file, const std::string& variable);
    // The next layer written to `file` creates it anew.
    void ForgetFile(const std::string& file);

private:
    void CreateFile(bool useDouble, const void* values, const std::string& file, const std::string& variable,
                    double nodata, double cellsize, int nrows, int ncols, bool dated, double timeValue);
    void AppendLayer(bool useDouble, const void* values, const std::string& file, const std::string& variable,
                     int nrows, int ncols, bool dated, double timeValue);
    void AddVariable(bool useDouble, const void* values, const std::string& file, const std::string& variable,
                     double nodata, double cellsize, int nrows, int ncols, bool dated, double timeValue);

    DiagnosticsLog& log;
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 1.0;
    bool latitudeOn = false;
    bool longitudeOn = false;
    const double* latitudes = nullptr;
    const double* longitudes = nullptr;
    std::vector<std::string> createdFiles;
    std::vector<std::string> writtenFiles;      // parallel to writtenVariables
    std::vector<std::string> writtenVariables;
};

// What ReadLayer tells about a layer besides its values. Fields the file does
// not provide keep what the caller put in.
struct NetcdfLayerInfo {
    std::string variable;  // the variable read
    int nrows = 0;
    int ncols = 0;
    double xllcorner = 0.0;  // first "x" value
    double yllcorner = 0.0;  // southernmost "y" value
    double cellsize = 0.0;
    double nodata = -9999.0;
    int recordCount = 0;
    // Files of this program mark their data variables with "default_cellsize"
    // and hold the lower-left corner of each cell in "x" and "y"; files from
    // elsewhere hold cell centres, as CF and GDAL have it.
    bool cornerCoordinates = false;
};

// Longest time a read may stay inside the netCDF library before the program
// stops with "FATAL: exception occured when reading from netCDF file ..." and
// code 26: some damaged netCDF-4 files make HDF5 loop for ever. 60 s; the
// program reads no environment, so tests and the fuzz target lower it through
// set_netcdf_read_limit.
double netcdf_read_limit();
void set_netcdf_read_limit(double seconds);

class NetcdfGridReader {
public:
    static constexpr std::size_t kMaxOpenFiles = 1000;
    // Largest layer read: 2 GiB of doubles. A netCDF-4 file is compressed and
    // chunked, so its size bounds nothing.
    static constexpr std::size_t kMaxLayerCells = std::size_t{1} << 28;

    explicit NetcdfGridReader(DiagnosticsLog& log);
    ~NetcdfGridReader();
    NetcdfGridReader(const NetcdfGridReader&) = delete;
    NetcdfGridReader& operator=(const NetcdfGridReader&) = delete;

    // Reads one layer of the file (or "file<variable>index" address) into
    // layer, in NetcdfLayerArray order. layerIndex -1 finds the layer by the
    // date; an index in the address wins over both. Throws 26 or 1100.
    void ReadLayer(std::vector<double>& layer, const std::string& address, NetcdfLayerInfo& info, int layerIndex,
                   int year, int month, int day, int hour, int minute);
    // "YYYY-MM-DD hh:mm:00" of a layer, empty when the last file read had no
    // time axis. Throws 1101 outside 1970 ... 3000, 26 or 1100.
    std::string GetTimeStamp(const std::string& file, int layerIndex);

    std::size_t OpenFileCount() const { return openFiles.size(); }
    bool HasTimeAxis() const { return hasTimeAxis; }

    struct VariableInfo;
    struct OpenFile;

private:
    OpenFile& Open(const std::string& file);
    const VariableInfo& Variable(OpenFile& of, const std::string& name, const std::string& file);
    const std::vector<double>& TimeAxis(OpenFile& of);
    // The steps of ReadLayer: the record of a date (index unchanged when the
    // axis has none), the variable to read, the layer's georeference, and its
    // values in NetcdfLayerArray order.
    void FindDate(OpenFile& of, double wanted, int& index);
    std::string VariableToRead(OpenFile& of, const std::string& file, bool named, const std::string& variable,
                               int index);
    void ReadGeoreference(OpenFile& of, const std::string& file, NetcdfLayerInfo& info, bool& flipped);
    void ReadValues(OpenFile& of, const VariableInfo& vi, const std::string& name, int index, bool flipped,
                    std::vector<double>& layer);

    DiagnosticsLog& log;
    std::map<std::string, std::unique_ptr<OpenFile>> openFiles;
    OpenFile* currentFile = nullptr;
    bool hasTimeAxis = false;
    std::vector<double> doubleBuffer;  // slab as read, kept between calls
    std::vector<float> floatBuffer;
};
