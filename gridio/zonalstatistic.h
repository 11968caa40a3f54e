#pragma once
// One quantity of the raster as a time series per zone, written to a
// tab-separated statistics file:
//   line 1  YY MM DD HH [mm] "code"... tot_average
//   line 2  <quantity>_submodel:<sub-model>
//   line 3  -- -- -- -- [--] relative area of each column's zone... 1.0000
//   rows    year month day hour [minute] column values... total
// The statcode picks what is written: code / 1000 is the mode (1 total, 2 all
// zones, 5 listed zones: means over the steps of a row; 3, 4, 6 and up the
// same as sums over time), code % 1000 the steps per row; 1000 or less is off.
//
// Per step the owner calls ResetSums, AddValue for every valid cell, then
// StoreStep. Rows collect in a 2 MiB buffer and are appended when it is
// full, on a flush (WriteBuffer) and at Release. The header registers the
// statistic in the StatisticTable, whose entry points into its arrays.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/model_types.h"
#include "gridio/statistic_table.h"

class DiagnosticsLog;

// How messages name a statistic: its quantity and the section that writes it.
std::string statistic_entry(const std::string& quantity, const std::string& submodel);

class zonalstatistic {
public:
    // The byte budget of the row buffer, quoted in the write log entries.
    static constexpr unsigned long kBufferBytes = 2097152;

    // Never throws: a failure sets error to 1 (and constructed() to 0), the
    // owner turns it into its own failure. The table arguments are taken again
    // by WriteHeader. zones: the owner's copy, entries 0 .. zoneCount; its sums
    // become our accumulators. path gets the directory in front, in place.
    zonalstatistic(int& error, DiagnosticsLog& log, StatisticTableEntry* table, int usableCount, double** cellWeights,
                   int nrows, int ncols, ZoneRecord* zones, int zoneCount, int statcode, int precision,
                   std::string& path, const char* directory, int listedCount, const int* listedCodes, bool withMinutes);
    virtual ~zonalstatistic();
    zonalstatistic(const zonalstatistic&) = delete;
    zonalstatistic& operator=(const zonalstatistic&) = delete;

    virtual void OpenFile(const char* mode);  // 15 when it cannot be opened
    virtual void CloseFile();                 // 16 when it cannot be closed
    virtual void WriteBuffer();

    // One valid cell: row, column (1-based, for the cell-weight grid), zone
    // index, value, weight. Runs per cell and step: inline, no virtual call.
    void AddValue(int row, int col, int zone, double value, double weight) {
        if (mode_ < 0) return;
        ZoneRecord& z = zones_[zone];
        z.weightSum += weight;
        double g = 1.0;
        if (cellWeights_ && static_cast<unsigned>(row - 1) < static_cast<unsigned>(nrows_) &&
            static_cast<unsigned>(col - 1) < static_cast<unsigned>(ncols_)) {
            const double w = cellWeights_[row][col];
            if (w > nodata_) g = w;
        }
        z.areaSum += g * weight;
        z.valueSum += weight * value * g;
        if (!std::isfinite(value)) [[unlikely]]
            noteNonFinite(row, col, value);
    }

    virtual void ResetSums();
    virtual void StoreStep(long year, long month, long day, long hour, long minute);
    // Creates the file with its three header lines and takes the first free
    // table entry. The entry's index; -1 when off or when no entry is free.
    virtual int WriteHeader(const std::string& quantity, const std::string& submodel, StatisticTableEntry* table,
                            int usableCount);
    // Writes what is still buffered and frees the buffers; the statistic is off afterwards.
    virtual void Release();

    int constructed() const { return constructed_; }
    bool isOn() const { return mode_ >= 0; }
    int mode() const { return mode_; }
    int stepsPerRow() const { return stepsPerRow_; }
    unsigned long capacity() const { return capacity_; }
    unsigned long rowCount() const { return rowCount_; }
    unsigned long columnCount() const { return columnCount_; }
    const std::string& path() const { return path_; }
    // What WriteHeader enters in the table: date of the latest row, column end, live arrays.
    const StatisticTableEntry& published() const { return published_; }

    // Every statistic of the process that is on. A run marks the rows stored
    // so far as its finished steps; when it fails, only those rows are
    // written, so each file ends with the last step the whole model finished.
    static void MarkFinishedSteps();
    static void WriteFinishedRows();

    // The row still open at the end of a run, which the next run of a chain
    // goes on filling: the steps it holds and the zone sums of those steps
    // (entries 0 .. zones). Only a statistic of more than one step per row
    // has one.
    struct OpenRow {
        int steps = 0;
        std::vector<double> weight, value, area;
    };
    // The statistics that are on and write into `log` (one run's).
    static std::vector<zonalstatistic*> LiveStatistics(const DiagnosticsLog& log);
    bool HasOpenRow() const { return mode_ >= 0 && stepsPerRow_ > 1; }
    OpenRow GetOpenRow() const;
    // Before the first step: `row` must fit (steps below the steps per row, one sum per zone entry).
    void ContinueOpenRow(const OpenRow& row);
    // The file name as the owner gave it, without the output directory.
    const std::string& fileName() const { return fileName_; }
    int zoneCount() const { return zoneCount_; }
    double zoneCode(int k) const { return zones_[k].code; }

protected:
    struct RowDate {
        long year, month, day, hour, minute;
    };

    bool isMeanMode() const { return mode_ == 1 || mode_ == 2 || mode_ == 5; }
    bool hasAllZoneColumns() const { return mode_ == 2 || mode_ == 4; }
    bool hasListedColumns() const { return mode_ == 5 || mode_ == 6; }
    // Adds the earlier steps of the row to the zone sums of entries first .. n.
    void foldEarlierSteps(int first);
    // Keeps the zone sums for the next step of an unfinished row.
    void keepPartialRow();
    // Opens the next buffered row with its date; its values (1-based) follow.
    double* beginRow(const StepDate& date);
    void endRow();
    // Zone index of each column, in column order (all zones or the listed ones).
    std::vector<int> columnZones() const;
    int registerEntry(StatisticTableEntry* table, int usableCount, const StatisticTableEntry& block) const;
    void setName(const std::string& quantity, const std::string& submodel);
    void writeText(const std::string& text);
    void reportUnregistered(const char* what);
    // The first non-finite cell (lowest row, then column) of the step; the
    // step then stops the run instead of storing its row.
    void noteNonFinite(int row, int col, double value);
    void failOnNonFinite(const StepDate& date);

    int constructed_ = 0;
    bool withMinutes_ = false;
    DiagnosticsLog* log_;
    ZoneRecord* zones_ = nullptr;
    StatisticTableEntry published_;
    std::vector<double> latest_;
    std::vector<double> accumulated_;
    std::vector<double> areaFractions_;
    std::vector<std::uint64_t> codes_;
    std::vector<char> nameBuffer_;
    std::vector<RowDate> rowDates_;
    std::vector<double> rowValues_;  // capacity rows of `stride_` values, 1-based inside a row
    size_t stride_ = 0;              // m + 2
    unsigned long capacity_ = 0;
    unsigned long rowCount_ = 0;
    unsigned long columnCount_ = 0;
    double** cellWeights_ = nullptr;
    int nrows_ = 0;
    int ncols_ = 0;
    double nodata_ = -9999.0;
    int zoneCount_ = 0;
    int precision_ = 0;
    int mode_ = -1;
    int stepsPerRow_ = 0;
    int listedCount_ = 0;
    const int* listedCodes_ = nullptr;
    std::string path_;
    std::string fileName_;
    std::FILE* file_ = nullptr;
    int stepCounter_ = 0;
    std::vector<double> aggWeight_, aggValue_, aggArea_;
    std::vector<int> listedIndex_;  // 1-based: zone index of the p-th listed code
    unsigned long finishedRows_ = 0;  // buffered rows of steps the run finished
    bool nonFinite_ = false;
    int nonFiniteRow_ = 0;
    int nonFiniteCol_ = 0;
    double nonFiniteValue_ = 0.0;
};

// Appends printf-formatted text; used to build whole rows before one write.
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
