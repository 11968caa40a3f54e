// The "[soil_model]" and "[infiltration_model]" blocks of a state file, read by a soil model of eight
// subbasins with up to three flow-time zones (a 40 x 20 synthetic basin).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tests/topmodel/synthetic_basin.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::unique_ptr<topmodeltest::SyntheticBasin> basin = [] {
        const std::string folder = fuzzing::scratch_file("basin");
        std::filesystem::create_directory(folder);
        return std::make_unique<topmodeltest::SyntheticBasin>(40, 20, 10, 3, folder);
    }();
    infiltrationsmodellklasse& soil = *basin->model;
    soil.storageFileName = fuzzing::write_input("state.txt", data, size);
    soil.initialStateDirectory = nullptr;
    try {
        soil.ReadStorageFile();
    } catch (int) {
    }
    if (soil.saturationGrid) {
        try {
            soil.ReadPondingState();
        } catch (int) {
        }
    }
    return 0;
}
