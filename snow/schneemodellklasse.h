#pragma once
// Snow accumulation and melt, ice and firn, permafrost, glaciers.
// Stand-in until the module is built: it reads its switch and time step like
// the real one and refuses to run when "[snow_model]" switches it on.
// reads: corrected radiation, Qg and the layered-snow records through setters.
// state: block "[snow_model_v2]" of the storage file.
// control file: [snow_model], [lake_model].
#include <string>

#include "framework/model/teilmodellklasse.h"

struct SnowLayerProperties;

class schneemodellklasse final : public teilmodellklasse {
public:
    schneemodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                       GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);

    virtual void SetCorrectedRadiation(double** grid);
    // "snowstorage_solid" when active, else null.
    virtual double** GetSolidSnowStorage();
    // The snow method when the flow control is greater than 0, else 0.
    virtual int GetSnowMethod();
    virtual void SetInterceptionFirst(bool interceptionFirst);
    virtual void ReadLakeSection(const std::string& header);
    virtual void SetHeatTransfer(int heatTransfer);
    virtual void SetLayeredSnow(bool layeredSnow, SnowLayerProperties* properties, double tOffsetFreshSnow);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    virtual void SetQg(double** qg);
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    virtual void RunStep(StepDate date);
    virtual void EndStep(StepDate date);
    virtual void FlushBuffers();

    // Control items "transzone for " and "T0R for ", handed to interception.
    double transzone = 0.0;
    double T0R = 0.0;
    int heatTransfer = 0;
};
