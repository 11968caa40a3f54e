// Stand-ins of the runoff-concentration hooks until the flow-time zones exist.
#include "unsatzon/unsatzonmodellklasse.h"

void unsatzonmodellklasse::AddCellToFlowTimeZones(long, long, int, double) {}
void unsatzonmodellklasse::DrawRunoffConcentration() {}
void unsatzonmodellklasse::AdvanceFlowTimeZones() {}
