#pragma once
// Base of every hydrological sub-model. The constructor stores the model-wide
// settings, finds the module's section "[<section name>]" in the compiled
// control file and reads its switch ("flow control parameter for ") and time
// step ("time interval for "); an active module finds the file still open just
// after these two lines and reads on, an inactive one finds it closed
// (controlFile null). A missing section switches the module off unless the
// section is mandatory (then 17).
// Its virtual operations are the contract between the application and the
// modules: progress report, floating-point report, sun geometry, tracers.
#include <csignal>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "framework/output_item.h"
#include "framework/zone_statistic.h"

struct StatisticTableEntry;
struct TracerDefinition;
struct TracerState;
class zonalstatistic;

class teilmodellklasse : public modelobject {
public:
    // A failure is thrown as its code after it is stored in *error (when given):
    // the module's own error out-parameter.
    teilmodellklasse(DiagnosticsLog& log, const std::string& sectionName, const ModelSettings& settings,
                     GridTable* gridTable, bool sectionMandatory, ErrorCode* error = nullptr);
    // Releases the tracer state array that FreeTracers leaves.
    ~teilmodellklasse() override;

    // ---- virtual operations, in slot order after modelobject's ----
    virtual int GetFlowControl();
    virtual int GetTimeStep();  // minutes, truncated
    virtual int GetSubStepCount();
    virtual void SetSubStepCount(int count);
    // Reports a floating-point signal once, with the first cell that checks after it.
    virtual int ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3, double a4,
                                         double a5);
    virtual double SolarDeclination(long day, long month);  // degrees
    virtual double EquationOfTime(long day, long month);    // hours
    virtual double SunElevation(long day, long month, double latitude, double longitude, double hour);
    // Azimuth (also in azimuth) and elevation in radians.
    virtual double SunAzimuth(long day, long month, double& azimuth, double& elevation, double latitude,
                              double longitude, double hour);
    virtual double CosIncidenceAngle(double aspect, double slope, double azimuth, double zenith);
    virtual void SunriseSunset(long day, long month, double& sunrise, double& sunset, double latitude,
                               double longitude);
    // Daylight results of the step at currentDate, into the members below.
    virtual void DaylightFraction();
    virtual void InitTracers(unsigned int& error, int count, TracerDefinition* definitions,
                             StatisticTableEntry* statisticTable, int statisticTableSize);
    virtual double Multiply(double a, double b);
    virtual double WeightedMean(double a, double b, double wa, double wb);
    virtual double RatioScale(double x, double y, double z);
    virtual void FreeTracers();
    // Stores the step date; writes the progress line when the interval says so
    // (never inside a parallel region). text null: the module name.
    virtual void ReportProgress(StepDate date, const char* text = nullptr, const char* suffix = nullptr);
    // Routing only: a module that was on is switched off, its section left
    // unread (the control file the base constructor opened is closed).
    void SwitchOffForRoutingOnly();
    // Time step of another section of the control file (empty: the own one).
    virtual int GetSectionTimeInterval(const std::string& sectionName);

    // Ranks the zones of the grid "zonegrid_soilmodel" like the set-up ranks
    // the zone grid: zones 1..n in ascending code order, entry 0 the catchment.
    void RankSoilModelZones(double**& zoneRows, std::vector<ZoneRecord>& zoneTable, std::vector<int>& codeIndex,
                            int& zoneCount, int& largestCode);

    // A zonal statistic of the module over zones 0..zoneCount, its header with
    // `quantity` written. It keeps pointers to its zone records and file name:
    // their copies go to `zonesCopy` (from the first `entries` of
    // `zoneTable`) and `fileNameCopy`, which must outlive it.
    std::unique_ptr<zonalstatistic> MakeZonalStatistic(std::vector<ZoneRecord>& zonesCopy, std::string& fileNameCopy,
                                                       const ZoneRecord* zoneTable, std::size_t entries, int zoneCount,
                                                       const std::string& fileName, int code, int precision,
                                                       const std::string& quantity, StatisticTableEntry* table,
                                                       int tableSize);

    // The same as a record of its own, named and coded by `file`; zones are
    // the first `entries` records of `zoneTable` (nullptr: none).
    std::unique_ptr<ZoneStatistic> MakeZoneStatistic(const OutputItem& file, int precision,
                                                     const std::string& quantity, const ZoneRecord* zoneTable,
                                                     std::size_t entries, int zoneCount, StatisticTableEntry* table,
                                                     int tableSize);

    // ---- data ----
    int tracerCount = 0;
    bool routingOnly = false;
    TracerDefinition* tracerDefinitions = nullptr;  // borrowed
    TracerState* tracerStates = nullptr;            // owned, see InitTracers
    int flowControl = 0;  // 0: the module is off
    int readStorageGrids = 0;
    int method = 0;
    // Set by the SIGFPE handler: 1 after a signal, 2 once reported.
    volatile std::sig_atomic_t floatingPointError = 0;
    double timeStep = 0.0;       // minutes
    int timeStepMinutes = 0;     // the same, truncated
    double stepsPerDay = 0.0;
    int subStepCount = 0;
    double latitude = 0.0;
    double longitude = 0.0;
    double referenceMeridian = 0.0;
    double daylightShare = 0.0;
    double nightShare = 0.0;
    double hoursToSunrise = 0.0;
    double hoursAfterSunset = 0.0;
    int darkStep = 0;
    double sunrise = 0.0;  // hours 0..24
    double sunset = 0.0;
    double pi = 0.0;
    double radToDeg = 0.0;  // 180/pi
    double equationOfTimeTable[14] = {};  // minutes, see solar::kEquationOfTimeMinutes
    double** zoneGrid = nullptr;  // borrowed, grid table entry 1
    double timeShift = 0.0;       // hours from the data time to local time

private:
    void ReadSettingsAndSection(const ModelSettings& settings, const std::string& sectionName, GridTable* table,
                                bool sectionMandatory);
};
