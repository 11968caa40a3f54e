// Permafrost thaw depth as alpha times the square root of the snow-free days:
// the day-count grids, "[permafrost]" and the thaw-depth statistic. The cell
// step itself is schneemodellklasse::PermafrostCell.
#include <cstdio>

#include "framework/control_file_session.h"
#include "gridio/zonalstatistic.h"
#include "snow/schneemodellklasse.h"
#include "snow/snow_internal.h"

// Bound when the table holds it (a start state), else made over the own rows.
double** schneemodellklasse::DayCountGrid(const std::string& name) {
    if (const int i = FindGrid(name, true)) return (*gridTable)[i].grid;
    return OwnZoneGrid(name, {"", 0}, zoneGrid, 0.0, domain.nodata, domain.firstRow, domain.lastRow);
}

void schneemodellklasse::SetUpPermafrost(StatisticTableEntry* table, int tableSize) {
    snowFreeDays = DayCountGrid("SnowFreeDaysGrid");
    snowCoverDays = DayCountGrid("SnowCoverDaysGrid");
    thawCoefficient = Grid("ThawCoeffPermaFrost");
    thawDepth = Grid("PermafrostThawDepth");
    rootDepth = Grid("root_depth1");

    // The constructor closed the section's file: "[permafrost]" is read from a file of its own.
    ControlFileSession session(*this);
    FILE* f = session.file();
    SeekSection("[permafrost]", true);
    ReadControlValue(f, permafrostMethod, "Permafrost-Method for ");
    if (permafrostMethod != 1) fail(*log, 80, "method for permafrost melt must be 1 (alpha*sqrt(time))");
    ReadControlValue(f, Min_Snow_Age_Refreeze, "Min_Snow_Age_Refreeze for ");
    ReadControlValue(f, Max_SWE_SnowFree, "Max_SWE_SnowFree for ");
    OutputItem statistic;
    read_statistic_item(*this, f, statistic, "name of thaw depth statistics file ");
    ReadControlValue(f, reducedKsat, "reduced k_sat (in m/s)");
    thawDepthStat = MakeStatistic(statistic, 4, "thaw_depth_in_m_", table, tableSize);
    session.Close("cannot close ", controlFilePath);
}
