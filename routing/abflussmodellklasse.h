#pragma once
// Channel routing with lakes, reservoirs, inflows and abstractions.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[routing_model]" switches it on.
// Inactive, its getters give null and its setters store nothing.
// state: first block "[routing_model_v2]" of the storage file.
// control file: [routing_model].
#include <string>
#include <vector>

#include "framework/model/teilmodellklasse.h"

struct IrrigationDemand;
struct RiverExchange;
struct RoutingTarget;
struct SubbasinAreas;
class SP_class;

// Every reservoir of every routing description; owned by the application.
using ReservoirList = std::vector<SP_class*>;

class abflussmodellklasse final : public teilmodellklasse {
public:
    // settings.endDate is the end of routing; start is its beginning. The zone
    // data are those of the unsaturated zone (of the set-up in routing-only mode).
    abflussmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                        GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                        StepDate start, double minToIntEndRouting, int tracerCount, TracerDefinition* tracerDefinitions,
                        int readStorage);

    virtual void SetQg(double** qg);
    virtual void SetupLakes(bool interceptionFirst);
    virtual void ConnectInflowsAndAbstractions();
    virtual void SetIrrigationDemand(IrrigationDemand* demand);
    virtual void SetRiverExchange(RiverExchange* exchange);
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    virtual double* GetMaxIrrigation();
    virtual double* GetMaxIrrigationFromReservoirs();
    virtual RoutingTarget* GetRoutingTargets();
    virtual SubbasinAreas* GetAbfrel();
    virtual void CollectReservoirs(ReservoirList& reservoirs);
    virtual void RunSubStep(long minute, long hour, long day, long month, long year, int subStep, int subStepCount);
    virtual void FlushBuffers();
    // The date of the next row of the routing-only input; -9999 without input.
    virtual void GetRoutingOnlyDate(long& minute, long& hour, long& day, long& month, long& year);
    virtual void ReadRoutingOnlyRunoff();
    // True at the end of the routing-only input (and when there is none).
    virtual bool IsRoutingOnlyInputAtEnd();

    int lakeModel = 0;               // the lake switch
    long* lakeCellCounts = nullptr;  // per lake, when the lake model is on
};
