#include "routing/abflussmodellklasse.h"

abflussmodellklasse::abflussmodellklasse(int& error, const std::string& section, DiagnosticsLog& log,
                                         const ModelSettings& settings, GridTable* gridTable, StatisticTableEntry*, int,
                                         StepDate, double, int, TracerDefinition*, int)
    : teilmodellklasse(log, section, settings, gridTable, false, &error) {
    construct_reporting(error, [&] { RefuseIfSwitchedOn(); });
}

void abflussmodellklasse::SetQg(double**) {}
void abflussmodellklasse::SetupLakes(bool) {}
void abflussmodellklasse::ConnectInflowsAndAbstractions() {}
void abflussmodellklasse::SetIrrigationDemand(IrrigationDemand*) {}
void abflussmodellklasse::SetRiverExchange(RiverExchange*) {}
void abflussmodellklasse::ReadStorageFile(const char*, int) {}
double* abflussmodellklasse::GetMaxIrrigation() { return nullptr; }
double* abflussmodellklasse::GetMaxIrrigationFromReservoirs() { return nullptr; }
RoutingTarget* abflussmodellklasse::GetRoutingTargets() { return nullptr; }
SubbasinAreas* abflussmodellklasse::GetAbfrel() { return nullptr; }
void abflussmodellklasse::CollectReservoirs(ReservoirList&) {}
void abflussmodellklasse::RunSubStep(long, long, long, long, long, int, int) {}
void abflussmodellklasse::FlushBuffers() {}

void abflussmodellklasse::GetRoutingOnlyDate(long& minute, long& hour, long& day, long& month, long& year) {
    minute = hour = day = month = year = -9999;
}

void abflussmodellklasse::ReadRoutingOnlyRunoff() {}
bool abflussmodellklasse::IsRoutingOnlyInputAtEnd() { return true; }
