// The shares of a cell that ArcVeg's side-by-side vegetation layers stand on.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace layershares {

// Fractions summing to 1 within this are used as they are.
constexpr double kSumTolerance = 1e-9;

// The layers share the whole cell: fractions that do not add up to 1 are
// taken relative to their sum (negative ones as 0, an even share when the
// sum is 0), so that the cell's water is neither lost nor made twice.
class Shares {
public:
    // fractions[1..layers] of the cell (row, column).
    Shares(const std::vector<double**>& fractions, int layers, long row, long column)
        : fractions_(fractions), layers_(layers), row_(row), column_(column) {
        for (int k = 1; k <= layers; ++k) sum_ += std::max(0.0, fractions[static_cast<std::size_t>(k)][row][column]);
        rescale_ = !(std::fabs(sum_ - 1.0) <= kSumTolerance);
    }
    double operator()(int k) const {
        const double f = fractions_[static_cast<std::size_t>(k)][row_][column_];
        if (!rescale_) return f;
        return sum_ > 0.0 ? std::max(0.0, f) / sum_ : 1.0 / layers_;
    }

private:
    const std::vector<double**>& fractions_;
    int layers_;
    long row_, column_;
    double sum_ = 0.0;
    bool rescale_ = false;
};

}  // namespace layershares
