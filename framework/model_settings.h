#pragma once
// The model-wide settings that the application takes from the set-up and hands
// to every sub-model constructor, in the order the constructor stores them.
// Everything behind a pointer is borrowed: the set-up or the application owns it.
#include <memory>
#include <string>
#include <vector>

#include "core/model_types.h"

class LanduseTable;
class SoilTable;
class MultilayerLanduseTable;
struct HydrologicResponseUnit;
// A descriptor of the domain partition; this program only hands them on.
struct ProcessPartition;

// Entry k holds HRU number k; entry 0 is the empty record.
// Whoever holds the list owns the records (the application, handed over by the set-up).
using HydrologicResponseUnitList = std::vector<std::unique_ptr<HydrologicResponseUnit>>;

struct ModelSettings {
    std::string controlFilePath;  // the compiled control file
    int progressInterval = 1;     // hours
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double minToIntEnd = 0.0;  // minutes from the data's hour stamp to the step end
    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;
    double nodata = kNodata;
    int outputListCount = 0;
    int* outputList = nullptr;  // zone codes 1..n; element 0 receives the count
    int* zoneIndex = nullptr;   // zone code -> zone index; null: the module keeps no settings
    ZoneRecord* zones = nullptr;
    ValidColumnRange* validColumns = nullptr;
    int zoneCount = 0;
    int largestZoneCode = 0;
    int ncols = 0;
    int nrows = 0;
    int firstRow = 0;
    int lastRow = 0;
    StepDate endDate;
    double timeShift = 0.0;  // hours from the data time to local time
    LanduseTable* landuseTable = nullptr;
    SoilTable* soilTable = nullptr;
    MultilayerLanduseTable* multilayerLanduseTable = nullptr;
    bool writeAsciiGrids = false;
    bool writeDoubleGrids = false;
    bool writeNetcdfGrids = false;
    const char* initialStateDirectory = nullptr;
    const char* defaultOutputDirectory = nullptr;
    ProcessPartition* processPartitions[3] = {nullptr, nullptr, nullptr};
    int spinUpSwitch = 0;
    bool routingOnly = false;
    const HydrologicResponseUnitList* hydrologicResponseUnits = nullptr;
    int subStepCount = 1;
};

// Settings records carry the model domain as flat fields; these move it in
// and out in one place.
template <typename Settings>
ModelDomain domain_of(const Settings& s) {
    ModelDomain d;
    d.ncols = s.ncols;
    d.nrows = s.nrows;
    d.firstRow = s.firstRow;
    d.lastRow = s.lastRow;
    d.xllcorner = s.xllcorner;
    d.yllcorner = s.yllcorner;
    d.cellsize = s.cellsize;
    d.nodata = s.nodata;
    return d;
}

template <typename Settings>
void store_domain(Settings& s, const ModelDomain& d) {
    s.ncols = d.ncols;
    s.nrows = d.nrows;
    s.firstRow = d.firstRow;
    s.lastRow = d.lastRow;
    s.xllcorner = d.xllcorner;
    s.yllcorner = d.yllcorner;
    s.cellsize = d.cellsize;
    s.nodata = d.nodata;
}
