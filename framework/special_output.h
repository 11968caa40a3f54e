#pragma once
// Time series of single cells: for every point of an entity the value of one
// named grid (or one level of a stack) at the point's cell, one row per model
// step. Entities (one grid, one label, any number of points) are grouped into
// files.
//   reads: the grids the entities name ("ID"), looked up once by name; "MPIRegions"
//   registers: nothing
//   state: none
//   control file: [special_output]: switch, time step, "numfiles = N;", then N
//     brace blocks with "header", "filename" and any number of "entity" blocks
//     holding "ID", "Symbol", "Xcoords", "Ycoords" and optionally "Level".
// File layout (tab-separated): line 1 "YY MM DD HH" and symbol/column/row[/level]
// per point, line 2 the header word, line 3 "YY MM DD HH" and symbol/x/y[/level],
// then "year month day hour" and one "%g" value per point for every step.
// A point without a value (outside the own cells, grid unknown, level outside
// the stack) is written as -9999. Grids of fluxes are summed over the sub-steps.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/teilmodellklasse.h"

class SpecialOutputClass;
class SpecialOutputFile;

// Rows 1 .. capacity of one file (row 0 is never filled); each row holds its
// date and width values, value 0 unused, one value per point from 1 on.
struct SpecialOutputRows {
    struct Date {
        long year;
        long month;
        long day;
        long hour;
        long minute;
    };
    long width = 1;  // points + 1
    std::vector<Date> dates;
    std::vector<double> values;

    double* Values(long row) { return values.data() + row * width; }
};

class SpecialOutputEntity {
public:
    // The text of one "entity" brace block. Throws 1006, 1007 or 1008 with
    // their entries, std::out_of_range for a missing "ID" or "Symbol".
    SpecialOutputEntity(const std::string& text, SpecialOutputFile* file, GridTable* gridTable, int ncols, double xll,
                        double yll, double cellSize, int nrows, int subStepCount);

    // Writes the values of the points into the row from firstColumn on and
    // returns the column after the last point.
    int Sample(SpecialOutputRows& rows, long rowIndex, int firstColumn, bool subStepCall, int subStep);

    DiagnosticsLog* log = nullptr;
    int pointCount = 0;
    int gridIndex = 0;  // 0: no grid of that name, every point records -9999
    double xll = 0.0;
    double yll = 0.0;
    double cellSize = 0.0;
    int ncols = 0;
    int nrows = 0;
    std::string id;
    std::string symbol;
    std::vector<double> xcoords;
    std::vector<double> ycoords;
    std::vector<int> levels;   // empty, or one per point
    std::vector<int> columns;  // 1-based
    std::vector<int> rows;     // 1-based, row 1 at the top
    GridTable* gridTable = nullptr;
    SpecialOutputFile* file = nullptr;
    bool summed = false;
    int subStepCount = 1;

private:
    int FindGridIndex() const;
};

class SpecialOutputFile {
public:
    // One file block. Creates the file with its three header lines (1007 when
    // it cannot); std::out_of_range for a missing "header", "filename" or brace.
    SpecialOutputFile(const std::string& blockText, GridTable* gridTable, const ModelDomain& grid,
                      const char* outputDirectory, int subStepCount, SpecialOutputClass* owner, DiagnosticsLog& log);

    // Appends the recorded rows to the file (65 when it cannot be opened).
    void WriteRows();

    // The bytes of one buffer, as the write report quotes it.
    static constexpr long kBufferBytes = 2097152;

    DiagnosticsLog* log = nullptr;
    int pointCount = 0;
    SpecialOutputRows rows;
    long capacity = 0;
    long rowCount = 0;
    std::string header;
    std::string fileName;
    std::vector<std::unique_ptr<SpecialOutputEntity>> entities;
    GridTable* gridTable = nullptr;
    FILE* file = nullptr;  // open only inside one operation
    SpecialOutputClass* owner = nullptr;
    int subStepCount = 1;
    bool newRow = true;

private:
    void WriteHeader();
    std::string text_;  // the formatted rows of one batch, kept between batches
};

class SpecialOutputClass : public teilmodellklasse {
public:
    // Reads "[special_output]" when it switches the module on. A failure is
    // stored in error (0 on success) and thrown: the codes of the entities and
    // files, 104 for a missing item, brace or block. The statistic table is
    // not used.
    SpecialOutputClass(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                       GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                       int subStepCount);

    // After sub-step j of a step (subStepCall true, j = 1..K) and after the
    // step (false, 0): records the values into every file's current row; the
    // call after the step closes the row and writes a full buffer.
    void RecordStep(StepDate date, bool subStepCall, int subStep);
    // Writes the recorded rows of every file.
    void FlushBuffers();
    // Writes what is left, frees the files, then the base clean-up.
    void Cleanup() override;

    std::vector<std::unique_ptr<SpecialOutputFile>> files;
    int fileCount = 0;

private:
    void ReadSection();
    // The next file block of the section: its first line and every line up to
    // the one that closes it.
    std::string ReadFileBlock(int number);
};
