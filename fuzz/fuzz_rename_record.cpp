// The record of a cut-short run's renames as a later run meets it: the bytes
// stand as the record in a folder of results beside a finished file and
// working files, with a second folder; "@X" and "@Y" in them become the two
// folders' names, so that records of these folders are within reach. The
// check ends with a code, removes a record that is not whole, or completes
// one.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/diagnostics_log.h"
#include "fuzz/fuzz_support.h"
#include "gridio/output_files.h"
#include "gridio/rename_record.h"

namespace {

std::string with_folders(std::string text, const std::string& x, const std::string& y) {
    for (std::size_t at = text.find('@'); at != std::string::npos && at + 1 < text.size(); at = text.find('@', at)) {
        const char which = text[at + 1];
        if (which != 'X' && which != 'Y') {
            ++at;
            continue;
        }
        const std::string& folder = which == 'X' ? x : y;
        text.replace(at, 2, folder);
        at += folder.size();
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace fs = std::filesystem;
    // No other run holds a record here: nothing is waited for.
    static const bool noWait = (set_renames_wait_limit(std::chrono::milliseconds(0)), true);
    (void)noWait;
    const std::string x = fuzzing::scratch_file("x"), y = fuzzing::scratch_file("y");
    std::error_code ignored;
    fs::remove_all(x, ignored);
    fs::remove_all(y, ignored);
    fs::create_directory(x, ignored);
    fs::create_directory(y, ignored);
    const std::string earlier = "earlier\n", made = "new\n";
    fuzzing::detail::write_pieces(x + "/a.stat", {{earlier.data(), earlier.size()}});
    fuzzing::detail::write_pieces(x + "/a.stat.unfinished", {{made.data(), made.size()}});
    fuzzing::detail::write_pieces(x + "/b.stat.unfinished", {});
    fuzzing::detail::write_pieces(y + "/c.stat.unfinished", {{made.data(), made.size()}});
    const std::string record =
        with_folders(std::string(reinterpret_cast<const char*>(data), size), x, y);
    fuzzing::detail::write_pieces(x + "/" + kRenameRecordName, {{record.data(), record.size()}});
    DiagnosticsLog& log = fuzzing::quiet_log();
    OutputFileSession session;
    try {
        check_folder(log, x);
    } catch (int) {
    }
    return 0;
}
