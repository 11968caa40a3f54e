#pragma once
// Sums of a per-cell loop run over rows in parallel, bit-identical for any
// thread count: the rows fall into blocks of a fixed size, each block sums
// into a slice of its own, and the slices are added in block order after the
// loop. The slices are made once; a step only zeroes them.
#include <cstddef>
#include <vector>

class RowBlockSums {
public:
    static constexpr long kRowsPerBlock = 32;

    void Assign(long firstRow, long lastRow, std::size_t width) {
        firstRow_ = firstRow;
        blocks_ = lastRow >= firstRow ? (lastRow - firstRow) / kRowsPerBlock + 1 : 0;
        width_ = width;
        cells_.assign(static_cast<std::size_t>(blocks_) * width_, 0.0);
    }
    long blocks() const { return blocks_; }
    std::size_t width() const { return width_; }
    long FirstRow(long block) const { return firstRow_ + block * kRowsPerBlock; }
    long LastRow(long block, long lastRow) const {
        const long last = FirstRow(block) + kRowsPerBlock - 1;
        return last < lastRow ? last : lastRow;
    }
    // The block's slice, zeroed.
    double* Start(long block) {
        double* s = Slice(block);
        for (std::size_t i = 0; i < width_; ++i) s[i] = 0.0;
        return s;
    }
    double* Slice(long block) { return cells_.data() + static_cast<std::size_t>(block) * width_; }

private:
    long firstRow_ = 1;
    long blocks_ = 0;
    std::size_t width_ = 0;
    std::vector<double> cells_;
};
