// libFuzzer target: the bytes are the body of [soil_table] (and whatever
// sections follow) in a compiled control file. A thrown int is a normal
// outcome; a table that was read answers its queries.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "framework/modelobject.h"
#include "tables/soil_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // mkstemp overwrites the XXXXXX in place, so each input works on a copy and the pattern stays
    // whole for the next input.
    static const std::string pattern = fuzzing::scratch_file("soil_tableXXXXXX");
    std::string name = pattern;
    char* const path = name.data();
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const std::string head = "[soil_table]\n";
    // The high bit of the first byte picks the mode, for example 0x80 gives 1 and 0x7F gives 2.
    // That byte is still written as part of the body.
    const bool topmodel = size > 0 && (data[0] & 0x80) != 0;
    // Both writes must be complete. After a short write nothing is read, but the file is still
    // removed at the end.
    bool written = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                   write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        std::ostringstream console;
        DiagnosticsLog log("/dev/null", 0, console);
        // The reader is used only to carry the open control file.
        modelobject reader(log, path, false, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        reader.controlFile = std::fopen(path, "r");
        if (reader.controlFile) {
            try {
                std::unique_ptr<SoilTable> table = read_soil_table(reader, topmodel ? 1 : 2);
                // Types and layers count from 1. At most three of each are queried, which keeps
                // the time per input bounded.
                for (int i = 1; i <= table->count() && i <= 3; ++i) {
                    SoilType& type = (*table)[i];
                    for (int l = 1; l <= type.LayerCount && l <= 3; ++l) {
                        type.ThetaFromSuction(l, 3.45, 0.05, 0.3);
                        type.SuctionFromTheta(l, 0.2, -1, -1);
                        type.RelConductivityFromTheta(l, 0.2, 1.0, 0.1, 0.1);
                        type.BuildHeadTables(l, 1.0);
                        type.HeadOffsetAt(l, 0.5);
                    }
                }
            } catch (int) {
            }
            // The field is cleared after closing, so the reader never holds a stream that is
            // already closed.
            std::fclose(reader.controlFile);
            reader.controlFile = nullptr;
        }
    }
    // Removed whether or not the read happened, so no files pile up across inputs.
    unlink(path);
    return 0;
}
