#pragma once
// One routing description: the outlet of a subbasin (TG) with the channels
// that feed it (OL tributaries, SUMTRIB summed tributaries, ZL inflows) and
// its abstractions (AL) and reservoirs (SP). Elements are numbered OL first,
// then SUMTRIB, ZL, AL and SP, whatever their order in the text.
// reads: the routing model's shared flow arrays (BindFlowArrays), inflow files.
// writes: "wq_table.%.3d" and "wq_tabZL.%.3d" into the output directory; the
//   RiverExchange records of its channel subbasins when they are bound.
// Flows inside are depths in mm per routing time step over an area in km2.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/modelobject.h"
#include "framework/routing_exchange.h"

#include "routing/AL_class.h"
#include "routing/SP_class.h"

class TimeSeriesReader;
class StateBlockReader;
struct TracerDefinition;

// What the routing model hands every description.
struct DescriptionContext {
    ModelSettings settings;  // log-free model-wide settings (zone tables, domain, directories)
    GridTable* gridTable = nullptr;
    SubbasinAreas* abfrel = nullptr;  // shared, the routing model's
    int tracerCount = 0;
    TracerDefinition* tracerDefinitions = nullptr;
    int readGridsFlag = 0;
    int lakesOn = 0;
    double routingStepMinutes = 60.0;
    double subStepsPerStep = 1.0;  // K'
    StepDate start;
    double minToIntEndHours = 0.0;
    int subint = 1;  // sub-intervals of a routing sub-step
};

// The counts of each element kind in a description's text; `ampersand` counts
// the further codes of the SUMTRIB elements.
struct ElementCounts {
    int OL = 0;
    int SUMTRIB = 0;
    int ampersand = 0;
    int ZL = 0;
    int AL = 0;
    int SP = 0;
    int channels() const { return OL + SUMTRIB + ZL; }
};

// The ten values of an OL, SUMTRIB or ZL element as written; a value not
// above 0 takes its default in SetupChannel.
struct ChannelValues {
    double mainStorage = 0.0;   // storage constant of the main channel, h
    double floodStorage = 0.0;  // storage constant of the flood plain, h
    double mainWidth = 0.0;     // m
    double floodWidth = 0.0;    // m
    double bankfullDepth = 0.0; // m
    double mainManning = 0.0;   // Manning-Strickler coefficient, m^(1/3)/s
    double floodManning = 0.0;
    double slope = 0.0;         // 1/1
    double length = 0.0;        // m
    double area = 0.0;          // catchment area of the channel, km2
};

// Table limits of every channel, line 3 of the section.
struct TableLimits {
    double qMin = 0.0;       // l/s/km2
    double qMax = 0.0;
    double intervals = 0.0;  // n_int: the table has n_int + 1 rows
};

// Waterlevel-discharge table of a channel with its routing state per
// sub-channel. Per-row arrays hold n_int + 2 entries, per-sub-channel arrays
// n_s + 2; both are used from index 1.
struct wqtab {
    std::vector<double> qSpec;  // l/s/km2
    std::vector<double> qMM;    // mm per routing step
    std::vector<double> Q;      // m3/s
    std::vector<double> v;      // discharge-weighted mean of vm and vf, m/s
    std::vector<double> vm, vf;
    std::vector<double> t;      // travel time through the channel, h
    double numSubchannels = 0.0;
    std::vector<double> Rm, Rf;  // hydraulic radius, m
    std::vector<double> dm, df;  // water depth, m
    int delayElements = 0;       // buffer entries beyond the first subint: n_s (subint + maxdelta)
    std::vector<int> delta;      // delay of one sub-channel in sub-intervals
    int maxdelta = 0;
    std::vector<double> floodPlainShare;
    std::vector<int> frontPosition;
    std::vector<std::vector<double>> overlapStore;  // [row 0..R][sub-channel]
    std::vector<double> qvzuq;
    std::vector<std::vector<double>> Qaus;  // [sub-channel][sub-interval 1..subint]
    // The flood plain's part of Qaus: each storage drains what it holds, whatever the share does.
    std::vector<std::vector<double>> QausFlood;
};

// Channel k of a description (k = 0 is the outlet: only its code is used).
struct RoutingChannel {
    int code = 0;                  // subbasin code; the inflow number for a ZL channel
    std::vector<int> summedCodes;  // SUMTRIB: entry 0 the count, then the further codes
    std::vector<int> subbasins;    // indices: the summed subbasins, then its own (none for ZL)
    double mainRecession = 0.0;    // exp(-1/K)
    double floodRecession = 0.0;
    double mainWidth = 0.0;
    double floodWidth = 0.0;
    double bankfullDepth = 0.0;
    double mainManning = 0.0;
    double floodManning = 0.0;
    double rootSlope = 0.0;
    double length = 0.0;
    double area = 0.0;  // A_k, km2
    double qMin = 0.0;
    double qMax = 0.0;
    double intervals = 0.0;  // n_int
    double step = 0.0;       // a_k = ln(q_max / q_min) / n_int
    wqtab table;
};

class routingclass : public modelobject {
public:
    // The initialiser; error is 0 after it.
    routingclass(int& error, DiagnosticsLog& log, const DescriptionContext& context, int outletCode,
                 double totalArea, double areaFactor, const ElementCounts& counts);
    ~routingclass();

    // ---- virtual operations after modelobject's, in slot order ----
    void Cleanup() override;
    // Appends the description's part of the routing block to `block`.
    virtual void WriteStorageFile(std::string& block);
    // layoutVersion: 1 "[routing_model]", 2 "[routing_model_v2]", 3 "[routing_model_v3]",
    // 4 "[routing_model_v4]" (with the flood plain's part of the sub-channel outflows).
    virtual void ReadStorageFile(StateBlockReader& in, int layoutVersion, double storedStepMinutes);
    // The reservoirs' end of the part; messages count lines from firstLine.
    virtual void ReadReservoirStates(StateBlockReader& in, int layoutVersion, long firstLine);
    // what: 1 a delay-line row, 2 the sub-channel outflows.
    virtual void ReadResampledStates(StateBlockReader& in, int row, int channel, int flowIndex, int storedSubchannels,
                                     double storedStepMinutes, int what, int layoutVersion);
    virtual void SetIrrigationDemand(IrrigationDemand* demand);
    virtual void SetRiverExchange(RiverExchange* records, int descriptionNumber);
    virtual void UpdateRiverExchange();
    virtual int MaxDelayElements(int a);
    // Row of channel k's table for a flow in mm per routing step.
    virtual int TableRow(int k, double q);
    virtual double PeakOfSubIntervals(const double* values);
    virtual double GetAbstractedWater();
    virtual double Product(double x, double y);
    virtual double MixConcentration(double c1, double c2, double w1, double w2);
    virtual double RatioOfDifference(double x, double y, double z);
    virtual void ReadInflowFiles(double** input, long year, long month, long day, long hour, long minute);
    virtual void FlushOutputs();
    virtual void SetSpeicherParams(std::FILE* file, int element, const std::string& text, std::size_t& pos,
                                   int subint);
    virtual void ResolveAbstractionLinks();
    virtual void ReadReservoirRules(std::FILE* file);
    virtual void RegisterReservoirLevels(ReservoirLevels& reservoirLevels);
    virtual void RegisterLakeBypass(LakeBypass& lakeBypass);
    virtual void InitReservoirOutflow();
    virtual void ReadAbstractionRules(std::FILE* file);
    virtual void SetAblaufModus(std::FILE* file, int element, const std::string& text, std::size_t& pos, int subint,
                                const StepDate& start);
    // Where the element read next stands ("<file>, line <n>, [routing_model],
    // TG 20, SP element 3: "), for the texts of its failures.
    void SetElementPlace(std::string place) { elementPlace = std::move(place); }
    virtual void SetInflow(int channel, int inflowNumber, int mode, const std::string& fileName, long startRow,
                           double constant, long column, const StepDate& start);
    // Channel k: values as written, their defaults applied here; returns delayElements.
    virtual int SetupChannel(int k, int code, const std::vector<int>& summed, int subint, int routingMethod,
                             const ChannelValues& values, const TableLimits& limits, bool tributary);
    virtual void AdjustAreas();
    virtual void WriteTableFiles();
    // Velocity in a rectangular section of width B for discharge Q, iterated
    // from v; depth and hydraulic radius of the last iteration come back.
    virtual double ManningVelocity(double Q, double B, double& depth, double& radius, double& v, double M, double s,
                                   double tolerance, int maxIterations);
    virtual void RouteSubStep(long minute, long hour, long day, long month, long year, int subStep,
                              double subStepCount);
    virtual void BindFlowArrays(double** input, double*** split, double*** buffers, double** window, int* columns);
    virtual void InitSubChannels();
    virtual void SetIrrigationAvailability(double** maxIrrigation, double** maxIrrigationFromReservoirs);
    void SetUnpaidIrrigation(double* unpaid) { unpaidIrrigation = unpaid; }
    virtual double CubicMetresToMm(double q, double area, double dt);
    virtual double MmToCubicMetres(double q, double area, double dt);
    virtual void CollectReservoirs(std::vector<SP_class*>& reservoirs);

    // The outlet half of RouteSubStep: irrigation, abstractions, reservoirs.
    void RouteOutlet(const StepDate& date, int subStep, double subStepCount);
    void ChargeChannelIrrigation();
    double ChargeOutletIrrigation(double area, double dt);
    int AbstractionCount() const { return counts.AL; }
    AL_class& Abstraction(int n) { return *abstractions[static_cast<size_t>(n)]; }
    SP_class& Reservoir(int n) { return *reservoirs[static_cast<size_t>(n)]; }

    // Subbasin indices a channel routes: the summed subbasins first, then its own.
    const std::vector<int>& ChannelSubbasins(int k) const { return channels[static_cast<size_t>(k)].subbasins; }
    bool IsInflowChannel(int k) const { return k > counts.OL + counts.SUMTRIB; }
    // Flow index of channel k: its own subbasin index, or S + inflow number.
    int FlowIndex(int k) const;

    // ---- data ----
    int outletCode = 0;
    int outletIndex = 0;
    double totalArea = 0.0;  // km2 upstream of the outlet
    double areaFactor = 1.0;
    ElementCounts counts;
    int subbasinCount = 0;  // S
    SubbasinAreas* abfrel = nullptr;
    int readGridsFlag = 0;
    int lakesOn = 0;
    double routingStepMinutes = 60.0;
    int routingStepInt = 60;
    double subStepsPerStep = 1.0;
    StepDate start;
    TracerDefinition* tracerDefinitions = nullptr;
    int tracerCount = 0;

    std::vector<RoutingChannel> channels;  // 0..N
    std::vector<double> channelShare;      // entry 0 the outlet, then tributary and summed channels
    std::vector<double> reservoirInflow;   // R+1: per row
    std::vector<double> routedWater;
    std::vector<double> outletRow;
    std::vector<double> abstractionRow;

    // Inflows 1..nZL.
    std::vector<std::unique_ptr<TimeSeriesReader>> inflowReaders;
    std::vector<int> inflowNumbers;
    std::vector<int> inflowModes;  // 1 constant, 3 intern, 4 extern
    std::vector<std::string> inflowFiles;
    std::vector<long> inflowColumns;  // first value column, 1-based
    std::vector<std::vector<double>> inflowValues;  // [row][inflow]: water m3/s, tracer values

    int subint = 0;
    int routingMethod = 0;
    std::vector<std::vector<double>> outletOutflow;  // [row][sub-interval]
    std::vector<std::vector<double>> channelInflow;

    // Bound by BindFlowArrays (the routing model's).
    double** subStepInput = nullptr;
    double*** splitInput = nullptr;
    double*** channelBuffer = nullptr;
    double** observedWindow = nullptr;
    int* columnMap = nullptr;
    // The delay lines of the channel buffer entries this description fills.
    std::vector<std::vector<double>> delayLines;

    RiverExchange* riverExchange = nullptr;  // borrowed
    int descriptionNumber = 0;
    IrrigationDemand* irrigationDemand = nullptr;
    double** maxIrrigation = nullptr;
    double** maxIrrigationFromReservoirs = nullptr;
    // Per subbasin: irrigation water given that its river could not pay yet (mm, as the charge).
    double* unpaidIrrigation = nullptr;
    // What the outlet's reservoirs could not give irrigation in the sub-step
    // (demand mm); the river owes it from the next sub-step on.
    double owedByReservoirs = 0.0;
    double abstractedWater = 0.0;
    double availableWater = 0.0;  // mm per routing step, for the abstractions
    // Abstractions and reservoirs 1..n in text order (entry 0 empty).
    std::vector<std::unique_ptr<AL_class>> abstractions;
    std::vector<AL_class*> abstractionPointers;
    std::vector<int> abstractionNumbers;
    std::vector<std::unique_ptr<SP_class>> reservoirs;
    ReservoirLevels* reservoirLevels = nullptr;
    LakeBypass* lakeBypass = nullptr;
    std::vector<char> bypassed;  // per channel: not routed (its subbasin is a connected lake's outlet)
    DescriptionContext context;
    std::vector<std::vector<double>> decayByDelay;  // [tracer][delay in sub-intervals]

private:
    void ComputeTable(int k, bool tributary);
    void SetChannelSubdivision(int k);
    void FillRiverRecord(int k, int index, double rowFactor, bool first);
    // The observed discharge of the current step for subbasin index `index`,
    // when the routing method takes observations and one is there.
    bool ObservedValue(int index, double& value) const;
    double CombineSummedChannel(int k);
    double DecayFactor(int tracer, int delay);
    void RouteSubChannel(int k, int i, int j);
    void CreateOutletElements();
    void BindLakeGrids(SP_class& reservoir);
    void CleanupOutletElements(std::string& text);

    std::string elementPlace;
};
