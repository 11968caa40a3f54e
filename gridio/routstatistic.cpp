/*
 * Extends zonalstatistic with an "observed Runoff" companion entry, whose arrays are vectors owned
 * by this object and reached through observed_'s pointers. The constructor allocates them;
 * WriteHeader places the observed entry in the table slot right after the statistic's own and
 * writes three header lines; StoreStepWithObserved writes one column per subbasin;
 * WriteFitStatistics appends the fit blocks; Release frees everything. Every method returns at
 * once while mode_ is negative, which is how a failed or disabled instance stays inert.
 */
#include "gridio/routstatistic.h"

#include <cstring>

#include "core/error.h"
#include "core/signals.h"
#include "gridio/output_files.h"

namespace {

const char* const kDashes = "----------------------\n";

// The observed variance; not positive when it cannot be taken: too few
// values, or a constant series whose spread is only rounding noise.
double observed_variance(const ComparisonSums& s) {
    // At least three values are needed. The spread is Q_o - S_o²/N_o: for 1, 2, 3 that is 14 -
    // 36/3 = 2, giving variance 2/2 = 1.
    if (s.observedCount <= 2.0) return 0.0;
    const double spread = s.observedSquares - s.observedSum * s.observedSum / s.observedCount;
    // The relative threshold treats a near-zero spread of a constant series as zero; the negated
    // test also rejects NaN.
    if (!(spread > 1e-10 * s.observedSquares)) return 0.0;
    return spread / (s.observedCount - 1.0);
}

}  // namespace

double fit_r_square(const ComparisonSums& s) {
    const double variance = observed_variance(s);
    // Example: Q_d = 2, N_d = 3 and observed variance 1 give 1 - (2/2)/1 = 0.
    if (!(variance > 0.0) || s.pairCount <= 2.0) return kNodata;
    return 1.0 - (s.differenceSquares / (s.pairCount - 1.0)) / variance;
}

double fit_variation_measure(const ComparisonSums& s) {
    const double variance = observed_variance(s);
    if (!(variance > 0.0) || s.pairCount <= 2.0) return kNodata;
    // Subtracting S_d²/N_d removes the mean error, so a constant bias does not lower this measure.
    const double errorVariance =
        (s.differenceSquares - s.differenceSum * s.differenceSum / s.pairCount) / (s.pairCount - 1.0);
    return 1.0 - errorVariance / variance;
}

routstatistic::routstatistic(int& error, DiagnosticsLog& log, StatisticTableEntry* table, int usableCount,
                             double** cellWeights, int nrows, int ncols, ZoneRecord* zones, const double* subbasinAreas,
                             int zoneCount, int statcode, int precision, std::string& path, const char* directory,
                             int listedCount, const int* listedCodes, bool withMinutes)
    : zonalstatistic(error, log, table, usableCount, cellWeights, nrows, ncols, zones, zoneCount, statcode, precision,
                     path, directory, listedCount, listedCodes, withMinutes),
      subbasinAreas_(subbasinAreas) {
    if (mode_ < 0) return;  // off, or the base failed
    try {
        // The routed statistic has subbasin columns only, so the column after the last is dropped.
        published_.columnEnd -= 1;  // no total column
        observedValues_.assign(stride_, 0.0);
        observedAccumulated_.assign(stride_, 0.0);
        observedAreaFractions_.assign(stride_, 0.0);
        observedCodes_.assign(stride_, 0);
        // The name buffer has a fixed size of 500 bytes; observed_.name points into it.
        observedName_.assign(500, '\0');
        std::strcpy(observedName_.data(), "observed Runoff");
        // observed_ points into the five vectors, so they must not be reassigned or resized while
        // a copy of observed_ sits in the table.
        observed_ = StatisticTableEntry{};
        observed_.columnEnd = published_.columnEnd;
        observed_.values = observedValues_.data();
        observed_.accumulated = observedAccumulated_.data();
        observed_.areaFractions = observedAreaFractions_.data();
        observed_.name = observedName_.data();
        observed_.codes = observedCodes_.data();
    } catch (...) {
        // On allocation failure, mode_ = -1 makes every later method a no-op.
        log_entry(log, "FATAL: no free memory in zonalstatistik::zonalstatistik ");
        error = 1;
        constructed_ = 0;
        mode_ = -1;
    }
}

void routstatistic::StoreStepWithObserved(long year, long month, long day, long hour, long minute) {
    if (mode_ < 0) return;
    // Order matters: non-finite values are checked first, a full buffer is flushed before the step
    // is folded in, and an incomplete row is only kept, not written.
    if (nonFinite_) failOnNonFinite(StepDate{minute, hour, day, month, year});
    if (rowCount_ >= capacity_) WriteBuffer();
    foldEarlierSteps(1);
    if (stepCounter_ != stepsPerRow_) {
        keepPartialRow();
        return;
    }
    double* row = beginRow(StepDate{minute, hour, day, month, year});
    observed_.year = year;
    observed_.month = month;
    observed_.day = day;
    observed_.hour = hour;
    observed_.minute = minute;
    // Weighted mean times the covered share of the area: valueSum 10, weightSum 5, areaSum 10 give
    // 2 × 0.5 = 1. A subbasin with no weight gives 0.
    auto subbasinValue = [this](int k) {
        const ZoneRecord& z = zones_[k];
        return z.weightSum > 0.0 ? (z.valueSum / z.weightSum) * (z.weightSum / z.areaSum) : 0.0;
    };
    unsigned long c = 0;
    if (hasAllZoneColumns()) {
        for (int k = 1; k <= zoneCount_; ++k) {
            ++c;
            row[c] = latest_[c] = subbasinValue(k);
        }
    } else if (hasListedColumns()) {
        // Listed codes are matched in zone order, and c advances only on a match, so each listed
        // code is searched for after the previous one's zone.
        for (int k = 1; k <= zoneCount_ && c < static_cast<unsigned long>(listedCount_); ++k) {
            if (static_cast<int>(zones_[k].code) == listedCodes_[c + 1]) {
                ++c;
                row[c] = latest_[c] = subbasinValue(k);
            }
        }
    }
    // Records how many columns this row filled.
    columnCount_ = c;
    endRow();
}

int routstatistic::WriteHeader(const std::string& quantity, const std::string& submodel, StatisticTableEntry* table,
                               int usableCount) {
    if (mode_ < 0) return 0;
    claim_output_file(*log_, path_, statistic_entry(quantity, submodel));
    SigintPause pause(SigintPause::After::RestoreDefault);
    OpenFile("w");
    const int entry = registerEntry(table, usableCount, published_);
    int result = -1;
    // The observed entry goes only into the slot directly behind the registered one, and only when
    // that slot is within usableCount and free; otherwise result stays -1.
    if (entry >= 0 && entry + 1 < usableCount && is_free(table[entry + 1])) {
        table[entry + 1] = observed_;
        result = entry + 1;
    }

    std::string text = withMinutes_ ? "YY\tMM\tDD\tHH\tmm" : "YY\tMM\tDD\tHH";
    const std::vector<int> columns = columnZones();
    for (size_t c = 1; c <= columns.size(); ++c) {
        const double code = zones_[columns[c - 1]].code;
        append_format(text, "\t\"%.0f\"", code);
        latest_[c] = 0.0;
        // The double code goes through long long before the unsigned conversion, so the value is
        // truncated before it is widened.
        codes_[c] = static_cast<std::uint64_t>(static_cast<long long>(code));
        observedValues_[c] = 0.0;
        observedCodes_[c] = codes_[c];
    }
    text += '\n';

    setName(quantity, submodel);
    text += quantity + "_submodel:" + submodel + "\n";

    text += withMinutes_ ? "--\t--\t--\t--\t--" : "--\t--\t--\t--";
    for (size_t c = 1; c <= columns.size(); ++c) {
        // Without an area table, every subbasin's area is written and kept as 0.
        const double area = subbasinAreas_ ? subbasinAreas_[columns[c - 1]] : 0.0;
        append_format(text, "\t%.7f", area);
        areaFractions_[c] = area;
        observedAreaFractions_[c] = area;
    }
    text += '\n';

    writeText(text);
    CloseFile();
    if (entry < 0)
        reportUnregistered("the routed discharge");
    else if (result < 0)
        reportUnregistered("the observed discharge of");
    return result;
}

// Assumes listedIndex_ ascends from index 1; a listed subbasin out of that order is skipped, along
// with those after it.
std::vector<int> routstatistic::fitSubbasins() const {
    std::vector<int> subbasins;
    if (hasAllZoneColumns()) {
        for (int j = 1; j <= zoneCount_; ++j) subbasins.push_back(j);
    } else if (hasListedColumns()) {
        int p = 1;
        for (int j = 1; j <= zoneCount_; ++j) {
            if (p <= listedCount_ && listedIndex_[p] == j) {
                subbasins.push_back(j);
                ++p;
            }
        }
    }
    return subbasins;
}

void routstatistic::appendFitBlock(std::string& text, const ComparisonSums* const* tables, const char* title,
                                   const char* shiftZeroTitle, double (*measure)(const ComparisonSums&),
                                   const std::vector<int>& subbasins) const {
    for (int i = 0; i < kFitShiftCount; ++i) {
        const int shift = i + kFitShiftFirst;
        // Each block has 21 lines, for shifts -10 to +10; the shift-0 line uses the upper-case
        // title so it stands out.
        append_format(text, "%s\t%d", shift == 0 ? shiftZeroTitle : title, shift);
        const ComparisonSums* table = tables ? tables[i] : nullptr;
        // Written with one decimal fewer than the statistic's precision; a null table gives
        // kNodata for every subbasin.
        for (int j : subbasins) append_format(text, "\t%.*f", precision_ - 1, table ? measure(table[j]) : kNodata);
        text += '\n';
    }
}

void routstatistic::WriteFitStatistics(const ComparisonSums* const* linear, const ComparisonSums* const* logarithmic) {
    if (mode_ < 0) return;
    // Buffered rows are flushed first so the fit blocks follow the last time step in the file.
    WriteBuffer();
    SigintPause pause(SigintPause::After::RestoreDefault);
    OpenFile("a+");
    const std::vector<int> subbasins = fitSubbasins();
    std::string text = kDashes;
    appendFitBlock(text, linear, "lin. R-square", "LIN. R-SQUARE", fit_r_square, subbasins);
    text += kDashes;
    appendFitBlock(text, logarithmic, "log. R-square", "LOG. R-SQUARE", fit_r_square, subbasins);
    appendFitBlock(text, linear, "coeff.var.lin", "COEFF.VAR.LIN", fit_variation_measure, subbasins);
    appendFitBlock(text, logarithmic, "coeff.var.log", "COEFF.VAR.LOG", fit_variation_measure, subbasins);
    text += kDashes;
    writeText(text);
    CloseFile();
}

void routstatistic::Release() {
    if (mode_ < 0) return;
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<double>().swap(observedValues_);
    std::vector<double>().swap(observedAccumulated_);
    std::vector<double>().swap(observedAreaFractions_);
    std::vector<std::uint64_t>().swap(observedCodes_);
    std::vector<char>().swap(observedName_);
    observed_ = StatisticTableEntry{};
    zonalstatistic::Release();
}
