// [multilayer_landuse] from arbitrary bytes. A thrown int is a normal outcome;
// a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "tables/multilayer_landuse.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(fuzzing::scratch_file("diag.xml"), 0, console);
    console.str("");
    const std::string path = fuzzing::scratch_file("multilayer_landuse.txt");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    try {
        const auto table = read_multilayer_landuse_section(file, log);
        // Every entry's lists hold their counts in entry 0.
        for (const MultilayerLanduseType& entry : table->entries)
            if (!entry.Landuse_Layers.empty() && entry.Landuse_Layers[0] != entry.LayerCount) __builtin_trap();
    } catch (int) {
    }
    std::fclose(file);
    return 0;
}
