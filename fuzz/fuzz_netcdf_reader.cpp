// netCDF files, classic and netCDF-4, read four ways: a layer by index
// copied onto the model grid, a layer by date mapped onto it, a stack, and a
// state grid (the variable named like the file, its values checked).
//
// HDF5 loops for ever on some damaged netCDF-4 files; the reader's read limit
// then ends the process (FATAL, code 26). Here the limit lies below
// libFuzzer's timeout (tools/fuzz.sh: 20 s), so a loop inside the library
// ends the process in 5 s, while a loop in our own code still reaches the
// timeout and fails the run. Such an end keeps the input (in the folder
// TARNU_FUZZ_READ_LIMIT_DIR names) and leaves with 0: libFuzzer's fork mode
// then starts its next job, as after any job.
#include "core/deadline.h"
#include "core/memory_handling.h"
#include "fuzz/fuzz_support.h"
#include "gridio/netcdf_grid.h"
#include "gridio/netcdf_model_io.h"
#include "gridio/state_values.h"

namespace {

std::string input_path;

[[noreturn]] TARNU_FUZZ_HARNESS void keep_input_and_leave(ErrorCode) {
    const char* dir = std::getenv("TARNU_FUZZ_READ_LIMIT_DIR");
    std::string kept = "(not kept: TARNU_FUZZ_READ_LIMIT_DIR is not set)";
    if (dir) {
        kept = std::string(dir) + "/input-" + std::to_string(getpid()) + ".nc";
        std::error_code ec;
        std::filesystem::copy_file(input_path, kept, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) kept = "(not kept: " + ec.message() + ")";
    }
    std::fprintf(stderr, "netCDF read limit passed inside the library; input %s\n", kept.c_str());
    std::fflush(stderr);
    _exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    set_netcdf_read_limit(5.0);
    set_deadline_end(&keep_input_and_leave);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("input.nc", data, size);
    input_path = path;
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
    try {
        NetcdfGridReader reader(log);
        read_netcdf_state_grid(reader, log, path, domain, grid.rows(), nullptr);
        check_state_grid(log, path, grid.rows(), domain, kAnyStateValue);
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
