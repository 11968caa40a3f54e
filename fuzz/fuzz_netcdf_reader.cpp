// netCDF files, classic and netCDF-4, read three ways: a layer by index
// copied onto the model grid, a layer by date mapped onto it, and a stack.
#include "core/memory_handling.h"
#include "fuzz/fuzz_support.h"
#include "gridio/netcdf_grid.h"
#include "gridio/netcdf_model_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("input.nc", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    const ModelDomain domain = fuzzing::model_domain(3, 2, 0.0, 0.0, 1.0);
    ForeignLayer grid(domain.nrows, domain.ncols);
    StepDate date;
    date.year = 1970;
    date.month = 1;
    date.day = 1;
    date.hour = 1;
    try {
        NetcdfGridReader reader(log);
        read_netcdf_grid(reader, log, path, domain, grid.rows(), false, date, SourceGeometry{}, nullptr);
    } catch (int) {
    }
    try {
        NetcdfGridReader reader(log);
        SourceGeometry source;
        source.xllcorner = -0.5;
        source.yllcorner = -0.5;
        source.cellsize = 0.75;
        read_netcdf_grid(reader, log, path, domain, grid.rows(), true, date, source, nullptr);
    } catch (int) {
    }
    memory_handling allocator(&log);
    double*** stack = nullptr;
    try {
        NetcdfGridReader reader(log);
        read_netcdf_stack(reader, log, path, domain, "fuzz", "zones.asc", [&](int n) {
            stack = allocator.matrix_3d(1, domain.nrows, 1, domain.ncols, n, domain.nrows);
            return stack;
        });
    } catch (int) {
    }
    if (stack) allocator.free_matrix_3d(stack, 1, domain.nrows);
    return 0;
}
