// ASCII and binary grid files onto a model grid of 3 x 2 cells; a header of
// other geometry takes the resampling path, and the hole filling runs inside
// a zone grid.
#include "core/memory_handling.h"
#include "fuzz/fuzz_support.h"
#include "gridio/grid_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("grid.asc", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    const ModelDomain domain = fuzzing::model_domain(3, 2, 1000.0, 2000.0, 100.0);
    memory_handling allocator(&log);
    double zoneCells[2][4] = {{0, 1, 1, -9999}, {0, 1, 2, 2}};
    double* zone[3] = {nullptr, zoneCells[0], zoneCells[1]};
    GridReadContext context(domain, log, allocator);
    context.zoneGrid = zone;
    context.modelLogName = fuzzing::scratch_file("modell_0.log");
    GridReadOptions options;
    options.allocate = true;
    // The last byte picks the hole filling, so one corpus covers all three.
    const int mode = size > 0 ? data[size - 1] % 3 : 0;
    options.fillMode = static_cast<HoleFill>(mode);
    options.reportHoles = mode == 1;
    double** grid = nullptr;
    BinaryGridHeader header;
    try {
        read_grid_file(context, path, grid, options, header);
    } catch (int) {
    }
    if (grid) allocator.free_matrix(grid, 1, domain.nrows, 1, domain.ncols);
    return 0;
}
