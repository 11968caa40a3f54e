#pragma once
// A grid read from a file of its own geometry (a GIF picture, a netCDF layer):
// rows 1 ... nrows from the north, columns 1 ... ncols from the west, element
// 0 of each row unused, and the lower-left corner and cell size of its cells.
// The grid reader maps it onto the model grid.
#include <cstddef>
#include <vector>

// Where a grid without georeference of its own lies, as each model object
// holds it: lower-left corner and cell size (9999 in all three: not set) and
// the mask of the mapping (target geometry, may be null).
struct SourceGeometry {
    double** mask = nullptr;
    double xllcorner = 9999.0;
    double yllcorner = 9999.0;
    double cellsize = 9999.0;
    bool IsSet() const { return !(xllcorner == 9999.0 && yllcorner == 9999.0 && cellsize == 9999.0); }
};

class ForeignLayer {
public:
    ForeignLayer() = default;
    ForeignLayer(int nrows, int ncols, double fill = 0.0) { Resize(nrows, ncols, fill); }
    // Moving keeps the row pointers valid (the cell block moves with them); a copy would not.
    ForeignLayer(ForeignLayer&&) = default;
    ForeignLayer& operator=(ForeignLayer&&) = default;
    ForeignLayer(const ForeignLayer&) = delete;
    ForeignLayer& operator=(const ForeignLayer&) = delete;

    void Resize(int nrows, int ncols, double fill = 0.0) {
        nrows_ = nrows < 0 ? 0 : nrows;
        ncols_ = ncols < 0 ? 0 : ncols;
        const std::size_t stride = static_cast<std::size_t>(ncols_) + 1;
        cells_.assign(stride * static_cast<std::size_t>(nrows_), fill);
        rows_.assign(static_cast<std::size_t>(nrows_) + 1, nullptr);
        for (int r = 1; r <= nrows_; ++r) rows_[static_cast<std::size_t>(r)] = cells_.data() + stride * (r - 1);
    }

    double** rows() { return rows_.data(); }
    const double* const* rows() const { return rows_.data(); }
    int nrows() const { return nrows_; }
    int ncols() const { return ncols_; }

    double xllcorner = 0.0;
    double yllcorner = 0.0;
    double cellsize = 0.0;

private:
    int nrows_ = 0;
    int ncols_ = 0;
    std::vector<double> cells_;
    std::vector<double*> rows_;
};
