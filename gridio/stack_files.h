#pragma once
// Stack files: grids with levels 0..n per cell, as ASCII text or binary in
// single or double precision (levels of a cell one after the other), or as
// netCDF through the hooks the caller hands in. Stacks must lie on the model
// grid; there is no mapping.
#include <functional>
#include <string>

#include "gridio/grid_reader.h"
#include "gridio/grid_writer.h"

// Writes levels 0..levels of the stack as netCDF layers to path.
using NetcdfStackWriteHook = std::function<void(const std::string& path, double*** stack, int levels)>;
// Reads the netCDF stack at path into a new stack and returns its highest level index.
using NetcdfStackReadHook = std::function<int(const std::string& path, double***& stack)>;

// Writes the stack (rows 1..nrows, null rows as nodata) and fills header with
// the geometry, five zeros and the highest level index. SIGINT is ignored
// meanwhile and the application's handler re-armed afterwards.
void write_stack_file(const GridWriteContext& context, const std::string& fileName, double*** stack, int levels,
                      StackFileFormat format, BinaryGridHeader& header,
                      const NetcdfStackWriteHook& netcdfWriter = NetcdfStackWriteHook());

// Reads a stack file of the model's geometry into a new stack (memory_handling::matrix_3d,
// rows 1..nrows) stored through stack, its header into header, and returns the
// highest level index. SIGINT is ignored meanwhile and has its default action afterwards.
int read_stack_file(const GridReadContext& context, const std::string& fileName, double***& stack,
                    BinaryGridHeader& header, const NetcdfStackReadHook& netcdfReader = NetcdfStackReadHook());
