#pragma once
#include <cerrno>
// Writing grids as ASCII or binary files. The caller gives the model grid's
// geometry and what the statistics of a binary header need; netCDF layers go
// through a writer the caller hands in.
#include <functional>
#include <string>
#include <utility>

#include "core/model_types.h"
#include "gridio/grid_format.h"

class DiagnosticsLog;

// Writes one netCDF layer of the grid to the path (directory already in front).
using NetcdfGridWriteHook = std::function<void(const std::string& path, double** grid)>;

// What a writer needs from the writing object.
struct GridWriteContext {
    GridWriteContext(const ModelDomain& domain, DiagnosticsLog& log, std::string directory = std::string())
        : domain(domain), log(log), directory(std::move(directory)) {}

    const ModelDomain& domain;
    DiagnosticsLog& log;
    std::string directory;                           // put in front of relative names; empty: none
    const ValidColumnRange* validColumns = nullptr;  // rows 0..nrows; null: every row whole
    double** relCellArea = nullptr;                  // statistics weights; null: weight 1
    NetcdfGridWriteHook netcdfWriter;                // empty: netCDF output fails with 26
    std::string writer;                              // module and date, for the message on a non-finite cell
};

// Plain: the grid as it is, the statistics over the valid columns of each row
// (the whole row, weight 1, where a row has none). Domain: every cell outside
// its row's valid columns is first set to nodata in the caller's grid, and
// only the valid columns count.
enum class GridWriteMode { Plain, Domain };

// Writes the grid (rows 1..nrows, null rows as nodata) in the given format and
// fills header with its geometry and statistics. SIGINT is ignored meanwhile
// and the application's handler re-armed afterwards.
void write_grid_file(const GridWriteContext& context, const std::string& fileName, double** grid,
                     GridFileFormat format, BinaryGridHeader& header, GridWriteMode mode = GridWriteMode::Plain);

// Stops with error 18 naming the file that could not be written (grids and
// stacks) and the system's reason, from `error` (the errno of the failed write).
[[noreturn]] void grid_write_error(DiagnosticsLog& log, const std::string& path, int error = errno);
