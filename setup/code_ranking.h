#pragma once
// Ranking of the whole-number codes of a grid inside the zone area, shared by
// the zones of the zone grid and the regions of "regression_regions": codes
// are the values cut toward zero, numbered 1..n in ascending order.
#include <functional>
#include <vector>

struct CodeRanking {
    std::vector<double> codes;  // [1..n] the value of the first cell of each code, ascending
    std::vector<int> index;     // [0..largest] position of each code, 0 when absent
    int count = 0;
    int largest = 0;
};

struct CodeLimits {
    int lowest = 0;
    int highest = 32767;
    int maxCount = 16000;
    std::function<void()> badCode;   // must throw
    std::function<void()> tooMany;   // must throw
};

// Scans rows 1..nrows and columns 1..ncols; a cell counts where valid(r, c).
CodeRanking rank_codes(double** values, int nrows, int ncols, const std::function<bool(int, int)>& valid,
                       const CodeLimits& limits);
