// The two questions the snow model asks of the land-use tables.
#include "core/model_types.h"
#include "snow/snow_internal.h"
#include "tables/parameter_tables.h"

// Without a table, or with a count below 1, one layer is assumed.
int snow_landuse_layer_count(const MultilayerLanduseTable* table) {
    if (!table) return 1;
    const int n = table->layerCount();
    return n >= 1 ? n : 1;
}

double snow_landuse_albedo(const LanduseTable* table, DiagnosticsLog& log, double entry, const StepDate& date,
                           double elevation, int row, int col, double fallback) {
    // NaN or an entry outside 1..count gives the fallback. Inside that range the double is
    // truncated, so entry 2.7 asks row 2.
    if (!table || !(entry >= 1.0 && entry <= static_cast<double>(table->count()))) return fallback;
    return (*table)[static_cast<int>(entry)].AlbedoAtDate(log, static_cast<int>(date.day), static_cast<int>(date.month),
                                                          static_cast<int>(date.year), 1, elevation, row, col);
}
