#pragma once
// The set-up's side of the lock-step coupling with a partner program on the
// same raster. The partner writes grids and a semaphore file; the application
// waits for the semaphore, the set-up reads the partner's grids into internal
// grids (ReadExternalGrids) and, at every coupling interval end, writes its own
// exchange grids and statistic summaries (WriteExchangeGrids); in between it
// accumulates (AccumulateExchangeGrids). File names come from the control file
// only; nothing a partner writes becomes a path.
//
// control file: [ExternalCoupling].
// reads: the internal grids named as entities (bound by name at the end of
//   the application's initialisation) and the statistics whose names contain
//   the statistic entities.
#include <string>

#include "gridio/statistic_table.h"

// A grid written by the partner and read into an internal grid.
struct ExternalReadGrid {
    std::string fileName;
    std::string entity;     // grid name in the grid table
    double** grid = nullptr;  // bound internal grid (borrowed)
    int gridIndex = 0;
    long firstRow = 0;        // rows the bound grid holds
    long lastRow = -1;
    int renameCode = 0;     // 1 rename after reading, 0 delete, other: leave
    int fillCode = 0;       // hole filling of the reader
};

// A grid written for the partner.
struct ExchangeGrid {
    std::string fileName;
    std::string entity;
    double** grid = nullptr;          // bound internal grid (borrowed)
    int gridIndex = 0;
    long firstRow = 0;                // rows the bound grid holds
    long lastRow = -1;
    double** accumulation = nullptr;  // owned; "Mean", "Sum" and "SumTotal..." only
    std::string writeCode;
};

// A statistic summary written for the partner.
struct ExchangeStatistic {
    std::string fileName;
    std::string entity;  // part of the statistic's name, blanks taken as '_'
    std::string writeCode;
    StatisticTableEntry bound;  // copy of the table entry; its arrays are the statistic's live ones
};

enum class ExchangeMode { Mean, Sum, SumTotal, Current };
ExchangeMode exchange_mode(const std::string& writeCode);

// "<dir>SumTotal_EndOf_Day_YYYY_MM_DD_<base>" (period 'D'), "..._Month_YYYY_MM_..."
// ('M') or "..._Year_YYYY_..." ('Y'); dir is the file name up to its last '/'.
std::string end_of_period_name(const std::string& fileName, char period, int year, int month, int day);

// Moves `from` to `to` without ever replacing a file: when `to` exists,
// "<to>_1", "<to>_2" ... are tried. Returns the name used, empty on failure.
std::string rename_without_replacing(const std::string& from, const std::string& to);
