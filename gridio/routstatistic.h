#pragma once
// The zone statistic of the routed discharge: one column per subbasin and no
// total; the title line ends with the last code, line 3 holds the subbasin
// areas. It registers two StatisticTable entries, its own and "observed
// Runoff" right behind it, into whose values channel routing writes the
// observed discharge each step. At the end of the run it appends the fit
// block: linear and logarithmic R-square and coefficient-of-variation measure
// per subbasin for the time shifts -10 .. +10.
#include "gridio/zonalstatistic.h"

// The sums channel routing keeps for one subbasin and one time shift.
struct ComparisonSums {
    double pairCount = 0.0;          // N_d: compared pairs
    double differenceSum = 0.0;      // S_d: routed - observed
    double differenceSquares = 0.0;  // Q_d
    double observedCount = 0.0;      // N_o
    double observedSum = 0.0;        // S_o
    double observedSquares = 0.0;    // Q_o
};

// Table i belongs to the time shift i - 10; each is indexed by subbasin, from 1.
constexpr int kFitShiftCount = 21;
constexpr int kFitShiftFirst = -10;

// 1 - (Q_d / (N_d - 1)) / var_o: with the linear sums the Nash-Sutcliffe efficiency.
double fit_r_square(const ComparisonSums& s);
// 1 - var(routed - observed) / var_o: the R-square without the mean error.
double fit_variation_measure(const ComparisonSums& s);

class routstatistic : public zonalstatistic {
public:
    // As zonalstatistic, with the subbasin areas (1-based, kept, not copied) after the zone table.
    routstatistic(int& error, DiagnosticsLog& log, StatisticTableEntry* table, int usableCount, double** cellWeights,
                  int nrows, int ncols, ZoneRecord* zones, const double* subbasinAreas, int zoneCount, int statcode,
                  int precision, std::string& path, const char* directory, int listedCount, const int* listedCodes,
                  bool withMinutes);

    // Registers the statistic and "observed Runoff" behind it. The index of the
    // observed entry (never 0); 0 when off; -1 when the observed values got no
    // entry of their own: then nothing may be written into the table for them.
    int WriteHeader(const std::string& quantity, const std::string& submodel, StatisticTableEntry* table,
                    int usableCount) override;
    void Release() override;
    // Each argument: kFitShiftCount tables (a null table writes -9999 for its shift).
    void WriteFitStatistics(const ComparisonSums* const* linear, const ComparisonSums* const* logarithmic);
    // Ends a model step: the row holds the subbasin columns only.
    void StoreStepWithObserved(long year, long month, long day, long hour, long minute);

    const StatisticTableEntry& observed() const { return observed_; }

private:
    std::vector<int> fitSubbasins() const;
    void appendFitBlock(std::string& text, const ComparisonSums* const* tables, const char* title,
                        const char* shiftZeroTitle, double (*measure)(const ComparisonSums&),
                        const std::vector<int>& subbasins) const;

    const double* subbasinAreas_;
    StatisticTableEntry observed_;
    std::vector<double> observedValues_;
    std::vector<double> observedAccumulated_;
    std::vector<double> observedAreaFractions_;
    std::vector<std::uint64_t> observedCodes_;
    std::vector<char> observedName_;
};
