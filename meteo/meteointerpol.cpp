#include "meteo/meteointerpol.h"

meteointerpol::meteointerpol(int& error, DiagnosticsLog& log, StatisticTableEntry*, int, const std::string& inputName,
                             const ModelSettings& settings, int, GridTable* table, int, int*, int, int, RegionRecord*,
                             StepDate)
    : modelobject(log, settings), name(inputName) {
    construct_reporting(error, [&] {
        gridTable = table;
        moduleName = inputName;
        fail(log, 17, inputName, " is not built yet");
    });
}

void meteointerpol::SetWarnings(int) {}
void meteointerpol::SetTimeStepHours(double) {}

void meteointerpol::GetCurrentDate(long& minute, long& hour, long& day, long& month, long& year) {
    minute = currentDate.minute;
    hour = currentDate.hour;
    day = currentDate.day;
    month = currentDate.month;
    year = currentDate.year;
}

void meteointerpol::PrepareEdrStep(int) {}
void meteointerpol::Interpolate(StepDate) {}
void meteointerpol::WriteResult(StepDate) {}
void meteointerpol::ReadNextRecord() {}
bool meteointerpol::IsEndOfData() { return true; }
void meteointerpol::EndAtCurrentDate() {}
void meteointerpol::Rewind() {}
void meteointerpol::FlushBuffers() {}
