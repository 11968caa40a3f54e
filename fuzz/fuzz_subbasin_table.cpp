// libFuzzer target: the bytes are a per-subbasin table (the codes line and
// the value lines) of the soil models and the glaciers, for four subbasins
// of the codes 1, 3, 7 and 42, read line by line (by each rule for a codes
// line that starts above the smallest code) and then as the silting-up
// model's stream of numbers. A thrown int is a normal outcome; a table that
// was read gives every subbasin its values.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/diagnostics_log.h"
#include "core/table_rows.h"
#include "fuzz/fuzz_support.h"
#include "tables/subbasin_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string pattern = fuzzing::scratch_file("subbasin_tableXXXXXX");
    std::string name = pattern;
    char* const path = name.data();
    const int fd = mkstemp(path);
    if (fd < 0) return 0;
    const bool written = write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written) {
        std::ostringstream console;
        DiagnosticsLog log("/dev/null", 0, console);
        using Rule = SubbasinTable::FirstCodeRule;
        for (int pass = 0; pass < 4; ++pass) {
            const bool stream = pass == 3;
            const Rule rule = pass == 1 ? Rule::SmallestListed
                                        : pass == 2 ? Rule::SmallestListedUnlessSecond : Rule::LendFirstColumn;
            std::FILE* file = std::fopen(path, "r");
            if (!file) break;
            const std::vector<long> codes = {0, 1, 3, 7, 42};
            TableRows rows(log, 10, path, "[unsatzon_model]");
            SubbasinTable table(file, rows, "unsatzon_model", path, codes, [&](long code) {
                for (int i = 1; i <= 4; ++i)
                    if (codes[static_cast<std::size_t>(i)] == code) return i;
                return 0;
            });
            if (stream) table.ReadAsStream();
            table.FirstCode(rule);
            try {
                table.ReadCodes();
                for (int line = 0; line < 6; ++line) {
                    const std::vector<double> values =
                        table.ReadValues([](long code) { return "value[" + std::to_string(code) + "]"; },
                                         line % 2 ? 0.0 : -TableRows::kNoBound, TableRows::kNoBound);
                    if (values.size() != codes.size()) __builtin_trap();
                }
            } catch (int) {
            }
            std::fclose(file);
        }
    }
    unlink(path);
    return 0;
}
