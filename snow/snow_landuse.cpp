// The two questions the snow model asks of the land-use tables. Written
// against the tables' interface by detection, so that a table without typed
// entries (or without a layer count query) answers with the fall-back.
#include <type_traits>
#include <utility>

#include "framework/core/model_types.h"
#include "snow/snow_internal.h"
#include "tables/parameter_tables.h"

namespace {

template <typename T, typename = void>
struct HasLayerCountCall : std::false_type {};
template <typename T>
struct HasLayerCountCall<T, std::void_t<decltype(std::declval<const T&>().layerCount())>> : std::true_type {};

template <typename T>
int layer_count(const T& table) {
    if constexpr (HasLayerCountCall<T>::value)
        return table.layerCount();
    else
        return table.layerCount;
}

template <typename T, typename = void>
struct HasTypedEntries : std::false_type {};
template <typename T>
struct HasTypedEntries<T, std::void_t<decltype(std::declval<const T&>()[1].AlbedoAtDate(
                              std::declval<DiagnosticsLog&>(), 1, 1, 1, 1, 0.0, 1, 1))>> : std::true_type {};

template <typename T>
double albedo(const T& table, DiagnosticsLog& log, double entry, const StepDate& d, double elevation, int row,
              int col, double fallback) {
    if constexpr (HasTypedEntries<T>::value) {
        if (!(entry >= 1.0 && entry <= static_cast<double>(table.count()))) return fallback;
        return table[static_cast<int>(entry)].AlbedoAtDate(log, static_cast<int>(d.day), static_cast<int>(d.month),
                                                           static_cast<int>(d.year), 1, elevation, row, col);
    } else {
        (void)table, (void)log, (void)entry, (void)d, (void)elevation, (void)row, (void)col;
        return fallback;
    }
}

}  // namespace

int snow_landuse_layer_count(const MultilayerLanduseTable* table) {
    if (!table) return 1;
    const int n = layer_count(*table);
    return n >= 1 ? n : 1;
}

double snow_landuse_albedo(const LanduseTable* table, DiagnosticsLog& log, double entry, const StepDate& date,
                           double elevation, int row, int col, double fallback) {
    if (!table) return fallback;
    return albedo(*table, log, entry, date, elevation, row, col, fallback);
}
