#pragma once
// Snow accumulation and melt: rain/snow split, four temperature-index
// variants and an energy balance with an iterated surface temperature,
// refreezing and sublimation; snow age, albedo, snow days, tracers and the
// mirror of the solid storage in the layered snow stacks of the soil side.
// Glaciers ("[ice_firn]") melt on the glacierized part of a cell and, for the
// dynamic methods, change their area once a year (snow/glacier_*.cpp).
// Gravitational slides (methods 6, 7, 8, 9, 12, 14) and the permafrost thaw
// depth are in snow/snow_redistribution.cpp and snow/permafrost.cpp.
//
// reads: "[elevation_model]", "zonegrid_soilmodel", "albedo", "landuse1".., "snow_evaporation" (optional),
//   "vapor_pressure" (method 4), "temperature_night" (steps over 720 min), "deposition_index" (deposition
//   methods), "cloudiness" and "surfacetemperature" (optional) for the energy balance; once the interception
//   order is known: "throughfall0"/"precipitation", "Snow_canopy_*" before "wind_speed", "air_humidity",
//   "AspectCorrectedGlobalRadiation", "corr_temperature"/"temperature"/"temperature_14"; "lake_codes" and
//   "ponding_storage"; with layered snow the stacks of the soil side. Corrected radiation and Qg by setters.
// registers: "snowstorage_solid", "snowstorage_liquid", "snow_storage_total", "days_snow", "snow_age",
//   ("snowtemp", "surftemp", "EnergyBalance" for the energy balance; a state grid already in the table is
//   bound instead), "snow_fraction", "rain_fraction", "snowcover_outflow", "melt_from_snowcover".
// writes in place: "albedo", "snow_evaporation" (energy balance), the water input (deposition index).
// state: the state grids above as grid files (item 41); block "[snow_model_v2]" of the storage file.
// glaciers: reads "ice_firn" or "GlacierizedCells" with "GlacierCodes", "debris_on_glaciers" (optional),
//   "global_radiation"/"Ieff_max" (methods 2, 12, 13); registers "melt_from_firn", "melt_from_ice" and for the
//   dynamic methods the firn stack "firn_WE_stack", the mass-balance and on-glacier snow grids,
//   "GlacierizedCellsOld", "GlacierCodesOld"; writes glacier runoff into row 0 of Qg.
// control file: [snow_model], [ice_firn], [lake_model].
#include <atomic>
#include <map>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/teilmodellklasse.h"
#include "framework/zone_statistic.h"
#include "snow/glacier.h"

struct SnowLayerProperties;
struct GlacierRunoffStorages;
class zonalstatistic;

// Per-layer geometry of the layered snow type: thickness (m) and dry density
// (kg/m3) of layers 1..n (index 0 unused).
struct SnowLayerGeometry {
    int layerCount = 0;
    std::vector<double> thickness;
    std::vector<double> density;
};

class schneemodellklasse final : public teilmodellklasse {
public:
    schneemodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                       GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);
    ~schneemodellklasse() override;

    // ---- overrides of teilmodellklasse ----
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;
    void Cleanup() override;

    // ---- own virtual operations, in slot order ----
    // One cell and one part f of the step: split, accumulation, melt. The
    // potential melt of the part (already times f).
    virtual double CellSnowStep(int row, int col, double& snowShare, double& solid, double& liquid, double T,
                                double f, double extraSolid, double& total, double& snowTemp, double& surfTemp,
                                double& sublimation, double& energyBalance, bool reuse);
    virtual void RunStep(StepDate date);
    virtual void EndStep(StepDate date);
    virtual void FlushBuffers();
    virtual void SetCorrectedRadiation(double** grid);
    // "snowstorage_solid" when active, else null.
    virtual double** GetSolidSnowStorage();
    virtual void SetQg(double** qg);
    virtual double SeasonalMeltFactor(long day, long month);
    virtual double SeasonalIceRadiationFactor(int subbasin, long day, long month);
    virtual double SeasonalSnowRadiationFactor(int subbasin, long day, long month);
    virtual double SaturationVapourPressureIce(double T);
    virtual void ReadLakeSection(const std::string& header);
    virtual void ReadStorageFile(const char* storageFile, int readStorage);
    virtual void WriteStorageFile(bool append);
    [[noreturn]] virtual void StorageValueMismatch(const std::string& text, double control, double stored);
    virtual void CheckStorageValue(double* control, const std::string& text);
    // The snow method when the flow control is greater than 0, else 0.
    virtual int GetSnowMethod();
    virtual void SetInterceptionFirst(bool interceptionFirst);
    virtual void SetHeatTransfer(int heatTransfer);
    virtual bool IsHeatTransferActive();
    virtual void SetLayeredSnow(bool layeredSnow, SnowLayerProperties* properties, double tOffsetFreshSnow);
    virtual bool IsLayeredSnowActive();
    // Mirrors a change of the cell's solid storage in its layer stack.
    virtual void UpdateSnowLayers(int row, int col, bool skip, double fraction, double amount, double unused,
                                  double temperature);
    virtual void SetDumpOptions(bool dumpMode, bool closeAfterDump, bool repairAfterDump, long maxDumpFiles);
    // Under dump mode, the names of the dump files claimed at the set-up (written at the steps).
    void ClaimDumpFiles();

    // The layer geometry of the layered snow type; the soil side's record
    // gives it (thickness and "DryDensity" of layers 1..n).
    void SetSnowLayerGeometry(const SnowLayerGeometry& geometry) { layerGeometry = geometry; }

    // ---- method groups ----
    static bool IsEnergyBalanceMethod(int m) { return m == 5 || m == 6 || m == 7 || m == 11; }
    static bool IsSlideMethod(int m) { return m == 6 || m == 7 || m == 8 || m == 9 || m == 12 || m == 14; }
    static bool IsDepositionMethod(int m) { return m >= 0 && m < 15 && ((28288 >> m) & 1); }
    static bool IsDegreeDayMethod(int m) { return m == 1 || m == 8 || m == 9 || m == 10; }
    static bool IsWindIndexMethod(int m) { return m == 2 || m == 12 || m == 13 || m == 14; }

    // ---- gravitational slides (snow_redistribution.cpp) ----
    // reads "slidefraction1".."slidefraction4", "slope_angle", "max_deposition" (bound when given) and the
    //   on-glacier storages when the glacier model registers them; registers "max_deposition" (write code 0),
    //   "elev_order_row", "elev_order_col" (0), "input_mass", "mobile_mass", "deposition" (items 48 to 55).
    double** slideFraction[5] = {};  // 1..4: to the cell above, left, right, below
    double** slopeAngle = nullptr;
    double** maxDeposition = nullptr;
    double** elevOrderRow = nullptr;
    double** elevOrderCol = nullptr;
    double** inputMass = nullptr;
    double** mobileMass = nullptr;
    double** deposition = nullptr;
    // The slides of one end of step, then the layer stacks brought in line.
    void RedistributeSnow();

    // ---- permafrost thaw depth (permafrost.cpp), with "ThawCoeffPermaFrost" and "PermafrostThawDepth" ----
    // reads "root_depth1" (capped by the thaw depth); binds or registers "SnowFreeDaysGrid",
    //   "SnowCoverDaysGrid" (write code 0); control file: [permafrost].
    int permafrostMethod = 0;
    double Min_Snow_Age_Refreeze = 0.0;
    double Max_SWE_SnowFree = 0.0;
    double reducedKsat = 0.0;  // read for the soil side; unused here
    double** thawCoefficient = nullptr;
    double** thawDepth = nullptr;
    double** rootDepth = nullptr;
    double** snowFreeDays = nullptr;
    double** snowCoverDays = nullptr;
    // Step 18 of the cell: day counts, thaw depth and the root depth it caps.
    void PermafrostCell(int r, int c, double stored) {
        const double day = 1.0 / stepsPerDay;
        if (stored > Max_SWE_SnowFree) {
            snowCoverDays[r][c] += day;
            if (snowCoverDays[r][c] >= Min_Snow_Age_Refreeze) snowFreeDays[r][c] = thawDepth[r][c] = 0.0;
        } else {
            snowCoverDays[r][c] = 0.0;
            snowFreeDays[r][c] += day;
            if (snowFreeDays[r][c] > 0.0) thawDepth[r][c] = thawCoefficient[r][c] * std::sqrt(snowFreeDays[r][c]);
        }
        if (rootDepth[r][c] > thawDepth[r][c]) rootDepth[r][c] = thawDepth[r][c];
    }

    // ---- state block (snow_state_block.cpp) ----
    int stateWriteError = 0;  // 64 when the block could not be written at the end of the run
    FILE* storageFile = nullptr;  // open only while CheckStorageValue is offered a block

    // ---- parameters of "[snow_model]" ----
    double transzone = 0.0;
    double T0R = 0.0;
    double T0 = 0.0;
    double CWH = 0.0;
    double CRFR = 0.0;
    double monthlyDDF[14] = {};
    double monthlyWindBase[14] = {};
    double monthlyWindSlope[14] = {};
    double z0 = 0.0;
    double RMFMIN = 0.0;
    double RMFMAX = 0.0;
    double ALBsnow_min = 0.0;
    double ALBsnow_max = 0.0;
    double maxDepositionSlope = 55.0;
    double maxDepositionFactor = 1.0;
    double minSlideSlope = 30.0;
    double slideMassFrac = 0.01;
    double LWINcorr = 1.0;
    double LWOUTcorr = 1.0;
    double EnBalScaling = 1.0;
    double maxSnowPackToCreateGlacier = 1000.0;
    double relSizeNewGlacier = 0.25;
    double globalDebrisScaling = 1.0;
    double iceDensityRatio = 0.85;

    double rmfMean = 0.0;
    double rmfAmplitude = 0.0;
    double seasonFrequency = 0.0;
    double seasonPhase = 0.0;

    // ---- per-step values ----
    double stepDDF = 0.0;
    double stepWindBase = 0.0;
    double stepWindSlope = 0.0;
    double stepRMF = 0.0;

    // ---- wiring ----
    int heatTransfer = 0;
    bool heatTransferActive = false;
    bool layeredSnowActive = false;
    bool interceptionFirst = false;
    SnowLayerProperties* snowLayerProperties = nullptr;  // borrowed
    SnowLayerGeometry layerGeometry;
    double freshSnowTOffset = 0.0;
    double** Qg = nullptr;  // borrowed
    int lakesActive = 0;
    double** lakeCodes = nullptr;
    double** pondingStorage = nullptr;
    std::string storageFileName;
    bool storageNameStored = false;

    bool dumpMode = false;
    bool closeAfterDump = false;
    bool repairAfterDump = false;
    long maxDumpFiles = 0;
    std::atomic<long> dumpCount{0};

    // ---- subbasins of the soil model ----
    double** soilZoneGrid = nullptr;
    std::vector<ZoneRecord> soilZoneTable;
    std::vector<int> soilZoneIndex;
    int soilZoneCount = 0;
    int soilZoneMaxCode = 0;

    int landuseLayerCount = 1;
    int stateRowFirst = 0;
    int stateRowLast = 0;
    bool wholeGridState = false;

    // ---- grids read (borrowed) ----
    double** elevation = nullptr;
    double** albedoGrid = nullptr;
    double** snowEvaporation = nullptr;
    std::vector<double**> landuseGrids;  // 1..landuseLayerCount
    double** vapourPressure = nullptr;
    double** nightTemperature = nullptr;
    double** depositionIndex = nullptr;
    double** cloudinessGrid = nullptr;
    double** surfaceTemperatureInput = nullptr;
    double** hruGrid = nullptr;
    double** hruMasterGrid = nullptr;
    double** waterInput = nullptr;
    double** canopyUnload = nullptr;
    double** canopyLongwave = nullptr;
    double** windSpeed = nullptr;
    double** airHumidity = nullptr;
    double** globalRadiation = nullptr;
    double** airTemperature = nullptr;
    double** correctedRadiation = nullptr;
    double*** layerSolid = nullptr;
    double*** layerLiquid = nullptr;
    double*** layerThickness = nullptr;
    double*** layerDensity = nullptr;
    double*** layerTemperature = nullptr;
    double** upperIndexSnow = nullptr;

    // ---- grids of the module (owned when created, else bound) ----
    double** solidStorage = nullptr;   // "snowstorage_solid"
    double** liquidStorage = nullptr;  // "snowstorage_liquid"
    double** totalStorage = nullptr;   // "snow_storage_total"
    double** snowDays = nullptr;       // "days_snow"
    double** snowAge = nullptr;        // "snow_age"
    double** snowTemp = nullptr;       // "snowtemp" (K)
    double** surfTemp = nullptr;       // "surftemp" (K)
    double** energyBalance = nullptr;  // "EnergyBalance"
    double** snowFraction = nullptr;
    double** rainFraction = nullptr;
    double** snowOutflow = nullptr;  // "snowcover_outflow"
    double** meltOutflow = nullptr;  // "melt_from_snowcover"

    // ---- glaciers (methods of "[ice_firn]") ----
    int glacierMethod = 0;
    bool glacierTablesPerSubbasin = false;
    bool glacierRadiationMethod = false;
    int readGlacierGrids = 0;
    int firn_levels = 0;
    int GMBEvalDay = 0;
    int GMBEvalMonth = 0;
    double VAscaling = 28.5;
    double VAexponent = 1.36;
    int numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    // Per soil-model subbasin, entries 0..soilZoneCount.
    std::vector<double> DDFice, DDFfirn, DDFsnow, MF, Aice_min, Aice_max, Asnow_min, Asnow_max;
    std::vector<double> kice_els, kfirn_els, ksnow_els, Qice_els, Qfirn_els, Qsnow_els, firn_base, deltafirnper100m;
    std::vector<double> AiceMean, AiceAmplitude, AsnowMean, AsnowAmplitude, stepAsnow, stepAice;
    std::vector<double> iceMeltInput, firnMeltInput, snowMeltInput;
    std::vector<int> listedSubbasinCodes;  // codes of the last per-subbasin code line
    std::vector<int> listedSubbasinColumn;  // column of each subbasin 1..n in that line
    struct GlacierShare {
        unsigned char hasGlacier = 0;
        double glacierized = 0.0;
        double unglacierized = 0.0;
    };
    std::vector<GlacierShare> SubbasinGlacierShare;  // empty without glaciers

    double** glacierFraction = nullptr;  // "ice_firn" or "GlacierizedCells" (borrowed)
    double** glacierCodes = nullptr;     // "GlacierCodes" (borrowed)
    double** debrisGrid = nullptr;
    double** glacierRadiation = nullptr;
    double** meltFromFirn = nullptr;
    double** meltFromIce = nullptr;
    double** firnGrid = nullptr;    // grid part of "firn_WE_stack": total firn water equivalent
    double*** firnStack = nullptr;  // levels 0 (total) .. firn_levels
    double** massBalance = nullptr;     // "GlacierMassBalance"
    double** oldMassBalance = nullptr;  // "OldGlacierMassBalance"
    double** solidOnGlacier = nullptr;
    double** liquidOnGlacier = nullptr;
    double** totalOnGlacier = nullptr;
    double** snowMeltOnGlacier = nullptr;
    double** surfTempOnGlacier = nullptr;
    double** snowTempOnGlacier = nullptr;
    double** evaporationOnGlacier = nullptr;
    double** energyBalanceOnGlacier = nullptr;
    double** fractionOld = nullptr;  // "GlacierizedCellsOld"
    double** codesOld = nullptr;     // "GlacierCodesOld"

    std::vector<std::unique_ptr<Glacier>> glaciers;
    std::map<int, int> glacierIndexByCode;
    // Rows and columns a glacier's work of the yearly update needs to visit:
    // its cells plus one, valid only during that update.
    struct CellWindow {
        int firstRow, lastRow;
        long firstCol, lastCol;
    };
    std::vector<CellWindow> glacierWindows;
    CellWindow WindowOf(int code) const;
    void MakeGlacierWindows();
    void WidenGlacierWindow(size_t index);

    bool DynamicGlaciers() const { return glacierFraction && glacierMethod > 10; }

    // Per-subbasin tables: the code line, then one value line into `values` (1..n).
    void BuildGlacierList();
    void RebuildGlacierList();
    void UpdateGlacierAreas();
    void RecountGlaciers(int code, bool trackRange);
    void CollectEdgeCells(int code);
    void CollectGrowthCells(int code);
    void RedistributeLostAreaBalance(int code);

    // Tracer inputs entering the snow cover, 1..tracerCount.
    std::vector<double**> tracerInputs;

private:
    // File names and codes of the section items.
    struct SectionItems;
    // What one evaluation of the energy balance needs of the cell.
    struct BalanceInputs;

    // set-up (snow_setup.cpp)
    void Construct(StatisticTableEntry* statisticTable, int statisticTableSize);
    void Abandon();
    void ReadSection(SectionItems& items);
    void ReadMonthlyLine(double (&table)[14], const std::string& label, const std::string& name, double low);
    void ReadAdditionalItems(SectionItems& items);
    void CheckBound(bool valid, ErrorCode code, const char* message, double value);
    void CreateStatistics(const SectionItems& items, StatisticTableEntry* table, int tableSize);
    zonalstatistic* MakeStatistic(const OutputItem& item, int precision, const std::string& quantity,
                                  StatisticTableEntry* table, int tableSize);
    void BindInputGrids();
    void CreateGrids(const SectionItems& items);
    double** StateGrid(const std::string& name, const OutputItem& file, int kind);
    double** OwnZoneGrid(const std::string& name, const OutputItem& file, double zoneValue, double outsideValue);
    // A grid of rows first..last made, registered and freed by `own`: zoneValue
    // where `zones` holds a zone, outsideValue elsewhere.
    double** OwnZoneGrid(const std::string& name, const OutputItem& file, double** zones, double zoneValue,
                         double outsideValue, long first, long last);
    // Registers an own grid (and stack) of rows first..last, freed from then on, and returns it.
    double** Register(double** rows, const OutputItem& file, const std::string& name, long first, long last,
                      double*** stack = nullptr, int levels = 1);
    double** Register(double** rows, const OutputItem& file, const std::string& name) {
        return Register(rows, file, name, stateRowFirst, stateRowLast);
    }
    void CheckHydrologicResponseUnits();
    void BindInputs();
    double** Grid(const std::string& name) { return (*gridTable)[RequireGrid(name)].grid; }
    double** OptionalGrid(const std::string& name);

    // step (snow_cell_step.cpp)
    void StepCell(int r, int c, FirstError& errors);
    void FinishCell(int r, int c, double S, double L, double T, double P, double landAlbedo, FirstError& errors);
    // CellSnowStep with the cell's water input given: read once per cell and step.
    double CellPart(int r, int c, double& share, double& S, double& L, double T, double f, double extraSolid,
                    double P, double& W, double& Tsn, double& Ts, double& sublimation, double& balance, bool reuse);
    void SplitAndAccumulate(int r, int c, double& share, double& S, double& L, double T, double f, double extraSolid,
                            double P, bool reuse);
    double IndexMelt(int r, int c, double& S, double& L, double T, double f, double P, bool reuse, double& snowT,
                     double& surfT);
    double LanduseAlbedo(int r, int c) const;
    double SnowAlbedo(double T, double age) const {
        return ALBsnow_min + (ALBsnow_max - ALBsnow_min) * std::exp((T > 0.0 ? -0.05 : -0.12) * age);
    }
    void DumpCheck(int r, int c, long position, FirstError& errors);
    // "MPI_<p>_swes(<i>)_swel(<j>)_dump_row_<r>_col_<c>_<yyyymmddhh>.dmp", a part for each gap found.
    std::string DumpFileName(int solidGap, int liquidAlone, int r, int c, const StepDate& date) const;
    // The refusal of a link at the name (the FATAL text), empty otherwise.
    std::string WriteDumpFile(int r, int c, const std::string& name);

    // energy balance (snow_energy_balance.cpp)
    double BalanceMelt(int r, int c, double& S, double& L, double T, double f, double P, double& W, double& Tsn,
                       double& Ts, double& sublimation, double& balanceOut, bool reuse);
    BalanceInputs MakeBalanceInputs(int r, int c, double T, double P);
    double ColdBalance(int r, int c, const BalanceInputs& in, double& S, double& L, double T, double f, double& W,
                       double& Tsn, double& Ts, double& sublimation, double& balanceOut, bool reuse);
    double WarmBalance(int r, int c, const BalanceInputs& in, double& S, double& L, double T, double f, double& W,
                       double& Tsn, double& Ts, double& sublimation, double& balanceOut, bool reuse);

    // end of step (snow_end_step.cpp)
    void CopyHydrologicResponseUnits(int r);
    std::vector<zonalstatistic*> ExistingStatistics() const;

    // glaciers (glacier_setup.cpp, glacier_cell.cpp, glacier_end_step.cpp)
    struct GlacierItems;
    std::unique_ptr<GlacierItems> glacierItems;  // from the section to the grids
    void GlacierSettings(GlacierItems& items, StatisticTableEntry* table, int tableSize);
    void ReadGlacierSection(GlacierItems& items);
    void ReadGlacierParameters();
    void CheckDynamicGlacierGrids();
    void CheckGlacierSubbasins();
    void BuildSubbasinGlacierShare();
    zonalstatistic* MakeSubbasinStatistic(const OutputItem& item, int precision, const std::string& quantity,
                                          StatisticTableEntry* table, int tableSize);
    void CreateGlacierGrids(const GlacierItems& items);
    double** GlacierStateGrid(const std::string& name, const OutputItem& file);
    void CreateFirnStack(const GlacierItems& items);
    void InitialVolumeArea();
    // The glacier list from the grids alone, at set-up and after each yearly update.
    void StartGlacierList();
    void KeepStoredGlacierWater(const std::vector<GlacierShare>& before);
    int SubbasinOf(int r, int c) const;
    // The cell's two snow covers and its ice and firn melt; S and L the ordinary cover.
    void GlacierCell(int r, int c, int k, double& S, double& L, double T, double P);
    void MeltIntoPack(int r, int c, double mt, double& S, double& L, double T);
    double SimpleGlacierSnowRate(int k, double T, double I) const;
    void GlacierMelt(int r, int c, int k, double T, double Sg, double mg);
    void GlacierStatistics(int r, int c, int zone, double g, bool withDeposition);
    void GlacierRunoff();
    void YearlyGlacierWork();
    void FirnPush(int r, int c);
    void NewGlacierCell(int r, int c);
    void MoveExcessSnow(int r, int c, double f, double temperature);
    void CarrySnowWithArea(int r, int c);
    void CountCellForRecount(Glacier& g, int r, int c, bool firstRule, bool trackRange);
    std::vector<zonalstatistic*> GlacierStatisticsList() const;
    std::vector<double**> GlacierOutputGrids() const;
    bool IsGlacierEvaluationStep(const StepDate& date) const;

    zonalstatistic* firnMeltStat = nullptr;
    zonalstatistic* iceMeltStat = nullptr;
    zonalstatistic* snowOnIceStat = nullptr;
    zonalstatistic* glacierTotalStat = nullptr;
    zonalstatistic* storageWithoutGlacierStat = nullptr;
    zonalstatistic* firnStat = nullptr;
    zonalstatistic* massBalanceStat = nullptr;
    zonalstatistic* massBalanceGlacierStat = nullptr;
    std::vector<ZoneRecord>* glacierTotalZones = nullptr;
    // The melt sums the runoff needs, kept whether or not their statistics are written.
    std::vector<ZoneRecord> iceSums, firnSums, snowOnIceSums;

    std::vector<std::unique_ptr<ZoneStatistic>> statistics;
    zonalstatistic* meltStat = nullptr;
    zonalstatistic* meltOnlyStat = nullptr;
    zonalstatistic* storageStat = nullptr;
    zonalstatistic* daysStat = nullptr;
    zonalstatistic* ageStat = nullptr;
    zonalstatistic* snowStat = nullptr;
    zonalstatistic* rainStat = nullptr;
    zonalstatistic* albedoStat = nullptr;
    zonalstatistic* snowTempStat = nullptr;
    zonalstatistic* surfTempStat = nullptr;

    OwnedGrids own{*this};  // the grids the module made, in registration order
    bool energyBalanceMethod = false;
    bool depositionMethod = false;
    bool hruMode = false;

    // slides, permafrost (snow_redistribution.cpp, permafrost.cpp)
    void BindSlideInputs();
    void SetUpRedistribution(const OutputItem (&grids)[3]);
    // The deposition capacity (when this module makes it) and the elevation order.
    void SlideTerrain();
    void CreateSlideStatistics(const OutputItem (&files)[3], StatisticTableEntry* table, int tableSize);
    void SetUpPermafrost(StatisticTableEntry* table, int tableSize);
    GlacierRunoffStorages GlacierStorages();
    double** DayCountGrid(const std::string& name);
    // The statistics of slides and thaw depth that exist, in writing order.
    std::vector<zonalstatistic*> RedistributionStatistics() const;
    void AddRedistributionValues(int r, int c, int zone);
    zonalstatistic* inputMassStat = nullptr;
    zonalstatistic* mobileMassStat = nullptr;
    zonalstatistic* depositionStat = nullptr;
    zonalstatistic* thawDepthStat = nullptr;
    bool slideMethod = false;
    bool slideGlacierLookedUp = false;
    bool ownMaxDeposition = false;
    bool slideTerrainRenewed = false;
    double** slideGlacier = nullptr;
    double** slideTotalOnGlacier = nullptr;
    double** slideSolidOnGlacier = nullptr;
    double** slideLiquidOnGlacier = nullptr;
};
