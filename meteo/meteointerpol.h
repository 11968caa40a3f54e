#pragma once
// One meteorological input: station data (or regression coefficients, or
// ready-made grids) read record by record and interpolated onto the raster.
// reads: "RelCellArea", "CoordX", "CoordY", the zone grid (entry 1), the
//   elevation model (entry 2), "MPIRegions"/"MPIHelper" when there,
//   "HydrologicResponseUnits"/"MasterHydrologicResponseUnits" with HRUs,
//   "ScalingGrid_<name>" when another module registered it.
// registers: the result grid under the input's name (its write code from the
//   section); "CoordXRot_<name>"/"CoordYRot_<name>" with anisotropy,
//   "scenariogrid_<name>" with monthly scenario grids (write code 0).
// state: none; the first input sets the model's calendar.
// control file: the section named like the input.
#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/owned_grids.h"
#include "meteo/TSplines.h"
#include "meteo/station_weights.h"

struct RegionRecord;
struct StatisticTableEntry;
class zonalstatistic;

// The stations of methods 7 and 8 as a mesh: R rows (north to south) of K
// chains; the node matrices are rows 1..R, columns 1..K.
struct StationMesh {
    long columns = 0;  // K
    long rows = 0;     // R
    double** nodeValues = nullptr;
    double** nodeCurvatures = nullptr;
    double** nodeX = nullptr;
    double** nodeY = nullptr;
    double** nodeStation = nullptr;
    std::vector<int> freeFlags;         // 1..n
    double** method8Grid = nullptr;     // own rows, columns 1..ncols
    std::unique_ptr<TSplines> splines;
};

enum InterpolationMethod {
    kIdw = 1,
    kRegression = 2,
    kIdwRegression = 3,
    kThiessen = 4,
    kBilinear = 5,
    kBilinearGradients = 6,
    kBicubicSpline = 7,
    kSplineGradients = 8,
    kReadGrid = 9,
    kEdr = 10,
    kIdwEdr = 11,
    kThiessenLapseRate = 12,
};

// One row of a station file held in the block buffer; values 1..n point into
// the buffer's own storage.
struct StationRecord {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0;
    long line = 0;  // of the file; for the end marker the last line read
    double* values = nullptr;
    long words = -1;  // a row short of a value: its words, refused when the record is taken
};

// One record of a regression file: values 1..11 are a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy.
struct RegressionRecord {
    long year = 0, month = 0, day = 0, hour = 0, minute = 0;
    double values[12] = {};
    long line = 0;  // of a text file; of a binary one the record's number
};

class meteointerpol final : public modelobject {
public:
    static constexpr long kStationBlockBytes = 2097152;
    static constexpr long kRegressionBlockRecords = 15420;
    static constexpr int kRegressionValues = 11;

    meteointerpol(int& error, DiagnosticsLog& log, StatisticTableEntry* statisticTable, int statisticTableSize,
                  const std::string& name, const ModelSettings& settings, int modelTimeStep, GridTable* gridTable,
                  int gridIndex, int* regionIndex, int regionCount, int largestRegionCode, RegionRecord* regions,
                  StepDate start);
    // The owner calls Cleanup first; without it (a run that stopped) this frees
    // the grids too, leaving the grid table alone.
    ~meteointerpol();
    meteointerpol(const meteointerpol&) = delete;
    meteointerpol& operator=(const meteointerpol&) = delete;

    // ---- step cycle ----
    virtual void SetWarnings(int on);
    virtual void SetTimeStepHours(double hours);
    virtual void GetCurrentDate(long& minute, long& hour, long& day, long& month, long& year);
    virtual void Interpolate(StepDate date);
    virtual void ReadNextRecord();
    virtual bool IsEndOfData();
    virtual void EndAtCurrentDate();
    virtual void FlushBuffers();
    virtual void Rewind();
    // The input whose current date each step takes (the first), named when the dates part.
    void SetStepSource(const meteointerpol* first) { stepSource = first; }
    // "file F, line N" of the current record with its distance from the row
    // before, or where the file ended.
    std::string RecordOrigin() const;

    // ---- file readers ----
    virtual void FillStationBuffer(int f);
    // Makes record `index` of station file f (at most the capacity) and those before it.
    void GrowStationBuffer(int f, long index);
    virtual void FillRegressionBuffer(int r);
    virtual void NextStationRecord(int f);
    // Whether every valid station of file f holds the same value (or none is
    // valid); decided again after anything rewrites the station values.
    void DecideUniform(int f);
    virtual void NextGridListRecord();
    virtual void NextRegressionRecord(int r);
    virtual void ReadControlSection();
    virtual void AnalyseStationFile(int f);
    virtual void SeekStationStart(int f);
    virtual void SeekGridListStart();
    virtual void SeekRegressionStart(int r);

    // ---- geometric preparation and kernels ----
    virtual void AverageStationDistances();
    virtual void BuildStationMesh(int stationSet);
    virtual void ChooseLookupStations(int fileCount);
    virtual void EstimateMainDirection();
    virtual void PrepareRotatedCoordinates();
    virtual void CheckAnisotropy();
    virtual int FindStationInWindow(double x, double y, double left, double right, double low, double high);
    virtual int AnyFlagSet(const int* flags, int count);
    virtual double ScenarioFactor(int row, int col, double x, double y);
    virtual double InverseDistance(int s, double* work, double x, double y);
    virtual double InverseDistanceAnisotropic(int s, double* work, double x, double y);
    virtual double NearestStation(int s, double* work, double x, double y);
    virtual double NearestStationWithLapseRate(double x, double y, double z, double lapse, double inversion,
                                               double upperLapse);
    virtual double AltitudeRegression(int row, int col, double x, double y, double z);
    virtual double Bilinear(int s, int row, int col, double* work, double x, double y);
    // Determinant of the 3 x 3 matrix whose columns are e, f and g (three entries each).
    virtual double Determinant3(const double* e, const double* f, const double* g);
    virtual void PrepareEdrStep(int stationFile);
    virtual void WriteResult(StepDate date);
    void Cleanup() override;

    void MakeRotatedCoordinateGrids();
    // Value of the input at a point, for the current record; main thread only.
    double InterpolateAtPoint(double* work, double x, double y, double z);
    // Regression set `set` (1): heights, intercepts and gradients with entries 0..3.
    void GetRegressionParameters(int set, double& h1, double& h2, double* intercepts, double* gradients);
    void SetRegressionParameters(int set, const double* intercepts, const double* gradients, double h2);

    // Record blocks of another size (tests of the refill); refused (false)
    // while the buffer still holds records not taken.
    bool SetStationBlockCapacity(int f, long capacity);

    // ---- settings of the section ----
    std::string name;
    int method = 0;
    int stationFileCount = 1;
    std::string stationFileNames[2];
    std::string stationFileLines[2];
    int additionalColumns[2] = {0, 0};
    double windowXMin = 0.0, windowXMax = 0.0, windowYMin = 0.0, windowYMax = 0.0;
    int regressionFileCount = 1;
    std::string regressionFileNames[2];  // 1-based
    std::string resultGridName;
    int resultWriteCode = 0;
    double scalingFactor = 1.0;
    std::string statisticFileName;
    int statisticCode = 0;
    std::unique_ptr<zonalstatistic> statistic;
    double nodataValue = 0.0;
    int nodataInt = 0;
    double idwWeight = 0.0, idwFraction = 0.0, maxDistance = 0.0;
    double anisotropySlope = 0.0, anisotropyRatio = 1.0;
    double lowerLimit = 0.0, lowerReplacement = 0.0, upperLimit = 0.0, upperReplacement = 0.0;
    double lowerInversion = -9999.0, upperInversion = -9999.0, inversionTolerance = -9999.0;
    int clusterOverlap = 0;
    double clusterRange = -9999.0, lapseRate = -9999.0, fixedUpperLapseRate = -9999.0;
    int pType = 0;
    int scenarioUse = 0, scenarioMethod = 0, scenarioCount = 0;
    std::vector<double> scenarioTable;  // rows 1..count of columns 1..15, at (row * 16 + column)
    std::string scenarioGridNames[13];  // months 1..12
    double** scenarioGrid = nullptr;
    int scenarioGridEntry = 0;
    int scenarioMonth = 0;
    double** scalingGrid = nullptr;
    int warningsOn = 0;
    double timeStepHours = 0.0;

    // ---- grids ----
    double** resultGrid = nullptr;
    int resultGridEntry = 0;
    int resultFirstRow = 0, resultLastRow = 0;
    int rotatedCoordEntries[2] = {-1, -1};  // held in `own`, as is the scenario grid
    OwnedGrids own{*this};
    double** cellX = nullptr;
    double** cellY = nullptr;
    double** cellXRot = nullptr;
    double** cellYRot = nullptr;
    double** zoneGrid = nullptr;
    double** elevationGrid = nullptr;
    double** hruGrid = nullptr;
    double** hruMasterGrid = nullptr;
    bool hruOn = false;

    // ---- station files (index 0 and 1), per station arrays 1..n ----
    int stationCount[2] = {0, 0};
    std::vector<double> stationAltitude[2], stationX[2], stationY[2], stationDistance[2], stationValues[2];
    std::vector<double> stationXRot[2], stationYRot[2];
    bool minuteColumn[2] = {false, false};
    StepDate recordDate[2];
    long startRowOffset[2] = {0, 0};
    long nextReadOffset[2] = {0, 0};
    long startRowLine[2] = {0, 0};  // line numbers of the offsets, for messages
    // Where the current record of each station file came from, for messages.
    long recordLine[2] = {0, 0};
    bool recordPastEnd[2] = {false, false};
    static constexpr long long kNoGap = LLONG_MIN;
    long long recordGap[2] = {kNoGap, kNoGap};  // minutes after the record before
    bool rewound[2] = {false, false};          // the next record is the start row again
    // Words after a row's last station value were skipped and named (once a file).
    bool trailingWordsWarned[2] = {false, false};
    // Stations 1..n whose "nan" was taken as missing and named (once a file and station).
    std::vector<char> nanWarned[2];
    const meteointerpol* stepSource = nullptr;  // the input whose dates the steps take
    long nextReadLine[2] = {0, 0};
    std::vector<StationRecord> recordBuffer[2];  // records 1..bufferCount
    std::vector<double> recordValues[2];
    long bufferCapacity[2] = {0, 0};
    long bufferCount[2] = {0, 0};
    long bufferIndex[2] = {0, 0};
    short uniformRecord[2] = {0, 0};

    // ---- regression file (index 1) ----
    bool regressionTextMode[2] = {false, false};
    long regressionStartOffset[2] = {0, 0};
    long regressionNextOffset[2] = {0, 0};
    long regressionStartLine[2] = {0, 0};
    long regressionNextLine[2] = {0, 0};
    std::vector<RegressionRecord> regressionBuffer[2];
    long regressionBufferCount[2] = {0, 0};
    long regressionBufferIndex[2] = {0, 0};
    // The record before the current one, which the next must come after (0: none since the start or a rewind).
    StepDate regressionPrevious[2];
    long regressionPreviousLine[2] = {0, 0};
    bool regressionTrailingWarned[2] = {false, false};  // as trailingWordsWarned, after the 11th value
    double regressionParameters[2][12] = {};
    bool edrFlatGroupWarned = false;  // stations at one elevation, logged once
    double regressionIntercept0[2] = {0, 0};  // entry 0 of the intercepts and gradients handed out
    double regressionGradient0[2] = {0, 0};  // set 1: a1 b1 h1 a2 b2 h2 a3 b3 c0 cx cy at 1..11

    // ---- method 9 ----
    std::string gridFileName[2];  // current row, last valid name
    FILE* gridListFile = nullptr;
    long gridListLine = 0;

    short endOfData = 0;

    // ---- geometry of the station layout ----
    int weightingMode = 0;
    double spacingEast = -9999.0, spacingNorth = -9999.0, meshTolerance = 0.25;
    std::vector<std::vector<int>> lookupStations;  // grids 1..4F+4 over the own rows, columns 0..ncols
    StationMesh mesh;  // methods 7 and 8

    std::string textBuffer;

    // Per-cell neighbourhoods made once: the IDW table costs 12 bytes per
    // station in range and cell plus 8 per cell (about 290 MiB for 10^6 cells
    // with 25 stations each); beyond the budget the weights are computed at
    // every step. The nearest-station table costs 4 bytes per cell.
    size_t weightCacheBudgetBytes = size_t{512} << 20;
    StationWeights idwWeights;
    NearestCache nearestCache;

    IdwRule IdwRuleOf() const;
    // Method 12 at elevation z from the given station of file 1 (0: none).
    double LapseRateValue(int station, double z, double lapse, double inversion, double upperLapse) const;

    // Bilinear value between the look-up stations of the cell; `fallback`
    // gives the anisotropic inverse distance value where the mesh has no quadrangle.
    template <typename Fallback>
    double BilinearWith(int s, int row, int col, double x, double y, Fallback fallback) const {
        const int f = s - 1;
        const size_t at = static_cast<size_t>(row - domain.firstRow) * (static_cast<size_t>(domain.ncols) + 1) +
                          static_cast<size_t>(col);
        const double* v = stationValues[f].data();
        const double from = -nodataValue;
        int k[5];
        for (int g = 1; g <= 4; ++g) {
            k[g] = lookupStations[static_cast<size_t>(g)][at];
            if (k[g] != 0 && v[k[g]] < from) k[g] = 0;
        }
        if (k[1] == k[2] && k[2] == k[3] && k[3] == k[4]) return k[1] != 0 ? v[k[1]] : fallback();
        if (k[1] == 0 || k[2] == 0 || k[3] == 0 || k[4] == 0) return fallback();
        const double* xr = stationXRot[f].data();
        const double* yr = stationYRot[f].data();
        if (xr[k[1]] == xr[k[2]] || yr[k[3]] == yr[k[2]]) return fallback();
        const double t = (x - xr[k[2]]) / (xr[k[1]] - xr[k[2]]);
        const double u = (y - yr[k[2]]) / (yr[k[3]] - yr[k[2]]);
        return (1 - t) * (1 - u) * v[k[2]] + t * (1 - u) * v[k[1]] + (1 - t) * u * v[k[3]] + t * u * v[k[4]];
    }

private:
    void ReadStationFileLine(int f);
    void ReadMethodLine();
    void ReadScenarios();
    void PrepareGeometry();
    void ReleaseGrids();
    void ReleaseMesh();
    [[noreturn]] void MeshFailure(int stationSet, const std::vector<std::vector<int>>& chains);
    void RunSplinePass();
    void CheckHydrologicResponseUnits();
    void BuildDescription();
    void AllocateStationBuffer(int f);
    void StartScenarioMonth(long month);
    // A grid read at a later step (a month's scenario grid, a grid of the
    // list), claimed at set-up as the grid reader will open it; "-9999" is none.
    void NoteLaterGrid(const std::string& name);
    void UpdateScenarioDay(long month, long day);
    void LogProgress(const StepDate& date);
    void ReadReadyMadeGrid();
    void InterpolateCells();
    void ReportFlaggedCells();
    // A step without any valid value keeps the grid of the last step that had
    // one; the first such step of an outage is reported.
    void NoteOutage(bool kept);
    void BuildNeighbourCaches();
    double PostProcess(int row, int col, double value, double x, double y, bool withScalingGrid);
    double Idw(int s, double* work, double x, double y);
    long LinearCell(int row, int col) const;
    void TakeSettings(const ModelSettings& settings, StatisticTableEntry* statTable, int statTableSize,
                      int modelTimeStep, GridTable* table, StepDate start);
    void SetUp(int gridIndex);
    void OpenStationFiles();
    void OpenRegressionFiles();
    void OpenStatistic();
    [[noreturn]] void FailStationDates();

    int modelTimeStepMinutes = 0;
    double xllcorner = 0.0, yllcorner = 0.0, cellsize = 0.0;
    StatisticTableEntry* statisticTable = nullptr;
    int statisticTableSize = 0;
    std::vector<int> outputListCopy;
    std::vector<ZoneRecord> statisticZones;
    std::vector<unsigned char> noStationCells;
    std::vector<long> cellStart;  // first linear cell index of each own row
    long cellTotal = 0;
    bool summaryWarningDone = false;
    bool inOutage = false;
    bool validStepSeen = false;
    StepDate lastValidDate{};
    bool pointWarningDone = false;
    int* zoneIndexTable = nullptr;
};
