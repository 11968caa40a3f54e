#pragma once
// Soil water by the Varivazu equation, runoff components, soil heat and frozen
// soil, layered snow. Stand-in until the module is built: it reads its switch
// and time step like the real one and refuses to run when "[unsatzon_model]"
// switches it on. Inactive, its getters give null and its setters store nothing.
// state: block "[unsatzon_model_v2]" of the storage file.
// control file: [unsatzon_model].
#include <string>
#include <vector>

#include "framework/model/teilmodellklasse.h"

class IrrigationTable;
class RiverLink;
struct RiverLinkCell;
struct RiverExchange;
struct SnowLayerProperties;

class unsatzonmodellklasse final : public teilmodellklasse {
public:
    // The river-link vectors of the set-up are borrowed.
    unsatzonmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                         GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize,
                         IrrigationTable* irrigationTable, void* riverLinks, void* ownRegionLinkCells,
                         void* exchangeCells, int subStepCount);

    void SetSubStepCount(int count) override;

    virtual void ComputeDrainablePoreVolume();
    virtual void SelectWaterInput(bool interceptionFirst);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    virtual bool HeatTransferActive();
    virtual bool LayeredSnowActive();
    virtual SnowLayerProperties* GetSnowLayerProperties();
    virtual double GetTOffsetFreshSnow();
    // Per-subbasin base flow and runoff, row 0 water, rows 1.. tracers; null when inactive.
    virtual double** GetQBb();
    virtual double** GetQg();
    virtual double* GetKelsqd();
    virtual double* GetKelsqi();
    virtual const char* GetStorageFileName();
    virtual RiverExchange* GetRiverExchange();
    virtual void SetSurfaceRoutingActive(bool active);
    virtual void prepareMPIReinfiltration();
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void FlushBuffers();
    virtual void InitProfileFromGroundwater(int partnerTimeStep);
    virtual void PreSpinUpStep(StepDate date);
    virtual void PreSpinUpFinish();
    // Final outputs and the state block; in place of Cleanup.
    virtual void EndOfRun(bool append);

    int groundwaterCoupling = 0;  // 1 when the groundwater model is active
    bool surfaceRoutingActive = false;
};
