#pragma once
// Reading grid files of any kind onto the model grid: recognition, retries,
// grids of other geometry mapped, nodata holes inside the zone grid filled.
// netCDF layers and GIF pictures are read by readers the caller hands in.
#include <functional>
#include <string>
#include <utility>

#include "core/model_types.h"
#include "gridio/grid_buffer.h"
#include "gridio/grid_format.h"

class DiagnosticsLog;
class memory_handling;

// Reads the netCDF layer or GIF picture at path (directory in front, a netCDF
// layer address whole) onto grid, which has the model's geometry.
using ForeignGridReadHook = std::function<void(const std::string& path, double** grid, bool byDate)>;

// What a reader needs from the reading object.
struct GridReadContext {
    GridReadContext(const ModelDomain& domain, DiagnosticsLog& log, memory_handling& allocator,
                    std::string directory = std::string())
        : domain(domain), log(log), allocator(allocator), directory(std::move(directory)) {}

    const ModelDomain& domain;
    DiagnosticsLog& log;
    memory_handling& allocator;        // for grids the reader allocates
    std::string directory;             // put in front of relative names; empty: none
    std::string moduleName;            // for the messages
    double** zoneGrid = nullptr;       // the zone grid; null: every cell counts as inside
    std::string zoneGridFileName;      // named in the stack geometry message
    double** sourceMask = nullptr;     // mask of the mapping of foreign grids; may be null
    std::string modelLogName = "modell_0.log";
    ForeignGridReadHook netcdfReader;  // empty: such files end with 22
    ForeignGridReadHook gifReader;
};

enum class HoleFill { None = 0, FromNeighbours = 1, WithValue = 2 };

struct GridReadOptions {
    HoleFill fillMode = HoleFill::None;
    bool allocate = false;      // allocate a new grid (all nodata) and store it through the grid argument
                                // once read; a read that fails frees it and stores nothing
    bool verbose = false;       // "reading ..." entries
    double fillValue = 0.0;
    bool reportHoles = false;   // with FromNeighbours: search and report each hole, else take the fill value
    bool byDate = false;        // handed to the netCDF reader
};

// Reads fileName into grid (rows 1..nrows of the model grid) and its header
// into header. Missing files are tried again five times, 200 ms apart.
// SIGINT is ignored meanwhile and the application's handler re-armed afterwards.
void read_grid_file(const GridReadContext& context, const std::string& fileName, double**& grid,
                    const GridReadOptions& options, BinaryGridHeader& header);

// Turns the file's nodata values into the model's and, where the zone grid
// has a value, fills them: with the fill value, or, with FromNeighbours and
// report, from the nearest valid cell of a triangle widening southwards (up
// to ten rows; error 25 beyond). Appends the replacements to the model log.
void fill_grid_holes(const GridReadContext& context, const std::string& path, double** grid, double fileNodata,
                     HoleFill mode, double fillValue, bool report);

// Opens path for reading in binary mode, trying again five times 200 ms apart
// with a log entry each; throws 21 when the last try fails.
FileHandle open_with_retries(DiagnosticsLog& log, const std::string& path, const std::string& what);
