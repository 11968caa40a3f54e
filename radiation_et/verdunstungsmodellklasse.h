#pragma once
// Potential evapotranspiration per vegetation layer (Penman-Monteith with a
// day and a night part, Hamon, Wendling or Haude), snow and glacier
// evaporation, and the bookkeeping of real evapotranspiration that the soil
// model computes.
//
// reads: "corr_temperature" else "temperature" ("temperature_14" for Haude),
//   "temperature_night" (Penman-Monteith, steps over 720 minutes),
//   "[elevation_model]", "landuse" and per layer n "landuse<n>",
//   "leaf_area_index<n>", "root_depth<n>", "vegetation_coverage_degree<n>",
//   "SurfaceCanopyResistance<n>", "SurfaceIntercepResistance<n>",
//   "RoughnessLength<n>"; by method "wind_speed", "SurfaceEvaporationResistance",
//   "albedo", "net_radiation" else "global_radiation", "sunshine_duration",
//   "vapor_pressure(_14)", "air_humidity(_14)", "air_pressure"; optional
//   "GlacierizedCells" else "ice_firn", "SnowEvaporation_onGlacier",
//   "SolidSnowStorage_onGlacier", "interception_evaporation0", the HRU grids,
//   "lake_codes" and "ponding_storage" (else "ponding_storage_top"),
//   "ArcVeg_Fraction_<n>"; TOPMODEL: "soil_storage", "available_soil_moisture".
//   Through setters: the radiation ratio, the solid snow storage, the snow
//   method and the sub-step count.
// registers: "pot_transpiration<n>", "real_transpiration<n>",
//   "potential_InterceptionEvap<n>" (n = 0..L), "potential_evaporation",
//   "real_evaporation", "snow_evaporation", "AspectCorrectedGlobalRadiation",
//   "cloudiness", "SSDTemp" (the last three with code 0).
// changes in place: the temperature grids and the radiation input (daily
//   Penman-Monteith), the solid snow storages (snow evaporation), "soil_storage"
//   (TOPMODEL real evapotranspiration).
// control file: [evapotranspiration], [ArcVegIntegration], [lake_model].
#include <memory>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "framework/chain_windows.h"
#include "framework/output_item.h"
#include "framework/owned_grids.h"
#include "framework/running_state.h"
#include "framework/teilmodellklasse.h"
#include "framework/zone_statistic.h"
#include "radiation_et/landuse_parameters.h"

class zonalstatistic;

class verdunstungsmodellklasse final : public teilmodellklasse {
public:
    verdunstungsmodellklasse(int& error, const std::string& section, DiagnosticsLog& log, const ModelSettings& settings,
                             GridTable* gridTable, StatisticTableEntry* statisticTable, int statisticTableSize);
    ~verdunstungsmodellklasse();

    void Cleanup() override;
    void SetSubStepCount(int count) override;
    void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                     StatisticTableEntry* statisticTable, int statisticTableSize) override;
    void FreeTracers() override;

    // ---- in slot order ----
    virtual void FlushBuffers();
    // Real roots of x^2 + p x + q = 0; returns their number.
    virtual int SolveQuadratic(double& x1, double& x2, double p, double q);
    virtual double SaturationVapourPressure(double temperatureC);  // hPa
    // One part (1 day, 0 night) of layer `layer` of a cell; returns the potential
    // transpiration (mm) and fills soil and interception evaporation.
    virtual double PenmanMonteithLayer(int layer, long row, long col, int part, double& soilEvaporation,
                                       double temperatureC, double fraction, double& interceptionEvaporation,
                                       double& topResistance, double& nightPassing, double& dayPassing,
                                       double sunshine, double netShortwave, double laiAbove);
    virtual double** LinkSoilStorage();
    virtual void SetSolidSnowStorage(double** grid);
    virtual void SetCorrectedRadiation(double** grid);
    virtual void RunPotentialStep(StepDate date);
    virtual void RunSnowEvaporation(StepDate date);
    virtual void RunRealStep(StepDate date);
    virtual void BeginStep(StepDate date, int unused);
    virtual void RunSubStep(StepDate date, int subStep);
    virtual void EndStep(StepDate date, int unused);
    virtual void ReadLakeSection(const std::string& header);
    virtual void SetSnowMethod(int snowMethod);

    // The state file of the run (null: none): the mean sunshine of the latest
    // daylight period is read from it when readFlag asks for states, and
    // written to it at the end of the run (WriteRunningState: 0 or the code).
    // A state of another hour is not taken (continues_writer).
    void SetStateFile(const char* name, int readFlag, const RunClock& run);
    ErrorCode WriteRunningState();
    // Where the snow evaporation runs before the snow step, the energy-balance
    // snow's sublimation it reports is the step before's: the state file then
    // carries it into the next run. Called before SetStateFile.
    void SetSublimationBeforeSnow(bool before) { sublimationBeforeSnow = before; }

    // ---- settings of [evapotranspiration] ----
    // Monthly tables: entry 0 December, 1..12 January..December, 13 January.
    double hamonCoefficient[14] = {};
    double haudeFactor[14] = {};
    double coastFactor = 0.0;  // Wendling fk
    double radiationPolynomial[4] = {};  // a0..a3: radiation ratio from relative sunshine
    double sunshinePolynomial[4] = {};   // CS0..CS3: relative sunshine from radiation ratio
    double sunshineThreshold = 0.0;      // s0: no sunshine at or below this ratio
    double transmissivityMean = 0.0;     // tau0
    double transmissivityAmplitude = 0.0;
    double amplitudeHeightScale = 0.0;   // h_z, m
    double temperatureAmplitude[14] = {};
    double amplitudeDayShare = 0.0;  // f_day
    double amplitudeNightShare = 0.0;  // f_night = 1 - f_day
    double annualVariability = 0.0;  // A_ann
    double hamonOpenWater = 1.0;
    int arcVegSwitch = 0;
    int layerCount = 1;  // L
    EvapotranspirationLanduse landuse;  // per-type values of the tables

    // ---- lake settings of [lake_model] ----
    int lakeSwitch = 0;
    int lakeInitialization = 0;
    double openWaterAlbedo = 0.0;
    double openWaterRoughness = 0.0;

    int snowMethod = 0;

    // ---- owned grids, index = layer 0..L ----
    std::vector<double**> potentialTranspiration, realTranspiration, potentialInterception;
    double** potentialEvaporation = nullptr;
    double** realEvaporation = nullptr;
    double** snowEvaporation = nullptr;
    double** correctedGlobalRadiation = nullptr;
    double** cloudinessGrid = nullptr;
    double** meanSunshine = nullptr;  // "SSDTemp"

    // ---- borrowed grids ----
    double** temperature = nullptr;
    double** temperatureNight = nullptr;
    double** elevation = nullptr;
    std::vector<double**> landuseGrid;  // 0..L; entry 0 only with L > 1
    std::vector<double**> leafAreaIndex, rootDepth, vegetationCover, canopyResistance, interceptionResistance,
        roughnessLength, arcVegFraction;  // 1..L
    double** windSpeed = nullptr;
    double** soilResistance = nullptr;
    double** albedo = nullptr;
    double** radiation = nullptr;
    bool netRadiationInput = false;
    double** sunshineDuration = nullptr;
    double** vapourPressure = nullptr;
    double** relativeHumidity = nullptr;
    double** airPressure = nullptr;
    double** glacierFraction = nullptr;
    double** hruGrid = nullptr;
    double** hruMaster = nullptr;
    double** lakeCodes = nullptr;
    double** pondingStorage = nullptr;
    double** radiationRatio = nullptr;   // from the radiation correction
    double** solidSnow = nullptr;        // from the snow model
    double** glacierSnowEvaporation = nullptr;
    double** glacierSolidSnow = nullptr;
    double** glacierEvaporationTotal = nullptr;  // the same grid as above, for the real-ET totals
    double** interceptionEvaporation = nullptr;
    double** soilStorage = nullptr;
    double** availableSoilMoisture = nullptr;

    // ---- per-step values of the potential step ----
    int dayOfYear = 0;
    int daylightSlots = 0;           // h_n
    double slotLength = 0.0;         // w, hours
    std::vector<double> slotCosZenith;  // slots 1..h_n
    double transmissivity = 0.0;     // tau of the day
    double dailyAmplitude = 0.0;     // A_m
    double annualTerm = 0.0;         // a_ann
    double hamonStepCoefficient = 0.0;  // PEC of the day
    double haudeStepFactor = 0.0;       // fh of the month
    int sunshineCounter = 0;
    bool inDaylight = false;

private:
    using Statistic = ZoneStatistic;
    RunningGrid SunshineGrid() const;
    void ReadSunshine(const RunClock& run);
    bool CarriesSublimation() const;
    void ReadSublimation(const RunClock& run);
    std::string stateFileName;
    bool sublimationBeforeSnow = false;
    // Lakes kept out of the soil: which of their cells stood under water when
    // the step began (the ponds before the step's water input reached them).
    bool soilLakes = false;
    std::vector<char> pondAtStart;
    struct SectionNames;
    // What the radiation part of a cell hands to the methods.
    struct CellRadiation {
        double global = 0.0;  // RGC, Wh/m2
        double netShortwave = 0.0;
        double cloudiness = 0.5;
        double ratio = 0.0;     // Q, radiation over clear sky
        double sunshine = 0.0;  // U, relative
        double albedo = 0.0;
    };
    CellRadiation RadiationOfCell(long row, long col);
    void PenmanMonteithCell(long row, long col, const CellRadiation& radiation, FirstError& errors);
    void SingleLayerCell(long row, long col, const CellRadiation& radiation, FirstError& errors);
    void ReadSection(SectionNames& names);
    // True when the twelve values stood on more than one line.
    bool ReadMonthlyValues(double table[14], const char* what);
    [[noreturn]] void MonthlyValuesMissing(const char* what);
    void ReadArcVegSwitch();
    void CheckSettings();
    void BindInputs();
    void RegisterGrids(const SectionNames& names, StatisticTableEntry* statisticTable, int statisticTableSize);
    void ReleaseGrids();
    double** RegisterOwn(int index, const std::string& fileName, const std::string& name, int writeCode);
    void SetUp(StatisticTableEntry* statisticTable, int statisticTableSize);
    ZoneStatistic* MakeStatistic(const OutputItem& file, int precision, const std::string& quantity,
                                 StatisticTableEntry* table, int tableSize);
    void CheckHydrologicResponseUnits();
    void BindInterception();
    bool ComputedCell(long row, long col) const;
    // Steps of the longest daylight period at this step and latitude.
    long LongestDaylightPeriod() const;
    bool LakeCell(long row, long col) const;
    // A cell of a lake that the soil model keeps out of the soil (the
    // TOPMODEL build): no soil to draw on, only its pond.
    bool LakeOfSoil(long row, long col) const;
    size_t CellIndex(long row, long col) const {
        return static_cast<size_t>(row) * static_cast<size_t>(domain.ncols + 1) + static_cast<size_t>(col);
    }
    void NotePondsAtStart();
    int ZoneOf(long row, long col) const;
    void PrepareDaylight();
    void PotentialCell(long row, long col, FirstError& errors);
    void CopyFromMaster(const std::vector<double**>& grids);
    void StoreAndWrite(Statistic* statistic, int gridIndex);

    bool hruMode = false;
    bool glacierGridsChecked = false;
    double stepHours = 0.0;
    double longWaveFactor = 0.0;  // step hours * 5.67e-8
    std::vector<int> potentialIndex, realIndex, interceptionIndex;
    int evaporationIndex = 0, realEvaporationIndex = 0, snowIndex = 0, radiationIndex = 0, cloudinessIndex = 0,
        sunshineIndex = 0;
    OwnedGrids own{*this};
    std::vector<std::unique_ptr<ZoneStatistic>> statistics;  // owns all of the below
    std::vector<Statistic*> potentialStats, realStats, interceptionStats;
    Statistic* evaporationStat = nullptr;
    Statistic* realEvaporationStat = nullptr;
    Statistic* snowStat = nullptr;
    Statistic* radiationStat = nullptr;
    Statistic* cloudinessStat = nullptr;
};
