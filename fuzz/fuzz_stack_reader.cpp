// ASCII and binary stack files on a model grid of 3 x 2 cells.
#include "core/memory_handling.h"
#include "fuzz/fuzz_support.h"
#include "gridio/stack_files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzing::write_input("stack.stk", data, size);
    DiagnosticsLog& log = fuzzing::quiet_log();
    // Three columns by two rows, with the lower left corner at 1000, 2000 and 100 per cell.
    const ModelDomain domain = fuzzing::model_domain(3, 2, 1000.0, 2000.0, 100.0);
    memory_handling allocator(&log);
    GridReadContext context(domain, log, allocator);
    context.moduleName = "fuzz";
    // Starts as null, so after a throw the stack is freed only if the reader allocated it.
    double*** stack = nullptr;
    BinaryGridHeader header;
    try {
        read_stack_file(context, path, stack, header);
    } catch (int) {
    }
    // Released through the same allocator, over rows 1 to nrows of the domain.
    if (stack) allocator.free_matrix_3d(stack, 1, domain.nrows);
    return 0;
}
