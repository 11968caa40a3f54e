// Set-up, wiring and clean-up of the radiation correction.
#include "radiation_et/expokorrklasse.h"

#include <algorithm>
#include <cmath>

#include "framework/control_file_session.h"
#include "radiation_et/module_grids.h"

// The whole set-up runs in a lambda handed to construct_reporting together with error. The section
// is read and the terrain wired only when the flow control is nonzero, but the shadow rows, the
// temperature binding and the night-temperature grid are set up in every case.
expokorrklasse::expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    construct_reporting(error, [&] {
        if (!this->gridTable) return;  // a bare placeholder before the set-up
        switch_off_for_routing_only(*this);
        // WireTerrain reads hruMode to decide whether the response-unit grids are required, so it
        // has to be set before that call.
        hruMode = spinUpSwitch != 0;
        if (flowControl != 0) {
            log_entry(log, "file ", "expokorr", ", compiled at ", __DATE__, ", ", __TIME__);
            ReadSection();
            WireTerrain();
        }
        // With shading (methods 1 and 2), process 0 spans every row, so its shadow grid covers the
        // whole area. For example, with own rows 51..100 of 200, process 0 holds rows 1..200 while
        // other processes keep their own rows. The method used here comes from ReadSection, which
        // runs first.
        shadowFirstRow = processNumber == 0 && shading() ? 1 : domain.firstRow;
        shadowLastRow = processNumber == 0 && shading() ? domain.nrows : domain.lastRow;

        // FindGrid gives 0 for a missing grid, so "temperature" is preferred, "temperature_14" is
        // the fallback, and temperature stays null when neither exists.
        if (const int i = FindGrid("temperature", true))
            temperature = (*this->gridTable)[i].grid;
        else if (const int j = FindGrid("temperature_14", true))
            temperature = (*this->gridTable)[j].grid;

        if (flowControl != 0) {
            radiationCorrection = OwnZoneGrid({correctionFileName, "radiation_correction", correctionWriteCode},
                                              domain.firstRow, domain.lastRow);
            shadow = OwnZoneGrid({shadowFileName, "Shadow", shadowWriteCode}, shadowFirstRow, shadowLastRow);
            effectiveBeam = OwnZoneGrid({"Ieff_max", "Ieff_max", 0}, domain.firstRow, domain.lastRow);
            // The corrected temperature grid exists only for methods 2 and 4, and only when a
            // temperature input was found; otherwise it stays null.
            if ((method == 2 || method == 4) && temperature)
                correctedTemperature = OwnZoneGrid({temperatureFileName, "corr_temperature", temperatureWriteCode},
                                                   domain.firstRow, domain.lastRow);
            recomputeCounter = recomputeInterval;
        }
        // For steps up to 720 minutes, temperatureNight is the temperature input itself and is not
        // owned. For longer steps with an input, it gets its own grid. For example, a 1440-minute
        // step gets the owned grid, while a 60-minute step shares the pointer.
        temperatureNight = temperature;
        if (timeStep > 720.0 && temperature)
            temperatureNight = OwnZoneGrid({"$$temperature_night$$", "temperature_night", 0}, domain.firstRow,
                                           domain.lastRow);
    });
}

// The values are read in this fixed order from the section the base constructor positioned. Each
// label must appear in the control file in the same sequence.
void expokorrklasse::ReadSection() {
    // The base constructor left the file open after switch and time step.
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    ReadControlValue(file.file(), method, "methode of correction for ");
    ReadControlValue(file.file(), temperatureFileName, "name of the TKORR-Grid for");
    ReadControlValue(file.file(), temperatureWriteCode, "Writegrid EXKORR for ");
    ReadControlValue(file.file(), temperatureScale, "scaling factor for Tkorr for ");
    ReadControlValue(file.file(), correctionFileName, "name of the EXKORR-Grids for");
    ReadControlValue(file.file(), correctionWriteCode, "Writegrid EXKORR for ");
    ReadControlValue(file.file(), shadowFileName, "name of the SHAPE-Grid for");
    ReadControlValue(file.file(), shadowWriteCode, "Writegrid SHAPE for ");
    ReadControlValue(file.file(), recomputeInterval, "number if timesteps for ");
    ReadControlValue(file.file(), subIntervalCount, "number of splittings for ");
    // An interval below 1 recomputes on every call, as 1 does; a
    // sub-interval count below 1 would never finish a step.
    if (subIntervalCount < 1) ControlFileError("number of splittings for ", moduleName);
    // Finer than a minute resolves nothing more and only costs shadow casts.
    if (subIntervalCount > std::max(1.0, timeStep))
        fail(*log, 17, "error in control file, number of splittings for ; ", moduleName, ": ", subIntervalCount,
             " sub-intervals are more than the ", timeStep, " minutes of the step!");
    // An out-of-range method only logs a warning and falls back to method 2; it does not stop the
    // run.
    if (method < 1 || method > 4) {
        log_entry(*log, "WARNING: [", moduleName, "] method = ", method,
                  ": not one of 1 to 4 (methode of correction); method 2 is used");
        method = 2;
    }
    file.Close("error closing control file ", controlFilePath);
}

// RequireGrid fails on a missing grid, so elevation, slope and aspect are mandatory. Sunshine and
// MPI regions stay null when absent, and computed() then skips those tests.
void expokorrklasse::WireTerrain() {
    elevation = (*gridTable)[RequireGrid("[elevation_model]")].grid;
    slopeAspect = (*gridTable)[RequireGrid("slope_aspect")].grid;
    slopeAngle = (*gridTable)[RequireGrid("slope_angle")].grid;
    if (hruMode) {
        // The response-unit grid is only checked for presence; only its master grid is kept.
        RequireGrid("HydrologicResponseUnits");
        hruMaster = (*gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
    }
    if (const int i = FindGrid("sunshine_duration", true)) sunshine = (*gridTable)[i].grid;
    if (const int i = FindGrid("MPIRegions", true)) mpiRegions = (*gridTable)[i].grid;
    // These three grids are unlisted scratch grids that MakeTerrainTerms fills once.
    cosSlope = own.Unlisted();
    sinSlopeCosAspect = own.Unlisted();
    sinSlopeSinAspect = own.Unlisted();
}

// Only the sun terms change per sub-interval; the terrain terms are kept. They
// are taken from the slope as it stands at the first step: the set-up of a
// later module may still level cells (a lake's surface).
void expokorrklasse::MakeTerrainTerms() {
    const double degree = pi / 180.0;
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            // For example, a slope of 30 degrees with an aspect of 90 degrees gives cos 0.866,
            // sin·cos 0 and sin·sin 0.5.
            const double s = slopeAngle[r][c] * degree;
            const double a = slopeAspect[r][c] * degree;
            cosSlope[r][c] = std::cos(s);
            sinSlopeCosAspect[r][c] = std::sin(s) * std::cos(a);
            sinSlopeSinAspect[r][c] = std::sin(s) * std::sin(a);
        }
    // This flag keeps the terms from being rebuilt on later steps; Cleanup clears it.
    terrainTermsMade = true;
}

double** expokorrklasse::OwnZoneGrid(const OwnedGrids::Listing& listing, int firstRow, int lastRow) {
    // The grid takes the next free slot in own, and running past kGridTableLimit ends in the "no
    // free grid left" error.
    double** grid = own.Grid(OwnedGrids::Rows{firstRow, lastRow}, listing, "no free grid left", kGridTableLimit);
    const int index = own.LastIndex();
    // Entry 1 of the grid table serves as the zone template: zone cells get 0 and all other cells
    // get nodata.
    fill_by_zone(grid, (*gridTable)[1].grid, firstRow, lastRow, domain, 0.0, domain.nodata);
    // The shadow of the whole area is listed over all its rows, not the own ones.
    if (firstRow != domain.firstRow || lastRow != domain.lastRow)
        RegisterGrid(index, listing.fileName, grid, nullptr, 1, listing.gridName, listing.writeCode, firstRow,
                     lastRow);
    return grid;
}

// Any flow control other than exactly 1 yields null, even when the module is active.
double** expokorrklasse::GetCorrectedRadiation() { return flowControl == 1 ? radiationCorrection : nullptr; }

void expokorrklasse::Cleanup() {
    // Every owned grid is freed here, including temperatureNight when it was registered. The
    // pointers are then nulled, together with the borrowed slope grids, so nothing stale is used
    // after a reuse.
    own.ReleaseAll(true);
    radiationCorrection = shadow = effectiveBeam = correctedTemperature = temperatureNight = nullptr;
    cosSlope = sinSlopeCosAspect = sinSlopeSinAspect = slopeAngle = slopeAspect = nullptr;
    terrainTermsMade = false;
    modelobject::Cleanup();
}
