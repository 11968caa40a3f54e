#pragma once
// One meteorological input: station data read step by step and interpolated
// onto the raster under the input's name.
// Stand-in until interpolation is built: an input named in the control file
// stops the run, since nothing may be left out silently.
// registers: the result grid under the input's name.
// control file: the section named like the input.
#include <string>

#include "framework/model/modelobject.h"

struct RegionRecord;
struct StatisticTableEntry;

class meteointerpol final : public modelobject {
public:
    meteointerpol(int& error, DiagnosticsLog& log, StatisticTableEntry* statisticTable, int statisticTableSize,
                  const std::string& name, const ModelSettings& settings, int modelTimeStep, GridTable* gridTable,
                  int gridIndex, int* regionIndex, int regionCount, int largestRegionCode, RegionRecord* regions,
                  StepDate start);

    virtual void SetWarnings(int warnings);
    virtual void SetTimeStepHours(double hours);
    virtual void GetCurrentDate(long& minute, long& hour, long& day, long& month, long& year);
    virtual void PrepareEdrStep(int unused);
    virtual void Interpolate(StepDate date);
    virtual void WriteResult(StepDate date);
    virtual void ReadNextRecord();
    virtual bool IsEndOfData();
    virtual void EndAtCurrentDate();
    virtual void Rewind();
    virtual void FlushBuffers();

    std::string name;
    int method = 0;  // interpolation method; 10 and 11 need PrepareEdrStep
};
