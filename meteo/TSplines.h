#pragma once
// Bicubic spline surface over a station mesh of R rows (north to south) and K
// columns (chains of stations), sampled on a raster of the model's cell size
// and handed to the model cells. Natural cubic splines run along every mesh
// column, are sampled at the raster rows, and natural cubic splines across the
// columns give the raster nodes that some model cell needs (the window).
// Everything that depends only on the geometry (window, needed nodes, the
// column abscissae at every raster row, the node of every cell) is made once
// here; a step only evaluates values.
#include <cstdint>
#include <vector>

#include "core/memory_handling.h"

class TSplines final : public memory_handling {
public:
    // Node and cell grids are borrowed. The zone mask may be null. Cells are
    // visited in rows firstRow..lastRow (the rows the cell grids hold) and
    // columns 1..gridCols. Throws 70 when the mesh does not fit a raster of
    // 32-bit rows and columns.
    TSplines(double** nodeAbscissae, double** nodeOrdinates, double** cellAbscissae, double** cellOrdinates,
             long meshRows, double cornerX, double cornerY, double dx, double dy, double inputNodata, double xll,
             double yll, double cellSize, long meshColumns, long gridRows, long gridCols, double outputNodata,
             double angle, double rasterDivisor, double** zoneMask, long firstRow, long lastRow,
             DiagnosticsLog* log);
    ~TSplines();
    TSplines(const TSplines&) = delete;
    TSplines& operator=(const TSplines&) = delete;

    // Turns (x, y) by -angle about (xll, yll).
    virtual void RotatePoint(double& x, double& y, double angle);
    // Second derivatives d[a..b] of the cubic spline through (x[k], y[k]);
    // slopes above 9.9e29 make a natural end. The abscissae may descend.
    virtual void SplineCurvatures(const double* x, const double* y, long a, long b, double* d, double slopeA,
                                  double slopeB);
    // Spline value at x; klo is the bracket of the previous call. Nodata below
    // the first point, at or beyond point n, or next to a value or second
    // derivative not above threshold + 0.01.
    virtual void EvaluateSpline(const double* x, const double* y, long& klo, long& khi, const double* d, double at,
                                double threshold, double nodata, long n, double& value);
    // Second derivatives along every mesh column, run by run of present values.
    virtual void PrepareColumnSplines(double** nodeValues, double** nodeCurvatures);
    // Fills rows firstRow..lastRow, columns 1..gridCols of the output grid.
    virtual void InterpolateToGrid(double** nodeValues, double** nodeCurvatures, double** output);
    virtual void ComputeWindow();
    virtual void TransferToGrid(double** output);
    virtual void MarkNeededCells();

    // ---- what tests and the benchmark look at ----
    long RasterRows() const { return rasterRows_; }
    long RasterColumns() const { return rasterCols_; }
    double OriginX() const { return x0_; }
    double OriginY() const { return y0_; }
    double RasterCellSize() const { return h_; }
    bool WindowEmpty() const { return windowRows_ <= 0 || windowCols_ <= 0; }
    long WindowFirstRow() const { return firstRowW_; }
    long WindowLastRow() const { return lastRowW_; }
    long WindowFirstColumn() const { return firstColW_; }
    long WindowLastColumn() const { return lastColW_; }
    // Column curve of mesh column m at raster row i of the window.
    double ColumnCurveValue(long i, long m) const { return columnValues_[i - firstRowW_ + 1][m]; }
    double ColumnCurveAbscissa(long i, long m) const { return columnAbscissae_[i - firstRowW_ + 1][m]; }
    // Spline surface at raster node (i, j) of the window; only needed nodes are evaluated.
    double WindowValue(long i, long j) const { return windowValues_[i - firstRowW_ + 1][j - firstColW_ + 1]; }
    bool NodeNeeded(long i, long j) const { return flag(i - firstRowW_ + 1, j - firstColW_ + 1) != 0; }

private:
    // Raster row and column of a point; false outside 32-bit range.
    bool RasterNode(double x, double y, long& row, long& col) const;
    bool Counts(long r, long c) const;
    void PrepareColumnAbscissae();
    void Curvatures(const double* x, const double* y, long a, long b, double* d, double* u, double slopeA,
                    double slopeB) const;
    void RowPass(long i, double* curvatures, double* scratch);
    int16_t& flag(long wr, long wc) { return cellFlags_[static_cast<size_t>(wr * (windowCols_ + 3) + wc)]; }
    int16_t flag(long wr, long wc) const { return cellFlags_[static_cast<size_t>(wr * (windowCols_ + 3) + wc)]; }
    void Release();

    // column curves at the window rows: rows 1..WR+2, columns 1..K+2
    double** columnValues_ = nullptr;
    double** columnOrdinates_ = nullptr;
    double** columnAbscissae_ = nullptr;
    double** windowValues_ = nullptr;  // rows 1..WR+2, columns 1..WC+2
    double** nodeX_ = nullptr;
    double** nodeY_ = nullptr;
    double** cellX_ = nullptr;
    double** cellY_ = nullptr;
    double** zoneMask_ = nullptr;
    // column work vectors (R+2) and the curvature scratch (max(R,K)+2)
    std::vector<double> columnOrd_, columnCurv_, columnVal_, scratch_;
    // per window row: second derivatives across the columns and their scratch
    double** rowCurvatures_ = nullptr;
    double** rowScratch_ = nullptr;
    double rasterDivisor_ = 1.0;
    double angle_ = 0.0;
    double meshMinX_ = 0.0, meshMaxX_ = 0.0, meshMinY_ = 0.0, meshMaxY_ = 0.0;
    double x0_ = 0.0, y0_ = 0.0;
    long firstRowW_ = 0, lastRowW_ = 0, firstColW_ = 0, lastColW_ = 0;
    long windowRows_ = 0, windowCols_ = 0;
    long rasterRows_ = 0, rasterCols_ = 0;
    long meshRows_ = 0, meshCols_ = 0, gridCols_ = 0, firstRow_ = 1, lastRow_ = 0;
    double cornerX_ = 0.0, cornerY_ = 0.0;
    double inputNodata_ = -9999.0;
    double xll_ = 0.0, yll_ = 0.0;
    double h_ = 0.0;
    double outputNodata_ = -9999.0;
    double rotatedCornerX_ = 0.0, rotatedCornerY_ = 0.0;
    std::vector<int16_t> cellFlags_;
    // window node of every cell of rows firstRow..lastRow, columns 0..gridCols (-1: none)
    std::vector<int32_t> cellNodeRow_, cellNodeCol_;
};
