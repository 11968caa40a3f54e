// A running-values block of a state file: a counter, a flag and a grid of 3 x 4
// cells, read the way the modules read theirs.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/running_state.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::write_input("state.txt", data, size);
    std::vector<double> cells(4 * 5, 0.0);
    std::vector<double*> rows(4, nullptr);
    for (size_t r = 1; r < rows.size(); ++r) rows[r] = cells.data() + 5 * r;
    try {
        RunningStateReader in(fuzzing::quiet_log(), "", path, "[running]", "fuzz");
        if (!in.Found()) return 0;
        in.Whole("counter", 0, 1000);
        in.Whole("flag", 0, 1);
        in.EndLine();
        in.Grid({rows.data(), 1, 3, 4}, "grid", -kAnyFinite, kAnyFinite);
    } catch (int) {
    }
    return 0;
}
