// Flow-time zones of the runoff concentration: travel times become zone numbers
// (in place, in "flow_times"), each subbasin gets its zone count and records.
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>

#include "core/file_open.h"
#include "gridio/output_files.h"
#include "unsatzon/unsatzon_internal.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// More zones than this over all subbasins is a travel-time grid in the wrong unit.
constexpr double kMostZones = 1e7;

// Deleter that lets a std::unique_ptr close its FILE with std::fclose when the handle leaves
// scope.
struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<FILE, CloseFile>;

// Builds the per-process model log name: process 3 gives "modell_3.log". Thirty-two characters
// leave room for any int.
std::string model_log_name(int process) {
    char name[32];
    std::snprintf(name, sizeof name, "modell_%d.log", process);
    return name;
}

}  // namespace

// Rewrites each valid cell's travel time as a zone number in inputs.flowTimes and records each
// subbasin's highest zone in state.maxzeit. It then fills the zone records of both runoff
// components, indexed [tracer row 0..rows][subbasin 1..n][zone 1..maxzeit], with cell weights,
// relative shares and zone numbers. Row 0 keeps the weights; the other rows get only the shares
// and zone numbers.
void unsatzonmodellklasse::ComputeFlowTimeZones() {
    const int n = zoneCount;
    const int rows = tracerCount;
    const double nodata = domain.nodata;
    // One step of add cell weighs each cell K times: the set-up weights must match.
    const double K = SubStepsOfZones();
    std::string gridFile = "flow_times";
    if (const int i = FindGrid("flow_times", false); i > 0 && (*gridTable)[i].fileName)
        gridFile = *(*gridTable)[i].fileName;

    log_entry(*log, "looking for longest flow travel time");
    // Entries 1..n start at 0, so the first cell of a subbasin always raises its entry. Entry 0
    // stays unused.
    state.maxzeit.assign(static_cast<size_t>(n) + 1, 0.0);
    // A cell's subbasin is looked up through the soil-zone code of the cell and the soilZoneIndex
    // table.
    auto index_of = [&](long r, long c) {
        return static_cast<size_t>(inputs.soilZoneIndex[static_cast<size_t>(inputs.soilZoneGrid[r][c])]);
    };
    if (!inputs.flowTimes) {
        // Without a travel-time grid each subbasin has exactly one zone, and all its runoff
        // belongs to it.
        for (int k = 1; k <= n; ++k) state.maxzeit[static_cast<size_t>(k)] = 1.0;
    } else {
        double zonesInAll = 0.0;
        for (long r = domain.firstRow; r <= domain.lastRow; ++r)
            for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
                if (!ValidCell(r, c)) continue;
                const double t = inputs.flowTimes[r][c];
                // The negated comparison also rejects NaN, which fails every comparison.
                if (t == nodata || !(t >= 0.0))
                    fail(*log, 6, "flow travel time ", t, " of cell (", r, ", ", c, ") in ", gridFile,
                         " is negative or nodata");
                // The outlet cell (time 0) drains in the first step like its neighbours.
                const double z = std::max(1.0, std::ceil(t / 60.0 / timeStep));
                // With t = 5400 and timeStep = 60, the zone is ceil(5400 / 60 / 60) = ceil(1.5) =
                // 2, and t = 0 still gives zone 1.
                double& m = state.maxzeit[index_of(r, c)];
                if (z > m) {
                    // zonesInAll adds only the rise of a subbasin's maximum, so it equals the sum
                    // of all maxzeit entries so far. The limit is checked before m is raised.
                    zonesInAll += z - m;
                    if (zonesInAll > kMostZones)
                        fail(*log, 6, "flow travel time ", t, " of cell (", r, ", ", c, ") in ", gridFile,
                             " gives more than ", kMostZones, " flow-time zones");
                    m = z;
                }
                // The input grid is overwritten in place, and the second pass casts these whole
                // numbers back to a zone index.
                inputs.flowTimes[r][c] = z;
            }
    }
    log_entry(*log, "done");

    auto make = [&](FlowTimeZoneRows& a) {
        // Zones of subbasin k run 0..maxzeit[k]. Slot k = 0 and zone 0 are never filled.
        a.assign(static_cast<size_t>(rows) + 1, std::vector<std::vector<FlowTimeZone>>(static_cast<size_t>(n) + 1));
        for (auto& row : a)
            for (int k = 1; k <= n; ++k)
                row[static_cast<size_t>(k)].assign(static_cast<size_t>(state.maxzeit[static_cast<size_t>(k)]) + 1,
                                                   FlowTimeZone{});
    };
    make(state.zoneFZT_QD);
    make(state.zoneFZT_QI);
    const std::string logName = model_log_name(processNumber);

    if (!inputs.flowTimes) {
        for (int e = 0; e <= rows; ++e)
            for (int k = 1; k <= n; ++k) {
                // With one zone, the whole share goes to zone 1 in every tracer row.
                state.zoneFZT_QD[e][k][1].rel = 1.0;
                state.zoneFZT_QI[e][k][1].rel = 1.0;
            }
        // Only process 0 writes to the model log. A failed append is only a warning, and the run
        // goes on.
        if (processNumber == 0) {
            if (!append_model_log(*log, logName,
                                  "flow time distribution will not be calculated since no flow time grid was "
                                  "provided\n"))
                log_entry(*log, "WARNING: log file ", logName, " could not be opened: ", open_failure_reason());
        }
        return;
    }

    for (long r = domain.firstRow; r <= domain.lastRow; ++r) {
        *log << ".";
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            if (!ValidCell(r, c)) continue;
            const size_t k = index_of(r, c);
            const size_t z = static_cast<size_t>(inputs.flowTimes[r][c]);
            // The weight is relative cell area times K: an area of 0.5 with K = 4 adds 2 to the
            // cell's zone.
            const double w = (relCellArea ? relCellArea[r][c] : 1.0) * K;
            // Only row 0 collects weights. Rows 1..rows receive only rel and zonenwert in the loop
            // further down.
            state.zoneFZT_QD[0][k][z].n += w;
            state.zoneFZT_QD[0][k][z].RelCellSum += w;
            state.zoneFZT_QI[0][k][z].n += w;
            state.zoneFZT_QI[0][k][z].RelCellSum += w;
        }
    }
    *log << "[end-entry]";

    // Processes other than 0 open no file, so f stays null and every write to it is skipped.
    std::optional<ModelLogFile> file;
    if (processNumber == 0) {
        file.emplace(*log, logName);
        std::fputs("flow time distribution:\n", file->get());
    }
    FILE* f = file ? file->get() : nullptr;
    for (int k = 1; k <= n; ++k) {
        const int m = static_cast<int>(state.maxzeit[static_cast<size_t>(k)]);
        const double code = config.subbasinCode[static_cast<size_t>(k)];
        if (f) std::fprintf(f, "TG\t%4d\t(%3d\tZonen):", static_cast<int>(code), m);
        double H = 0.0;
        for (int z = 1; z <= m; ++z) H += state.zoneFZT_QD[0][k][z].n;
        // m < 1 means no valid cell raised the subbasin's maximum; H == 0 means all of its cells
        // weigh nothing.
        if (m < 1 || H == 0.0) fail(*log, 6, "all cells in ", gridFile, ", subbasin ", code, " are NODATA!");
        for (int z = 1; z <= m; ++z) {
            // Weights 1 and 3 in zones 1 and 2 give shares 0.25 and 0.75. The same share is copied
            // into every row of both arrays.
            const double rel = state.zoneFZT_QD[0][k][z].n / H;
            for (int e = 0; e <= rows; ++e)
                for (FlowTimeZoneRows* a : {&state.zoneFZT_QD, &state.zoneFZT_QI}) {
                    FlowTimeZone& zone = (*a)[e][k][z];
                    zone.rel = rel;
                    zone.zonenwert = z;
                }
            if (f) std::fprintf(f, "\t%5.3f", rel);
            // The check runs after the share has been printed, so the log line of the failing
            // subbasin is left unfinished.
            if (z == 1 && !(rel > 0.0))
                fail(*log, 61, "in flow-travel-time grid: the first time zone of subbasin ", code, " has no cells!");
        }
        // Only QD's weights are cleared here. QI's weights and both RelCellSum columns keep theirs
        // for the accumulation below.
        for (int z = 1; z <= m; ++z) state.zoneFZT_QD[0][k][z].n = 0.0;
        if (f) std::fputs("\n", f);
    }
    // A failed close is only logged as a warning.
    if (file && !file->Close())
        log_entry(*log, "WARNING: error opening log-file ", logName, ": ", open_failure_reason());
    file.reset();

    // Zone z then holds the weight of zones z..m: the cells whose runoff is still to come.
    for (int k = 1; k <= n; ++k)
        for (int z = static_cast<int>(state.maxzeit[static_cast<size_t>(k)]); z >= 2; --z)
            for (FlowTimeZoneRows* a : {&state.zoneFZT_QD, &state.zoneFZT_QI}) {
                std::vector<FlowTimeZone>& zones = (*a)[0][k];
                // Running z downward makes each zone add a successor that is already summed:
                // weights 1, 2, 3 in zones 1..3 become 6, 5, 3.
                zones[z - 1].n += zones[z].n;
                zones[z - 1].RelCellSum += zones[z].RelCellSum;
            }
    // Zones are confined only when surface routing is active, and only after the accumulation.
    if (config.surfaceRoutingActive) ConfineZonesToSurfaceRouting();
}
