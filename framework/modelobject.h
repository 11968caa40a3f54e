#pragma once
// Base of every module, interpolator and set-up object: the module's settings
// and geometry, the positional control-file readers, the grid table access,
// the grid and stack file operations, running statistics and the model log.
// The owner calls Cleanup, then deletes (the destructor is virtual). A run
// that stops with an error deletes without Cleanup: the destructor then frees
// the rest, writing nothing and leaving the grid table alone.
#include <cstdio>
#include <memory>
#include <string>

#include "core/diagnostics_log.h"
#include "core/error.h"
#include "core/memory_handling.h"
#include "core/model_types.h"
#include "framework/grid_table.h"
#include "framework/model_settings.h"
#include "gridio/state_values.h"

class NetcdfGridWriter;
class NetcdfGridReader;

// Control-file lines are read in pieces of at most this many characters, and a
// text value read from the control file may be at most this long.
constexpr int kControlLineLength = 2399;
constexpr int kControlTextLength = 2400;

class modelobject : public memory_handling {
public:
    // Only for a virtual base whose owner does the real construction.
    modelobject();
    modelobject(DiagnosticsLog& log, const std::string& controlFilePath, bool writeAscii, bool writeDouble,
                bool writeNetcdf, const char* initialStateDirectory, const char* defaultOutputDirectory,
                ProcessPartition* partition1, ProcessPartition* partition2, ProcessPartition* partition3,
                int spinUpSwitch, const HydrologicResponseUnitList* hydrologicResponseUnits);
    // The same from the model-wide settings record.
    modelobject(DiagnosticsLog& log, const ModelSettings& settings);
    // Releases the netCDF handlers Cleanup has left.
    virtual ~modelobject();
    modelobject(const modelobject&) = delete;
    modelobject& operator=(const modelobject&) = delete;

    // ---- virtual operations, in slot order ----
    // Appends "<ctime>: message" to "modell_<process>.log"; silent when it cannot.
    virtual void AppendModelLog(int unused, const std::string& message);
    virtual void SetEndDate(long year, long month, long day, long hour, long minute);
    virtual void SetOutputInterval(int hours);
    virtual int GetOutputInterval();
    virtual double GetMinToIntEndHours();

    // Grid table lookups (index 1..999, 0 when not found).
    virtual int FindGrid(const std::string& name, bool includeEmpty);
    // Binds mpiRegions and mpiHelper, where still unbound, to the table's
    // "MPIRegions" and "MPIHelper" when the set-up made them.
    void BindProcessGrids();
    virtual int RequireGrid(const std::string& name);
    virtual int RequireOneOfThreeGrids(const std::string& name1, const std::string& name2,
                                       const std::string& name3);
    virtual int RequireOneOfFourGrids(const std::string& name1, const std::string& name2,
                                      const std::string& name3, const std::string& name4);

    [[noreturn]] virtual void ControlFileError(const std::string& item, const std::string& where);
    [[noreturn]] virtual void WriteError(const std::string& file, int number);
    [[noreturn]] virtual void ReadError(const std::string& file, int number);

    // Positional readers: one value (or a text and an int) at the current
    // position, then the rest of the line goes to `line` (null: lineBuffer).
    // A value that cannot be read stops the run with 17 naming `label`.
    virtual int ReadControlValue(FILE* file, int& target, const std::string& label, std::string* line = nullptr);
    virtual int ReadControlValue(FILE* file, long& target, const std::string& label, std::string* line = nullptr);
    virtual int ReadControlValue(FILE* file, double& target, const std::string& label,
                                 std::string* line = nullptr);
    // A word of at most maxLength characters; a longer one is refused with 17.
    virtual int ReadControlValue(FILE* file, std::string& target, const std::string& label,
                                 std::string* line = nullptr, int maxLength = kControlTextLength);
    virtual int ReadControlPair(FILE* file, std::string& first, int& second, const std::string& label,
                                std::string* line = nullptr, int maxLength = kControlTextLength);
    // Positions controlFile after the line whose first word is `header`.
    virtual bool SeekSection(const std::string& header, bool failIfMissing);

    virtual void ResetStatistics(double nodataThreshold);
    virtual void AddToStatistics(double value, double weight);
    virtual void GetStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                               double& standardDeviation);

    // Grid and stack files (modelobject_gridio.cpp).
    virtual int ReadStack(const std::string& fileName, double**** stack, bool wholeGrid);
    virtual void ReadGrid(const std::string& fileName, double*** grid, int fillMode, bool allocate, bool verbose,
                          double fillValue, bool reportHoles, bool shared, int unused, bool halo, bool byDate);
    // A grid or stack of the state the run before handed on (what a module
    // reads by its read flag): read as ReadGrid and ReadStack read, but a
    // netCDF file only of the variable and the place its writer gave it (26,
    // 24), and every value of every level the model's nodata or finite
    // within `quantity` (22 naming the file, the level and the cell).
    void ReadStateGridFile(const std::string& fileName, double*** grid, int fillMode, bool allocate, bool verbose,
                           double fillValue, bool reportHoles, bool shared, int unused, bool halo,
                           const StateQuantity& quantity = kAnyStateValue);
    int ReadStateStackFile(const std::string& fileName, double**** stack, bool wholeGrid,
                           const StateQuantity& quantity = kAnyStateValue);
    virtual void WriteStack(const std::string& fileName, double*** stack, int levels, bool ascii,
                            bool doublePrecision, bool netcdf);
    virtual void WriteGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                           bool netcdf, double unused, int year, int month, int day, int hour, int minute);
    virtual void WriteDomainGrid(const std::string& fileName, double** grid, bool ascii, bool doublePrecision,
                                 bool netcdf);
    virtual void WriteStackOutput(int index);
    virtual void WriteGridOutput(int index, int regionMask, int suppressPeriods);
    // At the end of the set-up: claims the file of every output that the write
    // codes of the registered grids and stacks ask for (claim_result_grid);
    // outputs written at many dates claim one name standing for all of them.
    void ClaimGridOutputs();
    // The name to write a result grid `name` (before the output directory)
    // under: its working name until the run has ended (output_files.h).
    std::string WorkingGridName(const std::string& name) const;
    // The file a result grid `name` ends in (output directory, ".nc" for netCDF).
    std::string ResultGridPath(const std::string& name) const;

    virtual void RegisterGrid(int index, const std::string& fileName, double** grid, double*** stack, int levels,
                              const std::string& gridName, int writeCode, int firstRow, int lastRow);
    virtual void UnregisterGrid(int index);
    virtual double LinearInterpolate(double x1, double y1, double x2, double y2, double x);
    virtual void SetInitialised(int flag);
    virtual void Cleanup();

    // ---- non-virtual operations ----
    void SetSourceGridGeometry(double** mask, double xll, double yll, double cellsize);
    // Copies entry `source` into target where entry `mask` is above nodata.
    void CopyMaskedCells(int source, int mask, double** target);

    // Hooks of a multi-process run; a single process has nothing to exchange.
    void MpiGatherGrid(int, double**) {}
    void MpiDistributeGrid(int, double**) {}
    double** MpiGatherGridCopy(int, double**) { return nullptr; }
    void MpiGatherStack(int) {}
    void MpiDistributeStack(int) {}
    void MpiShareGrid(int, double**) {}
    void MpiPrepareStack(int) {}
    void MpiGatherValues(double*, int, int) {}
    void MpiDistributeValues(double*, int, int) {}
    void MpiGatherMaskedCells(int, int, double**) {}

    // ---- data ----
    int outputListCount = 0;
    int* outputList = nullptr;  // borrowed
    double minToIntEnd = 0.0;   // minutes
    double minToIntEndHours = 0.0;
    int daysPerMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::string lineBuffer;    // rest of the last control-file line read
    std::string lastSection;   // header of the section SeekSection found last
    std::string headerBuffer;  // "[section]" while a section is read
    std::string controlFilePath;
    FILE* controlFile = nullptr;

    double statWeightSum = 0.0;
    double statMinimum = 0.0;
    double statMaximum = 0.0;
    double statSum = 0.0;
    double statSumOfSquares = 0.0;
    double statThreshold = 0.0;
    bool statStarted = false;  // minimum and maximum hold the first accepted value

    ModelDomain domain;
    double** relCellArea = nullptr;  // borrowed, null without a "RelCellArea" grid

    double** sourceMask = nullptr;  // source geometry for foreign grids; 9999 = not set
    double sourceXllcorner = 9999.0;
    double sourceYllcorner = 9999.0;
    double sourceCellsize = 9999.0;
    double gifMappingFirst[2] = {0.0767528404, 8.916787e-5};
    double gifMappingSecond[2] = {0.0767528404, 8.916787e-5};
    int gifThreshold = 127;
    double gridHeader[12] = {};  // header of the last grid or stack file written or read

    ZoneRecord* zones = nullptr;  // borrowed zone tables
    int* zoneIndex = nullptr;
    ValidColumnRange* validColumns = nullptr;
    int zoneCount = 0;
    int largestZoneCode = 0;

    StepDate currentDate;
    StepDate startDate;
    StepDate endDate;
    long endMinuteIndex = 0;

    MultilayerLanduseTable* multilayerLanduseTable = nullptr;  // borrowed
    LanduseTable* landuseTable = nullptr;
    SoilTable* soilTable = nullptr;

    bool writeAscii = false;
    bool writeDouble = false;
    bool writeNetcdf = false;
    const char* outputDirectory = nullptr;  // borrowed; put in front of relative output names
    const char* initialStateDirectory = nullptr;

    GridTable* gridTable = nullptr;  // borrowed
    double** mpiRegions = nullptr;
    double** mpiHelper = nullptr;
    int processNumber = 0;
    int processCount = 1;

    ProcessPartition* processPartitions[3] = {nullptr, nullptr, nullptr};
    int spinUpSwitch = 0;
    const HydrologicResponseUnitList* hydrologicResponseUnits = nullptr;
    int outputInterval = 0;  // progress interval, hours

    std::unique_ptr<NetcdfGridWriter> netcdfWriter;
    std::unique_ptr<NetcdfGridReader> netcdfReader;

protected:
    // When the next word of file is a section header (the values of the
    // current section have run out): "<user's file>, line <n> begins the
    // section <header>"; otherwise empty. The file position is kept.
    std::string SectionEndAhead(FILE* file) const;
    // Made and released with the netCDF handlers (modelobject_gridio.cpp).
    void CreateNetcdfHandlers();
    void DeleteNetcdfHandlers();

private:
    // Index of `name` by the Require* scan rule, 0 when not there.
    int ScanGridNames(const std::string& name);
    // For a missing tracer input among the names: which tracer line of the
    // user's [substance_transport] asks for it and what would provide it.
    std::string TracerInputCause(const std::string& lastChoice) const;
    [[noreturn]] void ControlValueError(FILE* file, const std::string& label);
    // A number must be the whole word: "5abc" or "1.5" where a whole number
    // belongs stops the run with 17; text after a blank is free.
    void CheckNumberEnd(FILE* file, const std::string& number, const std::string& label);
    // The first of two sections of one name wins: a WARNING says so, once per section.
    void WarnRepeatedSection(FILE* file, const std::string& header);
    std::vector<std::string> warnedSections;
    void ReadRestOfLine(FILE* file, std::string* line);
};
