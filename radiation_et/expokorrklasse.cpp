// Set-up, wiring and clean-up of the radiation correction.
#include "radiation_et/expokorrklasse.h"

#include <algorithm>
#include <cmath>

#include "radiation_et/module_grids.h"

expokorrklasse::expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log,
                               const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    error = 0;
    try {
        if (!this->gridTable) return;  // a bare placeholder before the set-up
        if (routingOnly && controlFile) {
            std::fclose(controlFile);
            controlFile = nullptr;
            flowControl = 0;
        }
        hruMode = spinUpSwitch != 0;
        if (flowControl != 0) {
            log_entry(log, "file ", "expokorr", ", compiled at ", __DATE__, ", ", __TIME__);
            ControlFileStretch file(*this);
            ReadControlValue(controlFile, method, "methode of correction for ");
            ReadControlValue(controlFile, temperatureFileName, "name of the TKORR-Grid for");
            ReadControlValue(controlFile, temperatureWriteCode, "Writegrid EXKORR for ");
            ReadControlValue(controlFile, temperatureScale, "scaling factor for Tkorr for ");
            ReadControlValue(controlFile, correctionFileName, "name of the EXKORR-Grids for");
            ReadControlValue(controlFile, correctionWriteCode, "Writegrid EXKORR for ");
            ReadControlValue(controlFile, shadowFileName, "name of the SHAPE-Grid for");
            ReadControlValue(controlFile, shadowWriteCode, "Writegrid SHAPE for ");
            ReadControlValue(controlFile, recomputeInterval, "number if timesteps for ");
            ReadControlValue(controlFile, subIntervalCount, "number of splittings for ");
            // An interval below 1 recomputes on every call, as 1 does; a
            // sub-interval count below 1 would never finish a step.
            if (subIntervalCount < 1) ControlFileError("number of splittings for ", moduleName);
            // Finer than a minute resolves nothing more and only costs shadow casts.
            if (subIntervalCount > std::max(1.0, timeStep))
                fail(log, 17, "error in control file, number of splittings for ; ", moduleName, ": ",
                     subIntervalCount, " sub-intervals are more than the ", timeStep, " minutes of the step!");
            if (method < 1 || method > 4) method = 2;
            file.Close("error closing control file " + controlFilePath);

            elevation = (*this->gridTable)[RequireGrid("[elevation_model]")].grid;
            double** aspect = (*this->gridTable)[RequireGrid("slope_aspect")].grid;
            double** slope = (*this->gridTable)[RequireGrid("slope_angle")].grid;
            if (hruMode) {
                RequireGrid("HydrologicResponseUnits");
                hruMaster = (*this->gridTable)[RequireGrid("MasterHydrologicResponseUnits")].grid;
            }
            if (const int i = FindGrid("sunshine_duration", true)) sunshine = (*this->gridTable)[i].grid;
            if (const int i = FindGrid("MPIRegions", true)) mpiRegions = (*this->gridTable)[i].grid;

            // Only the sun terms change per sub-interval; the terrain terms are kept.
            const double degree = pi / 180.0;
            cosSlope = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
            sinSlopeCosAspect = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
            sinSlopeSinAspect = matrix(domain.firstRow, domain.lastRow, 1, domain.ncols, domain.nrows);
            for (long r = domain.firstRow; r <= domain.lastRow; ++r)
                for (long c = 1; c <= domain.ncols; ++c) {
                    const double s = slope[r][c] * degree;
                    const double a = aspect[r][c] * degree;
                    cosSlope[r][c] = std::cos(s);
                    sinSlopeCosAspect[r][c] = std::sin(s) * std::cos(a);
                    sinSlopeSinAspect[r][c] = std::sin(s) * std::sin(a);
                }
        }
        shadowFirstRow = processNumber == 0 && shading() ? 1 : domain.firstRow;
        shadowLastRow = processNumber == 0 && shading() ? domain.nrows : domain.lastRow;

        if (const int i = FindGrid("temperature", true))
            temperature = (*this->gridTable)[i].grid;
        else if (const int j = FindGrid("temperature_14", true))
            temperature = (*this->gridTable)[j].grid;

        if (flowControl != 0) {
            RegisterOwnGrid(radiationCorrection, correctionIndex, correctionFileName, "radiation_correction",
                            correctionWriteCode, domain.firstRow, domain.lastRow);
            RegisterOwnGrid(shadow, shadowIndex, shadowFileName, "Shadow", shadowWriteCode, shadowFirstRow,
                            shadowLastRow);
            RegisterOwnGrid(effectiveBeam, beamIndex, "Ieff_max", "Ieff_max", 0, domain.firstRow, domain.lastRow);
            if ((method == 2 || method == 4) && temperature)
                RegisterOwnGrid(correctedTemperature, temperatureIndex, temperatureFileName, "corr_temperature",
                                temperatureWriteCode, domain.firstRow, domain.lastRow);
            recomputeCounter = recomputeInterval;
        }
        temperatureNight = temperature;
        if (timeStep > 720.0 && temperature) {
            temperatureNight = nullptr;
            RegisterOwnGrid(temperatureNight, nightIndex, "$$temperature_night$$", "temperature_night", 0,
                            domain.firstRow, domain.lastRow);
            nightOwned = true;
        }
    } catch (ErrorCode code) {
        error = code;
        throw;
    } catch (...) {
        error = 103;
        throw 103;
    }
}

void expokorrklasse::RegisterOwnGrid(double**& grid, int& index, const std::string& fileName,
                                     const std::string& name, int writeCode, int firstRow, int lastRow) {
    const int k = first_free_entry(*gridTable);
    if (k >= kGridTableLimit) fail(*log, 12, "no free grid left", kGridTableLimit);
    grid = matrix(firstRow, lastRow, 1, domain.ncols, domain.nrows);
    double** zone = (*gridTable)[1].grid;
    for (long r = firstRow; r <= lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) grid[r][c] = zone[r][c] == domain.nodata ? domain.nodata : 0.0;
    RegisterGrid(k, fileName, grid, nullptr, 1, name, writeCode, firstRow, lastRow);
    index = k;
}

double** expokorrklasse::GetCorrectedRadiation() { return flowControl == 1 ? radiationCorrection : nullptr; }

void expokorrklasse::Cleanup() {
    auto release = [&](double**& grid, int& index, int firstRow, int lastRow) {
        if (grid) free_matrix(grid, firstRow, lastRow, 1, domain.ncols);
        grid = nullptr;
        if (index > 0) UnregisterGrid(index);
        index = 0;
    };
    if (nightOwned) release(temperatureNight, nightIndex, domain.firstRow, domain.lastRow);
    nightOwned = false;
    temperatureNight = nullptr;
    release(correctedTemperature, temperatureIndex, domain.firstRow, domain.lastRow);
    release(shadow, shadowIndex, shadowFirstRow, shadowLastRow);
    release(radiationCorrection, correctionIndex, domain.firstRow, domain.lastRow);
    release(effectiveBeam, beamIndex, domain.firstRow, domain.lastRow);
    for (double*** g : {&cosSlope, &sinSlopeCosAspect, &sinSlopeSinAspect}) {
        if (*g) free_matrix(*g, domain.firstRow, domain.lastRow, 1, domain.ncols);
        *g = nullptr;
    }
    modelobject::Cleanup();
}
