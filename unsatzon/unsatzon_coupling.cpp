// The wiring operations the application calls on the unsaturated zone, and the
// operations whose computation is not part of the module yet: switched on, they
// stop the run rather than let the module run silently without them.
#include "unsatzon/unsatzonmodellklasse.h"

// AverageRiverExchange divides by this count, so it has to be non-zero before averaging starts.
void unsatzonmodellklasse::SetSubStepCount(int count) { subStepCount = count; }

// Each of these getters returns its value only while flowControl is set, and null otherwise.
const char* unsatzonmodellklasse::GetStorageFileName() {
    return flowControl != 0 ? config.storageFileName.c_str() : nullptr;
}
// The kelsq arrays also require the module to be active.
double* unsatzonmodellklasse::GetKelsqi() { return flowControl != 0 && active ? config.kelsqiArray.data() : nullptr; }
double* unsatzonmodellklasse::GetKelsqd() { return flowControl != 0 && active ? config.kelsqdArray.data() : nullptr; }
RiverExchange* unsatzonmodellklasse::GetRiverExchange() { return flowControl != 0 ? state.riverExchange : nullptr; }
// InitTracers reads the storage file only when this flag is 1.
unsigned int unsatzonmodellklasse::GetReadGridsFlag() { return static_cast<unsigned int>(readStorageGrids); }
// The flag is stored before the check runs. Zones are confined to surface routing only when it is
// switched on.
void unsatzonmodellklasse::SetSurfaceRoutingActive(bool flag) {
    config.surfaceRoutingActive = flag;
    RefuseSurfaceRoutingSwitch();
    if (flag) ConfineZonesToSurfaceRouting();
}

void unsatzonmodellklasse::SetDumpOptions(bool dump, bool close, bool repair, long maxFiles) {
    config.dumpMode = dump;
    config.closeAfterDump = close;
    config.repairAfterDump = repair;
    config.maxDumpFiles = maxFiles;
}

void unsatzonmodellklasse::SelectWaterInput(bool flag) {
    // Does nothing unless flowControl is set and the module is active.
    if (flowControl == 0 || !active) return;
    BindWaterInputGrid(flag);
}

void unsatzonmodellklasse::BindWaterInputGrid(bool flag) {
    // interceptionFirst is set on every call, but a grid that is already bound is kept.
    config.interceptionFirst = flag;
    if (inputs.waterInputGrid) return;
    const std::string throughfall = "throughfall" + std::to_string(0);
    // The flag only decides whether snowcover_outflow or throughfall0 heads the three names;
    // precipitation comes last either way.
    const int index = flag ? RequireOneOfThreeGrids("snowcover_outflow", throughfall, "precipitation")
                           : RequireOneOfThreeGrids(throughfall, "snowcover_outflow", "precipitation");
    inputs.waterInputGrid = (*gridTable)[index].grid;
}

bool unsatzonmodellklasse::HeatTransferActive() { return config.heatTransferMethod > 0; }
bool unsatzonmodellklasse::LayeredSnowActive() { return config.layeredSnowMethod > 0; }
SnowLayerProperties* unsatzonmodellklasse::GetSnowLayerProperties() { return config.snowLayerProperties; }
double unsatzonmodellklasse::GetTOffsetFreshSnow() { return config.tOffsetFreshSnow; }

// Makes the mean of the sub-steps just ended the value read next, and starts a new mean for zones
// 0..zoneCount.
void unsatzonmodellklasse::ShiftRiverExchange() {
    if (!state.riverExchange) return;
    for (int s = 0; s <= zoneCount; ++s) {
        state.riverExchange[s].infiltration = state.riverExchange[s].infiltrationMean;
        state.riverExchange[s].infiltrationMean = 0.0;
    }
}

// Adds each zone's sub-step infiltration, divided by subStepCount, to its mean and clears it.
// Example: four sub-steps of 2, 2, 4 and 4 give a mean of 3.
void unsatzonmodellklasse::AverageRiverExchange() {
    if (!state.riverExchange) return;
    for (int s = 0; s <= zoneCount; ++s) {
        state.riverExchange[s].infiltrationMean += state.riverExchange[s].infiltration / subStepCount;
        state.riverExchange[s].infiltration = 0.0;
    }
}

void unsatzonmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                       StatisticTableEntry* statisticTable, int statisticTableSize) {
    // Errors raised inside are reported through error. None of the steps runs unless flowControl
    // is set and the module is active, and the storage file is read last, only when
    // readStorageGrids is 1.
    construct_reporting(error, [&] {
        if (flowControl == 0 || !active) return;
        SetUpTracers(count, definitions, statisticTable, statisticTableSize);
        ComputeFlowTimeZones();
        SetUpRiverExchange(statisticTable, statisticTableSize);
        // Rows 0..T of the per-subbasin runoff, water in row 0; the flow-time
        // zones fill them from the first step on.
        MakeRunoffArrays();
        InitialBaseflow();
        if (readStorageGrids == 1) ReadStorageFile();
    });
}

