#pragma once
// The land-use table: one LanduseType per land-use type of [landuse_table],
// with its time-variant values at Julian-day fixpoints (monthly resistances in
// the one-line form) and the date queries every sub-model asks per cell.
//
// control file: [landuse_table] (required), one-line entries and blocks of
//   "VariableDayCount", "DynamicPhenology_1" ... "DynamicPhenology_4".
// Threads: the readers run on the main thread; the queries are const and
//   allocate nothing, so any number of threads may query one entry. A failing
//   query writes its FATAL entry under a lock and throws its code: a caller in
//   a parallel loop catches it inside the loop and records it (FirstError).
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/table_source.h"

class DiagnosticsLog;
class TableRows;

class LanduseType {
public:
    // Names of this many characters or more are refused.
    static constexpr std::size_t kNameLimit = 200;
    // Month lengths of a common year, entry 0 being December of the year before.
    static constexpr int kDaysPerMonth[13] = {31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    LanduseType() = default;

    // ---- reading (main thread) ----
    // Fills the record from one line of positional values; 37 of them in the
    // Varivazu build (modelVariant 2), 35 otherwise. Fails with 29.
    void ReadOneLineEntry(TableRows& rows, const std::string& line, int modelVariant);
    // Fills the record from a block entry, header line to "}"; keyword is the
    // method keyword found on the header line. Fails with 29 (rows names the
    // entry's place; log takes the entries that do not stop the run).
    void ReadMethodBlock(DiagnosticsLog& log, TableRows& rows, const std::string& text, const std::string& keyword);
    // Stops the run on values no canopy can have (rsc, LAI or a root depth
    // below 0, an albedo outside 0..1); rows names the entry's place.
    void CheckValueRanges(TableRows& rows) const;
    // Stops the run on JulDays that do not ascend through the year.
    void CheckJulDays(TableRows& rows) const;

    // The parameters the land-use grids take from the table.
    enum class Parameter { Albedo, RsEvaporation, Rsc, RsInterception, LAI, VCF, RootDepth, Z0 };
    // The range CheckValueRanges allows a parameter.
    static void AllowedRange(Parameter p, double& low, double& high);
    // The smallest and largest value a query of this entry can give: between
    // two fixpoints (or months) it lies between theirs. False where the
    // cell's own fixpoint days may put a day beyond its interval
    // (DynamicPhenology_3 and _4) and the value beyond its fixpoints'.
    bool ValueSpan(Parameter p, double& low, double& high) const;
    void ReadFixpointValues(std::string_view block, const char* key, std::vector<double>& target, int count);
    void ReadJulDays(TableRows& rows, std::string_view block);
    void ReadSoilTillage(DiagnosticsLog& log, std::string_view block);

    // ---- date queries ----
    // Day of year with the Gregorian February of `year`; 150 outside 0..366.
    static int DayOfYear(int day, int month, int year);
    // The fixpoint days of a query at `elevation` with the cell's start day,
    // into shifted[0..n] (the caller's array); 152 for a day outside -1..366.
    void ShiftFixpointsForAltitude(DiagnosticsLog& log, int startDay, double elevation, int* shifted) const;
    // First fixpoint whose shifted day is negative or not before `day`; n+1 when none.
    int FindFixpointInterval(DiagnosticsLog& log, int day, int startDay, double elevation) const;

    double RscAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                     int column) const;
    double RscAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double RsInterceptionAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                                int column) const;
    double RsInterceptionAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                               double elevation) const;
    double RsEvaporationAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                               int column) const;
    double RsEvaporationAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                              double elevation) const;
    double AlbedoAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                        int column) const;
    double AlbedoAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double LAIAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                     int column) const;
    double LAIAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double Z0AtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                    int column) const;
    double Z0AtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double VCFAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                     int column) const;
    double VCFAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double RootDepthAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                           int column) const;
    double RootDepthAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column, double elevation) const;
    double SR_StemDiameterAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                 int row, int column) const;
    double SR_StemDiameterAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                double elevation) const;
    double SR_ResidCovrgAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation, int row,
                               int column) const;
    double SR_ResidCovrgAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                              double elevation) const;

    double VegetationStartDayAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                   double elevation) const;
    double VegetationStartDayAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                    int row, int column) const;
    double VegetationStopDayAtDay(DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                                  double elevation) const;
    double VegetationStopDayAtDate(DiagnosticsLog& log, int day, int month, int year, int layer, double elevation,
                                   int row, int column) const;
    double NFactorAtDay(DiagnosticsLog& log, int dayOfYear) const;
    double NFactorAtDate(DiagnosticsLog& log, int day, int month, int year) const;

    // Switches the dynamic methods to the forcing scheme at the model start.
    void InitDynamicStart(int day, int month, int year);

    // Per-cell phenology grids, [layer][row][column], owned by the set-up.
    void SetPhenoStartGrids(double*** grids) { phenoStart = grids; }
    void SetForcingSumGrids(double*** grids) { forcingSums = grids; }
    void SetMultipleStartTimes(double**** lists) { multipleStartTimes = lists; }

    // ---- getters and setters ----
    int GetCode() const { return code; }
    void SetCode(int value) { code = value; }
    const std::string& GetName() const { return name; }
    int GetMethod() const { return method; }
    int GetFixpointCount() const { return FixpointCount; }
    const int* GetJulDays() const { return JulDays.empty() ? nullptr : JulDays.data(); }
    int GetJulDay(int i) const { return in_fixpoints(i, JulDays.size()) ? JulDays[i] : -1; }
    const double* GetAltDeps() const { return AltDep.empty() ? nullptr : AltDep.data(); }
    double GetAltDep(int i) const { return in_fixpoints(i, AltDep.size()) ? AltDep[i] : 0.0; }
    const double* GetForcingThresholds() const { return ForcingThreshold.empty() ? nullptr : ForcingThreshold.data(); }
    double GetForcingThreshold(int i) const {
        return method == 5 && in_fixpoints(i, ForcingThreshold.size()) ? ForcingThreshold[i] : -1.0;
    }
    int GetDynamicStartFixpoint() const { return DynamicStartFixpoint; }
    int GetTStart() const { return TStart; }
    void SetTStart(int value) { TStart = value; }
    bool GetUseDP1Scheme() const { return UseDP1Scheme; }
    void SetUseDP1Scheme(bool value) { UseDP1Scheme = value; }
    double GetRootDist() const { return RootDist; }
    double GetHReduDry() const { return HReduDry; }
    double GetTReduWet() const { return TReduWet; }
    double GetLimitReduWet() const { return LimitReduWet; }
    double GetETPHamonFactor() const { return ETPHamonFactor; }
    double GetIntercepCap() const { return IntercepCap; }
    double GetStressFactorDynPhen() const { return StressFactorDynPhen; }
    double GetFStar() const { return FStar; }
    int GetJDReset_TStart() const { return JDReset_TStart; }
    int GetMaxStartJDforDP1() const { return maxStartJDforDP1; }
    int GetDP1_t1_dorm() const { return DP1_t1_dorm; }
    double GetDP1_T_Bf() const { return DP1_T_Bf; }
    int GetDP2_t0_dorm() const { return DP2_t0_dorm; }
    int GetDP2_t1_dorm() const { return DP2_t1_dorm; }
    double GetDP2_T_Bf() const { return DP2_T_Bf; }
    double GetDP2_T_Bc() const { return DP2_T_Bc; }
    double GetDP2_Par_a() const { return DP2_Par_a; }
    double GetDP2_Par_b() const { return DP2_Par_b; }
    double GetDP2_Offset_1() const { return DP2_Offset_1; }
    double GetDP2_Offset_2() const { return DP2_Offset_2; }
    int GetDP4_t0_dorm() const { return DP4_t0_dorm; }
    int GetDP4_t1_dorm() const { return DP4_t1_dorm; }
    double GetDP4_T0() const { return DP4_T0; }
    double GetDP4_T1() const { return DP4_T1; }
    double GetDP4_Par_a() const { return DP4_Par_a; }
    double GetDP4_Par_b() const { return DP4_Par_b; }
    double GetDP4_T_xylstop() const { return DP4_T_xylstop; }
    int GetDP4_t_xs1() const { return DP4_t_xs1; }
    int GetDP4_SPSLF() const { return DP4_SPSLF; }
    int GetStartVegetationPeriodForBalance() const { return StartVegetationPeriodForBalance; }
    int GetStopVegetationPeriodForBalance() const { return StopVegetationPeriodForBalance; }
    int GetJDVegetationResetForBalance() const { return JDVegetationResetForBalance; }
    void SetJDVegetationResetForBalance(int value) { JDVegetationResetForBalance = value; }
    int GetJDVegetationWriteForBalance() const { return JDVegetationWriteForBalance; }
    void SetJDVegetationWriteForBalance(int value) { JDVegetationWriteForBalance = value; }
    std::string GetUseInternalParameters() const { return useInternalParameters; }
    int GetInternalParameterMask() const { return InternalParameterMask; }
    void SetInternalParameterMask(int value) { InternalParameterMask = value; }
    int UsesInternalParameter(int bit) const { return InternalParameterMask & bit; }
    void GetSoilTillage(int& count, const int*& days) const {
        count = SoilTillageCount;
        days = SoilTillage.empty() ? nullptr : SoilTillage.data();
    }
    int GetSR_cultivation() const { return SR_cultivation; }
    double GetSR_CropDistX() const { return SR_CropDistX; }
    double GetSR_CropDistY() const { return SR_CropDistY; }
    double GetSR_K_ST() const { return SR_K_ST; }
    double GetSR_C_WR() const { return SR_C_WR; }
    void GetSR_rough_coeff1(double& a, double& b, double& c) const { coefficients(SR_rough_coeff1, a, b, c); }
    void GetSR_rough_coeff2(double& a, double& b, double& c) const { coefficients(SR_rough_coeff2, a, b, c); }
    double GetNfFreezing() const { return nf_freezing; }
    double GetNfThawing() const { return nf_thawing; }
    double GetArcVegInFactFull() const { return ArcVegInFactFull; }
    double GetArcVegInFactSome() const { return ArcVegInFactSome; }
    double GetArcVegInUDIceWdg() const { return ArcVegInUDIceWdg; }
    double GetArcVegBNratio() const { return ArcVegBNratio; }
    double GetArcVegSenesce() const { return ArcVegSenesce; }
    double GetArcVegRetran() const { return ArcVegRetran; }
    double GetArcVegFoliarProp() const { return ArcVegFoliarProp; }
    double GetArcVegPropN() const { return ArcVegPropN; }
    double GetArcVegAGProp() const { return ArcVegAGProp; }
    double GetArcVegMaxBio() const { return ArcVegMaxBio; }
    const double* GetArcVegSeedMaxProb() const {
        return ArcVegSeedMaxProb.empty() ? nullptr : ArcVegSeedMaxProb.data();
    }
    const double* GetArcVegUptakeEfficiency() const {
        return ArcVegUptakeEfficiency.empty() ? nullptr : ArcVegUptakeEfficiency.data();
    }

private:
    struct Interval;
    using ValueArray = std::vector<double> LanduseType::*;

    bool in_fixpoints(int i, std::size_t size) const {
        return i >= 0 && i <= FixpointCount && static_cast<std::size_t>(i) < size;
    }
    static void coefficients(const std::vector<double>& list, double& a, double& b, double& c) {
        const bool given = list.size() >= 4;
        a = given ? list[1] : 0.0198;
        b = given ? list[2] : 0.712;
        c = given ? list[3] : 0.142;
    }

    // Reading helpers (landuse_table.cpp).
    void MakeDerivedDefaults();
    void ReadBlockKeys(DiagnosticsLog& log, TableRows& rows, std::string_view block);
    void ReadPhenologyKeys(DiagnosticsLog& log, TableRows& rows, std::string_view block);

    // Query helpers (landuse_queries.cpp).
    bool ShiftsDynamicStart() const;
    int CellStartDay(int layer, int row, int column) const;
    double ShiftedDay(DiagnosticsLog& log, int i, int startDay, double elevation) const;
    Interval LocateDay(DiagnosticsLog& log, int day, int startDay, double elevation) const;
    double FixpointValue(DiagnosticsLog& log, const std::vector<double>& values, int dayOfYear, int layer, int row,
                         int column, double elevation) const;
    double PerCellValue(const std::vector<double>& values, int dayOfYear, int layer, int row, int column) const;
    int PerCellInterval(const double* list, int dayOfYear) const;
    double ResistanceAtDate(ValueArray values, DiagnosticsLog& log, int day, int month, int year, int layer,
                            double elevation, int row, int column) const;
    double ResistanceAtDay(ValueArray values, DiagnosticsLog& log, int dayOfYear, int layer, int row, int column,
                           double elevation) const;

    std::string name;
    int code = 0;
    int method = 0;
    int FixpointCount = 0;
    int StartVegetationPeriodForBalance = 0;
    int StopVegetationPeriodForBalance = 1000;
    int JDVegetationResetForBalance = 1;
    int JDVegetationWriteForBalance = 0;
    int InternalParameterMask = 255;
    std::string useInternalParameters = "11111111";
    double*** phenoStart = nullptr;           // borrowed
    double*** forcingSums = nullptr;          // borrowed
    double**** multipleStartTimes = nullptr;  // borrowed
    int TStart = 0;
    int DynamicStartFixpoint = 0;
    std::vector<int> JulDays;
    std::vector<double> rsc;
    std::vector<double> rs_interception;
    std::vector<double> rs_evaporation;
    std::vector<double> Albedo;
    std::vector<double> LAI;
    std::vector<double> Z0;
    std::vector<double> VCF;
    std::vector<double> RootDepth;
    std::vector<double> AltDep;
    std::vector<double> ForcingThreshold;
    double RootDist = 0.0;
    double HReduDry = 0.0;
    double TReduWet = 0.0;
    double LimitReduWet = 0.0;
    double ETPHamonFactor = 1.0;
    double FStar = 0.0;
    int JDReset_TStart = 0;
    int DP1_t1_dorm = 0;
    double DP1_T_Bf = 0.0;
    int DP2_t0_dorm = 0;
    int DP2_t1_dorm = 0;
    double DP2_T_Bc = 0.0;
    double DP2_T_Bf = 0.0;
    double DP2_Par_a = 0.0;
    double DP2_Par_b = 0.0;
    double DP2_Offset_1 = 0.0;
    double DP2_Offset_2 = 0.0;
    int DP4_t0_dorm = 0;
    int DP4_t1_dorm = 0;
    double DP4_T0 = 0.0;
    double DP4_T1 = 0.0;
    double DP4_Par_a = 0.0;
    double DP4_Par_b = 0.0;
    double DP4_T_xylstop = 0.0;
    int DP4_t_xs1 = 0;
    int DP4_SPSLF = 0;
    int maxStartJDforDP1 = 0;
    bool UseDP1Scheme = false;
    double StressFactorDynPhen = 0.0;
    double IntercepCap = -1.0;
    std::vector<int> SoilTillage;
    int SoilTillageCount = 0;
    int SR_cultivation = 0;
    std::vector<double> SR_StemDiameter;
    std::vector<double> SR_ResidCovrg;
    double SR_CropDistX = 0.0;
    double SR_CropDistY = 0.0;
    double SR_K_ST = 0.0;
    double SR_C_WR = 0.0;
    std::vector<double> SR_rough_coeff1;
    std::vector<double> SR_rough_coeff2;
    std::vector<double> n_factor;  // key "n-factor"
    double nf_freezing = -9999.9;
    double nf_thawing = -9999.9;
    double ArcVegInFactFull = 1.0;
    double ArcVegInFactSome = 1.0;
    double ArcVegInUDIceWdg = 1.0;
    double ArcVegBNratio = 1.0;
    double ArcVegSenesce = 1.0;
    double ArcVegRetran = 1.0;
    double ArcVegFoliarProp = 1.0;
    double ArcVegPropN = 1.0;
    double ArcVegAGProp = 1.0;
    double ArcVegMaxBio = 1.0;
    std::vector<double> ArcVegSeedMaxProb;
    std::vector<double> ArcVegUptakeEfficiency;
};

// Entries 0..n: entry 0 holds n in its code and the table-wide balance days,
// entries 1..n the land-use types in the order of the section.
class LanduseTable {
public:
    LanduseType& operator[](int i) { return entries[static_cast<std::size_t>(i)]; }
    const LanduseType& operator[](int i) const { return entries[static_cast<std::size_t>(i)]; }
    int count() const { return entries.empty() ? 0 : static_cast<int>(entries.size()) - 1; }

    std::vector<LanduseType> entries;
};

// Reads the section from its count line on (the file stands after the header).
// A count that is no number or negative stops with 17, a section that ends
// before its last entry, an entry more than the count, a code given twice or
// JulDays out of order with 29; blank lines between entries are passed over;
// nothing half-read is returned. starts, when given, gets the position of
// each entry.
std::unique_ptr<LanduseTable> read_landuse_section(std::FILE* file, DiagnosticsLog& log, int modelVariant,
                                                   const std::string& path = "control file",
                                                   std::vector<long>* starts = nullptr);
// Seeks the required "[landuse_table]" and reads it (17 when it is missing).
std::unique_ptr<LanduseTable> read_landuse_table(TableSource reader, int modelVariant);
