/*
 * Collects the distinct whole-number codes (values cut toward zero) of the valid cells of a
 * 1-based grid, keeping the first value seen for each, then numbers them 1..n by ascending value
 * and builds the lookup from code to number.
 */
#include "setup/code_ranking.h"

#include <algorithm>
#include <cmath>

CodeRanking rank_codes(double** values, int nrows, int ncols, const std::function<bool(int, int)>& valid,
                       const CodeLimits& limits) {
    CodeRanking result;
    // There is one slot for each code up to highest, and codes starts with a placeholder, so
    // numbers begin at 1 and a 0 in index means the code is absent.
    std::vector<int> index(static_cast<size_t>(limits.highest) + 1, 0);
    std::vector<double> codes(1, 0.0);
    for (int r = 1; r <= nrows; ++r) {
        for (int c = 1; c <= ncols; ++c) {
            if (!valid(r, c)) continue;
            const double v = values[r][c];
            const double whole = std::trunc(v);
            // NaN fails both tests.
            if (!(whole >= limits.lowest && whole <= limits.highest)) limits.badCode();
            const int code = static_cast<int>(whole);
            if (index[static_cast<size_t>(code)] != 0) continue;
            // codes.size() is the count so far plus one, so at most maxCount codes are kept.
            if (static_cast<int>(codes.size()) > limits.maxCount) limits.tooMany();
            index[static_cast<size_t>(code)] = static_cast<int>(codes.size());
            codes.push_back(v);
            result.largest = std::max(result.largest, code);
        }
    }
    result.count = static_cast<int>(codes.size()) - 1;
    std::sort(codes.begin() + 1, codes.end());
    // Cutting toward zero keeps the order, so sorting by value also sorts by code: first values
    // 7.9, 3.2 and 5.0 become codes 3, 5 and 7, numbered 1, 2 and 3.
    for (int k = 1; k <= result.count; ++k) index[static_cast<size_t>(std::trunc(codes[static_cast<size_t>(k)]))] = k;
    result.codes = std::move(codes);
    index.resize(static_cast<size_t>(result.largest) + 1);
    result.index = std::move(index);
    return result;
}
