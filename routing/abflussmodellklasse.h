#pragma once
// Channel routing: the routing descriptions of "[routing_model]", each a
// `routingclass` routing its channels to the outlet of one subbasin.
// reads: "lake_codes" (only to see whether lakes exist); the runoff `Qg` of
//   the soil side (SetQg); the observed-discharge table and the inflow files
//   named in the section.
// registers: "PrecOnLakes" (write code 0), the water input on lake cells.
// writes: the routed-discharge statistic (its name in the section) with the
//   observed discharge beside it; "wq_table.%.3d" and "wq_tabZL.%.3d".
// state: the block "[routing_model_v4]" of the storage file.
// control file: [routing_model], the third line of [output_interval], [lake_model].
#include <memory>
#include <string>
#include <vector>

#include "framework/routing_exchange.h"
#include "framework/teilmodellklasse.h"
#include "gridio/routstatistic.h"
#include "routing/routingclass.h"

class StateBlockReader;
class TableRows;
class TimeSeriesReader;
class SP_class;

// Every reservoir of every routing description; owned by the application.
using ReservoirList = std::vector<SP_class*>;

// A block of rows x columns doubles addressed [row][column] from 0.
class FlowRows {
public:
    void assign(size_t rows, size_t columns);
    double** get() { return rows_.empty() ? nullptr : rows_.data(); }
    size_t columns() const { return columns_; }

private:
    std::vector<double> cells_;
    std::vector<double*> rows_;
    size_t columns_ = 0;
};

// Section totals of the element keywords, from the first pass.
struct SectionCounts {
    int descriptions = 0;
    ElementCounts elements;
};

class abflussmodellklasse final : public teilmodellklasse {
public:
    // settings.endDate is the end of routing; start is its beginning (minute
    // and hour of the first routing sub-step). The zone data are those of the
    // unsaturated zone (of the set-up in routing-only mode). A failure sets
    // error, then throws it.
    abflussmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                        GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                        StepDate start, double minToIntEndRouting, int tracerCount, TracerDefinition* tracerDefinitions,
                        int readStorage, int modelTimeStep);
    ~abflussmodellklasse();

    virtual void SetQg(double** qg);
    virtual void SetupLakes(bool interceptionFirst);
    virtual void ConnectInflowsAndAbstractions();
    virtual void SetIrrigationDemand(IrrigationDemand* demand);
    virtual void SetRiverExchange(RiverExchange* exchange);
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    virtual double** GetMaxIrrigation();
    virtual double** GetMaxIrrigationFromReservoirs();
    virtual RoutingTarget* GetRoutingTargets();
    virtual SubbasinAreas* GetAbfrel();
    virtual void CollectReservoirs(ReservoirList& reservoirs);
    virtual void RunSubStep(StepDate date, int subStep, int subStepCount);
    virtual void FlushBuffers();
    // The date of the next row of the routing-only input; -9999 without input.
    virtual void GetRoutingOnlyDate(long& minute, long& hour, long& day, long& month, long& year);
    virtual void ReadRoutingOnlyRunoff();
    // True at the end of the routing-only input (and when there is none).
    virtual bool IsRoutingOnlyInputAtEnd();
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    virtual void ReadLakeSection(const std::string& section);
    // The routing block into the state file (output directory); failures leave stateWriteError.
    virtual void WriteStorageFile();
    // The state file is one of the run's outputs: no other may share its name.
    void ClaimStateFile();
    std::string StateFilePath() const;
    void Cleanup() override;

    // Whole-keyword occurrences (see routing_text.h).
    int CountSubstrings(const std::string& text, const std::string& pattern);

    // ---- data ----
    std::vector<std::unique_ptr<routingclass>> routingDescriptions;  // entry 0 empty, section order
    TableLimits limits;
    int subint = 0;  // sub-intervals of a routing sub-step
    int routingMethod = 0;
    std::string statisticsFileName;
    int statisticsCode = 0;
    std::string observedFileName;
    int fitStartOffset = 0;
    int dischargeUnit = 0;  // 0 mm per subbasin, 1 m3/s, other: unspecified
    std::vector<int> columnMap;  // subbasin index -> observed column, 0 none
    SectionCounts totals;
    RoutingTarget routingTarget;
    int routingTargetEnd = 1;  // next free entry of routingTarget.order
    SubbasinAreas abfrel;
    FlowRows maxirrig;
    FlowRows maxirrigFromReservoirs;
    FlowRows subStepInput;  // made by SetQg
    // splitInput[row][sub-interval][flow index]
    std::vector<double> splitCells;
    std::vector<double*> splitRows;
    std::vector<double**> splitInput;
    // channelBuffer[row][flow index]: delay lines owned by the descriptions
    std::vector<double*> bufferCells;
    std::vector<double**> channelBuffer;
    FlowRows observedWindow;  // rows 0..20
    StepDate observedDate;
    int observedEnds = 0;  // how often the end of the observed table was met
    long stepCounter = 0;
    std::vector<std::vector<ComparisonSums>> linearFit;  // [window 0..20][subbasin]
    std::vector<std::vector<ComparisonSums>> logarithmicFit;
    std::vector<ZoneRecord> statisticZones;  // the routed statistic's accumulators
    std::unique_ptr<routstatistic> routedStatistic;
    int routedStatisticIndex = 0;
    std::unique_ptr<TimeSeriesReader> observedTable;
    int modelTimeStep = 0;
    double subStepsPerStep = 1.0;  // K'
    int readGridsFlag = 0;
    int lakesOn = 0;
    int lakeModel = 0;               // the lake switch as the application sees it
    long* lakeCellCounts = nullptr;  // per process (one here), when lakes are on
    bool interceptionBeforeSnow = false;
    double** precOnLakes = nullptr;  // owned, registered in the grid table
    int precOnLakesIndex = 0;
    // Lakes on: the grids of the copy into PrecOnLakes and its lake cells (row, column), row order.
    double** lakeMask = nullptr;
    double** lakeWaterInput = nullptr;
    std::vector<std::pair<int, int>> lakeCells;
    std::vector<long> lakeCellCountStore;
    ReservoirLevels reservoirLevels;
    LakeBypass lakeBypass;
    std::string progressText;
    long lastProgressDay = -1;
    StepDate start;
    // The run's own first and last step (the routing start and end carry the
    // first and last sub-step's time): rows of routing-only input are dated so.
    StepDate runStart;
    StepDate runEnd;
    double minToIntEndRouting = 0.0;
    StatisticTableEntry* statisticTable = nullptr;
    int statisticTableSize = 0;
    RiverExchange* riverExchange = nullptr;
    IrrigationDemand* irrigationDemand = nullptr;
    std::vector<double> reservoirIrrigation;  // per subbasin: what reservoirs give in the model step, mm
    // Per subbasin: what its river owes irrigation, charged again in the next sub-step.
    std::vector<double> unpaidIrrigation;
    double** qg = nullptr;
    std::string storageFileName;  // as handed over, empty: none
    FlowRows routingOnlyQg;        // routing-only mode: the runoff of the current input row
    std::unique_ptr<TimeSeriesReader> routingOnlyInput;
    std::string routingOnlyFileName;
    // 64 when a named state file could not take the routing block: the run
    // ends with it after the clean-up.
    int stateWriteError = 0;

private:
    void Construct();
    void ReadTableLimits();
    void ReadColumnDescriptors();
    void CountDescriptions();
    void RegisterPrecOnLakes();
    void ReadDescriptions();
    // lineStart: the file position of line, then of the line after the description.
    void ReadOneDescription(int number, std::string& line, long& lineStart);
    void RefuseCycles();
    void ReadTributary(routingclass& d, int number, const std::string& text, std::size_t& pos, int element,
                       bool summed, TableRows& rows);
    void ReadInflow(routingclass& d, int number, const std::string& text, std::size_t& pos, int element,
                    TableRows& rows);
    int SubbasinIndexOf(long code) const;
    void AppendTributary(int index, int outlet, int tgCode, int number, const std::string& place);
    void CreateRoutedStatistic();
    void OpenObservedTable();
    void AllocateFlowArrays();
    void CopyInputToSubIntervals();
    double RoutedValue(int j, double value, bool cubicMetres) const;
    void CompareWithObserved();
    void PrepareIrrigationDemand(int subStep, double subStepCount);
    // What the rivers still owe irrigation, carried in the routing block of
    // the state file (a line after the descriptions) and reported at the end.
    void AppendOwedIrrigation(std::string& block) const;
    void ReadOwedIrrigation(StateBlockReader& in, const std::string& path);
    // What the rivers and reservoirs can give irrigation in the next step (two
    // lines after the owed one, written with irrigation on).
    void AppendIrrigationAvailability(std::string& block);
    void ReadIrrigationAvailability(StateBlockReader& in, const std::string& path);
    void ReportOwedIrrigation();
    void PropagateIrrigation(double subStepCount);
    void ReleaseAfterFailure();
    void ReleasePrecOnLakes();
    void CopyPrecOnLakes();
    void ConnectAbstractions();
    void OpenRoutingOnlyInput();
    void LoadRoutingOnlyRow();
    [[noreturn]] void RoutingOnlyError(int code, const std::string& text);

    DescriptionContext descriptionContext;
    std::vector<int> inflowOwner;  // inflow number -> description that defines it
    long sectionBodyPosition = 0;  // file offset of the first description line
};
