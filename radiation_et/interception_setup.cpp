// Set-up of the interception module: its section, the inputs it binds, the
// grids and statistics it registers, tracers, flush and clean-up.
#include <algorithm>
#include <cmath>

#include "radiation_et/canopy_snow.h"
#include "radiation_et/interception_internal.h"
#include "framework/tracer_types.h"
#include "framework/control_file_session.h"
#include "radiation_et/module_grids.h"
#include "tables/landuse_table.h"
#include "tables/multilayer_landuse.h"

using interception::kCanopyGridNames;
using interception::kCanopyQuantities;

namespace interception {

// The names are indexed by CanopyGrid and must follow the order of that enumeration.
// RegisterCanopyGrids lists grid g under kCanopyGridNames[g], and the entries before
// kEnergyBalance are the only ones registered without the energy balance.
const char* const kCanopyGridNames[interzeptionsmodellklasse::kCanopyGridCount] = {
    "Snow_canopy_load",        "Snow_canopy_albedo",        "Snow_canopy_age",        "Snow_canopy_sublim",
    "Snow_canopy_unload_solid", "Snow_canopy_unload_liquid", "Snow_canopy_temperature", "Snow_canopy_rh",
    "Snow_canopy_rad",         "Snow_canopy_wind",          "Snow_canopy_IR_radiation", "Canopy_Energy_balance",
    "CEB_Canopy_Temperature",  "CEB_Canopy_Temperature_Old", "CEB_DUMMY"};

// This array runs parallel to the names and serves as the quantity label of each canopy statistic.
const char* const kCanopyQuantities[interzeptionsmodellklasse::kCanopyGridCount] = {
    "SCN_LOAD_in_mm",
    "SCN_ALBEDO_Dimensionless",
    "SCN_AGE_Number_of_time_steps_per_day",
    "SCN_SUBLIMATION_mm_per_time_step",
    "SCN_SNOW_Throughfall_mm_per_time_step",
    "SCN_Output_rain_mm_per_time_step",
    "SCN_sub-canopy_temperature",
    "SCN_sub-canopy_relative_humidity",
    "SCN_sub-canopy_shortwave_radiation",
    "SCN_sub-canopy_windspeed",
    "",
    "CEB_canopy_energy_balance",
    "CEB_canopy_temperature",
    "CEB_canopy_temperature_old",
    "CEB_dummy"};

}  // namespace interception

namespace {

using Self = interzeptionsmodellklasse;

// One group of items: the grid with its write code, the statistic with its code.
struct OutputItems {
    OutputItem grid, statistic;
};

// The groups of items 15-44 and 48-59 in the order of the section, with
// their labels.
struct CanopyGroup {
    Self::CanopyGrid grid;
    // These three fields are the control-file labels of the grid name, its write code and its
    // statistics file.
    const char* name;
    const char* code;
    const char* statistic;
};

// kLoad, kAge, kAlbedo and kSublimation are all read under these same three load labels.
const char* const kLoadName = "name snow canopy load grid for ";
const char* const kLoadCode = "write code snow canopy load grid for ";
const char* const kLoadStatistic = "name snow canopy load statistics file for ";
// The array follows the order of the section (sub-canopy temperature, humidity, radiation and wind
// first), not the order of CanopyGrid. ReadSection walks it as it stands, so reordering it changes
// which labels are expected where.
const CanopyGroup kCanopyGroups[] = {
    {Self::kTemperature, "name sub-canopy temperature grid for ", "write code sub-canopy temperature grid for ",
     "name sub-canopy stemperature statistics file for "},
    {Self::kHumidity, "name sub-canopy relative humidity grid for ",
     "write code sub-canopy relative humidity grid for ", "name sub-canopy relative humidity statistics file for "},
    {Self::kRadiation, "name sub-canopy shortwave radiation grid for ",
     "write code sub-canopy shortwave radiation grid for ",
     "name sub-canopy shortwave radiation statistics file for "},
    {Self::kWind, "name sub-canopy windspeed grid for ", "write code sub-canopy windspeed grid for ",
     "name sub-canopy windspeed statistics file for "},
    {Self::kLoad, kLoadName, kLoadCode, kLoadStatistic},
    {Self::kAge, kLoadName, kLoadCode, kLoadStatistic},
    {Self::kAlbedo, kLoadName, kLoadCode, kLoadStatistic},
    {Self::kSublimation, kLoadName, kLoadCode, kLoadStatistic},
    {Self::kUnloadSolid, "name snow canopy unload (snow) grid for ", "write code snow canopy unload (snow) grid for ",
     "name snow canopy unload (snow) statistics file for "},
    {Self::kUnloadLiquid, "name snow canopy liquid water output grid for ",
     "write code snow canopy liquid water output grid for ",
     "name snow canopy liquid water output statistics file for "},
};
// All four energy-balance groups are read under one shared set of labels, in this order, for
// methods above 30.
const Self::CanopyGrid kEnergyBalanceGroups[] = {Self::kEnergyBalance, Self::kCanopyTemperature,
                                                 Self::kCanopyTemperatureOld, Self::kDummy};

// The tens of the method select the tier: above 20 adds the canopy snow model and above 30 adds
// its energy balance. Methods 1 and 2 also accept the snow model's outflow as water input.
bool supported_method(int m) {
    return m == 1 || m == 2 || m == 11 || m == 12 || m == 21 || m == 22 || m == 31 || m == 32;
}

// Layer 0 keeps the name unchanged; every other layer goes through layer_file_name.
std::string layer_name(const std::string& name, int layer) {
    return layer == 0 ? name : layer_file_name(name, layer);
}

OutputItem LayerItem(const OutputItem& item, int layer) { return {layer_name(item.name, layer), item.code}; }

}  // namespace

// This struct collects the output items ReadSection reads, for the registration steps that follow.
// The canopy items are indexed by CanopyGrid.
struct interzeptionsmodellklasse::SectionItems {
    OutputItems throughfall, evaporation, storage;
    std::array<OutputItems, kCanopyGridCount> canopy;
};

interzeptionsmodellklasse::interzeptionsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                                     const ModelSettings& settings, GridTable* gridTable,
                                                     StatisticTableEntry* statisticTable, int statisticTableSize)
    : teilmodellklasse(log, section, settings, gridTable, true) {
    // The set-up returns early when the flow control is 0 or there is no grid table. Cleanup
    // relies on this, releasing only when the flow control is positive.
    construct_reporting(error, [&] {
        switch_off_for_routing_only(*this);
        if (flowControl == 0 || !this->gridTable) return;
        try {
            SetUp(statisticTable, statisticTableSize);
        } catch (...) {
            ReleaseAll();  // nothing half-registered stays in the table
            throw;
        }
    });
}

// The order matters. layerCount must be known before ArcVeg is checked and inputs are bound.
// ReadSection sets method and the canopy flags that BindInputs and the registration steps test.
// Registration comes last so that a failure in any earlier step leaves nothing listed.
void interzeptionsmodellklasse::SetUp(StatisticTableEntry* statisticTable, int statisticTableSize) {
    log_entry(*log, "file ", "interception", ", compiled at ", __DATE__, ", ", __TIME__);
    BindProcessGrids();
    // layerCount is at least 1; for example, a multilayer table reporting 0 layers still gives one
    // layer.
    layerCount = multilayerLanduseTable ? std::max(1, multilayerLanduseTable->layerCount()) : 1;

    SectionItems items;
    ReadSection(items);
    ReadArcVegSwitch();
    BindInputs();
    GatherCapacities();
    RegisterLayerGrids(items, statisticTable, statisticTableSize);
    if (canopySnowActive) RegisterCanopyGrids(items, statisticTable, statisticTableSize);
    // The glacier fraction prefers "GlacierizedCells", falls back to "ice_firn", and stays null
    // when neither exists.
    if (const int i = FindGrid("GlacierizedCells", true))
        glacierFraction = (*this->gridTable)[i].grid;
    else if (const int j = FindGrid("ice_firn", true))
        glacierFraction = (*this->gridTable)[j].grid;
    // With spin-up, both response-unit grids must exist, but neither is kept here.
    if (spinUpSwitch != 0) {
        RequireGrid("HydrologicResponseUnits");
        RequireGrid("MasterHydrologicResponseUnits");
    }
}

interzeptionsmodellklasse::~interzeptionsmodellklasse() = default;

void interzeptionsmodellklasse::ReadSection(SectionItems& n) {
    ControlFileSession file(*this, ControlFileSession::kKeptOpen);
    FILE* f = file.file();
    ReadControlValue(f, method, " method for ");
    // Any method outside the eight listed ends the set-up with code 1161.
    if (!supported_method(method))
        fail(*log, 1161, "method ", method,
             " is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)");
    // odd is true for methods 1, 11, 21 and 31.
    odd = method % 2 == 1;
    read_grid_item(*this, f, n.throughfall.grid, "name outflow grid for ", "write code outflow grid for ");
    read_statistic_item(*this, f, n.throughfall.statistic, "name outflow statistics file for ");
    read_grid_item(*this, f, n.evaporation.grid, "name potential interception evaporation grid for ",
                   "write code potential interception evaporation grid for ");
    read_statistic_item(*this, f, n.evaporation.statistic, "name potential interception statistics file for ");
    read_grid_item(*this, f, n.storage.grid, "name interception storage grid for ",
                   "write code interception storage grid for ");
    read_statistic_item(*this, f, n.storage.statistic, "name interception storage statistics file for ");
    ReadControlValue(f, maxWaterLayerThickness,
                     "parameter interception storage maximum water layer thickness for ");
    // A capacity below 0 would evaporate water the canopy never held.
    if (!(maxWaterLayerThickness >= 0.0))
        fail(*log, 17, "error in control file, [", moduleName,
             "]: parameter interception storage maximum water layer thickness ", maxWaterLayerThickness,
             " mm per unit of LAI must be 0 or more");
    ReadControlValue(f, readStorageGrids, "readgrid parameter for ");
    // Methods 21 and up read the ten canopy groups and the three start thresholds of the canopy
    // snow model.
    if (method > 20) {
        for (const CanopyGroup& g : kCanopyGroups) {
            OutputItems& o = n.canopy[g.grid];
            read_grid_item(*this, f, o.grid, g.name, g.code);
            read_statistic_item(*this, f, o.statistic, g.statistic);
        }
        ReadControlValue(f, minLAICanopySnow, "minimum LAI value above which the snow canopy model will be started for");
        ReadControlValue(f, minZ0CanopySnow, "minimum z0 value above which the snow canopy model will be started for");
        ReadControlValue(f, laiScalingFactor, "LAI scaling factor for the snow canopy model for");
    }
    if (method > 30)
        for (CanopyGrid g : kEnergyBalanceGroups) {
            OutputItems& o = n.canopy[g];
            read_grid_item(*this, f, o.grid, "name canopy energy balance grid for ",
                           "write code canopy energy balance grid for ");
            read_statistic_item(*this, f, o.statistic, "name canopy energy balance output statistics file for ");
        }
    // The longwave grid gets a fixed name instead of one from the section, and RegisterCanopyGrids
    // writes it with code 0.
    n.canopy[kLongwave].grid.name = "SCN_IR";
    canopySnowActive = method > 20;
    canopyEnergyBalanceActive = method > 30;
    T0R = 0.0;
    transzone = 0.0;
    file.Close();
}

// A missing [ArcVegIntegration] section leaves arcVegActive at its prior value. When that value is
// positive, a fraction grid must exist for every layer. For example, with 3 layers and only
// ArcVeg_Fraction_1 and _2 present, the set-up fails with 1400.
void interzeptionsmodellklasse::ReadArcVegSwitch() {
    ControlFileSession file(*this);
    if (SeekSection("[ArcVegIntegration]", false)) ReadControlValue(file.file(), arcVegActive, "");
    if (arcVegActive > 0) {
        bool all = layerCount >= 1;
        for (int k = 1; all && k <= layerCount; ++k) all = FindGrid("ArcVeg_Fraction_" + std::to_string(k), true) > 0;
        if (!all)
            fail(*log, 1400,
                 "ERROR in initializing interception: [ArcVegIntegration] is active but there are no or not all "
                 "fraction grids found as standard grids (ArcVeg_Fraction_1..n according to the number of land use "
                 "layers)");
    }
    file.Close();
}

void interzeptionsmodellklasse::BindInputs() {
    GridTable& table = *gridTable;
    auto required = [&](const std::string& name) { return table[RequireGrid(name)].grid; };
    // Each vector gets layerCount + 1 entries. The land-use inputs fill 1..layerCount and leave
    // entry 0 null, while the transpiration grids also use entry 0. For example, 2 layers need
    // landuse1 and landuse2, but pot_transpiration0 to pot_transpiration2.
    const size_t layers = static_cast<size_t>(layerCount) + 1;
    for (auto* v : {&landuseGrid, &laiGrid, &coverageGrid, &roughnessGrid, &canopyResistanceGrid,
                    &intercepResistanceGrid, &arcVegFractions, &potTranspirationGrid, &potInterceptionEvapGrid,
                    &realTranspirationGrid})
        v->assign(layers, nullptr);
    for (int k = 1; k <= layerCount; ++k) {
        const std::string s = std::to_string(k);
        landuseGrid[k] = required("landuse" + s);
        laiGrid[k] = required("leaf_area_index" + s);
        coverageGrid[k] = required("vegetation_coverage_degree" + s);
        roughnessGrid[k] = required("RoughnessLength" + s);
        canopyResistanceGrid[k] = required("SurfaceCanopyResistance" + s);
        intercepResistanceGrid[k] = required("SurfaceIntercepResistance" + s);
    }
    for (int k = 0; k <= layerCount; ++k) {
        const std::string s = std::to_string(k);
        potTranspirationGrid[k] = required("pot_transpiration" + s);
        potInterceptionEvapGrid[k] = required("potential_InterceptionEvap" + s);
        realTranspirationGrid[k] = required("real_transpiration" + s);
    }
    // The fraction grids stay null unless ArcVeg is active.
    if (arcVegActive > 0)
        for (int k = 1; k <= layerCount; ++k) arcVegFractions[k] = required("ArcVeg_Fraction_" + std::to_string(k));
    // Methods 1 and 2 take the water input through RequireOneOfThreeGrids; methods 11 and up
    // require "precipitation".
    if (method <= 2)
        waterInput = table[RequireOneOfThreeGrids("snowcover_outflow", "precipitation", "ungueltiger_Name")].grid;
    else
        waterInput = required("precipitation");

    if (canopySnowActive) {
        airTemperature = table[RequireOneOfThreeGrids("corr_temperature", "temperature", "temperature_14")].grid;
        globalRadiation = required("AspectCorrectedGlobalRadiation");
        windSpeed = required("wind_speed");
        airHumidity = required("air_humidity");
        cloudiness = required("cloudiness");
        // Steps of more than a day still average over the latest snapshot;
        // at most one snapshot an hour is taken, so a minute's worth bounds the count.
        const double perDay = 1440.0 / timeStep;
        // For example, a 60-minute step gives 24 snapshots, 1440 or 2880 minutes give 1, and a
        // half-minute step gives 2880, capped at 1440.
        const int capacity = perDay >= 1.0 ? static_cast<int>(std::min(perDay, 1440.0)) : 1;
        temperatureStack = std::make_unique<GridStack>(capacity, domain.firstRow, domain.lastRow, domain.nrows,
                                                       domain.ncols);
        temperatureStack->log = log;
        temperatureStack->moduleName = moduleName;
    }
    if (canopyEnergyBalanceActive) {
        const int albedo = FindGrid("albedo", true), total = FindGrid("snow_storage_total", true),
                  surface = FindGrid("surftemp", true);
        // The three snow-model grids are looked up first, and each missing one fails with code
        // 1160 and its own message.
        if (!albedo)
            fail(*log, 1160,
                 "Albedo not available in advanced snow interception model with canopy energy balance (should be "
                 "available when an extended snow model is used)");
        if (!total)
            fail(*log, 1160,
                 "total snow storage not available in advanced snow interception model with canopy energy balance "
                 "(use any snow model to have this grid been created for you)");
        if (!surface)
            fail(*log, 1160,
                 "snow surface temperatur not available in advanced snow interception model with canopy energy "
                 "balance (in snow model, an energy balance approach should be used)");
        groundAlbedo = table[albedo].grid;
        snowStorageTotal = table[total].grid;
        surfaceTemperature = table[surface].grid;
    }
    elevation = required("[elevation_model]");
}

// Capacities per land-use entry, so that the cell loop indexes a plain array.
void interzeptionsmodellklasse::GatherCapacities() {
    // Without a land-use table the vector stays empty. Otherwise entry 0 keeps -1 and entries
    // 1..count hold each entry's capacity; for example, 3 entries give 4 slots.
    intercepCap.clear();
    if (!landuseTable) return;
    const int count = landuseTable->count();
    intercepCap.assign(static_cast<size_t>(count) + 1, -1.0);
    for (int i = 1; i <= count; ++i) intercepCap[static_cast<size_t>(i)] = (*landuseTable)[i].GetIntercepCap();
}

ZoneStatistic* interzeptionsmodellklasse::MakeStatistic(const OutputItem& file, const std::string& quantity,
                                                       StatisticTableEntry* table, int tableSize) {
    // statistics owns the new statistic, and the returned pointer stays valid until ReleaseAll
    // clears that vector. Without zones, a size of 0 is passed.
    statistics.push_back(MakeZoneStatistic(file, 5, quantity, zones, zones ? static_cast<size_t>(zoneCount) + 1 : 0,
                                           zoneCount, table, tableSize));
    return statistics.back().get();
}

// A grid of the module listed in a fixed entry (`own` frees it): read from
// the listing's file, or `initial` on zone cells (and, with regionOnly, only
// in the own region) and nodata elsewhere.
double** interzeptionsmodellklasse::Own(int index, const OwnedGrids::Listing& listing, bool fromFile, double initial,
                                        bool regionOnly) {
    // From a file, the grid is read whole and handed to own at the fixed index; otherwise own
    // allocates at that index.
    if (fromFile) {
        double** grid = nullptr;
        ReadStateGridFile(listing.fileName, &grid, 0, true, true, 0.0, false, false, 0, false);
        own.AdoptAt(index, grid, nullptr, domain.firstRow, domain.lastRow, listing);
        return grid;
    }
    double** grid = zero_on_zones(*this, own.GridAt(index, listing));
    for (long r = domain.firstRow; r <= domain.lastRow; ++r)
        for (long c = 1; c <= domain.ncols; ++c) {
            // Cells that are nodata after zero_on_zones stay nodata. With regionOnly, cells of
            // other processes also become nodata; every remaining cell gets initial.
            if (grid[r][c] == domain.nodata) continue;
            if (regionOnly && mpiRegions && mpiRegions[r][c] != processNumber)
                grid[r][c] = domain.nodata;
            else
                grid[r][c] = initial;
        }
    return grid;
}

void interzeptionsmodellklasse::RegisterLayerGrids(const SectionItems& n, StatisticTableEntry* table, int tableSize) {
    const size_t layers = static_cast<size_t>(layerCount) + 1;
    for (auto* v : {&interceptionStorage, &interceptionEvaporation, &throughfall}) v->assign(layers, nullptr);
    for (auto* v : {&evaporationStatistics, &storageStatistics, &throughfallStatistics}) v->assign(layers, nullptr);
    // Three entries a layer from the first free one on.
    const int first = gridTable->FreeEntry();
    if (first == 0 || first + 3 * layerCount + 2 >= kGridTableLimit)
        fail(*log, 12, "no free grid left", kGridTableLimit);
    for (int k = 0; k <= layerCount; ++k) {
        const std::string s = std::to_string(k);
        const int e = first + 3 * k;
        const std::string storageFile = layer_name(n.storage.grid.name, k);
        // Only the storage is read from file, when readStorageGrids is 1. Evaporation is limited
        // to the own region, and all grids not read from file start at 0.
        interceptionStorage[k] = Own(e, {storageFile, "interception_storage" + s, n.storage.grid.code},
                                     readStorageGrids == 1, 0.0, false);
        interceptionEvaporation[k] = Own(e + 1,
                                         {layer_name(n.evaporation.grid.name, k), "interception_evaporation" + s,
                                          n.evaporation.grid.code},
                                         false, 0.0, true);
        throughfall[k] = Own(e + 2,
                             {layer_name(n.throughfall.grid.name, k), "throughfall" + s, n.throughfall.grid.code},
                             false, 0.0, false);
        evaporationStatistics[k] = MakeStatistic(LayerItem(n.evaporation.statistic, k),
                                                 "interception_evaporation_in_mm_layer_" + s + "_", table, tableSize);
        storageStatistics[k] = MakeStatistic(LayerItem(n.storage.statistic, k),
                                             "interception_storage_in_mm_layer_" + s + "_", table, tableSize);
        throughfallStatistics[k] = MakeStatistic(LayerItem(n.throughfall.statistic, k),
                                                 "throughfall_in_mm_layer_" + s + "_", table, tableSize);
    }
}

void interzeptionsmodellklasse::RegisterCanopyGrids(const SectionItems& n, StatisticTableEntry* table, int tableSize) {
    const int first = gridTable->FreeEntry();
    // Without the energy balance, only the grids before kEnergyBalance are registered.
    const int count = canopyEnergyBalanceActive ? kCanopyGridCount : kEnergyBalance;
    // The entries from first onward must form one free run of count entries, and first must also
    // stay below the fixed bound.
    if (first == 0 || first >= 986 || gridTable->FreeRun(count, first) != first)
        fail(*log, 12, "no free grid left", kGridTableLimit);
    const bool fromFile = readStorageGrids == 1;
    for (int g = 0; g < count; ++g) {
        const OutputItem& o = n.canopy[static_cast<size_t>(g)].grid;
        // Only load, albedo, age and the previous canopy temperature are read back from file. The
        // others start at their initial value, which is 0.2 for albedo and 0 for all the rest.
        const bool state = g == kLoad || g == kAlbedo || g == kAge || g == kCanopyTemperatureOld;
        canopyGrids[g] = Own(first + g, {o.name, kCanopyGridNames[g], g == kLongwave ? 0 : o.code}, fromFile && state,
                             g == kAlbedo ? 0.2 : 0.0, false);
    }
    // Statistics in the order the rows are flushed.
    const CanopyGrid order[] = {kTemperature, kHumidity,   kRadiation,   kWind,        kLoad,
                                kAge,         kAlbedo,     kSublimation, kUnloadSolid, kUnloadLiquid,
                                kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld, kDummy};
    // The g < count test skips the energy-balance statistics when their grids were not registered.
    for (CanopyGrid g : order)
        if (g < count) canopyStatistics[g] = MakeStatistic(n.canopy[g].statistic, kCanopyQuantities[g], table, tableSize);
}

// The method is reported as 0 when the module is off.
int interzeptionsmodellklasse::GetInterceptionMethod() { return flowControl > 0 ? method : 0; }

void interzeptionsmodellklasse::InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                                            StatisticTableEntry* statisticTable, int statisticTableSize) {
    error = 0;
    if (flowControl == 0) return;
    // A nonzero error from the base call is thrown as an ErrorCode so report_into can report it.
    report_into(error, [&] {
        teilmodellklasse::InitTracers(error, count, definitions, statisticTable, statisticTableSize);
        if (error != 0) throw static_cast<ErrorCode>(error);
        // Entry 0 stays null; a negative count leaves one entry. Each tracer needs one of its
        // three concentration-flux grids.
        tracerInput.assign(static_cast<size_t>(std::max(count, 0)) + 1, nullptr);
        for (int t = 1; t <= count; ++t) {
            const std::string stem = "concflux_tracer_" + std::to_string(t) + "_";
            tracerInput[t] =
                (*gridTable)[RequireOneOfThreeGrids(stem + "snow_model", stem + "irrigation", stem + "input")].grid;
        }
    });
}

void interzeptionsmodellklasse::FreeTracers() {
    // The base tracers are freed only when the module is active, but tracerInput is cleared in
    // every case.
    if (flowControl > 0) teilmodellklasse::FreeTracers();
    tracerInput.clear();
}

void interzeptionsmodellklasse::FlushBuffers() {
    if (flowControl == 0) return;
    // Null statistics are skipped, so layers or groups without a statistics file are passed over.
    for (size_t k = 0; k < evaporationStatistics.size(); ++k)
        for (Statistic* s : {evaporationStatistics[k], storageStatistics[k], throughfallStatistics[k]})
            if (s) s->statistic->WriteBuffer();
    for (int t = 1; tracerStates && t <= tracerCount; ++t)
        if (tracerStates[t].statistic) tracerStates[t].statistic->WriteBuffer();
    for (CanopyGrid g : {kTemperature, kHumidity, kRadiation, kWind, kLoad, kAge, kAlbedo, kSublimation, kUnloadSolid,
                         kUnloadLiquid, kEnergyBalance, kCanopyTemperature, kCanopyTemperatureOld, kDummy})
        if (canopyStatistics[g]) canopyStatistics[g]->statistic->WriteBuffer();
}

void interzeptionsmodellklasse::Cleanup() {
    if (flowControl > 0) ReleaseAll();
    modelobject::Cleanup();
}

// This also runs from the constructor's catch, so every step here must cope with a set-up that
// stopped partway. The statistics are released before the vectors holding raw pointers to them are
// emptied, and the layer vectors keep their size with null entries.
void interzeptionsmodellklasse::ReleaseAll() {
    temperatureStack.reset();
    for (auto& s : statistics) s->statistic->Release();
    statistics.clear();
    evaporationStatistics.clear();
    storageStatistics.clear();
    throughfallStatistics.clear();
    canopyStatistics.fill(nullptr);
    own.ReleaseAll(true);
    canopyGrids.fill(nullptr);
    for (auto* v : {&interceptionStorage, &interceptionEvaporation, &throughfall}) v->assign(v->size(), nullptr);
}
