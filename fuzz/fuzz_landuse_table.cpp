// [landuse_table] from arbitrary bytes: the section body is read in both
// builds, and every entry read is asked a few dates. A thrown int is a normal
// outcome; a crash, a hang or a read outside a buffer is not.
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "tables/landuse_table.h"

namespace {

void ask(DiagnosticsLog& log, const LanduseType& type) {
    for (int day : {-5, 0, 1, 59, 60, 200, 365, 366, 400}) {
        for (double elevation : {-500.0, 400.0, 2500.0}) {
            try {
                type.LAIAtDay(log, day, 1, 1, 1, elevation);
                type.RootDepthAtDay(log, day, 1, 1, 1, elevation);
                type.RscAtDay(log, day, 1, 1, 1, elevation);
                type.VegetationStartDayAtDay(log, day, 1, 1, 1, elevation);
                type.VegetationStopDayAtDay(log, day, 1, 1, 1, elevation);
                type.NFactorAtDay(log, day);
            } catch (int) {
            }
        }
    }
    try {
        type.RscAtDate(log, 1, 3, 2000, 1, 400.0, 1, 1);
        type.AlbedoAtDate(log, 29, 2, 2001, 1, 900.0, 1, 1);
    } catch (int) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::ostringstream console;
    static DiagnosticsLog log(fuzzing::scratch_file("diag.xml"), 0, console);
    console.str("");
    const std::string path = fuzzing::scratch_file("landuse_table.txt");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return 0;
    const int variant = size > 0 && (data[0] & 1) ? 1 : 2;
    if (size > 0) std::fwrite(data, 1, size, file);
    std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    if (!file) return 0;
    try {
        const auto table = read_landuse_section(file, log, variant);
        for (int i = 0; i <= table->count(); ++i) ask(log, (*table)[i]);
    } catch (int) {
    }
    std::fclose(file);
    return 0;
}
