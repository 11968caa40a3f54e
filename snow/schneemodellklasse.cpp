/*
 * Constructs the snow module and defines several of its virtual operations: most do nothing,
 * GetSolidSnowStorage returns null, SetHeatTransfer only stores its value and GetSnowMethod
 * reports the method only while the flow control is positive.
 */
#include "snow/schneemodellklasse.h"

schneemodellklasse::schneemodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                       const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*,
                                       int)
    : teilmodellklasse(log, section, settings, gridTable, true, &error) {
    // RefuseIfSwitchedOn runs inside construct_reporting, which is handed the error reference; the
    // statistic table and its size are not used.
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void schneemodellklasse::SetCorrectedRadiation(double**) {}
double** schneemodellklasse::GetSolidSnowStorage() { return nullptr; }
// Example: a flow control of 0 gives 0 whatever method holds; a flow control of 1 with method 5
// gives 5.
int schneemodellklasse::GetSnowMethod() { return flowControl > 0 ? method : 0; }
void schneemodellklasse::SetInterceptionFirst(bool) {}
void schneemodellklasse::ReadLakeSection(const std::string&) {}
void schneemodellklasse::SetHeatTransfer(int value) { heatTransfer = value; }
void schneemodellklasse::SetLayeredSnow(bool, SnowLayerProperties*, double) {}
void schneemodellklasse::SetDumpOptions(bool, bool, bool, long) {}
void schneemodellklasse::SetQg(double**) {}
void schneemodellklasse::ReadStorageFile(const char*, int) {}
void schneemodellklasse::RunStep(StepDate) {}
void schneemodellklasse::EndStep(StepDate) {}
void schneemodellklasse::FlushBuffers() {}
