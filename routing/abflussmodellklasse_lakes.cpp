// Lakes in the routing model: whether they are modelled, the grids of the
// lake cells, and the copy of their water input into "PrecOnLakes".
#include "core/control_scan.h"
#include "core/error.h"
#include "routing/abflussmodellklasse.h"

void abflussmodellklasse::ReadLakeSection(const std::string& section) {
    // Without a "lake_codes" grid the section is not read, so lakesOn and readGridsFlag keep the
    // values they had before this call.
    if (FindGrid("lake_codes", false) == 0) {
        log_entry(*log, "INFO: no LAKE-grid was found in ", moduleName, "\n", "Lake modelling is switched off for ",
                  moduleName, ".\n");
        return;
    }
    SeekSection(section, true);
    ReadControlValue(controlFile, lakesOn, "flow control parameter for ", &headerBuffer);
    // Spin-up runs and routing-only runs turn lakes off even when the control file switches them
    // on.
    if (spinUpSwitch != 0 || routingOnly) lakesOn = 0;
    if (lakesOn == 0) {
        readGridsFlag = 0;
        return;
    }
    lakeModel = lakesOn;
    // The three skipped lines lie between the switch and the readgrids value, so this count must
    // match the section's layout.
    for (int i = 0; i < 3; ++i) skip_rest_of_line(controlFile);
    ReadControlValue(controlFile, readGridsFlag, "readgrids for ", &headerBuffer);
}

void abflussmodellklasse::SetupLakes(bool interceptionFirst) {
    interceptionBeforeSnow = interceptionFirst;
    if (lakesOn == 0) return;
    // One counter at index 0 holds the number of lake cells. lakeCellCounts points into this
    // vector, so the vector must not be reassigned or resized while that pointer is in use.
    lakeCellCountStore.assign(1, 0);
    lakeCellCounts = lakeCellCountStore.data();
    const int maskIndex = FindGrid("lake_codes", false);
    if (maskIndex == 0) return;
    GridTable& table = *gridTable;
    lakeMask = table[maskIndex].grid;
    // "ponding_storage_top" is required only when "ponding_storage" is absent.
    RequireGrid(FindGrid("ponding_storage", false) > 0 ? "ponding_storage" : "ponding_storage_top");
    RequireGrid("real_transpiration0");
    RequireGrid("interception_evaporation0");
    // The argument order depends on interceptionBeforeSnow: snowcover outflow is listed first when
    // interception runs first, and throughfall first otherwise. Precipitation comes last in both
    // cases.
    const int input = interceptionBeforeSnow ? RequireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
                                             : RequireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
    lakeWaterInput = table[input].grid;
    for (int t = 1; t <= tracerCount; ++t) RequireGrid("concstor_tracer_" + std::to_string(t) + "_unsatzon_model");
    double** zoneGrid = table[RequireGrid("zonegrid_soilmodel")].grid;

    // The copy visits only these cells, each sub-step.
    lakeCells.clear();
    const double nodata = domain.nodata;
    for (int r = 1; r <= domain.nrows; ++r)
        for (long c = validColumns[r].first; c <= validColumns[r].last; ++c) {
            // A cell is skipped when its mask value is not above nodata, and also when it is NaN,
            // since that comparison is false.
            if (!(lakeMask[r][c] > nodata)) continue;
            lakeCells.emplace_back(r, static_cast<int>(c));
            // The count includes only lake cells where the zone grid also has data, so it can be
            // smaller than lakeCells.size().
            if (zoneGrid[r][c] > nodata) ++lakeCellCounts[0];
        }
    log_entry(*log, "DEBUG: lakeCellsPerMPIRank[", 0, "] ", lakeCellCounts[0]);
}

void abflussmodellklasse::CopyPrecOnLakes() {
    // Nothing is copied while lakes are off or either grid pointer is still null.
    if (lakesOn == 0 || !lakeWaterInput || !precOnLakes) return;
    // Cells outside lakeCells keep whatever precOnLakes held before.
    for (const auto& [r, c] : lakeCells) precOnLakes[r][c] = lakeWaterInput[r][c];
}
