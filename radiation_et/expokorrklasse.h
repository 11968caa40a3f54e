#pragma once
// Radiation and temperature correction for slope, aspect and terrain shading.
// Every N-th step it integrates the clear-sky beam over the step in n
// sub-intervals, casts the terrain shadow of each, and keeps per cell the ratio
// of what the sloped cell receives to what a horizontal unshaded surface does;
// methods 2 and 4 also correct the air temperature by the log of that ratio.
//
// reads: "[elevation_model]", "slope_aspect", "slope_angle" (degrees),
//   "sunshine_duration" (optional), "temperature" else "temperature_14"
//   (optional), "MPIRegions", with HRUs "HydrologicResponseUnits" and
//   "MasterHydrologicResponseUnits".
// registers: "radiation_correction", "Shadow", "Ieff_max" (code 0), with
//   methods 2 and 4 "corr_temperature"; for steps over 720 minutes with a
//   temperature input "temperature_night" ("$$temperature_night$$", code 0),
//   also when the module is off.
// state: recomputed every N-th step, the grids of the last recomputation and
//   the counter travel in the state file when N > 1 (expokorr_state.cpp).
// control file: [radiation_correction].
#include <string>
#include <vector>

#include "core/error.h"
#include "framework/chain_windows.h"
#include "framework/owned_grids.h"
#include "framework/running_state.h"
#include "framework/teilmodellklasse.h"

class expokorrklasse final : public teilmodellklasse {
public:
    expokorrklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                   GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    void Cleanup() override;
    virtual void RunStep(StepDate date);
    // The ratio grid when the flow control is exactly 1, else null.
    virtual double** GetCorrectedRadiation();
    // With N > 1, the grids of the last recomputation and the counter read
    // from the state file `name` when the read flag takes states from it, and
    // written to it at the end of the run (WriteRunningState: 0 or the code).
    // A state of another hour is not taken (continues_writer).
    void SetStateFile(const char* name, int readFlag, const RunClock& run);
    ErrorCode WriteRunningState();

    // ---- settings of [radiation_correction] ----
    std::string temperatureFileName;
    int temperatureWriteCode = 0;
    double temperatureScale = 0.0;  // K per unit of log ratio
    std::string correctionFileName;
    int correctionWriteCode = 0;
    std::string shadowFileName;
    int shadowWriteCode = 0;
    int recomputeInterval = 1;  // N
    int subIntervalCount = 1;   // n

    // ---- grids (owned unless noted) ----
    double** radiationCorrection = nullptr;
    double** shadow = nullptr;
    double** effectiveBeam = nullptr;  // "Ieff_max"
    double** correctedTemperature = nullptr;
    double** temperatureNight = nullptr;  // owned only when registered, else the temperature input
    double** elevation = nullptr;  // borrowed inputs from here on
    double** sunshine = nullptr;
    double** temperature = nullptr;
    double** hruMaster = nullptr;

    int recomputeCounter = 0;
    // Step sum of I_n cos z; zero for a step without beam.
    double clearSkySum = 0.0;

private:
    struct SubInterval;
    bool shading() const { return method == 1 || method == 2; }
    // A cell of the own region (and a master cell with response units).
    bool computed(long row, long col) const {
        if (zoneGrid[row][col] == domain.nodata) return false;
        if (mpiRegions && mpiRegions[row][col] != processNumber) return false;
        return !hruMaster || hruMaster[row][col] != domain.nodata;
    }
    void ReadSection();
    void WireTerrain();
    void MakeTerrainTerms();
    // A grid over rows first..last, 0 on zone cells and nodata elsewhere, owned and listed.
    double** OwnZoneGrid(const OwnedGrids::Listing& listing, int firstRow, int lastRow);
    void CopyNightTemperature();
    SubInterval Prepare(double centre, double width, double sunriseHour, double sunsetHour, double noonElevation);
    void ResetShadow();
    void AddBeam(const SubInterval& s);
    void FinishRatio(double lastWeight);
    void WriteCorrectionOutputs();

    // The grids the steps between two recomputations keep, as the state file holds them.
    std::vector<RunningGrid> HeldGrids() const;
    std::string stateFileName;
    bool hruMode = false;
    int shadowFirstRow = 0;
    int shadowLastRow = 0;
    OwnedGrids own{*this};
    // Per cell, fixed for the run: cos(slope), sin(slope)cos(aspect), sin(slope)sin(aspect).
    double** cosSlope = nullptr;
    double** sinSlopeCosAspect = nullptr;
    double** sinSlopeSinAspect = nullptr;
    bool terrainTermsMade = false;
    double** slopeAngle = nullptr;  // borrowed, degrees
    double** slopeAspect = nullptr;
};
