#pragma once
// The netCDF branches of the model object's grid and stack readers, over
// plain inputs: the object's reader and log, the model domain, row-pointer
// grids indexed from 1.
#include <functional>
#include <string>

#include "framework/core/model_types.h"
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

// Reads a netCDF stack: layer 0 must match the domain (else 24), then
// allocate(n) gives the stack for levels 0 ... n (n = record count - 1), filled
// from records 0 ... n with the layer's nodata turned into the model's.
// Returns n. Throws 24, 26 or 1100.
int read_netcdf_stack(NetcdfGridReader& reader, DiagnosticsLog& log, const std::string& path,
                      const ModelDomain& domain, const std::string& moduleName, const std::string& zoneGridFile,
                      const std::function<double***(int n)>& allocate);
