// The snow block of a state file, read for three subbasins at a 60-minute step.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "snow/snow_state_block.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = fuzzing::write_input("state.txt", data, size);
    std::vector<double> ice(4, 0.0), firn(4, 0.0), snow(4, 0.0);
    GlacierRunoffStorages storages{&ice, &firn, &snow};
    try {
        read_snow_state_block(fuzzing::quiet_log(), path, 3, 60.0, storages);
    } catch (int) {
    }
    return 0;
}
