#pragma once
// Small pieces several routing files share: the row tests of a time-series
// reader, the year of a row in full, the file-name limit of an element, the
// hour window of a rule, the rows of the observed-discharge window and the
// most water a river can hold in a state.
#include <cstddef>

#include "gridio/time_series_reader.h"

namespace routing_common {

// Longest file name an abstraction or reservoir element may give.
constexpr std::size_t kFileNameLength = 2400;
// Read buffer of the abstraction and routing-only input series.
constexpr long kSeriesBufferBytes = 1000000;
// Rows of the observed-discharge window kept around the current step.
constexpr int kObservedWindowRows = 21;
// Water a river carries, mm per routing interval over its area (or m3/s): a
// river beyond it through a single cell is no state.
constexpr double kRoutedWaterLimit = 1e12;

inline bool has_row(const TimeSeriesReader& reader) {
    return reader.currentRow() >= 0 && reader.currentRow() < reader.rowCount();
}

// Years below 1000 count from 1900.
inline long full_year(long year) { return year < 1000 ? year + 1900L : year; }

// An hour window that may run over midnight (start after stop).
inline bool in_hour_window(long hour, int start, int stop) {
    if (start <= stop) return start <= hour && hour <= stop;
    return hour >= start || hour <= stop;
}

}  // namespace routing_common
