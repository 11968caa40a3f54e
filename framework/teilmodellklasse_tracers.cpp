// Tracer states of a sub-model: per substance a storage grid of
// concentrations and a flux grid in the grid table, and a zone statistic of
// the concentration. Moving substances is the module's own business.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/error.h"
#include "core/parallel.h"
#include "framework/teilmodellklasse.h"
#include "framework/tracer_types.h"

namespace {

// "%s%.3s%.5s.%.3s": path, tracer name, module name, extension.
std::string tracer_file_name(const TracerDefinition& t, const std::string& module, const std::string& extension) {
    // Each part is cut to its first 3 or 5 characters, and a shorter part is kept whole. For
    // example, path "out/", name "tri", module "evapotranspiration" and extension "stat" give
    // "out/trievapo.sta".
    return t.path + t.name.substr(0, 3) + module.substr(0, 5) + "." + extension.substr(0, 3);
}

// Names a grid-table entry: kind "concstor", tracer 2 and module "snow" give
// "concstor_tracer_2_snow".
std::string tracer_grid_name(const char* kind, int tracer, const std::string& module) {
    return std::string(kind) + "_tracer_" + std::to_string(tracer) + "_" + module;
}

// 2^-(step in days / half-life); a half-life of 0 decays at once.
double decay_factor(double stepMinutes, double halfLifeDays) {
    // The negated test also sends negative half-lives such as -9999, and NaN, to a factor of 0.
    if (!(halfLifeDays > 0.0)) return 0.0;
    // 1.442695041111 is 1/ln 2, so this is 2^-(days/halfLife). A 60-minute step with a 1-day
    // half-life gives 2^(-1/24) ≈ 0.9715.
    return std::exp(-(stepMinutes / 60.0 / 24.0) / (1.442695041111 * halfLifeDays));
}

}  // namespace

// Only the state array is deleted here; each state's matrices and grid-table entries are released
// by FreeTracers.
teilmodellklasse::~teilmodellklasse() { delete[] tracerStates; }

void teilmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                   StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    if (tracerStates) {  // set up again: the former states go first
        FreeTracers();
        delete[] tracerStates;
        tracerStates = nullptr;
    }
    // Count and definitions are kept even when count is 0 or negative; then no states are made and
    // error stays 0.
    tracerCount = count;
    tracerDefinitions = definitions;
    if (count <= 0) return;
    report_into(error, [&] {
        if (!definitions) fail(*log, 103, "no tracer definitions handed to ", moduleName);
        // Index 0 is left unused so that tracers run 1..count, matching the definitions table.
        tracerStates = new TracerState[static_cast<size_t>(count) + 1];
        // These are the rows of grid-table entry 1; its nodata cells stay nodata in fresh start
        // concentrations. The pointer is null without a grid table.
        double** zoneRows = gridTable ? (*gridTable)[1].grid : nullptr;

        for (int i = 1; i <= count; ++i) {
            const TracerDefinition& t = definitions[i];
            TracerState& s = tracerStates[i];
            // Per module: the factor follows this module's time step.
            if (t.radioactive) s.decayFactor = decay_factor(timeStep, t.halfLife);

            // This makes zoneCount + 1 records indexed 0..zoneCount, and at least one even for a
            // negative count. Without a zone table the records keep ZoneRecord defaults.
            s.zones.assign(static_cast<size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
            for (int k = 0; zones && k <= zoneCount; ++k) {
                s.zones[k].code = zones[k].code;
                s.zones[k].relativeArea = zones[k].relativeArea;
            }

            s.statisticFileName = tracer_file_name(t, moduleName, t.statext);
            int statError = 0;
            // The statistic is handed s.zones.data(), so s.zones must not be resized while it
            // lives. The last flag is true for steps under 60 minutes.
            s.statistic = std::make_unique<zonalstatistic>(
                statError, *log, statisticTable, statisticTableSize, relCellArea, domain.nrows, domain.ncols,
                s.zones.data(), zoneCount, t.statcode, 99, s.statisticFileName, outputDirectory, outputListCount,
                outputList, timeStep < 60.0);
            // A failed construction is rethrown with the statistic's own code.
            if (statError != 0) throw ErrorCode{statError};
            s.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" + t.name + ") ",
                                     moduleName, statisticTable, statisticTableSize);

            // The storage grid takes entry free, and the flux grid takes free + 1.
            const int free = gridTable ? gridTable->FreeEntry(1, GridTable::Free::kNoFileName) : 0;
            if (free == 0)
                fail(*log, 12,
                     "no free grid left. Please contact the author to set the number of available grids to a larger "
                     "value ",
                     kGridTableLimit);

            s.storageFileName = tracer_file_name(t, moduleName, t.gridext);
            const std::string storageName = tracer_grid_name("concstor", i, moduleName);
            if (readStorageGrids == 1) {
                // The grid is wanted only because the module starts from a saved
                // state: a tracer added since has none, and the grid's name alone
                // does not say whose it is.
                try {
                    // Any read failure is turned into a message that names the tracer, its file
                    // and both ways out.
                    ReadStateGridFile(s.storageFileName, &s.storage, 1, true, true, 0.0, true, false, 0, false);
                } catch (ErrorCode code) {
                    fail(*log, code, "tracer ", i, " (", t.name, ") of [substance_transport]: [", moduleName,
                         "] reads its start state, so it reads the tracer's start concentrations from ",
                         s.storageFileName, ", which cannot be read; give the grid, or start [", moduleName,
                         "] without its saved state");
                }
                RegisterGrid(free, s.storageFileName, s.storage, nullptr, 1, storageName, t.gridcode, 1,
                             domain.nrows);
            } else {
                s.storage = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
                RegisterGrid(free, s.storageFileName, s.storage, nullptr, 1, storageName, t.gridcode, 1,
                             domain.nrows);
                double** c = s.storage;
                const double nodata = domain.nodata;
                const long ncols = domain.ncols;
#pragma omp parallel for schedule(static) if (worth_threads((domain.lastRow - domain.firstRow + 1) * ncols))
                for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                    for (long j = 1; j <= ncols; ++j)
                        c[r][j] = zoneRows && zoneRows[r] && zoneRows[r][j] == nodata ? nodata : 0.0;
            }
            s.storageIndex = free;

            s.flux = matrix(1, domain.nrows, 1, domain.ncols, domain.nrows);
            // The flux grid shares the storage file name but has write code 0, and it is not
            // filled here.
            RegisterGrid(free + 1, s.storageFileName, s.flux, nullptr, 1, tracer_grid_name("concflux", i, moduleName),
                         0, 1, domain.nrows);
            s.fluxIndex = free + 1;
        }
    });
}

void teilmodellklasse::FreeTracers() {
    // Nothing to do before InitTracers has made states. The array itself is deleted by InitTracers
    // or the destructor.
    if (!tracerStates) return;
    for (int i = 1; i <= tracerCount; ++i) {
        TracerState& s = tracerStates[i];
        if (s.storage) free_matrix(s.storage, 1, domain.nrows, 1, domain.ncols);
        s.storage = nullptr;
        // Indices are reset to 0 so that a second call skips unregistering for this tracer.
        if (s.storageIndex > 0) UnregisterGrid(s.storageIndex);
        s.storageIndex = 0;
        if (s.flux) free_matrix(s.flux, 1, domain.nrows, 1, domain.ncols);
        s.flux = nullptr;
        if (s.fluxIndex > 0) UnregisterGrid(s.fluxIndex);
        s.fluxIndex = 0;
        s.storageFileName.clear();
        // Release comes before reset so that the buffered sums reach the file.
        if (s.statistic) s.statistic->Release();  // writes what is still buffered
        s.statistic.reset();
        s.statisticFileName.clear();
        // Swapping with an empty vector gives back the memory, not just the size.
        std::vector<ZoneRecord>().swap(s.zones);
    }
}
