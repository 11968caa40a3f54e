// libFuzzer target: the bytes are the body of [irrigation_table], with the
// irrigation switch on, in a compiled control file. A thrown int is a normal
// outcome.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "framework/modelobject.h"
#include "tables/irrigation_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built once per process; each input copies it, because mkstemp overwrites the trailing six X
    // characters in the buffer it is given.
    static const std::string pattern = fuzzing::scratch_file("irrigation_tableXXXXXX");
    std::string name = pattern;
    char* const path = name.data();
    // After this call path names the newly created file; if it cannot be created the input is
    // skipped and nothing needs removing.
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const std::string head = "[irrigation]\n1\n[irrigation_table]\n";
    // The reader runs only if both the header and every byte reached the file, so the file always
    // matches the input.
    bool written = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size()) &&
                   write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        std::ostringstream console;
        DiagnosticsLog log("/dev/null", 0, console);
        modelobject reader(log, path, false, false, false, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr);
        // The reader gets its own stream on the file, opened after the descriptor is closed, so it
        // starts at the header.
        reader.controlFile = std::fopen(path, "r");
        if (reader.controlFile) {
            int irrigationSwitch = 0;
            try {
                read_irrigation_table(reader, 2, irrigationSwitch);
            } catch (int) {
            }
            std::fclose(reader.controlFile);
            reader.controlFile = nullptr;
        }
    }
    // Reached whether or not the writes succeeded, so every file mkstemp created is removed.
    unlink(path);
    return 0;
}
