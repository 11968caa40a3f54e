#pragma once
// Operations the application needs from the set-up that the set-up's loaders
// do not offer yet. Each has the name and meaning of the set-up operation it
// stands for and becomes a plain call on defaultini when that arrives. Until
// the set-up loads grids there is nothing to update, write or count per step.
//
// control file: [SpinUp], [soil_surface_groundwater_substeps], [ExternalCoupling].
#include <string>

#include "framework/core/model_types.h"
#include "framework/model/model_settings.h"

class defaultini;
struct SpinUpSettings;
struct StatisticTableEntry;

class SetupServices {
public:
    explicit SetupServices(defaultini& setup) : setup_(setup) {}

    // Spin-up settings; a switched-on spin-up needs hydrologic response units,
    // which are not built yet (17).
    // The list gets its entry 0 first.
    void ReadSpinUp(SpinUpSettings& settings, HydrologicResponseUnitList& units);
    int ReadSubStepCount();
    double GetMaxElevation() const;

    // No set-up grids yet: nothing to count, update or write.
    void CreateGridStatistics() {}
    void UpdatePeriodicGrids(StepDate, int) {}
    void UpdateLandUseParameters(StepDate, int) {}
    void WriteStandardGrids(StepDate) {}
    void WriteVariableGrids(StepDate) {}
    void StartGridStatistics() {}
    void AddGridStatistics() {}
    void WriteGridStatistics(StepDate) {}
    void FlushBuffers() {}

    // External coupling: the handshake with the partner is complete; exchange
    // lists are refused until grids can be exchanged (17).
    void GetCouplingParameters();
    bool IsCouplingActive() const { return couplingMode_ == 1; }
    const std::string& GetSemaphoreFileName() const { return semaphoreFileName_; }
    const std::string& GetInformSemaphoreFileName() const { return informFileName_; }
    const std::string& GetInformSemaphoreContent() const { return informContent_; }
    long GetWaitInterval() const { return waitInterval_; }
    char GetGridCouplingMode() const { return couplingLetter_; }
    int GetExternalTimeStep() const { return externalTimeStep_; }
    bool HasExternalGroundwaterTable() const { return false; }
    void BindExchangeStatistics(StatisticTableEntry*, int) {}
    // Reads the partner's grids (none yet) and deletes its semaphore file.
    int ReadExternalGrids(long year, long month, long day, long hour);
    void AccumulateExchangeGrids() { ++exchangeStepCount_; }
    void WriteExchangeGrids(int, int, int, int, bool, bool, bool, bool) { exchangeStepCount_ = 0; }

private:
    // Opens the compiled control file as the set-up's file for a look-up; closed by the destructor.
    struct OpenedControlFile;

    defaultini& setup_;
    int couplingMode_ = 0;
    std::string semaphoreFileName_;
    long waitInterval_ = 100;
    char couplingLetter_ = 'I';
    int externalTimeStep_ = 0;
    std::string informFileName_;
    std::string informContent_;
    int exchangeStepCount_ = 0;
};
