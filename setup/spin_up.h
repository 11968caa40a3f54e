#pragma once
// Spin-up settings and hydrologic response units (HRUs) of a run, read by the
// set-up after its load (defaultini::ReadSpinUp, defaultini::ReadSubStepCount).
// An HRU is the class of cells that share the classes of a few chosen grids;
// the grid "HydrologicResponseUnits" numbers every cell with its HRU and
// "MasterHydrologicResponseUnits" marks the first cell of each.
//
// registers: "HydrologicResponseUnits" ("All_HydrologicResponseUnits") and
//   "MasterHydrologicResponseUnits" ("Master_HydrologicResponseUnits"), write
//   code 0; with a ready HRU grid only the master grid
//   ("MasterHydrologicResponseUnits").
// control file: [SpinUp], [soil_surface_groundwater_substeps].
#include <string>

#include "framework/model_settings.h"

class DiagnosticsLog;

// Entry k of the HRU list holds HRU number k; entry 0 is the empty record.
struct HydrologicResponseUnit {
    long number = 0;
    std::string classKey;  // the classes of the master cell, e.g. "0003'0005'"
    int masterRow = 0;
    int masterColumn = 0;
};

struct SpinUpSettings {
    int spinUpSwitch = 0;            // 0 off, 1 repeat the time range, > 1 on without repetition
    int doTemperaturePreSpinUp = 0;  // > 0: soil temperatures first
    int repeatCnt = 0;               // runs through the time range; <= 0: none
};

// The application owns the list and its records; this frees both.
void release_hydrologic_response_units(HydrologicResponseUnitList& units);

// Every cell of the zone grid (of this process) whose master grid is at
// nodata copies a master cell: its unit in `hruGrid` must be one of `units`
// with a master cell inside the domain. Stops with `code` naming the cell and
// `moduleName` otherwise. Run once at set-up, not per step.
void check_hydrologic_response_units(DiagnosticsLog& log, int code, const std::string& moduleName,
                                     const ModelDomain& domain, const ValidColumnRange* validColumns,
                                     double** zoneGrid, double** mpiRegions, int processNumber, double** hruMaster,
                                     double** hruGrid, const HydrologicResponseUnitList* units);

// The spin-up gate of the time loop's end test: true when the time range is to
// be run again (the caller rewinds its inputs and clears its end flag). Writes
// the INFO entry and advances `repetition`, which starts at 1.
bool spin_up_runs_again(DiagnosticsLog& log, const SpinUpSettings& spinUp, bool routingOnly, bool atEnd,
                        int& repetition);
