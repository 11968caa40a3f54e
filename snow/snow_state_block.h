#pragma once
// The snow model's block of the state file: the three glacier runoff storages
// per subbasin, written at the end of a run and read at the next start.
#include <string>
#include <vector>

class DiagnosticsLog;

// Entries 1..n of the ice-, firn- and snow-melt storages; null when the
// glacier model is not set up.
struct GlacierRunoffStorages {
    std::vector<double>* ice = nullptr;
    std::vector<double>* firn = nullptr;
    std::vector<double>* snow = nullptr;
    bool exist() const { return ice && firn && snow; }
};

// "[snow_model_v2]" with n subbasins and the time step (minutes); values of
// storages that do not exist are written as 0.
std::string snow_state_block(int subbasins, double timeStep, const GlacierRunoffStorages& storages);

// Reads "[snow_model_v2]" (else "[snow_model]") from the file at `path` into
// the storages, scaled from the stored to the current time step. Stops with
// 64 when the file cannot be opened and 71 when the block is missing, differs
// in its subbasins or holds something that is not a number.
void read_snow_state_block(DiagnosticsLog& log, const std::string& path, int subbasins, double timeStep,
                           GlacierRunoffStorages& storages);

// The mismatch entry of the snow model; throws 71.
[[noreturn]] void snow_storage_mismatch(DiagnosticsLog& log, const std::string& text, double control, double stored);
