// The routing block of the state file: the routing model creates the file and
// writes its block first; the soil side appends its blocks after it.
#include <cstdio>

#include "core/error.h"
#include "core/file_open.h"
#include "core/text_functions.h"
#include "framework/state_block.h"
#include "gridio/grid_buffer.h"
#include "gridio/zonalstatistic.h"
#include "routing/abflussmodellklasse.h"
#include "gridio/output_files.h"

// Returns without reading when routing is off or no name was given. The plain name is kept even
// when readStorage is 0, 2 or 4, so StateFilePath later writes under that name in the output
// directory, while the read path takes the initial-state directory.
void abflussmodellklasse::ReadStorageFile(const char* fileName, int readStorage) {
    if (flowControl == 0 || !fileName) return;
    storageFileName = fileName;
    std::string path = storageFileName;
    prepend_directory(initialStateDirectory, path);
    // Modes 0, 2 and 4 only record the name and read no block.
    if (readStorage == 0 || readStorage == 2 || readStorage == 4) return;

    StateBlockReader in(*log, path);
    // The version is 4 less the position the reader reports among the four headers. For example, a
    // "[routing_model_v4]" header gives 4 and the plain "[routing_model]" header gives 0.
    const int version =
        4 - static_cast<int>(in.SeekNewestOf({"[routing_model_v4]", "[routing_model_v3]", "[routing_model_v2]",
                                              "[routing_model]"},
                                             "error locking for the section [routing_model_v2] or [routing_model] in ",
                                             false));
    // Blocks older than version 2 hold no time step, so the current routing step is handed to the
    // descriptions.
    double storedStep = timeStep;
    if (version >= 2) {
        storedStep = in.Double("the routing time step");
        in.EndLine("the routing time step");
    }
    if (version < 4)
        log_entry(*log, "INFO: the routing block of ", path,
                  " holds the sub-channel outflows without their flood-plain part; it is split from them by the last "
                  "flood-plain share");
    // Descriptions are numbered from 1 and read in the order WriteStorageFile writes them;
    // changing the order of either side breaks the other.
    for (size_t d = 1; d < routingDescriptions.size(); ++d)
        routingDescriptions[d]->ReadStorageFile(in, version, storedStep);
    // Owed irrigation follows the last description, matching the order of the written block.
    ReadOwedIrrigation(in, path);
}

// With no name given, the file is "storage.ftz" in the output directory, which may be null and
// then counts as empty.
std::string abflussmodellklasse::StateFilePath() const {
    return path_with_directory(outputDirectory ? outputDirectory : "",
                               storageFileName.empty() ? "storage.ftz" : storageFileName);
}

void abflussmodellklasse::ClaimStateFile() {
    if (flowControl != 0) claim_output_file(*log, StateFilePath(), "the state file (StorageFile)", state_file_model());
}

// The whole block is built in memory before the file is opened, so a non-finite value leaves the
// file untouched. Failures are recorded in stateWriteError instead of being thrown.
void abflussmodellklasse::WriteStorageFile() {
    const bool named = !storageFileName.empty();
    const std::string path = StateFilePath();
    // Only the v4 layout is ever written, so reading it back takes the version 4 path with no
    // flood-plain split.
    std::string block = "[routing_model_v4]\n";
    append_format(block, "%.17g (timestep in minutes)\n", timeStep);
    for (size_t d = 1; d < routingDescriptions.size(); ++d) routingDescriptions[d]->WriteStorageFile(block);
    AppendOwedIrrigation(block);
    AppendIrrigationAvailability(block);
    block += '\n';
    if (const ErrorCode e = non_finite_state(*log, path, block, moduleName, currentDate)) {
        stateWriteError = e;
        return;
    }
    FileHandle file(open_output_file(*log, path, "wt"));
    if (!file) {
        const std::string reason = open_failure_reason();
        // When no file name was given, a failed open is only a warning and sets no error.
        if (!named) {
            log_entry(*log, "WARNING: couldn't open file ", path,
                      " \n(no filename was given or model version \ndoesn't support this feature or the current "
                      "user has no write access): ",
                      reason);
            return;
        }
        log_entry(*log, "ERROR: couldn't open file \"", path, "\" for the routing block of the state file: ", reason);
        stateWriteError = 64;
        return;
    }
    bool written = std::fwrite(block.data(), 1, block.size(), file.get()) == block.size();
    // The file is closed even after a short write; the block counts as written only if both the
    // write and the close succeed.
    written = close_file(file) && written;
    if (!written) {
        log_entry(*log, "ERROR: the routing block of the state file ", path, " could not be written");
        stateWriteError = 64;
    }
}
