// Grid and stack file operations of modelobject: thin wrappers that hand the
// object's geometry, directories, zone grid and its netCDF and GIF readers and
// writers to the file layer, and keep the header of the last file in the
// object's header record.
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/error.h"
#include "framework/modelobject.h"
#include "gridio/grid_buffer.h"
#include "gridio/gif_reader.h"
#include "gridio/grid_format.h"
#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"
#include "gridio/netcdf_grid.h"
#include "gridio/netcdf_model_io.h"
#include "gridio/stack_files.h"
#include "gridio/state_values.h"

namespace {

// An object made without the full constructor, or cleaned up, gets its
// handlers when it first needs them.
NetcdfGridWriter& writer_of(modelobject& o) {
    if (!o.netcdfWriter) o.netcdfWriter = std::make_unique<NetcdfGridWriter>(*o.log);
    return *o.netcdfWriter;
}
NetcdfGridReader& reader_of(modelobject& o) {
    if (!o.netcdfReader) o.netcdfReader = std::make_unique<NetcdfGridReader>(*o.log);
    return *o.netcdfReader;
}

// Doubles or floats, and the latitude and longitude grids the set-up marks in entry 1.
NetcdfGridOutput netcdf_output(const modelobject& o, bool doublePrecision) {
    NetcdfGridOutput out;
    out.useDouble = doublePrecision;
    if (o.gridTable) {
        const GridTable& t = *o.gridTable;
        const GridEntry& first = t[1];
        const auto rows_at = [&](int index) {
            return index >= 1 && index < kGridTableLimit ? t[index].grid : nullptr;
        };
        if (first.hasLatitudeGrid) out.latitude = rows_at(first.latitudeGridIndex);
        if (first.hasLongitudeGrid) out.longitude = rows_at(first.longitudeGridIndex);
    }
    return out;
}

SourceGeometry source_geometry(const modelobject& o) {
    return SourceGeometry{o.sourceMask, o.sourceXllcorner, o.sourceYllcorner, o.sourceCellsize};
}

double** zone_rows(const modelobject& o) { return o.gridTable ? (*o.gridTable)[1].grid : nullptr; }

GridWriteContext write_context(modelobject& o) {
    GridWriteContext w(o.domain, *o.log, o.outputDirectory ? o.outputDirectory : "");
    w.validColumns = o.validColumns;
    w.relCellArea = o.relCellArea;
    const StepDate& d = o.currentDate;
    w.writer = "the module " + o.moduleName + " on " + std::to_string(d.day) + "." + std::to_string(d.month) + "." +
               std::to_string(d.year) + " " + std::to_string(d.hour) + ":" + (d.minute < 10 ? "0" : "") +
               std::to_string(d.minute);
    return w;
}

GridReadContext read_context(modelobject& o) {
    GridReadContext r(o.domain, *o.log, o, o.initialStateDirectory ? o.initialStateDirectory : "");
    r.moduleName = o.moduleName;
    if (o.gridTable) {
        const GridEntry& zones = (*o.gridTable)[1];
        r.zoneGrid = zones.grid;
        r.zoneGridFileName = zones.fileName.value_or(std::string());
    }
    r.sourceMask = o.sourceMask;
    r.modelLogName = "modell_" + std::to_string(o.processNumber) + ".log";
    r.netcdfReader = [&o](const std::string& path, double** grid, bool byDate) {
        read_netcdf_grid(reader_of(o), *o.log, path, o.domain, grid, byDate, o.currentDate, source_geometry(o),
                         zone_rows(o));
    };
    r.gifReader = [&o](const std::string& path, double** grid, bool) {
        SourceGeometry source = source_geometry(o);
        const GifValueMapping mapping{o.gifMappingFirst[1], o.gifMappingFirst[0], o.gifMappingSecond[1],
                                      o.gifMappingSecond[0], o.gifThreshold};
        // The picture's defaults for an unset geometry stay with the object.
        struct KeepSource {
            modelobject& o;
            SourceGeometry& s;
            ~KeepSource() {
                o.sourceXllcorner = s.xllcorner;
                o.sourceYllcorner = s.yllcorner;
                o.sourceCellsize = s.cellsize;
            }
        } keep{o, source};
        read_gif_grid(*o.log, path, o.domain, grid, source, mapping);
    };
    return r;
}

NetcdfStackWriteHook netcdf_stack_writer(modelobject& o, bool doublePrecision) {
    return [&o, doublePrecision](const std::string& path, double*** stack, int levels) {
        write_netcdf_stack(writer_of(o), path, stack, levels, o.domain, netcdf_output(o, doublePrecision));
    };
}

NetcdfStackReadHook netcdf_stack_reader(modelobject& o) {
    return [&o](const std::string& path, double***& stack) {
        const std::string zoneFile = o.gridTable ? (*o.gridTable)[1].fileName.value_or(std::string()) : "";
        return read_netcdf_stack(reader_of(o), *o.log, path, o.domain, o.moduleName, zoneFile, [&](int n) {
            stack = o.matrix_3d(1, o.domain.nrows, 1, o.domain.ncols, n, o.domain.nrows);
            return stack;
        });
    };
}

// The control file's fill mode: anything but 1 and 2 fills nothing.
HoleFill hole_fill(int fillMode) {
    return fillMode == 1 ? HoleFill::FromNeighbours : fillMode == 2 ? HoleFill::WithValue : HoleFill::None;
}

void keep_header(double (&record)[12], const BinaryGridHeader& h) { std::memcpy(record, h.values(), sizeof record); }

// A run that writes netCDF grids writes its state grids as "<name>.nc" (the
// netCDF writer appends the extension), and the next run of the chain reads
// them there: where the netCDF file of a grid's name followed by ".nc" lies in
// the initial-state directory, a run writing netCDF grids reads it in place of
// the file of the name itself (in one folder: the start grids the chain began
// from), and a run writing none stops rather than read the older grid.
// Layer addresses and names of netCDF files are read as given.
std::string state_grid_name(modelobject& o, const std::string& fileName) {
    if (fileName.find('<', 1) != std::string::npos) return fileName;
    const std::string netcdf = netcdf_file_name(fileName);
    if (netcdf == fileName) return fileName;
    const std::string directory = o.initialStateDirectory ? o.initialStateDirectory : "";
    const std::string path = path_with_directory(directory, fileName);
    const std::string netcdfPath = path_with_directory(directory, netcdf);
    std::error_code unreadable;
    if (!std::filesystem::is_regular_file(netcdfPath, unreadable)) return fileName;
    if (!o.writeNetcdf)
        fail(*o.log, 21, "error reading ", path, " for ", o.moduleName, ": the netCDF grid ", netcdfPath,
             " beside it is the state grid a run writing netCDF grids wrote in its place; this run writes no "
             "netCDF grids and does not read it: set WriteNetcdfGrids = 1 to go on from it, or remove it");
    log_entry(*o.log, "INFO: ", path, " is read from its netCDF file ", netcdfPath,
              ", the state grid a run writing netCDF grids wrote in its place");
    return netcdf;
}

}  // namespace

modelobject::~modelobject() { DeleteNetcdfHandlers(); }

void modelobject::CreateNetcdfHandlers() {
    writer_of(*this);
    reader_of(*this);
}

// The reader closes the files it kept open.
void modelobject::DeleteNetcdfHandlers() {
    netcdfWriter.reset();
    netcdfReader.reset();
}

int modelobject::ReadStack(const std::string& fileName, double**** stack, bool) {
    GridReadContext r = read_context(*this);
    BinaryGridHeader h;
    double*** unused = nullptr;
    const int levels =
        read_stack_file(r, state_grid_name(*this, fileName), stack ? *stack : unused, h, netcdf_stack_reader(*this));
    keep_header(gridHeader, h);
    return levels;
}

void modelobject::ReadGrid(const std::string& fileName, double*** grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool reportHoles, bool, int, bool, bool byDate) {
    GridReadContext r = read_context(*this);
    const GridReadOptions o{hole_fill(fillMode), allocate, verbose, fillValue, reportHoles, byDate};
    BinaryGridHeader h;
    double** unused = nullptr;  // a missing address reads like a null grid
    read_grid_file(r, state_grid_name(*this, fileName), grid ? *grid : unused, o, h);
    keep_header(gridHeader, h);
}

void modelobject::ReadStateGridFile(const std::string& fileName, double*** grid, int fillMode, bool allocate,
                                    bool verbose, double fillValue, bool reportHoles, bool, int, bool,
                                    const StateQuantity& quantity) {
    GridReadContext r = read_context(*this);
    r.netcdfReader = [this](const std::string& path, double** rows, bool) {
        read_netcdf_state_grid(reader_of(*this), *log, path, domain, rows, sourceMask ? sourceMask : zone_rows(*this));
    };
    const GridReadOptions o{hole_fill(fillMode), allocate, verbose, fillValue, reportHoles, false};
    BinaryGridHeader h;
    double** unused = nullptr;
    double**& rows = grid ? *grid : unused;
    const std::string name = state_grid_name(*this, fileName);
    read_grid_file(r, name, rows, o, h);
    keep_header(gridHeader, h);
    try {
        check_state_grid(*log, path_with_directory(r.directory, name), rows, domain, quantity);
    } catch (...) {
        // Refused, a grid read into memory of its own is the caller's no longer.
        if (allocate && rows) free_matrix(std::exchange(rows, nullptr), 1, domain.nrows, 1, domain.ncols);
        throw;
    }
}

int modelobject::ReadStateStackFile(const std::string& fileName, double**** stack, bool,
                                    const StateQuantity& quantity) {
    GridReadContext r = read_context(*this);
    const NetcdfStackReadHook netcdf = [this](const std::string& path, double***& target) {
        const std::string zoneFile = gridTable ? (*gridTable)[1].fileName.value_or(std::string()) : "";
        return read_netcdf_stack(
            reader_of(*this), *log, path, domain, moduleName, zoneFile,
            [&](int n) {
                target = matrix_3d(1, domain.nrows, 1, domain.ncols, n, domain.nrows);
                return target;
            },
            netcdf_variable_name(path));
    };
    BinaryGridHeader h;
    double*** unused = nullptr;
    double***& read = stack ? *stack : unused;
    const std::string name = state_grid_name(*this, fileName);
    const int levels = read_stack_file(r, name, read, h, netcdf);
    keep_header(gridHeader, h);
    try {
        check_state_stack(*log, path_with_directory(r.directory, name), read, levels, domain, quantity);
    } catch (...) {
        if (read) free_matrix_3d(std::exchange(read, nullptr), 1, domain.nrows);
        throw;
    }
    return levels;
}

void modelobject::WriteStack(const std::string& fileName, double*** stack, int levels, bool ascii,
                             bool doublePrecision, bool netcdf) {
    GridWriteContext w = write_context(*this);
    BinaryGridHeader h;
    write_stack_file(w, fileName, stack, levels, choose_stack_format(ascii, doublePrecision, netcdf), h,
                     netcdf_stack_writer(*this, doublePrecision));
    keep_header(gridHeader, h);
}

void modelobject::WriteGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                            bool netcdf, double, int year, int month, int day, int hour, int minute) {
    GridWriteContext w = write_context(*this);
    w.netcdfWriter = [this, doublePrecision, year, month, day, hour, minute](const std::string& path, double** g) {
        write_netcdf_grid(writer_of(*this), path, g, domain, netcdf_output(*this, doublePrecision), year, month, day,
                          hour, minute);
    };
    BinaryGridHeader h;
    write_grid_file(w, fileName, grid, choose_grid_format(ascii, doublePrecision, netcdf), h, GridWriteMode::Plain);
    keep_header(gridHeader, h);
}

void modelobject::WriteDomainGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                                  bool netcdf) {
    GridWriteContext w = write_context(*this);
    w.netcdfWriter = [this, doublePrecision](const std::string& path, double** g) {
        write_netcdf_grid(writer_of(*this), path, g, domain, netcdf_output(*this, doublePrecision));
    };
    BinaryGridHeader h;
    write_grid_file(w, fileName, grid, choose_grid_format(ascii, doublePrecision, netcdf), h, GridWriteMode::Domain);
    keep_header(gridHeader, h);
}
