#pragma once
// The netCDF branches of the model object's grid and stack readers, over
// plain inputs: the object's reader and log, the model domain, row-pointer
// grids indexed from 1.
#include <functional>
#include <string>

#include "core/model_types.h"
#include "gridio/foreign_layer.h"
#include "gridio/netcdf_grid.h"

class DiagnosticsLog;

// The layer a grid read asks for: index 0, or with byDate the layer stamped
// with date. A value equal to the layer's nodata becomes modelNodata. The
// layer's geometry is the lower-left corner of its south-west cell (files of
// this program store corners, files from elsewhere cell centres). info, when
// given, receives what the reader said about the layer. Throws 26 or 1100.
ForeignLayer read_netcdf_grid_layer(NetcdfGridReader& reader, const std::string& address, bool byDate,
                                    const StepDate& date, double modelNodata, NetcdfLayerInfo* info = nullptr);

// A layer read without a source geometry must have the model's size (else 22,
// naming path); its values go to grid rows 1 ... nrows, the model's nodata
// wherever mask (may be null) holds the model's nodata.
void copy_netcdf_layer(DiagnosticsLog& log, const std::string& path, const ForeignLayer& layer,
                       const ModelDomain& domain, double** grid, double* const* mask);

// The whole netCDF branch of the grid reader: the layer read as above onto
// grid (rows 1 ... nrows of the model grid). Without a source geometry it is
// copied (mask: the source mask, else zoneGrid, else none); with one it is
// mapped with ResampleGrid under the source mask.
void read_netcdf_grid(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                      const ModelDomain& domain, double** grid, bool byDate, const StepDate& date,
                      const SourceGeometry& source, double** zoneGrid);

// A state grid a run of this program wrote ("<name>.nc", as write_netcdf_grid
// writes it): the variable named like the file, on the model's grid (its
// size, its corner to the metre and its cell size), copied as
// copy_netcdf_layer copies; a file of another variable stops with 26, one
// of another place or size with 24.
void read_netcdf_state_grid(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                            const ModelDomain& domain, double** grid, double* const* mask);

// How grids leave as netCDF: doubles or floats, and the latitude and
// longitude grids (rows 1 ... nrows) when the set-up has them.
struct NetcdfGridOutput {
    bool useDouble = false;
    double** latitude = nullptr;
    double** longitude = nullptr;
};

// Writes grid (null rows as nodata) as one layer of netcdf_file_name(path),
// variable netcdf_variable_name(path), on the domain's georeference; -1 in
// all five date values for an undated layer. Throws 26.
void write_netcdf_grid(NetcdfGridWriter& writer, const std::string& path, double** grid, const ModelDomain& domain,
                       const NetcdfGridOutput& output, int year = -1, int month = -1, int day = -1, int hour = -1,
                       int minute = -1);

// Writes levels 0 ... levels of stack as undated layers, level 0 first. Throws 26.
void write_netcdf_stack(NetcdfGridWriter& writer, const std::string& path, double*** stack, int levels,
                        const ModelDomain& domain, const NetcdfGridOutput& output);

// Reads a netCDF stack: layer 0 must match the domain (else 24), then
// allocate(n) gives the stack for levels 0 ... n (n = record count - 1), filled
// from records 0 ... n with the layer's nodata turned into the model's.
// Returns n. Throws 24, 26 or 1100. With `variable`, that variable alone
// is read (a file without it stops with 26); else the reader's guess.
int read_netcdf_stack(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                      const ModelDomain& domain, const std::string& moduleName, const std::string& zoneGridFile,
                      const std::function<double***(int n)>& allocate, const std::string& variable = std::string());
