#pragma once
// One reservoir or lake (SP element) at the outlet of a routing description:
// its storage (volume and tracer values), water level and area, the rule or
// hydraulic connection that sets its outflow, the balance of the last routing
// sub-step and its buffered output file.
// reads (lakes on): "lake_codes", "max_ponding_storage", "ponding_storage"
//   (else "ponding_storage_top"), "zonegrid_soilmodel", the elevation model,
//   "real_transpiration0", "interception_evaporation0", "snow_evaporation",
//   "q_downext" (the pond's exchange with the soil), "PrecOnLakes", "concstor_tracer_<n>_unsatzon_model" (level 0 of each cell).
// writes: its output file ("file" key, initial-state directory in front);
//   lakes: "W_V_Table_%02d.dat" into the output directory; the ponding water
//   and the first tracer level of its lake cells.
// state: storage row, "UseRunningAvg" and the running-average list (written by
//   the description).
// control file: the SP element, "[abstraction_rule_reservoir_%d]".
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/model_types.h"
#include "framework/text_writer.h"
#include "routing/abstraction_rule.h"

class AL_class;
class DiagnosticsLog;
struct TracerDefinition;

// What `reservoirLevels` keeps of a reservoir: its level, volume change rate
// and area, read by reservoirs connected to it.
struct ReservoirLevel {
    double* waterLevel = nullptr;
    double* volumeChange = nullptr;  // m3/s
    double* area = nullptr;
};
using ReservoirLevels = std::map<int, ReservoirLevel>;
using LakeBypass = std::map<int, int>;  // TG code -> hydraulic-connection flag

// The grids a lake works on (rows of the grid table's entries); optional ones may be null.
struct LakeGrids {
    double** lakeCodes = nullptr;
    double** maxPonding = nullptr;
    double** ponding = nullptr;
    double** zones = nullptr;
    double** elevation = nullptr;
    double** transpiration = nullptr;
    double** interceptionEvaporation = nullptr;
    double** snowEvaporation = nullptr;  // of the snow lying on the lake, not of its water
    double** qDownExt = nullptr;
    double** precOnLakes = nullptr;
    std::vector<double***> tracerStorage;  // 1..R
};

// Everything a reservoir takes from its description.
struct ReservoirContext {
    DiagnosticsLog* log = nullptr;
    const int* codeToIndex = nullptr;
    int largestCode = 0;
    const ValidColumnRange* validColumns = nullptr;
    int ncols = 0, nrows = 0;
    double cellsize = 0.0, nodata = -9999.0;
    int lakesOn = 0;
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;
    int tgCode = 0;
    double hourShift = 0.0;
    const char* outputDirectory = nullptr;
    const char* initialStateDirectory = nullptr;
    double dt = 60.0;  // routing time step, minutes
};

class SP_class {
public:
    // The ten balance quantities of a sub-step, each in m3, mm and m3/s.
    enum Term { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kTermCount };
    struct Balance {
        double m3 = 0.0, mm = 0.0, m3s = 0.0;
    };

    SP_class();
    virtual ~SP_class();
    SP_class(const SP_class&) = delete;
    SP_class& operator=(const SP_class&) = delete;

    static void PrependDirectory(const char* directory, std::string& name);
    virtual void FlushIfBuffered(int flag);
    virtual void AppendOutputRow(long year, long month, long day, long hour, long minute);
    // Where the element stands ("<file>, line <n>, [routing_model], TG 20,
    // SP element 3: "), put before the texts of its failures.
    void SetPlace(std::string place) { place_ = std::move(place); }
    // The element's text from just after its number to `end` (the next element).
    virtual void ReadElement(int number, const std::string& text, std::size_t pos, std::size_t end);
    // path names the control file in messages.
    virtual void ReadRuleSection(std::FILE* file, const std::string& path = std::string());
    virtual void SetContext(const ReservoirContext& context);
    virtual void BindLakeGrids(const LakeGrids& grids, int readGridsFlag);
    virtual void BuildLakeTable();
    virtual double LevelFromVolume(double volume) const;
    virtual double VolumeFromLevel(double level) const;
    virtual double LakeVolumeFromPonding(std::vector<double>& row);
    // Mean outflow of one routing sub-step (m3/s); see ComputeOutflow in SP_class_outflow.cpp.
    virtual double ComputeOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                                  long year, long month, double inflow, double dt, double hourShift, long day,
                                  long hour, long minute);
    virtual double SetLakeVolume(double volume);
    virtual void InitVolumeFromPonding();
    virtual void WriteOutputHeader();
    virtual void RunSubStep(double*** channelBuffer, double** subStepInput, const double* inflowRow,
                            AL_class* const* abstractions, int abstractionCount, double dt, double irrigation,
                            double abstraction, long year, long month, long day, long hour, long minute,
                            int subStepsPerStep, int k, int Kprime);
    static double WeightedMix(double a, double b, double wa, double wb);
    virtual void RegisterInReservoirLevels(ReservoirLevels& levels);
    virtual void RegisterInLakeBypass(LakeBypass& bypass);
    // A connected reservoir finds its target in reservoirLevels; false when it is not there.
    bool ConnectTarget();

    bool IsLake() const { return lakesOn != 0 && !lakeCells_.empty(); }
    const Balance& Term(int t) const { return balance[t]; }
    // The running-average list as the state file holds it.
    const std::deque<double>& RunningAverages() const { return runningAverages; }
    void SetRunningAverages(const std::vector<double>& values);

    // ---- data ----
    double hourShift = 0.0;
    bool subHourly = false;
    DiagnosticsLog* log = nullptr;
    const int* codeToIndex = nullptr;
    int largestCode = 0;
    const ValidColumnRange* validColumns = nullptr;
    int ncols = 0, nrows = 0;
    double cellsize = 0.0, nodata = -9999.0;
    int lakesOn = 0;
    StepDate current;
    int tracerCount = 0;
    TracerDefinition* tracers = nullptr;
    std::vector<double> decayFactors;  // per routing step, 1..R (radioactive tracers)
    std::vector<double> storage;          // R+1: volume (m3), tracer values
    std::vector<double> previousStorage;  // R+1
    std::vector<double> lakeRow;          // R+1
    double outflow = 0.0;                 // m3/s
    std::deque<double> runningAverages;
    double W0 = 0.0;
    double A0 = 0.0;
    AbstractionRule rule;
    bool hasRule = false;
    double area = 0.0;  // m2
    Balance balance[kTermCount];
    double lakeStepBalance = 0.0;  // J, m3
    double lakeStepTerms[3] = {0.0, 0.0, 0.0};  // QGW, ETR, PREC of J, m3
    double dTmin = 60.0;
    int UseRunningAvg = 0;
    std::string outputFile;
    LakeGrids grids;
    std::vector<double> levelTable;   // W[0..n-1], highest first
    std::vector<double> volumeTable;  // V[0..n-1]
    int lakeBox[4] = {0, 0, 0, 0};    // first column, first row, last column, last row
    int lakeCode = 0;
    int tgCode = 0;
    const char* initialStateDirectory = nullptr;
    const char* outputDirectory = nullptr;
    bool HydraulicConnection = false;
    int TargetReservoir = 0;
    double ChannelWidth = 0.0, ChannelBottom = 0.0, ChannelLength = 0.0, RoughnessCoeff = 0.0;
    double targetLevel = 0.0;
    double waterLevel = 0.0;
    double volumeChangeRate = 0.0;  // the dV m3/s of the last sub-step
    // What the last sub-step's irrigation and abstraction withdrawals took, m3 (at most what was asked).
    double takenIrrigation = 0.0;
    double takenAbstraction = 0.0;
    ReservoirLevels* reservoirLevels = nullptr;
    LakeBypass* lakeBypass = nullptr;
    double dt = 60.0;

private:
    void SetTerm(int t, double m3, double u);
    void LakeInputs(int Kprime, double u, double& qgw, double& etr, double& prec);
    double RuleOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                       const StepDate& date, double inflow, double dt, double prescribed, bool hasPrescribed);
    double ConnectionOutflow(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                             double inflow, double dt, double prescribed, bool hasPrescribed);
    // Mode 8 abstractions of one internal step, in array order: each rule sees
    // the running mean when `average` is given, else Vi as the ones before left it.
    void RunReservoirAbstractions(double*** channelBuffer, AL_class* const* abstractions, int abstractionCount,
                                  const double* average, double& Vi, bool floorAtShare);
    void FinishAbstractions(AL_class* const* abstractions, int abstractionCount, double dt, long year);

    StepDate evaluationDate_;                       // the date handed to ComputeOutflow
    double spillLevel_ = 0.0;                       // lakes: above it a full lake releases its inflow
    const double* targetLevelSource_ = nullptr;     // the connected reservoir's level
    std::vector<double> accumulated_;               // X[j] of the mode 8 abstractions
    std::vector<double> mixedValues_, mixedSlopes_;  // the rule of the current day, rows 1..m

    // Lake cells (row, column) in row order, built with the table.
    std::vector<std::pair<int, int>> lakeCells_;
    // The lake's volume as a function of its level, exactly as its cells hold
    // it: the cells' elevations ascending, their running sums and the volume
    // at each elevation. The table file samples the same function.
    std::vector<double> sortedElevations_, elevationSums_, volumeAtElevation_;
    // The part of the step's vertical balance the first sub-step held back and
    // the later ones have still to give back (m3; below 0 still to take).
    double heldBack_ = 0.0;
    BufferedRowWriter rows_;
    std::vector<double> rowValues_;  // one row being filled: 30 + R values
    std::string place_;              // of the element, for messages
};
